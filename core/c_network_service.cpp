#include "core/c_network_service.h"

#include <cstdio>
#include <exception>

c_network_service::~c_network_service() {
    stop();
}

void c_network_service::start() {
    if (worker_) return;
    guard_.emplace(io_.get_executor());
    worker_ = std::make_unique<std::thread>([this] { run_loop(); });
}

void c_network_service::run_loop() {
    // run() returns normally once stopped; a handler's exception unwinds out of
    // it and leaves the context running, so it is logged and the loop resumes.
    for (;;) {
        try {
            io_.run();
            return;
        } catch (const std::exception& e) {
            std::fprintf(stderr, "network service: handler failed: %s\n", e.what());
        } catch (...) {
            std::fprintf(stderr, "network service: handler failed\n");
        }
    }
}

void c_network_service::stop() {
    io_.stop();
    guard_.reset();
    if (!worker_) return;
    // Called from a handler: the loop ends after it. The worker stays to be joined by a
    // later stop or the release, so the context is never freed under a running loop.
    if (runs_on_this_thread()) return;
    if (worker_->joinable()) worker_->join();
    worker_.reset();
}

bool c_network_service::runs_on_this_thread() const {
    return worker_ && worker_->get_id() == std::this_thread::get_id();
}
