#include "core/network_source_base.h"

#include <stdexcept>

#include "core/factories.h"
#include "core/wide_text.h"

using boost::system::error_code;

namespace {
// Hosts are converted to at most this many bytes before the lookup.
constexpr size_t kMaxHostBytes = 200;

std::string host_bytes(const std::wstring& host) {
    std::string out;
    if (!wide_to_utf8(host, out)) throw std::invalid_argument("host not convertible");
    if (out.size() > kMaxHostBytes) out.resize(kMaxHostBytes);
    return out;
}
}  // namespace

std::wstring widen_ascii(const std::string& text) {
    return std::wstring(text.begin(), text.end());
}

// ---------------------------------------------------------------- service

bool c_network_source_base::start_service() {
    create_network_service(&service_, 0);
    if (service_ == nullptr) return false;
    service_->start();
    return true;
}

void c_network_source_base::release_service() {
    destroy_sockets();
    if (service_ != nullptr) {
        service_->stop();  // joins the I/O thread
        release_network_service(&service_);
        service_ = nullptr;
    }
    io_ = nullptr;
}

// ---------------------------------------------------------------- connecting

void c_network_source_base::connect_main(const std::wstring& host, int port) {
    if (!is_tcp_port(port)) throw std::invalid_argument("port out of range");
    tcp::resolver resolver(*io_);
    const auto endpoints =
        resolver.resolve(host_bytes(host), std::to_string(port), tcp::resolver::address_configured);
    if (endpoints.empty()) throw std::runtime_error("no endpoint");
    std::lock_guard<std::recursive_mutex> guard(conn_lock_);
    if (closed_) return;
    drop_main_socket();
    main_socket_ = new tcp::socket(*io_);
    main_socket_->async_connect(endpoints.begin()->endpoint(),
                                [this, g = socket_io_.generation()](const error_code& ec) {
                                    // An earlier connection's connect, aborted, is no news.
                                    if (socket_io_.current(g)) on_connect(g, ec);
                                });
}

bool c_network_source_base::start_relay(const relay_settings& settings) {
    return relay_.start(*io_, settings, info_.address,
                        [this](const relay_outcome& outcome) { on_relay_reply(outcome); });
}

bool c_network_source_base::connect_relayed(const relay_outcome& outcome) {
    if (outcome.result != relay_result::address) return false;
    info_.address = widen_ascii(outcome.address);
    try {
        connect_main(info_.address, info_.port);
        return true;
    } catch (...) {
        return false;
    }
}

void c_network_source_base::attach_socket(tcp::socket* socket) {
    {
        std::lock_guard<std::recursive_mutex> guard(conn_lock_);
        // A socket adopted again starts a new connection too: earlier reads go stale.
        if (main_socket_ != socket) {
            drop_main_socket();
        } else {
            socket_io_.end_connection();
        }
        main_socket_ = socket;
        adopted_ = true;
        closed_ = false;
        stopping_ = false;
        lost_ = false;
        misses_ = 0;
    }
    if (socket != nullptr) start();
}

// ---------------------------------------------------------------- closing

void c_network_source_base::stop() {
    {
        std::lock_guard<std::recursive_mutex> guard(conn_lock_);
        // A second stop ends no connection of its own.
        if (!stopping_) stopped_generation_ = socket_io_.generation();
        stopping_ = true;
    }
    try {
        close_connection();
    } catch (...) {
    }
}

void c_network_source_base::close_connection() {
    std::lock_guard<std::recursive_mutex> guard(conn_lock_);
    destroy_sockets();
    closed_ = true;
    state_ = SOURCE_CLOSED;
}

void c_network_source_base::destroy_sockets() {
    std::lock_guard<std::recursive_mutex> guard(conn_lock_);
    drop_main_socket();
    relay_.cancel();
}

void c_network_source_base::drop_main_socket() {
    if (main_socket_ != nullptr && !adopted_) {
        error_code ignored;
        main_socket_->close(ignored);
        delete main_socket_;
    }
    main_socket_ = nullptr;
    adopted_ = false;
    socket_io_.end_connection();
}

bool c_network_source_base::has_main_socket() {
    std::lock_guard<std::recursive_mutex> guard(conn_lock_);
    return main_socket_ != nullptr;
}

bool c_network_source_base::keep_alive_due(int limit) {
    {
        std::lock_guard<std::recursive_mutex> guard(conn_lock_);
        // A loss already reported (by the receive loop's end or an earlier tick) is not
        // reported again. Decided under the lock, against one connection's count and flag.
        if (main_socket_ == nullptr || lost_) return false;
        if (misses_ < limit) {
            ++misses_;
            return state_ == SOURCE_LOGGED_IN;
        }
        lost_ = true;
        state_ = SOURCE_CLOSED;
    }
    report(STATUS_KEEP_ALIVE, 0);
    return false;
}

// ---------------------------------------------------------------- reading, sending

bool c_network_source_base::read_ends_loop(uint64_t generation, const error_code& ec) {
    {
        std::lock_guard<std::recursive_mutex> guard(conn_lock_);
        // A completion of a closed or earlier connection ends its loop without a word.
        if (closed_ || !socket_io_.current(generation)) return true;
        if (!ec) return false;
        // Under the lock that decided it: a new connection's reading is never reset.
        after_read_error();
    }
    connection_failed(generation);
    return true;
}

void c_network_source_base::connection_failed(uint64_t generation, failure_report when) {
    if (seams_.before_failure_report) seams_.before_failure_report();
    bool reported = false;
    {
        std::lock_guard<std::recursive_mutex> guard(conn_lock_);
        // Decided here, not where the failure was found: the source may have been stopped,
        // or connected again, since.
        if (socket_io_.current(generation)) {
            reported = !stopping_ || when == failure_report::even_while_stopping;
        } else {
            reported = when == failure_report::even_while_stopping && stopping_ &&
                       generation == stopped_generation_;
        }
    }
    if (reported) report(STATUS_FAILURE, 0);
    connection_ended(generation);
}

void c_network_source_base::connection_ended(uint64_t generation) {
    {
        std::lock_guard<std::recursive_mutex> guard(conn_lock_);
        // The end of an earlier connection, stopped or closed meanwhile, is not this one's.
        if (stopping_ || closed_ || !socket_io_.current(generation) || lost_) return;
        lost_ = true;
        state_ = SOURCE_CLOSED;
    }
    report(STATUS_KEEP_ALIVE, 0);
}

void c_network_source_base::send(const uint8_t* bytes, size_t length) {
    if (closed_) return;
    socket_io_.send(bytes, length);
}

bool c_network_source_base::send_packet(i_packet& packet) {
    try {
        if (!packet.build()) return false;
        send(packet.buffer(), packet.size());
        return true;
    } catch (...) {
        // an allocation that failed abandons the request
        return false;
    }
}

void c_network_source_base::report(int type, int code, const _S_RESULT_VALUE* detail) {
    report_value(type, code, detail);
}

void c_network_source_base::report_value(int type, int code, const void* value) {
    if (!status_cb_) return;
    _S_RESULT result;
    result.type = type;
    result.code = code;
    result.value = const_cast<void*>(value);
    status_cb_(&result);
}
