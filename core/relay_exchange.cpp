/*
 * Looks up a recorder's current address by sending one small HTTP request to the relay and
 * scanning the reply for the text between two markers. start() resolves and connects; on_connect
 * then sends the request and arms the reply read and the timer, and on_read repeats until the
 * reply is decided. The steps share their buffers and counters under the owner's lock. Each
 * completion carries the generation it was started with, and cancel() raises that number, so late
 * completions drop out without touching a newer exchange.
 */
#include "core/relay_exchange.h"

#include <algorithm>
#include <cstring>

namespace asio = boost::asio;
using boost::system::error_code;
using tcp = asio::ip::tcp;

namespace {
std::wstring lower_ascii(std::wstring text) {
    for (wchar_t& c : text) {
        if (c >= L'A' && c <= L'Z') c = static_cast<wchar_t>(c - L'A' + L'a');
    }
    return text;
}

// The leading dot keeps the bare domain from matching. A dot plus the domain does match and leaves
// an empty label, which on_connect reports as bad_label.
std::wstring relay_suffix(const relay_settings& settings) {
    return L"." + lower_ascii(std::wstring(settings.domain.begin(), settings.domain.end()));
}

const uint8_t* find_text(const uint8_t* begin, const uint8_t* end, const char* text) {
    return std::search(begin, end, text, text + std::strlen(text));
}
}  // namespace

bool host_char(uint32_t c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
           c == '_' || c == ':' || c == '-';
}

bool relay_applies(const relay_settings& settings, const std::wstring& address) {
    return lower_ascii(address).find(relay_suffix(settings)) != std::wstring::npos;
}

std::string relay_reply_address(const uint8_t* reply, size_t length) {
    // The reply is text up to its first NUL; the markers are searched in those bytes.
    const uint8_t* end = std::find(reply, reply + length, '\0');
    const uint8_t* start = find_text(reply, end, kRelayStartMarker);
    if (start == end) return std::string();
    const uint8_t* from = start + std::strlen(kRelayStartMarker);
    const uint8_t* stop = find_text(from, end, kRelayEndMarker);
    if (stop == end) return std::string();
    std::string address(from, stop);
    const auto not_space = [](char c) { return c != ' ' && c != '\t' && c != '\r' && c != '\n'; };
    // Trims both ends: " cam-1\r\n" becomes "cam-1". `base()` points just past the last kept
    // character, and an all-blank text is already empty after the first erase.
    address.erase(address.begin(), std::find_if(address.begin(), address.end(), not_space));
    address.erase(std::find_if(address.rbegin(), address.rend(), not_space).base(), address.end());
    const bool host = !address.empty() && std::all_of(address.begin(), address.end(), [](char c) {
        return host_char(static_cast<unsigned char>(c));
    });
    return host ? address : std::string();
}

// Rescans the whole buffer on each call, so a marker split across two reads is still found. True
// promises only the two markers; relay_reply_address may still reject the text between them.
bool relay_reply_complete(const uint8_t* reply, size_t length) {
    const uint8_t* end = reply + length;
    const uint8_t* start = find_text(reply, end, kRelayStartMarker);
    if (start == end) return false;
    return find_text(start + std::strlen(kRelayStartMarker), end, kRelayEndMarker) != end;
}

c_relay_exchange::c_relay_exchange(std::recursive_mutex& lock, const std::atomic<bool>& closed)
    : lock_(lock), closed_(closed) {}

c_relay_exchange::~c_relay_exchange() {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    cancel();
}

bool c_relay_exchange::start(asio::io_context& io, const relay_settings& settings,
                             const std::wstring& address, done_fn done) {
    const std::wstring suffix = relay_suffix(settings);
    // lower_ascii changes letters one for one, so the position also fits the original text:
    // "Cam7.ddns.talvex.example" gives 4 and the label "Cam7", its case kept.
    const size_t at = lower_ascii(address).find(suffix);
    if (at == std::wstring::npos) return false;
    tcp::resolver resolver(io);
    // Resolving blocks, so it runs before the lock is taken; a close in the meantime is caught by
    // the check of closed_ below.
    const auto endpoints = resolver.resolve(settings.domain, std::to_string(settings.port),
                                            tcp::resolver::address_configured);
    if (endpoints.empty()) throw std::runtime_error("no relay endpoint");
    std::lock_guard<std::recursive_mutex> guard(lock_);
    cancel();
    if (closed_) return true;
    label_ = address.substr(0, at);
    timeout_ = settings.timeout;
    done_ = std::move(done);
    socket_ = std::make_unique<tcp::socket>(io);
    const uint64_t generation = generation_;
    socket_->async_connect(endpoints.begin()->endpoint(), [this, generation](const error_code& ec) {
        on_connect(generation, ec);
    });
    return true;
}

void c_relay_exchange::cancel() {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    // Closing makes pending operations complete with an error, and the raised generation keeps
    // those completions from being taken for an outcome.
    ++generation_;
    error_code ignored;
    if (socket_) socket_->close(ignored);
    socket_.reset();
    timer_.reset();
    done_ = nullptr;
}

bool c_relay_exchange::current(uint64_t generation) {
    // The generation is tested first: a stale completion must return here, before it could cancel
    // the exchange that replaced its own.
    if (generation != generation_ || !socket_) return false;
    if (!closed_) return true;
    cancel();  // the owner closed: no outcome
    return false;
}

c_relay_exchange::done_fn c_relay_exchange::finish() {
    // Taken out first, because cancel() clears done_.
    done_fn done = std::move(done_);
    cancel();
    return done;
}

void c_relay_exchange::on_connect(uint64_t generation, const error_code& ec) {
    relay_outcome outcome;
    done_fn done;
    {
        std::lock_guard<std::recursive_mutex> guard(lock_);
        if (!current(generation)) return;
        // The label goes into the request line: only host-name characters may.
        const bool label_ok =
            !label_.empty() && std::all_of(label_.begin(), label_.end(), [](wchar_t c) {
                return host_char(static_cast<uint32_t>(c));
            });
        if (ec) {
            outcome.result = relay_result::connect_error;
            outcome.error = ec;
        } else if (!label_ok) {
            outcome.result = relay_result::bad_label;
        } else {
            try {
                // Narrowing the label loses nothing: label_ok has shown each character to be
                // ASCII.
                request_ = "GET /req_ip.asp?mac_addr=" + std::string(label_.begin(), label_.end()) +
                           " HTTP/1.0\r\n\r\n";
                written_ = 0;
                write_request(generation);
                reply_.assign(kRelayReplyBytes, 0);
                received_ = 0;
                timed_out_ = false;
                read_reply(generation);
                timer_ = std::make_unique<asio::steady_timer>(socket_->get_executor(), timeout_);
                timer_->async_wait([this, generation](const error_code& e) {
                    // Destroying the timer in cancel() completes the wait with an error; an expiry
                    // already queued by then is stopped by the generation check.
                    if (e) return;
                    std::lock_guard<std::recursive_mutex> guard(lock_);
                    if (generation != generation_ || !socket_) return;
                    // The outstanding read ends with "aborted" and gives the outcome.
                    timed_out_ = true;
                    // The socket is closed but kept, and the generation left alone, so current()
                    // still admits that aborted read.
                    error_code ignored;
                    socket_->close(ignored);
                });
                return;
            } catch (...) {
                outcome.result = relay_result::bad_reply;
            }
        }
        done = finish();
    }
    if (done) done(outcome);
}

void c_relay_exchange::write_request(uint64_t generation) {
    if (!socket_ || written_ >= request_.size()) return;
    // One call may take only part: of 60 bytes with 40 taken, the next call sends 20 from offset
    // 40, until written_ reaches the size.
    socket_->async_write_some(asio::buffer(request_.data() + written_, request_.size() - written_),
                              [this, generation](const error_code& ec, size_t n) {
                                  if (ec) return;  // the reply read gives the outcome
                                  std::lock_guard<std::recursive_mutex> guard(lock_);
                                  if (generation != generation_) return;
                                  written_ += n;
                                  write_request(generation);
                              });
}

void c_relay_exchange::read_reply(uint64_t generation) {
    socket_->async_read_some(
        asio::buffer(reply_.data() + received_, kRelayReplyBytes - received_),
        [this, generation](const error_code& ec, size_t n) { on_read(generation, ec, n); });
}

void c_relay_exchange::on_read(uint64_t generation, const error_code& ec, size_t n) {
    relay_outcome outcome;
    done_fn done;
    {
        std::lock_guard<std::recursive_mutex> guard(lock_);
        if (!current(generation)) return;
        received_ = std::min(kRelayReplyBytes, received_ + n);
        if (!ec && received_ < kRelayReplyBytes &&
            !relay_reply_complete(reply_.data(), received_)) {
            // If the next read cannot be started, control falls through and ends the exchange with
            // the bytes so far, so the callback still runs.
            try {
                read_reply(generation);
                return;
            } catch (...) {
            }
        }
        outcome.address = relay_reply_address(reply_.data(), received_);
        outcome.error = ec;
        // The text decides before the error: a relay that closes after replying may end the read
        // with an error, yet a complete address still counts.
        outcome.result = !outcome.address.empty() ? relay_result::address
                         : timed_out_             ? relay_result::timeout
                                                  : relay_result::bad_reply;
        done = finish();
    }
    if (done) done(outcome);
}
