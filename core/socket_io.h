// The main socket's shared operations for a network source: an ordered queue of whole
// messages written one at a time, a read of single partial operations, and a read of
// whatever is there (for a reader that reads ahead). None knows any framing. Threads: the owner's
// threads send; completions run on the I/O thread. Every socket operation starts under the owner's
// connection lock, so closing the socket (under that lock) never meets an operation in use.
// Each operation carries the generation of the connection it started on; a completion of an
// earlier connection (an aborted read or write that runs after the owner opened again) finds
// the generation moved on and touches nothing.
#pragma once

#include <boost/asio/ip/tcp.hpp>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <vector>

class c_socket_io {
  public:
    using read_done = std::function<void(const boost::system::error_code&)>;
    using read_some_done = std::function<void(const boost::system::error_code&, size_t)>;

    using read_stalled = std::function<void(uint64_t generation)>;

    // `lock` is the owner's connection lock and `socket` the owner's socket pointer,
    // null while there is none; both outlive this object.
    c_socket_io(std::recursive_mutex& lock, boost::asio::ip::tcp::socket* const& socket,
                read_stalled stalled);

    // Queues a whole message behind the earlier ones; nothing without a socket.
    void send(const uint8_t* bytes, size_t length);
    // Once the socket is gone (call under the owner's lock): drops the queue and the read in
    // progress, and makes every completion still to come a stale one.
    void end_connection();
    // The current connection's generation, for an operation the owner starts itself (call
    // under the owner's lock), and whether a completion's generation is still current.
    uint64_t generation();
    bool current(uint64_t generation);

    // Reads exactly `count` bytes into `into`, one partial read at a time; then `done`
    // runs outside the lock (with the error if one ended it). Nothing without a socket, or
    // when `generation` is not the current connection's (a receive loop of an earlier one
    // goes no further). Throws when the first read cannot be started; when a later one
    // cannot, the `read_stalled` hook runs instead of `done`, with the read's generation.
    void read_exact(uint64_t generation, uint8_t* into, size_t count, read_done done);

    // One read of at least one and at most `room` bytes into `into`; then `done` runs
    // outside the lock with the error and the bytes read. Nothing without a socket or for
    // an earlier connection's generation. Throws when the read cannot be started.
    void read_some(uint64_t generation, uint8_t* into, size_t room, read_some_done done);

  private:
    void write_part();
    void on_write(uint64_t generation, const boost::system::error_code& ec, size_t n);
    void read_part();
    void on_read_part(uint64_t generation, const boost::system::error_code& ec, size_t n);
    void on_read_some(uint64_t generation, const boost::system::error_code& ec, size_t n);

    std::recursive_mutex& lock_;
    boost::asio::ip::tcp::socket* const& socket_;
    read_stalled read_stalled_;
    uint64_t generation_ = 0;  // of the current connection

    std::deque<std::vector<uint8_t>> queue_;  // written whole, one at a time, in order
    size_t written_ = 0;                      // of the front message
    bool writing_ = false;

    uint8_t* read_at_ = nullptr;  // the read in progress
    size_t read_left_ = 0;
    read_done read_done_;
    read_some_done read_some_done_;
};
