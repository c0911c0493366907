/*
 * Runs one recorder connection. open asks the relay first or connects directly; once connected,
 * the login goes out and an asynchronous loop reads a header, then a body of the length it gives,
 * and passes the whole message to dispatch_reply. The dispatcher turns replies into status
 * reports, channel state, stored tables and frames for the callbacks. The owner's requests share
 * the channel atomics, play mode and speed with that loop. initialize must come before open, and
 * after release no open succeeds.
 */
#include "qev/qev_network_source.h"

#include <algorithm>
#include <boost/date_time/posix_time/posix_time.hpp>
#include <cstring>

#include "core/client_code.h"
#include "core/wire_limits.h"
#include "qev/qev_requests.h"

namespace qx = NAMESPACE_QEV_NETWORK_PACKET;
namespace qo = NAMESPACE_QEV_OBJECTS;
using boost::system::error_code;

namespace {

constexpr int64_t kNoSerial = -1;
// send_play sends nothing for a mode other than forward and backward; a pause goes through
// pause_resume instead.
constexpr int kModeForward = 0;
constexpr int kModeBackward = 1;
constexpr int kModePaused = 4;
// Shown when a user name or password cannot go out as text (not convertible, or a NUL).
constexpr wchar_t kLoginTextRefused[] = L"User name or password cannot be sent";
constexpr wchar_t kCloseFailedText[] = L"STATUS_NETWORK_DISCONNECTED";

// Every index into channels_ taken from a caller or a message needs this check first, and so does
// every shift in bit().
bool valid_channel(int ch) {
    return ch >= 0 && ch < kMaxChannels;
}

uint32_t bit(int ch) {
    return 1u << ch;
}

}  // namespace

c_qev_network_source::c_qev_network_source(qev_source_settings settings)
    : settings_(std::move(settings)) {}

// The I/O thread must be joined before the members go, because its completions hold this pointer.
c_qev_network_source::~c_qev_network_source() {
    stop();
    release();
}

// The -1 test comes before the table, and the first matching entry wins. With the default settings
// vendor code 2 gives 0x03, code 5 gives 0x01 and -1 gives 0x00.
uint8_t c_qev_network_source::client_code_for(const qev_source_settings& settings,
                                              int vendor_code) {
    if (vendor_code == -1) return settings.no_file_client_code;
    for (const auto& entry : settings.client_codes) {
        if (entry.first == vendor_code) return entry.second;
    }
    return settings.default_client_code;
}

// ---------------------------------------------------------------- life cycle

void c_qev_network_source::initialize() {
    read_client_code();
    for (auto& c : channels_) {
        // No header unit has named a stream yet. on_header_unit puts the real numbers here, and
        // on_data_unit matches units against them.
        c.video_stream = c.audio_stream = 0xFF;
        c.title.clear();
        c.wait_key_frame = 0;
    }
    {
        // closed_ and state_ change together under this lock, because logged_in reads them as a
        // pair.
        std::lock_guard<std::recursive_mutex> guard(conn_lock_);
        closed_ = true;
        state_ = SOURCE_CLOSED;
    }
    // A second initialize keeps the running service; none after release.
    if (service_ == nullptr && !released_) start_service();
    open_mask_ = 0;
}

// Only release joins the I/O thread; a released source opens no more.
void c_qev_network_source::release() {
    // Set before the service goes, so that a later initialize cannot start a new one.
    released_ = true;
    release_service();
}

// Read at each initialize and kept for the login, so a change to the file has no effect on an open
// source.
void c_qev_network_source::read_client_code() {
    vendor_code_ = read_client_code_file(settings_.client_code_file);
}

// True means only that an attempt was begun. A connect that throws still returns true and shows
// itself as SOURCE_CLOSED in state_.
bool c_qev_network_source::open(const _S_CONNECT_INFO* info) {
    // Refusing changes nothing; a released source has no I/O thread to connect with.
    if (!closed_ || released_ || service_ == nullptr || info == nullptr) return false;
    open_mask_ = 0;
    state_ = SOURCE_IDLE;
    stopping_ = false;
    misses_ = 0;
    lost_ = false;
    play_mode_ = kModeForward;
    speed_ = 1;
    ptz_channels_ = 0;
    // Drops what the last connection left behind: a reply_pending still set would hold back the
    // new connection's units. running starts at 1, so is_channel_active is true before any stream
    // arrives.
    for (auto& c : channels_) {
        c.wait_key_frame = 0;
        c.reply_pending = 0;
        c.gate_set = 0;
        c.running = 1;
        c.end_of_data = 0;
    }
    {
        // Requests of an earlier connection will get no reply on this one, and its tables must not
        // pass for new ones. A month_ of 0 makes get_month_records return 0.
        std::lock_guard<std::mutex> guard(tables_lock_);
        month_requests_.clear();
        month_mask_ = 0;
        month_ = 0;
        day_requests_.clear();
        std::fill(day_table_.begin(), day_table_.end(), 0);
    }
    // The login and open_video read this copy after open has returned, the login on the I/O
    // thread.
    info_ = *info;
    io_ = &service_->get_io_service();
    {
        std::lock_guard<std::recursive_mutex> guard(conn_lock_);
        closed_ = false;
        // Before any connect starts, so a completion's state 1 is never overwritten.
        state_ = SOURCE_CONNECTING;
    }
    try {
        // With a lookup under way the connect waits for on_relay_reply; otherwise the address and
        // port the caller gave are used at once.
        if (lookup_relay()) return true;
        connect_main(info_.address, info_.port);
    } catch (...) {
        state_ = SOURCE_CLOSED;
    }
    return true;
}

void c_qev_network_source::on_connect(uint64_t generation, const error_code& ec) {
    if (closed_) return;
    if (ec) {
        state_ = SOURCE_CLOSED;
        return;
    }
    try {
        // The read is started before the login goes out, so the loop is already waiting when the
        // reply comes.
        read_header(generation);
        // False covers a refused user name or password and a packet that fails to build, so these
        // share one text.
        if (!send_login()) {
            state_ = SOURCE_CLOSED;
            report_text(STATUS_FAILURE, 0, kLoginTextRefused, 0, -1);
            return;
        }
    } catch (...) {
        state_ = SOURCE_CLOSED;
        return;
    }
    // Connected does not mean logged in. The login reply is handled later on this same I/O thread,
    // so this report comes before STATUS_LOGGED_IN.
    report(STATUS_CONNECTED, 1);
}

bool c_qev_network_source::send_login() {
    // With no socket there is nothing to send, and true keeps on_connect from reporting a login
    // text that was never refused.
    if (!has_main_socket()) return true;
    qx::REQ_QEV_LOGIN_PACKET login;
    const bool user_ok = login.set_user(info_.user);
    const bool password_ok = login.set_password(info_.password);
    if (!user_ok || !password_ok) return false;
    login.client_code = client_code_for(settings_, vendor_code_);
    if (!login.build()) return false;
    send(login.buffer(), login.size());
    return true;
}

// ---------------------------------------------------------------- relay lookup

bool c_qev_network_source::lookup_relay() {
    return start_relay(settings_.relay);
}

void c_qev_network_source::on_relay_reply(const relay_outcome& outcome) {
    if (closed_) return;
    if (connect_relayed(outcome)) return;
    state_ = SOURCE_CLOSED;
    // Only a label that cannot be asked for is reported; every other failure is silent.
    if (outcome.result == relay_result::bad_label) {
        report_text(STATUS_FAILURE, 0, widen_ascii(outcome.error.message()), 0, -1);
    }
}

// ---------------------------------------------------------------- receive loop

void c_qev_network_source::start() {
    read_header(socket_io_.generation());
}

void c_qev_network_source::read_header(uint64_t generation) {
    if (closed_) return;
    try {
        // header_ is a member because the read completes after this function has returned. One
        // buffer is enough, since the loop starts its next read only after the last one is
        // handled.
        socket_io_.read_exact(
            generation, header_, sizeof header_,
            [this, generation](const error_code& ec) { on_header(generation, ec); });
    } catch (...) {
        // A read that could not start brings no completion, so the end of the loop has to be
        // handled here.
        connection_ended(generation);
    }
}

void c_qev_network_source::on_header(uint64_t generation, const error_code& ec) {
    if (read_ends_loop(generation, ec)) return;
    qx::qev_header header;
    switch (qx::judge_header(header_, header)) {
        case qx::header_verdict::whole:
            // A message without a body is complete already, so it is dispatched from header_ and
            // message_ is left alone.
            dispatch_reply(header_, sizeof header_);
            read_header(generation);
            return;
        case qx::header_verdict::too_large:
            // As a read error: nothing is allocated for a length no recorder sends.
            connection_failed(generation);
            return;
        case qx::header_verdict::body:
            break;
    }
    // resize never gives memory back, so a buffer grown past the limit is swapped for an empty
    // one. After a 3 MiB message, a 200-byte one gets a small buffer again.
    if (message_.capacity() > kQevKeptBufferBytes) std::vector<uint8_t>().swap(message_);
    message_.resize(sizeof header_ + header.body_length);
    // The header goes in front of the body so that the decoders see one unbroken message, with
    // offsets counted from its start.
    std::memcpy(message_.data(), header_, sizeof header_);
    try {
        socket_io_.read_exact(generation, message_.data() + sizeof header_, header.body_length,
                              [this, generation](const error_code& e) { on_body(generation, e); });
    } catch (...) {
        connection_ended(generation);
    }
}

void c_qev_network_source::on_body(uint64_t generation, const error_code& ec) {
    if (read_ends_loop(generation, ec)) return;
    // The next read may start only after this returns, because it can refill or replace message_
    // while a handler is still reading from it.
    dispatch_reply(message_.data(), message_.size());
    read_header(generation);
}

// ---------------------------------------------------------------- send path

bool c_qev_network_source::logged_in() {
    // One lock covers all three values, so a close cannot slip in between them. The answer may be
    // out of date as soon as the lock is dropped.
    std::lock_guard<std::recursive_mutex> guard(conn_lock_);
    return main_socket_ != nullptr && state_ == SOURCE_LOGGED_IN && !closed_;
}

// ---------------------------------------------------------------- keep-alive

void c_qev_network_source::keep_alive() {
    // The dispatcher sets misses_ back to 0 on a keep-alive reply, which is what keeps this count
    // from reaching the limit.
    if (keep_alive_due(kQevKeepAliveMisses)) send(qx::header_request(qx::CMD_KEEP_ALIVE));
}

// ---------------------------------------------------------------- reports

void c_qev_network_source::report_text(int type, int code, const std::wstring& text,
                                       uint32_t status, int channel) {
    // Lives only for this call, so a receiver that needs the text or numbers later must copy them.
    // Channel -1 stands for no channel.
    _S_RESULT_VALUE detail;
    detail.text = text;
    detail.code = static_cast<int32_t>(status);
    detail.channel = channel;
    report(type, code, &detail);
}

void c_qev_network_source::report_login() {
    // Not a detail: a 16-bit value that no receiver reads, alive beyond the callback.
    static const uint16_t kLoginValue = 16;
    report_value(STATUS_LOGGED_IN, 1, &kLoginValue);
}

void c_qev_network_source::report_status(int type, int code, uint32_t status, int channel) {
    report_text(type, code, widen_ascii(qx::error_text(status)), status, channel);
}

// ---------------------------------------------------------------- dispatcher

void c_qev_network_source::dispatch_reply(const uint8_t* m, size_t n) {
    // A message shorter than a header is dropped before judge_header can read past its end.
    if (closed_ || n < qx::kHeaderBytes) return;
    qx::qev_header h;
    qx::judge_header(m, h);
    const bool ok = h.status == qx::kStatusOk;
    uint32_t command = h.command;
    // A variant is reported under its own command first and then handled as a plain login reply,
    // so that notice comes ahead of the login result.
    if (qx::is_login_variant(command)) {
        report(STATUS_UPGRADE_OR_NOTICE, static_cast<int>(command));
        command = qx::REPLY_LOGIN;
    }
    if (qx::is_notice(command)) {
        on_device_event(m, n);
        return;
    }
    try {
        switch (command) {
            case qx::REPLY_LOGIN:
                if (ok) {
                    {
                        std::lock_guard<std::recursive_mutex> guard(conn_lock_);
                        // Tested again under the lock: a close since the first test must not be
                        // overwritten with SOURCE_LOGGED_IN. The report waits until the lock is
                        // released.
                        if (closed_) return;
                        state_ = SOURCE_LOGGED_IN;
                    }
                    report_login();
                } else {
                    state_ = SOURCE_CLOSED;
                    report_status(STATUS_FAILURE, 0, h.status, -1);
                }
                return;
            case qx::REPLY_OPEN_CHANNEL:
            case qx::REPLY_CLOSE_CHANNEL:
            case qx::REPLY_PAUSE_CONTINUE:
            case qx::REPLY_PLAY_FAST:
            case qx::REPLY_PLAY_NORMAL:
            case qx::REPLY_STOP_PLAYBACK:
            case qx::REPLY_SEEK:
                dispatch_channel_reply(command, h.status, qx::reply_channel(m, n));
                return;
            case qx::REPLY_STREAM_DATA:
                on_stream_data(h.status, m, n);
                return;
            case qx::REPLY_DAY_TABLE:
                // Failed replies are passed on too, because each still uses up one waiting
                // request.
                on_day_table(ok, m, n);
                return;
            case qx::REPLY_MONTH_MASK:
                on_month_mask(ok, m, n);
                return;
            case qx::REPLY_FW_INFO:
                if (ok) on_firmware_info(h.status, m, n);
                return;
            case qx::REPLY_DVR_INFO:
                if (ok) on_dvr_info(m, n);
                return;
            case qx::REPLY_KEEP_ALIVE:
                misses_ = 0;
                return;
            default:
                // An unknown command with a good status is dropped silently; only a failure is
                // shown.
                if (!ok) report_status(STATUS_FAILURE, 0, h.status, -1);
                return;
        }
    } catch (...) {
        // a decoder's refusal drops the rest of this message; the loop goes on
    }
}

void c_qev_network_source::dispatch_channel_reply(uint32_t command, uint32_t status, int ch) {
    const bool ok = status == qx::kStatusOk;
    // A reply without a channel 0-15 touches no channel; its failure shows on -1.
    channel_state* c = valid_channel(ch) ? &channels_[ch] : nullptr;
    switch (command) {
        case qx::REPLY_OPEN_CHANNEL:
            // Cleared on failure as well, or on_data_unit would go on dropping this channel's
            // units.
            if (c) c->reply_pending = 0;
            if (ok) {
                report_status(STATUS_CHANNEL_OPENED, 1, status, ch);
            } else {
                // Marked before the report: a seek the failure prompts must see it.
                if (c) c->open_failed = 1;
                report_status(STATUS_FAILURE, 0, status, ch);
            }
            return;
        case qx::REPLY_CLOSE_CHANNEL:
            if (c) c->reply_pending = 0;
            if (ok) {
                report_status(STATUS_CHANNEL_CLOSED, 1, status, ch);
            } else {
                report_text(STATUS_FAILURE, 0, kCloseFailedText, status, ch);
            }
            return;
        case qx::REPLY_PAUSE_CONTINUE:
            // Frames after a pause can depend on ones that were not delivered, so video starts
            // again at a key frame.
            if (c) c->wait_key_frame = 1;
            return;
        case qx::REPLY_PLAY_FAST:
        case qx::REPLY_PLAY_NORMAL:
            if (!ok) return;
            if (command == qx::REPLY_PLAY_FAST) {
                // Play mode and speed are shared by all channels, so every gate is stale once fast
                // play is accepted. Each channel's next frame that reaches the gate sets a new
                // one.
                for (auto& other : channels_) other.gate_set = 0;
            }
            if (c) c->wait_key_frame = 1;
            report_status(STATUS_PLAY_ACCEPTED, 1, status, ch);
            return;
        case qx::REPLY_STOP_PLAYBACK:
            // Leaves reply_pending: a late one must not open a later seek's gate.
            return;
        case qx::REPLY_SEEK:
            if (c) {
                c->reply_pending = 0;
                c->wait_key_frame = 1;
                // The gate belongs to the old position. After a fast forward seek from 10:00 back
                // to 09:00, a kept gate would drop every frame up to 10:00.
                c->gate_set = 0;
            }
            if (ok) {
                report_status(STATUS_SEEK_DONE, 1, status, ch);
            } else {
                report_status(STATUS_FAILURE, 0, status, ch);
            }
            return;
        default:
            return;
    }
}

void c_qev_network_source::on_device_event(const uint8_t* m, size_t n) {
    _S_EVENT_RECORD event;
    if (!qx::decode_notice(m, n, event)) return;
    // The record is a local, so the receiver must copy what it wants to keep.
    if (event_cb_) event_cb_(&event);
}

void c_qev_network_source::on_firmware_info(uint32_t status, const uint8_t* m, size_t n) {
    qx::REPLY_QEV_FW_INFO fresh;
    // Parsed into a local first, so a refused reply leaves the stored one untouched.
    if (fresh.parse(m, static_cast<int>(n)) < 0) return;
    {
        std::lock_guard<std::mutex> guard(replies_lock_);
        fw_info_ = fresh;
        has_fw_info_ = true;
    }
    // value_3 goes out in the channel field, while on_dvr_info sends the same status type with -1.
    report_status(STATUS_DVR_INFO, 1, status, fresh.value_3);
}

void c_qev_network_source::on_dvr_info(const uint8_t* m, size_t n) {
    qx::REPLY_QEV_DVR_INFO fresh;
    {
        // Entries this reply does not fill keep their last values.
        std::lock_guard<std::mutex> guard(replies_lock_);
        // Parsing works on this copy outside the lock. Nothing is lost between the two locked
        // blocks, since only this handler writes dvr_info_.
        fresh = dvr_info_;
    }
    if (fresh.parse(m, static_cast<int>(n)) < 0) return;
    const uint32_t ptz = qx::ptz_channels(fresh);
    {
        std::lock_guard<std::mutex> guard(replies_lock_);
        // A swap keeps the locked time short: the old contents are destroyed with fresh, after the
        // lock is gone. The PTZ mask is set under the same lock so that get_dvr_info sees a
        // matching pair.
        std::swap(dvr_info_, fresh);
        ptz_channels_ = ptz;
    }
    report_status(STATUS_DVR_INFO, 1, qx::kStatusOk, -1);
}

void c_qev_table_requests::asked(int32_t table) {
    // Keeps the queue bounded when a recorder leaves requests unanswered.
    if (waiting_.size() >= kQevPendingTables) waiting_.pop_front();
    waiting_.push_back(table);
    last_ = table;
}

bool c_qev_table_requests::answered() {
    if (waiting_.empty()) return false;
    // Judged before the pop, because the reply may belong to any request still waiting. With
    // 202401 and 202402 asked, the first reply gives false and the second true. Had 202401 gone
    // unanswered, the reply for 202402 would be refused, and asking for 202402 again would make
    // the next one sure.
    const bool sure = std::all_of(waiting_.begin(), waiting_.end(),
                                  [this](int32_t table) { return table == last_; });
    waiting_.pop_front();
    return sure;
}

void c_qev_table_requests::clear() {
    waiting_.clear();
    last_ = 0;
}

void c_qev_network_source::on_month_mask(bool ok, const uint8_t* m, size_t n) {
    uint32_t mask = 0;
    const bool decoded = ok && qx::decode_month_mask(m, n, mask);
    std::lock_guard<std::mutex> guard(tables_lock_);
    // answered() must come first: it takes the request off the queue even when the reply failed or
    // did not decode. In the other order such a request would stay and make later replies look
    // unsure.
    if (!month_requests_.answered() || !decoded) return;
    month_mask_ = mask;
    month_ = month_requests_.last();
}

void c_qev_network_source::on_day_table(bool ok, const uint8_t* m, size_t n) {
    qx::REPLY_QEV_RECORDEDINFO_DAY fresh;
    const bool decoded = ok && fresh.parse(m, static_cast<int>(n)) >= 0;
    std::lock_guard<std::mutex> guard(tables_lock_);
    // As for the month mask, the request is taken off before the decoding result counts.
    if (!day_requests_.answered() || !decoded) return;
    for (int ch = 0; ch < kMaxChannels; ++ch) {
        // The row's start and the length copied come from separate constants: channel 2 starts at
        // 2 * kDayTableRow and receives kDayMinutes bytes.
        std::memcpy(&day_table_[ch * kDayTableRow], fresh.row(ch), qx::kDayMinutes);
    }
}

// ---------------------------------------------------------------- stream data

void c_qev_network_source::on_stream_data(uint32_t status, const uint8_t* m, size_t n) {
    if (state_ != SOURCE_LOGGED_IN) return;
    if (status != qx::kStatusOk) {
        const int ch = qx::reply_channel(m, n);
        channel_state* c = valid_channel(ch) ? &channels_[ch] : nullptr;
        // An error is an answer too, so the channel stops holding back its units.
        if (c) c->reply_pending = 0;
        if (status == qx::kStatusEndOfData) {
            // The end of a recording is no failure and is not reported; callers find it through
            // channel_flag. Live viewing, where search is 0, ignores it.
            if (c && info_.search != 0) c->end_of_data = 1;
            return;
        }
        if (c) c->end_of_data = 0;
        report_status(STATUS_FAILURE, 0, status, ch);
        return;
    }
    qx::REPLY_DATA reply;
    if (reply.parse(m, static_cast<int>(n)) < 0) return;
    const int ch = reply.channel;
    if (!valid_channel(ch)) return;
    // A header unit has to come before the data units it describes, since it sets the stream
    // numbers, base time and audio format they are handled with.
    if (reply.kind == qx::UNIT_HEADER) {
        on_header_unit(channels_[ch], reply.header_unit);
    } else if (reply.kind == qx::UNIT_DATA) {
        on_data_unit(ch, reply.data_unit);
    }
}

void c_qev_network_source::on_header_unit(channel_state& c, const qo::HEADERUNIT& unit) {
    // Each object present sets its values; an absent one leaves the channel's as they were.
    if (unit.has_video) c.video_stream = unit.video.stream_number;
    if (unit.has_audio) c.audio_stream = unit.audio.stream_number;
    if (unit.has_file) {
        frame_time start;
        // A date the date library refuses ends here: base time, format and title stay.
        if (!qo::stream_start_time(unit.file.date, start)) return;
        // Units carry only an offset from this time: with a base of 10:00:00, a unit at 1500
        // milliseconds is stamped 10:00:01.5.
        c.base_time = start;
        c.title = unit.file.stream_name;
    }
    // The format belongs with the stream number just taken, file object or not.
    if (unit.has_audio) {
        c.sample_rate = unit.audio.sample_rate_hz();
        c.format_a = unit.audio.format_a;
        c.format_b = unit.audio.format_b;
    }
}

void c_qev_network_source::on_data_unit(int ch, const qo::DATAUNIT& unit) {
    channel_state& c = channels_[ch];
    // Until the awaited reply comes, units may still belong to the old position or mode, so both
    // video and audio are dropped.
    if (c.reply_pending) return;
    const uint8_t stream = unit.stream_number();
    if (stream == c.video_stream) {
        on_video_unit(ch, unit);
        return;
    }
    if (stream != c.audio_stream) return;
    const frame_time at = c.base_time + boost::posix_time::milliseconds(unit.milliseconds);
    _S_READ_A_STREAM a;
    a.data = unit.payload;
    a.length = static_cast<int32_t>(unit.payload_length);
    a.channel_mask = bit(ch);
    a.channel = ch;
    // Points at a local, so the time is valid only during the callback.
    a.time = &at;
    a.rate_code = c.sample_rate;
    a.format_a = c.format_a;
    a.format_b = c.format_b;
    a.reserved = static_cast<int32_t>(unit.milliseconds);
    // Audio goes out without the key-frame wait and the speed gate that video passes through.
    if (audio_cb_) audio_cb_(&a);
}

void c_qev_network_source::on_video_unit(int ch, const qo::DATAUNIT& unit) {
    channel_state& c = channels_[ch];
    // Data is flowing again, so an earlier end no longer holds, even if this frame is dropped
    // below.
    c.end_of_data = 0;
    // Mode and speed are read once, so a change by the owner midway cannot mix two settings in one
    // frame.
    const int mode = play_mode_;
    const int speed = speed_;
    const bool key = unit.key_frame();
    // Fast play, and backward play at any speed, carry key frames only.
    if (speed > 1 || (mode == kModeBackward && speed != 0)) {
        if (!key) return;
    } else if (c.wait_key_frame) {
        if (!key) return;
        // Not cleared in the fast branch, so a wait set during fast play still holds when normal
        // play returns.
        c.wait_key_frame = 0;
    }
    const frame_time at = c.base_time + boost::posix_time::milliseconds(unit.milliseconds);
    static const int64_t no_serial = kNoSerial;
    _S_READ_V_STREAM v;
    v.data = unit.payload;
    v.length = static_cast<int32_t>(unit.payload_length);
    v.codec = 0;
    v.channel = ch;
    v.time = &at;
    // Leaves room for an ending NUL; a longer title is cut.
    const size_t title = std::min(c.title.size(), sizeof v.title - 1);
    std::memcpy(v.title, c.title.data(), title);
    v.playback = info_.search != 0 ? 1 : 0;
    v.backward = mode == kModeBackward ? 1 : 0;
    v.speed = speed;
    // An offset and not a counter, so two frames with the same offset share an id.
    v.frame_id = static_cast<int32_t>(unit.milliseconds);
    v.stream_flag = 0;
    v.dvr_value[0] = v.dvr_value[1] = v.dvr_value[2] = -1;
    v.serial = &no_serial;
    v.key_frame = key ? 1 : 0;
    const bool gated = mode == kModeBackward || (mode == kModeForward && speed >= 2);
    // A special time, such as not-a-date-time, cannot be placed before or after a gate, so its
    // frame passes ungated.
    if (gated && !at.is_special()) {
        if (!c.gate_set) {
            // The first frame after a reset becomes its own gate, so it passes in either
            // direction.
            c.gate_time = at;
            c.gate_set = 1;
        }
        if (mode == kModeForward) {
            if (at < c.gate_time) return;
            // Lets through one frame per speed seconds of recorded time. At speed 4 a frame at
            // 10:00:00 moves the gate to 10:00:04; those at 10:00:01 to 10:00:03 are dropped, and
            // one at 10:00:05 passes and moves it to 10:00:09.
            c.gate_time = at + boost::posix_time::seconds(speed);
        } else {
            if (at > c.gate_time) return;
            // The same going back: at speed 2 a frame at 10:00:00 moves the gate to 09:59:58, and
            // later times are dropped.
            c.gate_time = at - boost::posix_time::seconds(speed);
        }
    }
    if (video_cb_) video_cb_(&v);
}

// ---------------------------------------------------------------- requests

void c_qev_network_source::send_open_channel(int ch, uint8_t playback, uint32_t date, uint32_t time,
                                             uint8_t dst) {
    qx::REQ_QEV_OPENCHANNEL_PACKET open;
    open.playback = playback;
    open.channel = static_cast<uint8_t>(ch);
    open.date = date;
    open.time = time;
    open.dst = dst;
    open.last = 0;
    send_packet(open);
}

void c_qev_network_source::open_video(uint32_t channel) {
    const int ch = static_cast<int>(channel);
    if (!valid_channel(ch)) return;
    // Cleared before the request goes out, so that a quick failure reply is not wiped.
    channels_[ch].open_failed = 0;
    if (logged_in()) {
        const bool playback = info_.search != 0;
        // Set before the send, because the reply is handled on another thread and must find it
        // set. Live viewing does not wait for the reply.
        if (playback) channels_[ch].reply_pending = 1;
        send_open_channel(ch, playback ? 1 : 0, playback ? static_cast<uint32_t>(info_.date) : 0, 0,
                          info_.dst);
    }
    // Marked even when no request went out. control_channel_playback and seek act on the channels
    // in this mask.
    open_mask_.fetch_or(bit(ch));
}

void c_qev_network_source::close_video(uint32_t channel) {
    const int ch = static_cast<int>(channel);
    if (!valid_channel(ch)) return;
    // Needs only a socket and not a login, unlike open_video.
    if (has_main_socket()) send(qx::close_channel_request(static_cast<uint8_t>(ch)));
    open_mask_.fetch_and(~bit(ch));
}

void c_qev_network_source::pause_resume(int channel, uint8_t flag) {
    if (channel == -1) {
        for (int ch = 0; ch < kMaxChannels; ++ch) pause_resume(ch, flag);
        return;
    }
    if (!valid_channel(channel) || !logged_in()) return;
    channels_[channel].running = flag;
    send(qx::pause_continue_request(static_cast<uint8_t>(channel), flag));
    // Set here as well as on the reply, so frames that arrive in between also wait for a key
    // frame.
    if (flag != 0) channels_[channel].wait_key_frame = 1;
}

bool c_qev_network_source::is_channel_active(int channel) {
    return valid_channel(channel) && channels_[channel].running != 0;
}

bool c_qev_network_source::is_waiting_packet(int channel) {
    if (channel == -1) {
        return std::any_of(channels_.begin(), channels_.end(),
                           [](const channel_state& c) { return c.reply_pending != 0; });
    }
    return valid_channel(channel) && channels_[channel].reply_pending != 0;
}

// True once playback has met the end-of-data status. A video unit, another stream error, a seek,
// close_channel or a new open clears it.
bool c_qev_network_source::channel_flag(int channel) {
    return valid_channel(channel) && channels_[channel].end_of_data != 0;
}

// Forward at speed 0 or 1 is normal play; forward at 4 is fast play with direction 1; backward at
// any speed is fast play with direction 0.
void c_qev_network_source::send_play(int ch, int mode, int speed, uint32_t value) {
    const uint8_t c = static_cast<uint8_t>(ch);
    if (mode == kModeForward && speed < 2) {
        send(qx::play_request(qx::CMD_PLAY_NORMAL, c, value, 1));
    } else if (mode == kModeBackward || (mode == kModeForward && speed > 1)) {
        send(qx::play_request(qx::CMD_PLAY_FAST, c, value, mode == kModeForward ? 1 : 0));
    }
}

void c_qev_network_source::control_channel_playback(int mode, int speed, int value) {
    if (!logged_in()) return;
    const uint32_t mask = open_mask_;
    for (int ch = 0; ch < kMaxChannels; ++ch) {
        if ((mask & bit(ch)) == 0) continue;
        // Holds back the channel's units from here on. The play and pause replies leave it set; a
        // seek reply clears it.
        channels_[ch].reply_pending = 1;
        play_mode_ = mode;
        speed_ = speed;
        // Paused is tested first: a pause keeps its speed and must not play fast.
        if (mode == kModePaused) {
            pause_resume(ch, 0);
        } else {
            send_play(ch, mode, speed, static_cast<uint32_t>(value));
        }
    }
}

void c_qev_network_source::seek(int date, int time, int value, bool dst) {
    if (!logged_in()) return;
    const uint32_t mask = open_mask_;
    const uint8_t dst_byte = dst ? 1 : 0;
    try {
        for (int ch = 0; ch < kMaxChannels; ++ch) {
            if ((mask & bit(ch)) == 0) continue;
            channel_state& c = channels_[ch];
            if (c.open_failed) {
                // Cleared before the retry, so that a new failure can mark the channel again.
                c.open_failed = 0;
                // A channel that failed to open has nothing to seek in, so it is opened again at
                // the new date and time and told the current play mode before the seek follows.
                send_open_channel(ch, 1, static_cast<uint32_t>(date), static_cast<uint32_t>(time),
                                  dst_byte);
                c.reply_pending = 1;
                send_play(ch, play_mode_, speed_, 0);
            }
            c.end_of_data = 0;
            // Set before the request, so frames from the old position are dropped until the seek
            // is answered.
            c.reply_pending = 1;
            send(qx::seek_request(static_cast<uint8_t>(ch), static_cast<uint32_t>(date),
                                  static_cast<uint32_t>(time), static_cast<uint8_t>(value),
                                  dst_byte));
        }
    } catch (...) {
        // a send that fails ends the loop
    }
}

void c_qev_network_source::close_channel(int channel) {
    if (!valid_channel(channel) || !logged_in()) return;
    // Only playback stops: the channel keeps its bit in open_mask_, so a later seek still reaches
    // it.
    channels_[channel].end_of_data = 0;
    send(qx::stop_playback_request(static_cast<uint8_t>(channel)));
}

void c_qev_network_source::request_month_records(int date) {
    if (!logged_in()) return;
    std::lock_guard<std::mutex> guard(tables_lock_);
    // Sent and queued under one lock, which on_month_mask also takes, so a fast reply cannot be
    // matched before its request is queued. If the send throws, nothing is queued.
    send(qx::month_mask_request(static_cast<uint32_t>(date)));
    // Dividing drops the day: 20240315 becomes 202403.
    month_requests_.asked(date / 100);
}

uint32_t c_qev_network_source::get_month_records(int date) {
    std::lock_guard<std::mutex> guard(tables_lock_);
    // Any day of the stored month will do. Another month, or none stored yet, gives 0, which looks
    // the same as a month without records.
    if (month_ == 0 || date / 100 != month_) return 0;
    return month_mask_;
}

void c_qev_network_source::request_day_timetable(int date) {
    if (!logged_in()) return;
    std::lock_guard<std::mutex> guard(tables_lock_);
    send(qx::day_table_request(static_cast<uint32_t>(date)));
    // Another day's table must not be shown for the new date. Asking for the same date again keeps
    // the present table until a new reply replaces it.
    if (date != day_requests_.last()) std::fill(day_table_.begin(), day_table_.end(), 0);
    day_requests_.asked(date);
}

// The date is ignored: the caller gets the table for the day asked last, or zeros while none has
// come. out must have room for kDayTableBytes.
void c_qev_network_source::get_day_timetable(int, void* out) {
    if (out == nullptr) return;
    std::lock_guard<std::mutex> guard(tables_lock_);
    std::memcpy(out, day_table_.data(), kDayTableBytes);
}

void c_qev_network_source::ptz_preset(int channel, int mode, int preset) {
    // Checked before the cast to a byte, where 256 would turn into preset 0.
    if (!valid_channel(channel) || preset < 0 || preset > 255 || !logged_in()) return;
    const uint8_t c = static_cast<uint8_t>(channel);
    const uint8_t p = static_cast<uint8_t>(preset);
    if (mode == 0) {
        send(qx::preset_go_request(c, p));
    } else {
        send(qx::preset_request(c, p));
    }
}

void c_qev_network_source::ptz_command(int channel, int operation, int phase) {
    if (!valid_channel(channel) || !logged_in()) return;
    send(
        qx::ptz_move_request(static_cast<uint8_t>(channel), qx::ptz_action_code(operation, phase)));
}

void c_qev_network_source::request_dvr_info() {
    // The answer comes later through on_dvr_info, which stores it and reports STATUS_DVR_INFO;
    // get_dvr_info then reads the stored copy.
    if (logged_in()) send(qx::header_request(qx::CMD_DVR_INFO));
}

void c_qev_network_source::request_firmware_info() {
    if (logged_in()) send(qx::header_request(qx::CMD_FW_INFO));
}

void c_qev_network_source::get_dvr_info(_S_DVR_INFO* out) {
    if (out == nullptr) return;
    std::lock_guard<std::mutex> guard(replies_lock_);
    // A null firmware pointer tells the filler that no firmware reply has come, as opposed to one
    // holding zeros.
    qx::fill_dvr_info(dvr_info_, ptz_channels_, has_fw_info_ ? &fw_info_ : nullptr, *out);
}

// Writes exactly four bytes to out: two from value_0, then value_2 and value_3.
void c_qev_network_source::get_firmware_info(void* out) {
    if (out == nullptr) return;
    uint8_t bytes[4];
    {
        std::lock_guard<std::mutex> guard(replies_lock_);
        std::memcpy(bytes, &fw_info_.value_0, 2);
        bytes[2] = fw_info_.value_2;
        bytes[3] = fw_info_.value_3;
    }
    // The caller's memory is written after the lock is released.
    std::memcpy(out, bytes, sizeof bytes);
}
