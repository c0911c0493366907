/*
 * Takes a network service through start, posted handlers, stop and release, and checks which
 * thread does the work and what the calls wait for. Handlers go in through get_io_service() and
 * report back through promises or atomics, because they run on the service's worker while the test
 * body waits. The last two cases stop or release from inside a handler, where waiting for the
 * worker would mean waiting for oneself.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <boost/asio/post.hpp>
#include <chrono>
#include <future>
#include <stdexcept>
#include <thread>

#include "core/factories.h"
#include "core/i_network_service.h"

using namespace std::chrono;
using namespace std::chrono_literals;

namespace {
struct service_holder {
    i_network_service* service = nullptr;
    service_holder() { create_network_service(&service, 0); }
    // Runs also when an ASSERT leaves the test early. Tests that stop the service themselves get a
    // further stop here.
    ~service_holder() {
        if (service) service->stop();
        release_network_service(&service);
    }
};
}  // namespace

TEST(NetworkService, FactoryKinds) {
    i_network_service* s = nullptr;
    EXPECT_TRUE(create_network_service(&s, 0));
    ASSERT_NE(s, nullptr);
    EXPECT_TRUE(release_network_service(&s));
    i_network_service* none = nullptr;
    // Kind 1 makes nothing and still returns true, so a caller must look at the pointer and not at
    // the result.
    EXPECT_TRUE(create_network_service(&none, 1));
    EXPECT_EQ(none, nullptr);
    EXPECT_TRUE(release_network_service(&none));
}

TEST(NetworkService, HandlersRunOnTheWorker) {
    service_holder h;
    h.service->start();
    std::promise<std::thread::id> where;
    boost::asio::post(h.service->get_io_service(),
                      [&] { where.set_value(std::this_thread::get_id()); });
    auto f = where.get_future();
    ASSERT_EQ(f.wait_for(2s), std::future_status::ready);
    EXPECT_NE(f.get(), std::this_thread::get_id());
}

TEST(NetworkService, IdleStopIsPrompt) {
    service_holder h;
    h.service->start();
    const auto t0 = steady_clock::now();
    h.service->stop();
    EXPECT_LT(steady_clock::now() - t0, 10s);  // a ceiling only: nothing is waited for
    h.service->stop();                         // second stop is harmless
}

TEST(NetworkService, StopWaitsForTheRunningHandler) {
    service_holder h;
    h.service->start();
    std::atomic<bool> started{false}, finished{false};
    boost::asio::post(h.service->get_io_service(), [&] {
        started = true;
        std::this_thread::sleep_for(100ms);
        finished = true;
    });
    while (!started) std::this_thread::sleep_for(1ms);
    // The loop above ended because the handler had begun, so a stop that did not wait would come
    // back during the 100 ms sleep with finished still false.
    h.service->stop();
    EXPECT_TRUE(finished.load());
}

TEST(NetworkService, ThrowingHandlerDoesNotEndTheLoop) {
    service_holder h;
    h.service->start();
    boost::asio::post(h.service->get_io_service(), [] { throw std::runtime_error("boom"); });
    std::promise<void> later;
    // Queued behind the throwing handler, so it runs only if the exception did not end the
    // worker's loop.
    boost::asio::post(h.service->get_io_service(), [&] { later.set_value(); });
    EXPECT_EQ(later.get_future().wait_for(2s), std::future_status::ready);
}

TEST(NetworkService, ReleaseAfterAStopFromAHandlerWaitsForTheWorker) {
    i_network_service* service = nullptr;
    create_network_service(&service, 0);
    service->start();
    std::promise<void> stopped;
    std::atomic<bool> handler_done{false};
    boost::asio::post(service->get_io_service(), [&] {
        // On the worker, stop cannot wait for the handler that called it. It returns at once and
        // leaves that wait to the release.
        service->stop();
        stopped.set_value();
        // Still inside the loop while the owner releases: the release must wait for it.
        std::this_thread::sleep_for(50ms);
        handler_done = true;
    });
    stopped.get_future().wait();
    EXPECT_TRUE(release_network_service(&service));
    EXPECT_TRUE(handler_done.load());
}

TEST(NetworkService, ReleaseFromItsOwnHandlerIsRefused) {
    i_network_service* service = nullptr;
    create_network_service(&service, 0);
    service->start();
    std::promise<bool> released;
    boost::asio::post(service->get_io_service(), [&] {
        // Release gets a copy of the pointer, so the outer one stays set whatever happens to the
        // argument, and the test thread can release the service for real at the end.
        i_network_service* self = service;
        released.set_value(release_network_service(&self));
    });
    auto result = released.get_future();
    ASSERT_EQ(result.wait_for(10s), std::future_status::ready);
    EXPECT_FALSE(result.get());
    EXPECT_TRUE(release_network_service(&service));
}
