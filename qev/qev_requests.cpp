/*
 * Builds the byte images of the requests. The two class requests write through the packet buffer
 * between begin_message() and end_message(), while the others chain calls on a fixed_writer whose
 * constructor has already written the header. In both cases the body size is given up front and
 * must agree with the fields that follow, so adding a field means changing the size as well.
 */
#include "qev/qev_requests.h"

#include "core/wide_text.h"

namespace NAMESPACE_QEV_NETWORK_PACKET {

namespace {
// Writes big-endian fields into a fixed request array; the header comes first.
template <size_t N>
class fixed_writer {
  public:
    // The header is the command, a zero word and the body length. For N = kHeaderBytes + 6 the
    // last word is 6.
    explicit fixed_writer(uint32_t command) {
        u32(command);
        u32(0);
        u32(static_cast<uint32_t>(N - kHeaderBytes));
    }
    fixed_writer& u8(uint8_t v) {
        // A byte past the end is dropped, and positions never written stay zero. A chain that does
        // not match its Body size therefore still compiles and yields a message of length N.
        if (at_ < N) out_[at_++] = v;
        return *this;
    }
    fixed_writer& u16(uint16_t v) { return u8(static_cast<uint8_t>(v >> 8)).u8(v & 0xFF); }
    fixed_writer& u32(uint32_t v) {
        return u16(static_cast<uint16_t>(v >> 16)).u16(static_cast<uint16_t>(v));
    }
    std::array<uint8_t, N> done() const { return out_; }

  private:
    std::array<uint8_t, N> out_{};
    size_t at_ = 0;
};

template <size_t Body>
fixed_writer<kHeaderBytes + Body> writer(uint32_t command) {
    return fixed_writer<kHeaderBytes + Body>(command);
}

// Cuts UTF-8 to at most `limit` bytes, never inside a character.
void cut_utf8(std::string& text, size_t limit) {
    if (text.size() <= limit) return;
    // `end` names the first byte to be dropped. If it is a continuation byte the cut would split a
    // character, so it moves back to the lead byte: 62 ASCII bytes and a two-byte character are
    // cut from 64 to 62, not 63.
    size_t end = limit;
    while (end > 0 && (static_cast<uint8_t>(text[end]) & 0xC0) == 0x80) --end;
    text.resize(end);
}
}  // namespace

bool REQ_QEV_LOGIN_PACKET::set_text(const std::wstring& text, std::string& field, bool& ok) {
    field.clear();
    std::string utf8;
    // The NUL test runs on the converted text, and only if the conversion succeeded. The result is
    // kept in `ok` for build(), while the field is already empty, so a refused text does not leave
    // the earlier one in place.
    ok = wide_to_utf8(text, utf8) && utf8.find('\0') == std::string::npos;
    if (ok) {
        cut_utf8(utf8, kLoginTextBytes);
        field = utf8;
    }
    return ok;
}

bool REQ_QEV_LOGIN_PACKET::build() {
    if (!user_ok_ || !password_ok_) {
        begin_write(0);
        return false;
    }
    // The 5 is two length fields of 2 bytes and the client code. A user of 5 bytes and a password
    // of 4 give a body of 14.
    begin_message(kHeaderBytes + 5 + user_.size() + password_.size());
    put_u16(static_cast<uint16_t>(user_.size()));
    put_bytes(user_.data(), user_.size());
    put_u16(static_cast<uint16_t>(password_.size()));
    put_bytes(password_.data(), password_.size());
    put_u8(client_code);
    return end_message();
}

bool REQ_QEV_OPENCHANNEL_PACKET::build() {
    // 2 + 1 + 1 + 4 + 4 + 1 + 1 = 14 body bytes.
    begin_message(kHeaderBytes + 14);
    put_u16(0);  // length of the empty text
    put_u8(playback);
    put_u8(channel);
    put_u32(date);
    put_u32(time);
    put_u8(dst);
    put_u8(last);
    return end_message();
}

request_bytes<1> close_channel_request(uint8_t channel) {
    return writer<1>(CMD_CLOSE_CHANNEL).u8(channel).done();
}

request_bytes<2> pause_continue_request(uint8_t channel, uint8_t flag) {
    return writer<2>(CMD_PAUSE_CONTINUE).u8(channel).u8(flag).done();
}

request_bytes<2> ptz_move_request(uint8_t channel, uint8_t action_code) {
    return writer<2>(CMD_PTZ_MOVE).u8(channel).u8(action_code).done();
}

request_bytes<3> preset_go_request(uint8_t channel, uint8_t preset) {
    // One byte shorter than preset_request(), which ends in two zero bytes where this ends in one.
    return writer<3>(CMD_PTZ_PRESET_GO).u8(channel).u8(preset).u8(0).done();
}

request_bytes<4> preset_request(uint8_t channel, uint8_t preset) {
    return writer<4>(CMD_PTZ_PRESET).u8(channel).u8(preset).u16(0).done();
}

request_bytes<8> day_table_request(uint32_t date) {
    // The four bytes after the date are always 00 00 FF FF.
    return writer<8>(CMD_DAY_TABLE).u32(date).u16(0x0000).u16(0xFFFF).done();
}

request_bytes<8> month_mask_request(uint32_t date) {
    return writer<8>(CMD_MONTH_MASK).u32(date).u32(0).done();
}

request_bytes<6> play_request(uint32_t command, uint8_t channel, uint32_t value, uint8_t forward) {
    // The caller picks the command; the body layout is the same for either.
    return writer<6>(command).u8(channel).u32(value).u8(forward).done();
}

request_bytes<1> stop_playback_request(uint8_t channel) {
    return writer<1>(CMD_STOP_PLAYBACK).u8(channel).done();
}

request_bytes<11> seek_request(uint8_t channel, uint32_t date, uint32_t time, uint8_t value,
                               uint8_t dst) {
    return writer<11>(CMD_SEEK).u8(channel).u32(date).u32(time).u8(value).u8(dst).done();
}

request_bytes<0> header_request(uint32_t command) {
    // With an empty body the length word is 0.
    return writer<0>(command).done();
}

}  // namespace NAMESPACE_QEV_NETWORK_PACKET
