// The relay lookup both network sources share: a recorder address ending in the relay
// domain names a recorder by its label, and the relay answers with its current address.
// Threads: start() runs on the owner's thread, every completion on the I/O thread. All
// socket and timer operations run under the owner's connection lock; the outcome is
// handed over outside it.
#pragma once

#include <atomic>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

// The one relay domain of the system, for the talvex and qev sources alike; a deployment
// value.
constexpr char kRelayDomain[] = "ddns.talvex.example";
constexpr uint16_t kRelayPort = 10000;

// Deployment settings of the relay; tests point it at a loopback port.
struct relay_settings {
    // Constructed here rather than in each holder's brace-initialised temporary, where
    // GCC's optimiser cannot follow the string and warns.
    relay_settings() : domain(kRelayDomain) {}
    std::string domain;  // compared in lower case
    uint16_t port = kRelayPort;
    std::chrono::milliseconds timeout{10000};
};

// The relay's reply carries the recorder address between these markers.
constexpr char kRelayStartMarker[] = "<!--[[DDNS_REQIP";
constexpr char kRelayEndMarker[] = "]]-->";
constexpr size_t kRelayReplyBytes = 512;

enum class relay_result {
    address,        // `address` holds the recorder's address
    bad_label,      // the label is empty or not made of host-name characters: nothing sent
    connect_error,  // the relay could not be reached; `error` says why
    bad_reply,      // no address between the markers when the reply ended
    timeout,        // the relay did not answer in time
};

struct relay_outcome {
    relay_result result = relay_result::bad_reply;
    std::string address;
    boost::system::error_code error;  // of the connect, or the last read
};

// Characters of a host name, an IPv4 or an IPv6 address (and a relay label): the whole
// code point is tested, so no wide character passes for an ASCII one.
bool host_char(uint32_t c);

// True when `address` contains "." and the relay domain, letters in any case.
bool relay_applies(const relay_settings& settings, const std::wstring& address);

// The recorder address in a relay reply: the text between the markers, trimmed, when it
// consists of host-name or address characters only; empty otherwise.
std::string relay_reply_address(const uint8_t* reply, size_t length);

// True once `reply` holds a closing marker after an opening one: nothing more is read.
bool relay_reply_complete(const uint8_t* reply, size_t length);

class c_relay_exchange {
  public:
    using done_fn = std::function<void(const relay_outcome&)>;

    // `lock` is the owner's connection lock, `closed` its closed flag (read under the lock).
    c_relay_exchange(std::recursive_mutex& lock, const std::atomic<bool>& closed);
    ~c_relay_exchange();

    // For an address behind the relay: resolves the relay (throws when it cannot), then,
    // unless the owner closed meanwhile, connects, asks for the label and reads the reply
    // up to kRelayReplyBytes, the closing marker, the end of the stream or the timeout.
    // `done` runs once on the I/O thread, outside the lock, unless cancelled first.
    // False (nothing started) when the address is not behind the relay.
    bool start(boost::asio::io_context& io, const relay_settings& settings,
               const std::wstring& address, done_fn done);

    // Closes the socket and the timer: `done` never runs for the exchange under way.
    void cancel();

  private:
    void on_connect(uint64_t generation, const boost::system::error_code& ec);
    void write_request(uint64_t generation);
    void read_reply(uint64_t generation);
    void on_read(uint64_t generation, const boost::system::error_code& ec, size_t n);
    // Under the lock: true while the completion belongs to the exchange under way and the
    // owner is open.
    bool current(uint64_t generation);
    // Under the lock: ends the exchange and returns its callback (empty once cancelled).
    done_fn finish();

    std::recursive_mutex& lock_;
    const std::atomic<bool>& closed_;
    uint64_t generation_ = 0;  // of the exchange under way; completions of older ones stop
    std::unique_ptr<boost::asio::ip::tcp::socket> socket_;
    std::unique_ptr<boost::asio::steady_timer> timer_;
    std::chrono::milliseconds timeout_{0};
    std::wstring label_;
    std::string request_;  // kept until its write completes
    size_t written_ = 0;
    std::vector<uint8_t> reply_;
    size_t received_ = 0;
    bool timed_out_ = false;
    done_fn done_;
};
