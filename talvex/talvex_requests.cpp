/*
 * Turns request fields into the byte messages sent to a recorder. The set functions convert the
 * caller's values into plain fields and do no encoding; build() then starts a message with a
 * buffer capacity and an expected size, puts the body fields in wire order, adds the empty extra
 * block where the layout has one, and closes the message. Setters must therefore run before
 * build(), and a field changed afterwards needs another build(). The free functions at the end
 * compute field values for the senders.
 */
#include "talvex/talvex_requests.h"

#include <algorithm>
#include <cstring>

#include "core/wide_text.h"

namespace NAMESPACE_TALVEX_NETWORK_PACKET {

namespace {
// The eight bytes go out as to_bytes() lays them out, so the message's integer byte order does not
// apply to them.
void put_time(c_packet_operation& out, const PACKED_DATETIME& t) {
    uint8_t bytes[8];
    t.to_bytes(bytes);
    out.put_bytes(bytes, sizeof bytes);
}
}  // namespace

login_text REQ_TALVEX_LOGIN_PACKET::set_text(const std::wstring& text, std::string& field,
                                             login_text& state) {
    // Cleared first, so a refused text does not leave an earlier accepted one behind.
    field.clear();
    std::string utf8;
    // An embedded NUL is refused because a reader that stops at the first NUL would see a
    // shortened text.
    if (!wide_to_utf8(text, utf8) || utf8.find('\0') != std::string::npos) {
        state = login_text::not_convertible;
    } else if (utf8.size() >= kLoginTextField) {
        state = login_text::too_long;
    } else {
        field = utf8;
        state = login_text::ok;
    }
    return state;
}

bool REQ_TALVEX_LOGIN_PACKET::build() {
    if (user_state_ != login_text::ok || password_state_ != login_text::ok) {
        begin_write(0);
        return false;
    }
    // The length fields count the bytes written, NUL included.
    const size_t u = user_.size() + 1;
    // For the user "admin" and an empty password, u is 6 and p is 1. The other 12 body bytes are
    // the two length fields, reserved, client_code, connection_kind and the empty extra block.
    const size_t p = password_.size() + 1;
    begin_message(kBuildBytes, kHeaderBytes + 12 + u + p);
    put_u16(static_cast<uint16_t>(u));
    put_bytes(user_.c_str(), u);
    put_u8(reserved);
    put_u16(static_cast<uint16_t>(p));
    put_bytes(password_.c_str(), p);
    put_u16(client_code);
    put_u8(connection_kind);
    write_no_extra();
    return end_message();
}

bool c_value_request::build() {
    begin_message(kBuildBytes, kHeaderBytes + 8);
    put_u32(value);
    write_no_extra();
    return end_message();
}

bool c_empty_request::build() {
    begin_message(kBuildBytes, kHeaderBytes + 4);
    write_no_extra();
    return end_message();
}

bool c_byte_request::build() {
    begin_message(kBuildBytes, kHeaderBytes + 5);
    put_u8(value);
    if (!bare_) write_no_extra();
    return end_message();
}

// Splits the decimal digits: 20240315 gives year 2024, month 3 and day 15. The parts are not
// checked against the calendar.
void c_date_request::set_date(int32_t date) {
    year = static_cast<uint32_t>(date / 10000);
    month = static_cast<uint8_t>((date % 10000) / 100);
    day = static_cast<uint8_t>(date % 100);
}

bool c_date_request::build() {
    begin_message(kBuildBytes, kHeaderBytes + 10);
    put_u32(year);
    put_u8(month);
    // The day byte is present only in the day layout; the month layout goes straight from the
    // month to the extra block.
    if (with_day_) put_u8(day);
    write_no_extra();
    return end_message();
}

bool c_search_play_request::build() {
    begin_message(kBuildBytes, kHeaderBytes + 47);
    put_u8(play_mode);
    put_u8(speed_class);
    put_u8(reserved);
    put_time(*this, start);
    put_bytes(reserved_block, sizeof reserved_block);
    put_u64(reserved_2);
    put_u64(reserved_3);
    write_no_extra();
    return end_message();
}

bool c_ptz_request::build() {
    begin_message(kBuildBytes, kHeaderBytes + 16);
    put_u32(ptz_command);
    put_u32(channel);
    put_u32(value);
    write_no_extra();
    return end_message();
}

void c_time_range_request::set_request(const _S_BACKUP_REQUEST& request) {
    // The two calls differ in the last argument, which marks "from" as the start time.
    from = PACKED_DATETIME::from_date_time(request.from_date, request.from_time, false, true);
    to = PACKED_DATETIME::from_date_time(request.to_date, request.to_time, false, false);
    value_64 = request.value_64;
    value_32 = request.value_32;
    value_8 = request.value_8;
}

bool c_time_range_request::build() {
    begin_message(kBuildBytes, kHeaderBytes + 33);
    put_time(*this, from);
    put_time(*this, to);
    if (with_values_) {
        put_u64(value_64);
        put_u32(value_32);
        put_u8(value_8);
    }
    write_no_extra();
    return end_message();
}

void c_upgrade_request::set_info(const _S_UPGRADE_INFO& info, const void* image_bytes) {
    kind = info.kind;
    // Zeroed first, so bytes that info.version does not cover are zero and not left from an
    // earlier call.
    std::memset(version, 0, sizeof version);
    std::memcpy(version, info.version, sizeof info.version);
    value_1 = info.value_1;
    value_2 = info.value_2;
    image = static_cast<const uint8_t*>(image_bytes);
    image_length = info.image_length;
}

bool c_upgrade_request::build() {
    // Checked before the size sum below, which keeps that sum within the build buffer. A null
    // image is accepted only with length 0.
    if (image_length > kMaxImageBytes || (image_length > 0 && image == nullptr)) {
        begin_write(0);
        return false;
    }
    begin_message(kLargeBuildBytes, kHeaderBytes + 27 + image_length);
    put_u8(kind);
    put_bytes(version, sizeof version);
    put_u32(value_1);
    put_u32(value_2);
    put_u32(image_length);
    if (image_length > 0) put_bytes(image, image_length);
    write_no_extra();
    return end_message();
}

uint32_t open_video_mask(uint32_t caller_mask) {
    if (caller_mask & kIpModelBit) {
        // With bit 31 set, 0x80000005 becomes 0x00050005: the marker bit itself is dropped, along
        // with bits 16 to 30.
        const uint32_t low = caller_mask & 0xFFFF;
        return low << 16 | low;
    }
    return caller_mask;
}

uint32_t relay_action(int on) {
    if (on == 1) return 516;
    if (on == 0) return 517;
    return 0;
}

uint8_t speed_class_of(int speed) {
    return speed < 8 ? 1 : 10;
}

}  // namespace NAMESPACE_TALVEX_NETWORK_PACKET
