// A loopback connection whose client socket a network source adopts (attach_socket), on an
// I/O context the test runs itself: the source's completions run only inside settle, on the
// test's thread, so once settle returns everything the peer's doing has caused is done.
// Threads: the test's thread only. Declare it before the harness that adopts its socket.
#pragma once

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <chrono>
#include <functional>
#include <memory>

#include "core/i_source.h"

struct adopted_connection {
    boost::asio::io_context io;
    boost::asio::ip::tcp::socket client{io};
    boost::asio::ip::tcp::socket peer{io};

    adopted_connection() {
        using tcp = boost::asio::ip::tcp;
        tcp::acceptor acceptor(io, tcp::endpoint(boost::asio::ip::address_v4::loopback(), 0));
        client.connect(acceptor.local_endpoint());
        acceptor.accept(peer);
    }
    // The peer closes its end (a FIN).
    void end() {
        boost::system::error_code ignored;
        peer.close(ignored);
    }
    // Runs the completions until none is left; false when some were still going after 5 s
    // (a receive loop that did not end).
    bool settle() {
        io.restart();
        io.run_for(std::chrono::seconds(5));
        return io.stopped();
    }
};

// One connection lost both ways, by the keep-alive and by the socket's end, in either order,
// gives exactly one loss {7, 0}. `make` gives a harness (support/source_harness.h) whose
// source may adopt a socket; `loss_tick` is the keep-alive tick that reports the loss.
template <class Harness>
void expect_one_loss_in_either_order(const std::function<std::unique_ptr<Harness>()>& make,
                                     int loss_tick) {
    for (const bool ticks_first : {true, false}) {
        SCOPED_TRACE(ticks_first ? "keep-alive loss, then the socket's end"
                                 : "the socket's end, then the keep-alive loss");
        adopted_connection connection;
        std::unique_ptr<Harness> h = make();
        h->source().attach_socket(&connection.client);
        if (ticks_first) {
            for (int tick = 1; tick <= loss_tick; ++tick) h->source().keep_alive();
            ASSERT_EQ(h->count_status(STATUS_KEEP_ALIVE, 0), 1);
        }
        connection.end();
        // The end's read has completed and the loop has ended once this returns.
        ASSERT_TRUE(connection.settle());
        ASSERT_EQ(h->count_status(STATUS_KEEP_ALIVE, 0), 1);
        // Ticks well past another keep-alive loss.
        for (int tick = 1; tick <= 2 * loss_tick; ++tick) h->source().keep_alive();
        EXPECT_EQ(h->count_status(STATUS_KEEP_ALIVE, 0), 1);
        EXPECT_EQ(h->source().get_state(), SOURCE_CLOSED);
        h.reset();  // before the connection's sockets go
    }
}
