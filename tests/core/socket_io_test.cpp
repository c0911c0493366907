// The main socket's reads and writes when a connection ends and the next begins before
// the earlier one's completions have run (a stop, then an open, while the I/O thread is
// busy): those completions must not touch the later connection's reads or messages.
#include "core/socket_io.h"

#include <gtest/gtest.h>

#include <atomic>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>
#include <chrono>
#include <future>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using boost::system::error_code;

// A client socket on `io` and its accepted peer, both on loopback.
struct socket_pair {
    std::unique_ptr<tcp::socket> client;
    tcp::socket peer;
    socket_pair(asio::io_context& io, asio::io_context& peer_io) : peer(peer_io) {
        tcp::acceptor acceptor(peer_io, tcp::endpoint(asio::ip::address_v4::loopback(), 0));
        client = std::make_unique<tcp::socket>(io);
        client->connect(acceptor.local_endpoint());
        acceptor.accept(peer);
    }
};

// The owner's side as a network source holds it: its lock and its socket pointer. The
// I/O context does not run until `run` is called, so completions wait as on a busy thread.
struct owner {
    asio::io_context io;
    asio::io_context peer_io;  // the peers' sockets: blocking calls only
    std::recursive_mutex lock;
    tcp::socket* socket = nullptr;
    std::atomic<int> stalls{0};
    c_socket_io io_part{lock, socket, [this](uint64_t) { ++stalls; }};
    socket_pair first{io, peer_io};
    socket_pair second{io, peer_io};
    std::thread runner;

    owner() { socket = first.client.get(); }
    ~owner() {
        io.stop();
        if (runner.joinable()) runner.join();
    }
    // The first connection ends and the second begins, as stop and open do it.
    void next_connection() {
        std::lock_guard<std::recursive_mutex> hold(lock);
        error_code ignored;
        first.client->close(ignored);
        io_part.end_connection();
        socket = second.client.get();
    }
    void run() {
        runner = std::thread([this] {
            auto work = asio::make_work_guard(io);
            io.run();
        });
    }
    // Returns once every completion queued before it has run.
    bool drained() {
        std::promise<void> done;
        asio::post(io, [&] { done.set_value(); });
        return done.get_future().wait_for(std::chrono::seconds(5)) == std::future_status::ready;
    }
};

std::vector<uint8_t> pattern(size_t n, uint8_t seed) {
    std::vector<uint8_t> out(n);
    for (size_t i = 0; i < n; ++i) out[i] = static_cast<uint8_t>(seed + i * 7 + i / 251);
    return out;
}

TEST(SocketIo, AnEarlierConnectionsWriteCompletionLeavesTheNextOnesMessagesWhole) {
    owner o;
    const auto stale = pattern(100, 1);
    o.io_part.send(stale.data(), stale.size());
    o.next_connection();
    // Larger than the socket buffers take at once: its write is still going when the
    // earlier connection's completion runs.
    const auto big = pattern(16 * 1024 * 1024, 2);
    const auto marker = pattern(1000, 3);
    o.io_part.send(big.data(), big.size());
    o.io_part.send(marker.data(), marker.size());
    o.run();
    std::vector<uint8_t> got(big.size() + marker.size());
    std::atomic<bool> read_all{false};
    std::thread reader([&] {
        error_code ec;
        asio::read(o.second.peer, asio::buffer(got), ec);
        read_all = !ec;
    });
    // A stream that lost its tail would leave the reader waiting: end it after a while.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!read_all && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    error_code ignored;
    if (!read_all) o.second.peer.shutdown(tcp::socket::shutdown_both, ignored);
    reader.join();
    ASSERT_TRUE(read_all);
    EXPECT_TRUE(std::equal(big.begin(), big.end(), got.begin()));
    EXPECT_TRUE(std::equal(marker.begin(), marker.end(), got.begin() + big.size()));
}

TEST(SocketIo, AnEarlierConnectionsReadCompletionLeavesTheNextOnesReadAlone) {
    struct row {
        const char* what;
        bool exact;
    };
    for (const row& r : {row{"read_exact", true}, row{"read_some", false}}) {
        SCOPED_TRACE(r.what);
        owner o;
        uint8_t first_buffer[10] = {};
        uint8_t second_buffer[10] = {};
        std::atomic<int> first_done{0};
        std::mutex seen_lock;
        std::vector<error_code> second_done;
        size_t second_bytes = 0;
        auto start = [&](uint64_t generation, uint8_t* into,
                         std::function<void(error_code, size_t)> done) {
            if (r.exact) {
                o.io_part.read_exact(generation, into, 10,
                                     [done](const error_code& ec) { done(ec, 10); });
            } else {
                o.io_part.read_some(generation, into, 10, done);
            }
        };
        start(o.io_part.generation(), first_buffer, [&](error_code, size_t) { ++first_done; });
        o.next_connection();
        start(o.io_part.generation(), second_buffer, [&](error_code ec, size_t n) {
            std::lock_guard<std::mutex> hold(seen_lock);
            second_done.push_back(ec);
            second_bytes = n;
        });
        const auto sent = pattern(10, 4);
        asio::write(o.second.peer, asio::buffer(sent));
        o.run();
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        for (;;) {
            {
                std::lock_guard<std::mutex> hold(seen_lock);
                if (!second_done.empty() || std::chrono::steady_clock::now() >= end) break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        ASSERT_TRUE(o.drained());
        std::lock_guard<std::mutex> hold(seen_lock);
        ASSERT_EQ(second_done.size(), 1u);
        EXPECT_FALSE(second_done[0]) << second_done[0].message();
        ASSERT_EQ(second_bytes, 10u);
        EXPECT_TRUE(std::equal(sent.begin(), sent.end(), second_buffer));
        EXPECT_EQ(first_done.load(), 0) << "the earlier connection's read is gone with it";
        EXPECT_EQ(o.stalls.load(), 0);
    }
}

}  // namespace
