// What the talvex and qev network sources share around their main socket: the connection
// lock with the closed, state and stopping flags, the network service, the relay exchange,
// the send queue and read loop, and the steps that connect, adopt, close and release.
// Threads: the owner's thread connects, stops and releases; the I/O thread runs every
// completion; sends come from any thread. Locks: conn_lock_ guards the sockets, the send
// queue and the writes of closed_ with state_; no status callback runs while it is held.
#pragma once

#include <atomic>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <functional>
#include <mutex>
#include <string>

#include "core/i_network_service.h"
#include "core/i_packet.h"
#include "core/i_source.h"
#include "core/relay_exchange.h"
#include "core/socket_io.h"

// ASCII text (the I/O library's messages, relay addresses) as wide text.
std::wstring widen_ascii(const std::string& text);

// Test seams of a network source.
struct network_source_seams {
    // Runs on the I/O thread when a receive loop's failure (a read error, a header no
    // recorder sends) has been found and is about to be judged and reported; tests hold the
    // thread there.
    std::function<void()> before_failure_report;
};

class c_network_source_base : public i_source {
  public:
    // Set before open, and not changed while a connection runs.
    void set_seams(network_source_seams seams) { seams_ = std::move(seams); }
    void set_video_callback(read_video_callback callback) override { video_cb_ = callback; }
    void set_audio_callback(read_audio_callback callback) override { audio_cb_ = callback; }
    void set_event_callback(event_callback callback) override { event_cb_ = callback; }
    void set_status_callback(result_callback callback) override { status_cb_ = callback; }
    // Sets the stopping flag, so the failures closing causes are not reported, and closes.
    void stop() override;
    bool is_search() override { return info_.search != 0; }
    _S_CONNECT_INFO* get_connect_info() override { return &info_; }
    int reserved41() override { return 0; }
    void reserved42() override {}
    bool is_closed() override { return closed_; }
    int get_state() override { return state_; }
    // Adopts a connected socket as the main one (only forgotten when closed) and starts
    // reading; no login is sent.
    void attach_socket(boost::asio::ip::tcp::socket* socket) override;

  protected:
    using tcp = boost::asio::ip::tcp;

    // Makes and starts the network service, whose worker is the I/O thread.
    bool start_service();
    // Destroys the sockets, then stops the service (joining the I/O thread) and destroys it.
    void release_service();

    // Resolves `host` synchronously (throws when it cannot, or when `port` is outside
    // 1–65535) and starts connecting a fresh main socket to its first endpoint; on_connect
    // completes it. Nothing once closed.
    void connect_main(const std::wstring& host, int port);
    // `generation` is the connection's (c_socket_io): its receive loop reads with it.
    virtual void on_connect(uint64_t generation, const boost::system::error_code& ec) = 0;
    // Starts the relay exchange for the record's address; on_relay_reply takes its outcome.
    // False when the address is not behind the relay.
    bool start_relay(const relay_settings& settings);
    virtual void on_relay_reply(const relay_outcome& outcome) = 0;
    // For a relay outcome with an address: it replaces the record's address and the main
    // socket connects there on the record's port. False when there is none or the connect
    // could not start.
    bool connect_relayed(const relay_outcome& outcome);

    // Under the lock: the sockets go, then the closed flag and state 1 are set.
    virtual void close_connection();
    // Closes and destroys the main socket (an adopted one is only forgotten), cancels the
    // relay exchange and drops the unsent messages.
    void destroy_sockets();
    // The main socket part of that (under the lock): every completion still to come of its
    // connection becomes stale.
    void drop_main_socket();
    bool has_main_socket();
    // One keep-alive tick: counts a miss and says whether to send the keep-alive (logged
    // in). With `limit` misses counted the loss is reported instead and the state becomes
    // closed. Nothing without a main socket, or once the connection's loss was reported.
    bool keep_alive_due(int limit);

    // The one path by which a receive loop ends; every end names its connection's
    // generation, so an earlier connection's end is not the current one's.
    // A read's completion: true when it ends the receive loop, silently for a closed or an
    // earlier connection, and for a read error as connection_failed (then
    // after_read_error runs when the connection is still the current one).
    bool read_ends_loop(uint64_t generation, const boost::system::error_code& ec);
    // Whether a failure is reported while the source is stopping.
    enum class failure_report { unless_stopping, even_while_stopping };
    // The receive loop failed (a read error, a header no recorder sends). The failure is
    // reported only for its own connection: the current one unless stopping, and with
    // `even_while_stopping` the one the stop ended too. Then connection_ended.
    void connection_failed(uint64_t generation,
                           failure_report when = failure_report::unless_stopping);
    // The receive loop of the connection of `generation` ended (end of stream, reset, a
    // failure, a read that could not start): unless stopping, closed or no longer the
    // current connection, the recorder is as lost as after a keep-alive loss, so state 1
    // and {7, 0} follow at once. One loss per connection: after either, the other reports
    // nothing.
    void connection_ended(uint64_t generation);
    // After a read error ended the current connection's loop: what the source holds of a
    // message read in part goes.
    virtual void after_read_error() {}

    // Queues a whole message; nothing while closed.
    void send(const uint8_t* bytes, size_t length);
    // Builds and sends; a request that cannot be built or allocated is abandoned, and false.
    bool send_packet(i_packet& packet);

    void report(int type, int code, const _S_RESULT_VALUE* detail = nullptr);
    // A record whose value is not a detail; it must outlive the callback.
    void report_value(int type, int code, const void* value);

    network_source_seams seams_;
    // The source's own copy of the connection record.
    _S_CONNECT_INFO info_;
    i_network_service* service_ = nullptr;
    boost::asio::io_context* io_ = nullptr;

    read_video_callback video_cb_;
    read_audio_callback audio_cb_;
    event_callback event_cb_;
    result_callback status_cb_;

    std::recursive_mutex conn_lock_;
    tcp::socket* main_socket_ = nullptr;
    bool adopted_ = false;
    std::atomic<bool> closed_{false};
    std::atomic<int> state_{SOURCE_IDLE};
    std::atomic<bool> stopping_{false};
    // The connection that the stop in progress ended: the first stop's since open or
    // attach_socket cleared the flag. Under the lock.
    uint64_t stopped_generation_ = 0;
    // Keep-alive ticks since the last reply (a reply sets it to 0).
    std::atomic<int> misses_{0};
    // The connection's loss was reported (by the receive loop's end or the keep-alive);
    // open and attach_socket clear it.
    std::atomic<bool> lost_{false};
    c_relay_exchange relay_{conn_lock_, closed_};
    c_socket_io socket_io_{conn_lock_, main_socket_,
                           [this](uint64_t generation) { connection_ended(generation); }};
};
