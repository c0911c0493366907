/*
 * Runs one talvex recorder connection: it connects directly or through a relay, logs in, keeps a
 * read loop going and turns answers and stream chunks into callbacks. Received bytes go from
 * read_more into the framer, take_messages pulls out whole messages, and dispatch_answer filters
 * them by command before dispatch_known acts on them. Caller requests pass can_send and leave
 * through send_packet. answers_lock_ guards stored answers, drop_lock_ the pause flags, play_lock_
 * the playback decisions, and conn_lock_ orders closing against login. requested_ and answered_
 * track which playback requests still wait for an answer.
 */
#include "talvex/talvex_network_source.h"

#include <algorithm>
#include <boost/asio/connect.hpp>
#include <boost/asio/error.hpp>
#include <boost/date_time/posix_time/posix_time.hpp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <type_traits>

#include "core/factories.h"
#include "core/wide_text.h"
#include "talvex/playback_start.h"
#include "talvex/talvex_framer.h"

namespace tx = NAMESPACE_TALVEX_NETWORK_PACKET;
namespace asio = boost::asio;
using boost::system::error_code;

namespace {
constexpr int64_t kNoSerial = -1;
// Shown when a user name or password does not fit its 63-byte login field as UTF-8.
constexpr wchar_t kLoginTextRefused[] = L"User name or password too long";

}  // namespace

c_talvex_network_source::c_talvex_network_source(talvex_source_settings settings)
    : settings_(std::move(settings)), day_table_(tx::kTimeTableBytes) {
    // Until a recorder-information answer arrives, frames carry -1 for its three values.
    std::fill(std::begin(dvr_info_.frame_values), std::end(dvr_info_.frame_values), 0xFF);
}

c_talvex_network_source::~c_talvex_network_source() {
    release();
}

void c_talvex_network_source::initialize() {
    read_client_code();
    closed_ = true;
    state_ = SOURCE_CLOSED;
}

void c_talvex_network_source::read_client_code() {
    const int code = read_client_code_file(settings_.client_code_file);
    // -1 means that no code was read. The earlier vendor_code_ then stays, and send_login falls
    // back to the configured default if that is -1 too.
    if (code != -1) vendor_code_ = code;
}

// ---------------------------------------------------------------- life cycle

bool c_talvex_network_source::open(const _S_CONNECT_INFO* info) {
    // A refused call changes nothing, so a source that is open has to be closed before it can be
    // opened again.
    if (!closed_ || info == nullptr) return false;
    // A source opened again after stop: the earlier service goes first.
    release_service();
    // Key-frame waits and pauses belong to one connection; left over from the earlier one they
    // would drop frames of the new one.
    awaiting_key_.fill(0);
    {
        std::lock_guard<std::recursive_mutex> guard(drop_lock_);
        paused_.fill(0);
        after_continue_.fill(0);
    }
    // closed_ is still true at this point, so after a failed start open can simply be called
    // again.
    if (!start_service()) return false;

    closed_ = false;
    ptz_mask_ = 0;
    misses_ = 0;
    lost_ = false;
    // Requests left unanswered on the earlier connection are written off here, because their
    // answers can no longer arrive.
    answered_ = requested_.load();
    stopping_ = false;
    info_ = *info;
    io_ = &service_->get_io_service();
    state_ = SOURCE_CONNECTING;
    try {
        // Once a relay lookup has started, on_relay_reply carries the connect on later, so the
        // direct connect must not run as well.
        if (lookup_relay()) return true;
        if (info_.use_alternate) {
            connect_main(info_.alternate_address, info_.alternate_port);
        } else {
            connect_main(info_.address, info_.port);
        }
    } catch (...) {
        // A connect that throws shows up in the state, not in the return value: open still returns
        // true.
        state_ = SOURCE_CLOSED;
    }
    return true;
}

void c_talvex_network_source::on_connect(uint64_t generation, const error_code& ec) {
    if (ec) {
        state_ = SOURCE_CLOSED;
        return;
    }
    try {
        // The framer is emptied before read_more asks it for a write position; bytes left from an
        // earlier connection would otherwise be taken for the start of the new header.
        framer_.reset();
        read_more(generation);
        if (!send_login()) {
            // The recorder would take a cut name or password as another one: say why instead.
            state_ = SOURCE_CLOSED;
            _S_RESULT_VALUE detail{kLoginTextRefused, 0, -1};
            report(STATUS_FAILURE, 0, &detail);
            return;
        }
        // Keeps close_connection from running between the test of closed_ and the state change,
        // which could leave a closed source marked as logged in.
        std::lock_guard<std::recursive_mutex> guard(conn_lock_);
        if (closed_) return;
        // The state moves on once the login has been sent, before the recorder answers; a refusal
        // sets it back in dispatch_known. An alternate connection sends no login, so this line is
        // what lets can_send pass for it.
        state_ = SOURCE_LOGGED_IN;
    } catch (...) {
        state_ = SOURCE_CLOSED;
        return;
    }
    // Placed after the try block, where the guard on conn_lock_ is gone, so the callbacks do not
    // run under a lock taken here.
    report(STATUS_CONNECTED, 1);
    report_site(STATUS_CONNECTED, 1, nullptr, true);
}

// False means just one thing, a user name or password that does not fit. Having nothing to send,
// for want of a main socket or on an alternate connection, counts as success.
bool c_talvex_network_source::send_login() {
    if (!has_main_socket()) return true;
    if (info_.use_alternate) return true;  // an alternate connection never logs in
    tx::REQ_TALVEX_LOGIN_PACKET login;
    const bool user_fits = login.set_user(info_.user) == tx::login_text::ok;
    const bool password_fits = login.set_password(info_.password) == tx::login_text::ok;
    if (!user_fits || !password_fits) return false;
    login.client_code =
        static_cast<uint16_t>(vendor_code_ == -1 ? settings_.default_client_code : vendor_code_);
    login.connection_kind = info_.search;
    send_packet(login);
    return true;
}

void c_talvex_network_source::close_connection() {
    std::lock_guard<std::recursive_mutex> guard(conn_lock_);
    // Set before the service is stopped, so a handler that still runs sees it and does not start
    // another read.
    closed_ = true;
    if (io_ != nullptr) io_->stop();
    c_network_source_base::close_connection();
}

void c_talvex_network_source::release() {
    release_service();
}

// ---------------------------------------------------------------- relay lookup

bool c_talvex_network_source::lookup_relay() {
    return start_relay(settings_.relay);
}

void c_talvex_network_source::on_relay_reply(const relay_outcome& outcome) {
    if (closed_) return;
    // True means the outcome has been taken up and the connect goes on elsewhere; what follows
    // deals with failures.
    if (connect_relayed(outcome)) return;
    if (outcome.result == relay_result::connect_error) {
        // Only these failures are reported; a refused or unreachable relay is not.
        const auto& ec = outcome.error;
        const bool reported = ec == asio::error::network_down || ec == asio::error::network_reset ||
                              ec == asio::error::connection_reset || ec == asio::error::eof;
        state_ = SOURCE_CLOSED;
        // The state closes either way; a stop already under way merely silences the report.
        if (reported && !stopping_) report(STATUS_FAILURE, 0);
        return;
    }
    // A refused label, a reply without an address, no reply in time, or no connection to it.
    if (closed_) return;
    state_ = SOURCE_CLOSED;
    report_relay_failure(outcome.error);
}

void c_talvex_network_source::report_relay_failure(const error_code& ec) {
    _S_RESULT_VALUE detail;
    detail.text = widen_ascii(ec.message());
    detail.code = 0;
    detail.channel = -1;
    report(STATUS_FAILURE, 0, &detail);
}

// ---------------------------------------------------------------- receive loop

void c_talvex_network_source::start() {
    framer_.reset();
    // The generation is fixed here and handed through the whole loop. on_framed compares it after
    // each message, so a loop begun for an earlier connection ends instead of reading on for the
    // new one.
    read_more(socket_io_.generation());
}

void c_talvex_network_source::read_more(uint64_t generation) {
    if (closed_) return;
    try {
        // Read ahead: whatever the socket holds, so one read often carries whole messages.
        size_t room = 0;
        uint8_t* into = framer_.read_space(room);
        // No room means that the framer has ended or still holds a message. Returning without a
        // new read ends the loop.
        if (room == 0) return;
        // The socket writes straight into the framer's buffer, so that buffer must neither move
        // nor be freed until on_read has run.
        socket_io_.read_some(
            generation, into, room,
            [this, generation](const error_code& ec, size_t n) { on_read(generation, ec, n); });
    } catch (...) {
        // This also covers std::bad_alloc from read_space: without memory for the buffer the
        // connection ends.
        connection_ended(generation);
    }
}

void c_talvex_network_source::on_read(uint64_t generation, const error_code& ec, size_t n) {
    if (read_ends_loop(generation, ec)) return;
    framer_.received(n);
    // A false result means that reading is over or that a callback closed the source, so no
    // further read is posted.
    if (take_messages(generation)) read_more(generation);
}

bool c_talvex_network_source::take_messages(uint64_t generation) {
    // Every whole message read is handled before the socket is read again.
    for (;;) {
        const tx_framer::result framed = framer_.take();
        if (!on_framed(generation, framed)) return false;
        // Only NEED_MORE leads back to the socket; after a message the loop looks again. A read of
        // 140 bytes holding messages of 60 and 50 gives MESSAGE twice, then NEED_MORE with 30
        // bytes kept for the next read.
        if (framed == tx_framer::NEED_MORE) return true;
    }
}

void c_talvex_network_source::receive_bytes(const uint8_t* data, size_t size) {
    // The socket's path: the bytes land where a read would put them, as much as it may read.
    const uint64_t generation = socket_io_.generation();
    while (size > 0) {
        size_t room = 0;
        uint8_t* into = framer_.read_space(room);
        if (room == 0) return;
        // A block larger than the room goes in piece by piece, and the messages of each piece are
        // taken out before the next is copied, which frees the space they used.
        const size_t n = std::min(size, room);
        std::memcpy(into, data, n);
        framer_.received(n);
        data += n;
        size -= n;
        if (!take_messages(generation)) return;
    }
}

void c_talvex_network_source::after_read_error() {
    // The framer holds the current connection's bytes: an earlier one's end leaves them.
    framer_.reset();
}

// The result tells take_messages whether the loop may go on. It is false after each way of ending
// and after a message whose handling closed or replaced the connection.
bool c_talvex_network_source::on_framed(uint64_t generation, tx_framer::result framed) {
    switch (framed) {
        case tx_framer::NEED_MORE:
            return true;
        case tx_framer::STOPPED:
            connection_ended(generation);
            return false;
        case tx_framer::BAD_HEADER:
            // A bad header is reported even during a stop, while a negative body length arrives
            // here as STOPPED and takes the quieter path above.
            connection_failed(generation, failure_report::even_while_stopping);
            return false;
        case tx_framer::MESSAGE:
            dispatch_answer(framer_.message(), framer_.message_size());
            // Comes after the dispatch because the message is a view of the framer's buffer, and
            // stream records point into it during their callbacks. dispatch_answer catches what
            // handlers throw, so this line is reached in that case too.
            framer_.next_message();
            // A callback may have closed the source or started another connection during the
            // dispatch; this loop must then not post a read.
            return !closed_ && socket_io_.current(generation);
    }
    return false;
}

// ---------------------------------------------------------------- keep-alive

void c_talvex_network_source::keep_alive() {
    if (!keep_alive_due(kKeepAliveMissLimit)) return;
    tx::REQ_TALVEX_ALIVE alive;
    send_packet(alive);
}

// ---------------------------------------------------------------- reports

void c_talvex_network_source::report_site(int type, int code, const _S_RESULT_VALUE* detail,
                                          bool with_address) {
    if (!site_status_cb_) return;
    _S_SITE_RESULT record;
    record.result.type = type;
    record.result.code = code;
    record.result.value = const_cast<_S_RESULT_VALUE*>(detail);
    if (with_address) record.address = info_.address;
    // The record lives on this function's stack, so the callback has to copy whatever it wants to
    // keep.
    site_status_cb_(&record);
}

void c_talvex_network_source::report_failure(uint32_t command, uint32_t result, int channel,
                                             bool site, bool with_address) {
    _S_RESULT_VALUE detail;
    detail.text = error_text(command, result);
    detail.code = static_cast<int32_t>(result);
    detail.channel = channel;
    report(STATUS_FAILURE, 0, &detail);
    if (site) report_site(STATUS_FAILURE, 0, &detail, with_address);
}

std::wstring c_talvex_network_source::error_text(uint32_t command, uint32_t code) {
    // Only login failures get a text. For other commands the text is empty and the numeric code in
    // the detail tells them apart.
    if (command != tx::answer_code(tx::CMD_LOGIN)) return std::wstring();
    switch (code) {
        case 0xE0000001u:
            return L"Unregistered User";
        case 0xE0000002u:
            return L"Incorrect Password";
        case 0xE0000003u:
            return L"Not Authorized User";
        case 0xE0000004u:
            return L"Exceeded visitor";
        case 0xE0000010u:
            return L"Camera is not connected to the DVR";
        case 0xE0000040u:
            return L"Incorrect Firmware File";
        case 0xEFFFFFFFu:
            return L"Connection failed";
        default:
            return L"Unknown error";
    }
}

// ---------------------------------------------------------------- answers

template <class Answer>
bool c_talvex_network_source::decode(Answer& answer, const uint8_t* message, size_t length) {
    // Too short, or lengths that do not fit: the answer is discarded.
    return answer.parse(message, static_cast<int>(length)) >= 0;
}

void c_talvex_network_source::dispatch_answer(const uint8_t* m, size_t n) {
    if (closed_ || n < tx::kHeaderBytes) return;
    const uint32_t command = tx::message_command(m, n);
    try {
        // A new answer needs a case here as well as in dispatch_known. Missing here, it is dropped
        // before its handler is reached; missing there, it resets the count and does nothing more.
        switch (command) {
            case tx::CMD_STREAM_DATA:
            case tx::CMD_EVENT:
            case tx::answer_code(tx::CMD_LOGIN):
            case tx::answer_code(tx::CMD_OPEN_VIDEO):
            case tx::answer_code(tx::CMD_OPEN_AUDIO):
            case tx::answer_code(tx::CMD_CLOSE_VIDEO):
            case tx::answer_code(tx::CMD_CLOSE_AUDIO):
            case tx::answer_code(tx::CMD_SEARCH_PLAY):
            case tx::answer_code(tx::CMD_REC_TIME_TABLE):
            case tx::answer_code(tx::CMD_REC_INFO_MONTH):
            case tx::answer_code(tx::CMD_REC_INFO_TIME):
            case tx::answer_code(tx::CMD_PTZ):
            case tx::answer_code(tx::CMD_DVR_INFO):
            case tx::answer_code(tx::CMD_REC_STATUS_INFO):
            case tx::answer_code(tx::CMD_CAMERA_INFO):
            case tx::answer_code(tx::CMD_TWO_WAY):
            case tx::answer_code(tx::CMD_POS_INFO_MONTH):
            case tx::answer_code(tx::CMD_ALIVE):
            case tx::answer_code(tx::CMD_UPGRADE):
            case tx::answer_code(tx::CMD_REMOTE_BACKUP):
            case tx::answer_code(tx::CMD_POS_BACKUP):
            case tx::answer_code(tx::CMD_EVENT_SEARCH):
            case tx::answer_code(tx::CMD_REBOOT):
                // Reset before the body is decoded: a recognised command shows that the recorder
                // is alive, even if the rest of the answer is then discarded.
                misses_ = 0;
                break;
            default:
                return;  // 0xA0000021 among them: not even the keep-alive count changes
        }
        // Callbacks run inside this try too, so an exception from one of them is swallowed here
        // and does not end the read loop.
        dispatch_known(command, m, n);
    } catch (...) {
        // A message that cannot be handled ends here; the loop goes on.
    }
}

void c_talvex_network_source::report_result(uint32_t command, uint32_t result, int type,
                                            int channel, site_report site) {
    // Zero is the one success value. The site callback is told as well unless site is SITE_NONE,
    // and gets the address with SITE_ADDRESS alone.
    if (result == 0) {
        report(type, 1);
        if (site != SITE_NONE) report_site(type, 1, nullptr, site == SITE_ADDRESS);
    } else {
        report_failure(command, result, channel, site != SITE_NONE, site == SITE_ADDRESS);
    }
}

template <class Answer>
bool c_talvex_network_source::store(Answer& stored, Answer& fresh, const uint8_t* m, size_t n) {
    // Decoding goes into the caller's fresh object, outside the lock, so an answer that does not
    // parse leaves the stored one intact. A decoded answer is stored whatever its result says; the
    // caller judges the result afterwards.
    if (!decode(fresh, m, n)) return false;
    std::lock_guard<std::mutex> guard(answers_lock_);
    stored = fresh;
    return true;
}

void c_talvex_network_source::dispatch_known(uint32_t command, const uint8_t* m, size_t n) {
    switch (command) {
        case tx::CMD_STREAM_DATA:
            on_stream_data(m, n);
            return;
        case tx::CMD_EVENT: {
            tx::ANS_TALVEX_EVENT a;
            if (!decode(a, m, n) || !event_cb_) return;
            _S_EVENT_RECORD record;
            record.kind = static_cast<int32_t>(a.kind);
            record.date = a.time.date();
            record.time = a.time.time();
            record.value_1 = static_cast<int32_t>(a.value_1);
            record.value_2 = static_cast<int32_t>(a.value_2);
            event_cb_(&record);
            return;
        }
        case tx::answer_code(tx::CMD_LOGIN): {
            tx::ANS_TALVEX_LOGIN_PACKET a;
            if (!decode(a, m, n)) return;
            if (a.result == 0) {
                logged_in_ = true;
                // The same closed_ test under the lock as in on_connect. The guard ends with this
                // block, so report_result below runs without it.
                std::lock_guard<std::recursive_mutex> guard(conn_lock_);
                if (closed_) return;
                state_ = SOURCE_LOGGED_IN;
            } else {
                state_ = SOURCE_CLOSED;
            }
            report_result(command, a.result, STATUS_LOGGED_IN, -1, SITE_ADDRESS);
            return;
        }
        case tx::answer_code(tx::CMD_OPEN_VIDEO):
        case tx::answer_code(tx::CMD_OPEN_AUDIO):
        case tx::answer_code(tx::CMD_CLOSE_VIDEO): {
            tx::ANS_TALVEX_OPEN_VIDEO_PACKET a;
            if (!decode(a, m, n)) return;
            // One answer settles all requests counted so far, even when its result is an error:
            // with requested_ at 3 and answered_ at 1, answered_ becomes 3. An answer that fails
            // to decode does not get here and leaves the wait in place.
            answered_ = requested_.load();
            const int type = command == tx::answer_code(tx::CMD_OPEN_VIDEO)   ? STATUS_VIDEO_OPENED
                             : command == tx::answer_code(tx::CMD_OPEN_AUDIO) ? STATUS_AUDIO_CHANGED
                                                                              : STATUS_VIDEO_CLOSED;
            report_result(command, a.result, type, static_cast<int>(a.value));
            return;
        }
        case tx::answer_code(tx::CMD_CLOSE_AUDIO): {
            tx::ANS_TALVEX_CLOSE_AUDIO_PACKET a;
            if (!decode(a, m, n)) return;
            answered_ = requested_.load();
            // The channel given here is the mask remembered by close_audio. It shows in a failure
            // report only, since a success report carries no channel.
            report_result(command, a.result, STATUS_AUDIO_CHANGED, last_close_audio_);
            return;
        }
        case tx::answer_code(tx::CMD_SEARCH_PLAY): {
            tx::ANS_TALVEX_SEARCH_PLAY_PACKET a;
            if (!decode(a, m, n)) return;
            // Playback restarts at another position, so each channel drops frames until its next
            // key frame; those before it depend on pictures the decoder was not given. Set before
            // the report, so it already holds when the callback runs.
            awaiting_key_.fill(1);
            // Still waiting while the holder reacts to the answer (the front end flushes and
            // resumes its displays there): a command made once the wait is over comes after
            // that reaction, which then cannot undo its pause. Only the requests made before
            // the answer count as answered, so one sent during or after the reaction, from
            // any thread, keeps the wait for its own answer.
            const uint64_t awaited = requested_.load();
            report_result(command, a.result, STATUS_PLAYBACK_CONFIRMED);
            // With requested_ at 5 when the answer came, a request made inside the callback raises
            // it to 6. Storing 5 keeps that one waiting, where a fresh load would have written it
            // off.
            answered_ = awaited;
            return;
        }
        case tx::answer_code(tx::CMD_REC_TIME_TABLE): {
            tx::ANS_TALVEX_REC_TIME_TABLE a;
            if (!decode(a, m, n)) return;
            // The table is stored for result 1 too, although report_result treats everything but 0
            // as a failure. get_day_timetable can therefore return new data after a failure
            // report.
            if (a.result == 0 || a.result == 1) {
                std::lock_guard<std::mutex> guard(answers_lock_);
                std::copy_n(a.table.begin(), tx::kTimeTableBytes, day_table_.begin());
            }
            report_result(command, a.result, STATUS_DAY_TIMETABLE);
            return;
        }
        case tx::answer_code(tx::CMD_REC_INFO_MONTH):
        case tx::answer_code(tx::CMD_POS_INFO_MONTH): {
            tx::ANS_TALVEX_REC_INFO_MONTH a;
            if (!decode(a, m, n)) return;
            // Both month answers share one layout, so the command decides which mask is replaced
            // and which status is reported. The mask is replaced whatever the result is.
            const bool records = command == tx::answer_code(tx::CMD_REC_INFO_MONTH);
            (records ? record_days_ : pos_days_) = a.day_mask();
            report_result(command, a.result, records ? STATUS_MONTH_RECORDS : STATUS_MONTH_POS);
            return;
        }
        case tx::answer_code(tx::CMD_REC_INFO_TIME): {
            tx::ANS_TALVEX_REC_INFO_TIME a;
            if (store(record_range_, a, m, n))
                report_result(command, a.result, STATUS_RECORD_RANGE);
            return;
        }
        case tx::answer_code(tx::CMD_DVR_INFO): {
            tx::ANS_TALVEX_DVR_INFO a;
            if (!store(dvr_info_, a, m, n)) return;
            // Taken from the decoded local copy, so the shared dvr_info_ need not be read again
            // outside its lock.
            ptz_mask_ = a.ptz_mask;
            report_result(command, a.result, STATUS_DVR_INFO, -1, SITE_ADDRESS);
            return;
        }
        case tx::answer_code(tx::CMD_REC_STATUS_INFO): {
            tx::ANS_TALVEX_REC_STATUS_INFO a;
            if (store(record_status_, a, m, n)) {
                report_result(command, a.result, STATUS_RECORD_STATUS);
            }
            return;
        }
        case tx::answer_code(tx::CMD_CAMERA_INFO): {
            tx::ANS_TALVEX_CAMERA_INFO a;
            if (store(camera_info_, a, m, n)) report(STATUS_CAMERA_INFO, 1);  // no result field
            return;
        }
        case tx::answer_code(tx::CMD_PTZ):
        case tx::answer_code(tx::CMD_TWO_WAY):
        case tx::answer_code(tx::CMD_REBOOT): {
            tx::ANS_TALVEX_PTZ_CMD a;
            if (!decode(a, m, n)) return;
            const int type = command == tx::answer_code(tx::CMD_PTZ)       ? STATUS_PTZ
                             : command == tx::answer_code(tx::CMD_TWO_WAY) ? STATUS_TWO_WAY_AUDIO
                                                                           : STATUS_REBOOT;
            report_result(command, a.result, type);
            return;
        }
        case tx::answer_code(tx::CMD_ALIVE):
            report(STATUS_KEEP_ALIVE, 1);
            report_site(STATUS_KEEP_ALIVE, 1, nullptr, false);
            return;
        case tx::answer_code(tx::CMD_UPGRADE): {
            uint32_t result = 0;
            if (!tx::parse_upgrade_result(m, n, result)) return;  // no result: discarded
            report_result(command, result, STATUS_UPGRADE_OR_NOTICE, -1, SITE_EMPTY);
            return;
        }
        case tx::answer_code(tx::CMD_REMOTE_BACKUP):
            on_bulk_answer(m, n, STATUS_REMOTE_BACKUP);
            return;
        case tx::answer_code(tx::CMD_POS_BACKUP):
            on_bulk_answer(m, n, STATUS_POS_BACKUP);
            return;
        case tx::answer_code(tx::CMD_EVENT_SEARCH):
            on_bulk_answer(m, n, STATUS_EVENT_SEARCH);
            return;
        default:
            return;
    }
}

void c_talvex_network_source::on_bulk_answer(const uint8_t* m, size_t n, int type) {
    tx::ANS_TALVEX_REMOTE_BACKUP a;
    if (!decode(a, m, n)) return;
    if (a.result != 0) {
        // Three commands share this handler, so the command is read from the message again for the
        // report.
        report_failure(tx::message_command(m, n), a.result, -1);
        return;
    }
    if (status_cb_) {
        _S_RESULT result;
        result.type = type;
        result.code = 1;
        // This pointer and the data pointer below refer to the local answer, which is gone when
        // the function returns: both callbacks must copy what they keep.
        result.value = &a.bulk_value;
        status_cb_(&result);
    }
    // The status callback comes first, so its receiver knows the kind of block before the bytes
    // arrive; without a data callback the bytes are dropped.
    if (!data_cb_) return;
    _S_BULK_DATA data;
    data.length = static_cast<int32_t>(a.data.size());
    data.data = a.data.data();
    data.bulk_flag = a.bulk_flag;
    data_cb_(&data);
}

// ---------------------------------------------------------------- stream data

void c_talvex_network_source::on_stream_data(const uint8_t* m, size_t n) {
    if (state_ != SOURCE_LOGGED_IN && awaiting_answer()) return;
    misses_ = 0;
    // Read in place: the records made from it live only during their callback, and the
    // pipeline copies what it keeps.
    tx::TRANSFERRED_TALVEX_DATA_PACKET p;
    if (p.parse_in_place(m, static_cast<int>(n)) < 0) return;
    if (std::memcmp(p.magic, tx::kMagic, tx::kMagicCompared) != 0) return;
    switch (p.chunk_header.type) {
        case tx::CHUNK_STREAM_HEADER: {
            // A stream header causes no callback. It only updates what on_video_frame attaches to
            // later frames: size and title for its own channel, codec and stream flag for all
            // channels together.
            const auto& h = p.stream_header;
            // The channel comes from the wire and indexes params_ on the next line, so it has to
            // be checked first.
            if (!h.channel_valid()) return;
            channel_params& c = params_[h.channel];
            c.width = h.width;
            c.height = h.height;
            std::memcpy(c.title, h.title, sizeof c.title);
            codec_kind_ = h.codec;
            stream_flag_ = h.stream_flag;
            return;
        }
        case tx::CHUNK_AUDIO_PROPERTIES:
            // Kept for the audio blocks that follow, which are reported with these values; one set
            // serves all channels.
            audio_codec_ = p.audio_properties.codec;
            audio_rate_code_ = p.audio_properties.rate_code;
            audio_format_a_ = p.audio_properties.format_a;
            audio_format_b_ = p.audio_properties.format_b;
            return;
        case tx::CHUNK_VIDEO_FRAME:
            on_video_frame(p.video);
            return;
        case tx::CHUNK_AUDIO_BLOCK: {
            static const frame_time no_time;  // not-a-date-time: block times are not used
            const auto& b = p.audio;
            _S_READ_A_STREAM record;
            record.data = b.payload();
            record.length = static_cast<int32_t>(b.payload_size());
            record.codec = audio_codec_;
            record.channel_mask = b.channel_mask;
            record.channel = static_cast<int8_t>(b.channel);
            record.time = &no_time;
            record.rate_code = static_cast<int32_t>(audio_rate_code_);
            record.format_a = static_cast<int8_t>(audio_format_a_);
            record.format_b = static_cast<int8_t>(audio_format_b_);
            if (audio_cb_) audio_cb_(&record);
            return;
        }
        default:
            return;
    }
}

// channel indexes the flag arrays without a check here, so the caller must have validated it, as
// on_video_frame does.
bool c_talvex_network_source::drop_frame(int channel, int frame_type) {
    bool drop = false;
    // Type 0 is the key frame and ends the wait. After a search answer the frame types 1, 1, 0, 1
    // are dropped, dropped, passed and passed.
    if (awaiting_key_[channel]) {
        if (frame_type == 0) {
            awaiting_key_[channel] = 0;
        } else {
            drop = true;
        }
    }
    if (info_.search) return drop;
    // Live: the pause rules replace the key-frame rule.
    std::lock_guard<std::recursive_mutex> guard(drop_lock_);
    if (paused_[channel]) return true;
    // After a continue, frames of type 1 are skipped until another type arrives, which clears the
    // flag below. Types 1, 0, 1 give drop, pass, pass.
    if (after_continue_[channel] && frame_type == 1) return true;
    after_continue_[channel] = 0;
    return false;
}

void c_talvex_network_source::on_video_frame(const tx::VIDEO_HEADER& v) {
    if (!v.channel_valid()) return;
    if (drop_frame(v.channel, v.frame_type)) return;  // decided; the drop lock is released
    const frame_time time = v.time.to_frame_time();   // throws for an impossible date: dropped
    const channel_params& c = params_[v.channel];
    _S_READ_V_STREAM record;
    record.data = v.payload();
    record.length = static_cast<int32_t>(v.payload_size());
    // Any number besides 2 and 3 is passed on as H.264, so an unknown codec number does not stop
    // the frame.
    switch (codec_kind_) {
        case 2:
            record.codec = VIDEO_CODEC_MPEG4;
            break;
        case 3:
            record.codec = VIDEO_CODEC_MJPEG;
            break;
        default:
            record.codec = VIDEO_CODEC_H264;
            break;
    }
    record.channel = v.channel;
    record.time = &time;
    std::memcpy(record.title, c.title, sizeof c.title);
    record.playback = info_.search ? 1 : 0;
    // 2 is the stored mode, not the caller's: search_play turns the caller's mode 1 into it.
    record.backward = play_mode_ == 2 ? 1 : 0;
    record.speed = speed_;
    record.frame_id = -1;
    record.stream_flag = stream_flag_;
    record.width = c.width;
    record.height = c.height;
    std::memcpy(record.position_block, v.position_block, sizeof record.position_block);
    record.position_values[0] = v.position_values[0];
    record.position_values[1] = v.position_values[1];
    {
        // Held for the copy alone and released before video_cb_ runs. That callback may call
        // getters such as get_dvr_info, which take the same non-recursive mutex and would
        // deadlock.
        std::lock_guard<std::mutex> guard(answers_lock_);
        for (int i = 0; i < 3; ++i)
            record.dvr_value[i] = static_cast<int8_t>(dvr_info_.frame_values[i]);
    }
    record.serial = &kNoSerial;
    record.key_frame = v.frame_type == 0 ? 1 : 0;
    if (video_cb_) video_cb_(&record);
}

void c_talvex_network_source::pause_resume(int channel, uint8_t flag) {
    if (!can_send()) return;
    tx::REQ_TALVEX_PAUSE_CONTINUE request;
    // The request carries the flag but no channel; the channel only selects which frames
    // drop_frame holds back on this side.
    request.value = flag;
    send_packet(request);
    // The request has already gone out here, so a channel out of range still reaches the recorder
    // but changes no flag. -1 stands for every channel.
    if (channel < -1 || channel >= kMaxChannels) return;
    const int first = channel == -1 ? 0 : channel;
    const int last = channel == -1 ? kMaxChannels - 1 : channel;
    for (int c = first; c <= last; ++c) {
        std::lock_guard<std::recursive_mutex> guard(drop_lock_);
        if (flag == 0) paused_[c] = 1;
        // Clearing the pause is not enough: after_continue_ makes drop_frame skip frames of type 1
        // first. Flags other than 0 and 1 are sent but change nothing here.
        if (flag == 1) {
            paused_[c] = 0;
            after_continue_[c] = 1;
        }
    }
}

// ---------------------------------------------------------------- requests

bool c_talvex_network_source::can_send() {
    {
        std::lock_guard<std::recursive_mutex> guard(conn_lock_);
        if (main_socket_ == nullptr) return false;
    }
    return state_ == SOURCE_LOGGED_IN;
}

template <class Request>
void c_talvex_network_source::send_request(uint8_t value) {
    if (!can_send()) return;
    Request request;
    // Only requests derived from c_byte_request take the value; the branch is not compiled for
    // others. For such a type an argument is ignored without an error.
    if constexpr (std::is_base_of_v<tx::c_byte_request, Request>) request.value = value;
    send_packet(request);
}

template <class Request>
void c_talvex_network_source::send_time_range(const _S_BACKUP_REQUEST* from_to) {
    if (!can_send() || from_to == nullptr) return;
    Request request;
    request.set_request(*from_to);
    send_packet(request);
}

void c_talvex_network_source::send_value(uint32_t command, uint32_t value) {
    tx::c_value_request request(command);
    request.value = value;
    send_packet(request);
}

void c_talvex_network_source::await_answer() {
    // Has to run before the request is sent. If the answer came first, it would copy the old count
    // into answered_, and the request would go on waiting for an answer that had already passed.
    ++requested_;
}

void c_talvex_network_source::open_video(uint32_t mask) {
    if (!can_send()) return;
    // Only search connections count the open and close requests as awaited; live ones send them
    // without a wait.
    if (info_.search) await_answer();
    send_value(tx::CMD_OPEN_VIDEO, tx::open_video_mask(mask));
}

void c_talvex_network_source::close_video(uint32_t mask) {
    if (!can_send()) return;
    if (info_.search) await_answer();
    send_value(tx::CMD_CLOSE_VIDEO, mask);
}

void c_talvex_network_source::open_audio(uint32_t mask) {
    if (!can_send()) return;
    if (info_.search) await_answer();
    send_value(tx::CMD_OPEN_AUDIO, mask);
}

void c_talvex_network_source::close_audio(uint32_t mask) {
    // Stored before the request goes out, because the handler of the answer reads it.
    last_close_audio_ = static_cast<int32_t>(mask);
    if (!can_send()) return;
    if (info_.search) await_answer();
    send_value(tx::CMD_CLOSE_AUDIO, mask);
}

void c_talvex_network_source::send_search_play(int wire_mode, int speed, int date, int time,
                                               bool dst) {
    tx::REQ_TALVEX_SEARCH_PLAY_PACKET request;
    request.play_mode = static_cast<uint8_t>(wire_mode);
    request.speed_class = tx::speed_class_of(speed);
    request.start = PACKED_DATETIME::from_date_time(date, time, dst, true);
    send_packet(request);
}

void c_talvex_network_source::search_play(int type, int speed, int date, int time, bool dst) {
    if (!can_send()) return;
    // One decision per call: overlapping calls take effect, and go out, one after the other.
    std::lock_guard<std::mutex> play(play_lock_);
    static const int kStoredMode[] = {1, 2, 3, 4, 0};  // by the caller's mode 0..4
    int mode = play_mode_;
    // A type outside 0 to 4 keeps the current mode, so a call can change the speed or position
    // alone.
    if (type >= 0 && type <= 4) mode = kStoredMode[type];
    int wire_mode = 0;
    if (speed != 0 && mode != 0) {
        await_answer();
        speed_ = speed < 0 ? 1 : speed;
        // Stored modes 3 and 4 say where to start, not how to play. The caller's mode 3 becomes 4,
        // which works out the start with start_kind::last and then plays as mode 1; the caller's
        // mode 2 becomes 3 and uses start_kind::first.
        if (mode == 4 || mode == 3) {
            place_in_recorded_range(
                date, time,
                mode == 4 ? talvex_playback::start_kind::last : talvex_playback::start_kind::first);
            mode = 1;
        }
        wire_mode = mode;
    } else {
        // Reached with speed 0 or stored mode 0. Mode and speed both go to 0 and no answer is
        // awaited. As play_mode_ is then 0, a later call must name a mode from 0 to 3 to play
        // again.
        mode = 0;
        speed_ = 0;
    }
    play_mode_ = mode;
    send_search_play(wire_mode, speed_, date, time, dst);
}

void c_talvex_network_source::seek(int date, int time, int, bool dst) {
    if (!can_send()) return;
    std::lock_guard<std::mutex> play(play_lock_);
    await_answer();
    // date and time are this function's own copies and may be changed in place before they are
    // sent. The mode stays as search_play left it.
    place_in_recorded_range(date, time, talvex_playback::start_kind::clamp);
    if (speed_ < 0) speed_ = 1;
    send_search_play(play_mode_, speed_, date, time, dst);
}

void c_talvex_network_source::place_in_recorded_range(int& date, int& time,
                                                      talvex_playback::start_kind kind) {
    PACKED_DATETIME first, last;
    {
        // Both ends are copied under one lock, so they come from the same answer even if a new one
        // arrives meanwhile; start_time then works on the copies without the lock.
        std::lock_guard<std::mutex> guard(answers_lock_);
        first = record_range_.first;
        last = record_range_.last;
    }
    talvex_playback::start_time(first.date(), first.time(), last, date, time, kind);
}

void c_talvex_network_source::send_month_request(uint32_t command, int date, bool skip_when_held) {
    if (!can_send()) return;
    // Integer division drops the last two digits: 20240315 gives 20240300, the same key for every
    // day of that month.
    const int32_t month = date / 100 * 100;
    // The month's answer is held and shows recordings: no need to ask again.
    if (skip_when_held && month == month_key_ && record_days_ != 0) return;
    month_key_ = month;
    tx::c_date_request request(command);
    request.set_date(date);
    send_packet(request);
}

void c_talvex_network_source::request_month_records(int date) {
    send_month_request(tx::CMD_REC_INFO_MONTH, date, true);
}

void c_talvex_network_source::request_month_pos(int date) {
    // Asks each time: the test for a held answer looks at record_days_, which says nothing about
    // this kind of request.
    send_month_request(tx::CMD_POS_INFO_MONTH, date, false);
}

uint32_t c_talvex_network_source::get_month_records(int date) {
    // Compared without the day: 20240315 and a key of 20240300 both give 202403. For another month
    // the result is 0, the same as a month without recordings.
    return date / 100 == month_key_ / 100 ? record_days_.load() : 0;
}

uint32_t c_talvex_network_source::get_month_pos(int date) {
    return date / 100 == month_key_ / 100 ? pos_days_.load() : 0;
}

void c_talvex_network_source::request_day_timetable(int date) {
    if (!can_send()) return;
    tx::REQ_TALVEX_REC_TIME_TABLE request;
    request.set_date(date);
    send_packet(request);
}

// The first argument is ignored: the caller gets the table stored last, whichever day it was
// requested for. out must have room for kMaxChannels rows of kDayTableRow bytes.
void c_talvex_network_source::get_day_timetable(int, void* out) {
    if (out == nullptr) return;
    auto* bytes = static_cast<uint8_t*>(out);
    std::lock_guard<std::mutex> guard(answers_lock_);
    // Each stored byte covers two minutes.
    for (size_t c = 0; c < kMaxChannels; ++c) {
        for (size_t k = 0; k < tx::kTimeTableRow; ++k) {
            const uint8_t v = day_table_[c * tx::kTimeTableRow + k];
            // Entry k of a row fills places 2k and 2k + 1 of the output row: stored byte 30 goes
            // to 60 and 61.
            bytes[c * kDayTableRow + 2 * k] = v;
            bytes[c * kDayTableRow + 2 * k + 1] = v;
        }
    }
}

void c_talvex_network_source::ptz_preset(int channel, int mode, int preset) {
    if (!can_send()) return;
    tx::REQ_TALVEX_PTZ_CMD request;
    request.ptz_command = mode == 0 ? 15 : mode == 1 ? 17 : 0;
    request.channel = static_cast<uint32_t>(channel);
    request.value = static_cast<uint32_t>(preset);
    send_packet(request);
}

void c_talvex_network_source::ptz_command(int channel, int operation, int phase) {
    if (!can_send()) return;
    tx::REQ_TALVEX_PTZ_CMD request;
    const bool moving = (phase == 1 || phase == 2) && operation >= 1 && operation <= 16;
    // A phase or operation out of range is sent as command 0, not held back: operation 5 sends 5
    // in phase 1 and 0 in phase 0.
    request.ptz_command = moving ? static_cast<uint32_t>(operation) : 0;
    request.channel = static_cast<uint32_t>(channel);
    request.value = 0;
    send_packet(request);
}

void c_talvex_network_source::request_dvr_info() {
    send_request<tx::REQ_TALVEX_DVR_INFO>();
}

// Needs no connection: it returns what the last decoded answer left behind. STATUS_DVR_INFO tells
// the caller that a newer one has been stored.
void c_talvex_network_source::get_dvr_info(_S_DVR_INFO* out) {
    if (out == nullptr) return;
    std::lock_guard<std::mutex> guard(answers_lock_);
    *out = dvr_info_.to_record();
}

void c_talvex_network_source::relay_command(int on) {
    if (!can_send()) return;
    send_value(tx::CMD_RELAY, tx::relay_action(on));
}

void c_talvex_network_source::reboot() {
    send_request<tx::REQ_TALVEX_REBOOT_CMD>();
}

void c_talvex_network_source::get_camera_info(void* out) {
    if (out == nullptr) return;
    // out must hold kCameraInfoBytes. Clearing it first leaves zeros behind an answer that is
    // shorter than that, and the copy below cuts one that is longer.
    std::memset(out, 0, kCameraInfoBytes);
    std::lock_guard<std::mutex> guard(answers_lock_);
    std::memcpy(out, camera_info_.info.data(),
                std::min(kCameraInfoBytes, camera_info_.info.size()));
}

void c_talvex_network_source::set_channels(uint8_t value) {
    send_request<tx::REQ_TALVEX_CHANNELSET_CMD>(value);
}

void c_talvex_network_source::request_record_range() {
    send_request<tx::REQ_TALVEX_REC_INFO_TIME>();
}

void c_talvex_network_source::get_record_range(_S_REC_TIME_RANGE* out) {
    if (out == nullptr) return;
    std::memset(out, 0, sizeof *out);
    std::lock_guard<std::mutex> guard(answers_lock_);
    const auto& r = record_range_;
    out->first_date = r.first.date();
    out->first_time = r.first.time();
    // Each copy is sized by the destination, so the arrays of the packet class must be at least as
    // long as those of the record.
    std::memcpy(out->first_values, r.first_values, sizeof out->first_values);
    std::memcpy(out->first_block, r.first_block, sizeof out->first_block);
    out->last_date = r.last.date();
    out->last_time = r.last.time();
    std::memcpy(out->last_values, r.last_values, sizeof out->last_values);
    std::memcpy(out->last_block, r.last_block, sizeof out->last_block);
}

void c_talvex_network_source::send_talk_audio(int, int, int, void* data, uint32_t length) {
    if (!can_send()) return;
    // The buffer is sent at the start of a later call, not when it fills. With blocks of half
    // kTalkSendBytes, the first two calls only store, and the third sends both before it stores
    // its own. Nothing locks talk_, so calls must not overlap.
    if (talk_count_ >= kTalkSendBytes) {
        tx::TRANSFERRED_TALVEX_DATA_PACKET packet;
        packet.set_talk_audio(talk_.data(), static_cast<uint32_t>(talk_count_));
        send_packet(packet);
        talk_count_ = 0;
        talk_.fill(0);
    }
    // The block of a flushing call is kept too; what does not fit is cut.
    if (data == nullptr) return;
    // talk_count_ never passes kTalkBufferBytes, because this minimum limits each addition, so the
    // unsigned subtraction cannot wrap.
    const size_t taken = std::min<size_t>(length, kTalkBufferBytes - talk_count_);
    std::memcpy(talk_.data() + talk_count_, data, taken);
    talk_count_ += taken;
}

bool c_talvex_network_source::upgrade_firmware(void* image, const _S_UPGRADE_INFO* info, int flag) {
    if (!can_send() || info == nullptr) return false;
    if (flag != 0) return true;
    tx::REQ_TALVEX_UPGRADE request;
    request.set_info(*info, image);
    // True only for a request that goes out: an image over the limit, or a length without
    // an image, is not built.
    return send_packet(request);
}

void c_talvex_network_source::remote_backup(const _S_BACKUP_REQUEST* request) {
    // The answer comes back through on_bulk_answer, as it does for pos_backup and event_search;
    // the status type tells the three apart.
    send_time_range<tx::REQ_TALVEX_REMOTE_BACKUP>(request);
}

void c_talvex_network_source::pos_backup(const _S_BACKUP_REQUEST* request) {
    send_time_range<tx::REQ_TALVEX_POS_BACKUP>(request);
}

void c_talvex_network_source::event_search(const _S_BACKUP_REQUEST* request) {
    send_time_range<tx::REQ_TALVEX_EVENT_SEARCH>(request);
}

void c_talvex_network_source::two_way_audio(uint8_t on) {
    send_request<tx::REQ_TALVEX_TWO_WAY>(on);
}

void c_talvex_network_source::request_record_status() {
    send_request<tx::REQ_TALVEX_REC_STATUS_INFO>();
}

void c_talvex_network_source::get_record_status(void* out) {
    if (out == nullptr) return;
    std::lock_guard<std::mutex> guard(answers_lock_);
    // No size is passed in, so the caller must provide room for the whole of
    // record_status_.tables.
    std::memcpy(out, record_status_.tables, sizeof record_status_.tables);
}

void c_talvex_network_source::panic(uint8_t start) {
    // Like the other calls built on send_request, this does nothing when can_send refuses, and the
    // caller is not told.
    send_request<tx::REQ_TALVEX_PANIC_START_END>(start);
}
