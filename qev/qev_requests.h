// Every request the client sends to a qev recorder. The login and the open-channel
// request are classes (fill the fields, build(), send buffer() for size() bytes); the
// others are written straight into a fixed array of exactly their length.
#pragma once

#include <array>
#include <string>

#include "qev/qev_header.h"

namespace NAMESPACE_QEV_NETWORK_PACKET {

// The user and password fields hold 63 bytes and a terminator.
constexpr size_t kLoginTextBytes = 63;

// Login, 0x0A000001. Holds the password in clear (the recorders expect it so): never
// log or dump this object or its bytes.
class REQ_QEV_LOGIN_PACKET : public QEV_HDR_PACKET {
  public:
    REQ_QEV_LOGIN_PACKET() : QEV_HDR_PACKET(CMD_LOGIN) {}
    // UTF-8, cut to 63 bytes at a character boundary. False for text that cannot be
    // converted or holds a NUL: the login then refuses to build.
    bool set_user(const std::wstring& user) { return set_text(user, user_, user_ok_); }
    bool set_password(const std::wstring& password) {
        return set_text(password, password_, password_ok_);
    }
    // False, with nothing built, while the user or the password was refused.
    bool build() override;

    uint8_t client_code = 0;

    const std::string& user() const { return user_; }

  private:
    static bool set_text(const std::wstring& text, std::string& field, bool& ok);
    std::string user_;
    std::string password_;
    bool user_ok_ = true;
    bool password_ok_ = true;
};

// Open a channel's stream, 0x0A000002. The text the layout has room for is always empty.
class REQ_QEV_OPENCHANNEL_PACKET : public QEV_HDR_PACKET {
  public:
    REQ_QEV_OPENCHANNEL_PACKET() : QEV_HDR_PACKET(CMD_OPEN_CHANNEL) {}
    bool build() override;

    uint8_t playback = 0;  // 1 a recording, 0 live
    uint8_t channel = 0;
    uint32_t date = 0;  // yyyymmdd
    uint32_t time = 0;  // hhmmss
    uint8_t dst = 0;
    uint8_t last = 0;
};

// Class-less requests: header and body in an array of the message's exact length.
template <size_t Body>
using request_bytes = std::array<uint8_t, kHeaderBytes + Body>;

request_bytes<1> close_channel_request(uint8_t channel);
request_bytes<2> pause_continue_request(uint8_t channel, uint8_t flag);
request_bytes<2> ptz_move_request(uint8_t channel, uint8_t action_code);
request_bytes<3> preset_go_request(uint8_t channel, uint8_t preset);  // preset mode 0
request_bytes<4> preset_request(uint8_t channel, uint8_t preset);     // any other mode
request_bytes<8> day_table_request(uint32_t date);
request_bytes<8> month_mask_request(uint32_t date);
// CMD_PLAY_FAST or CMD_PLAY_NORMAL; forward is 1 only for play mode 0.
request_bytes<6> play_request(uint32_t command, uint8_t channel, uint32_t value, uint8_t forward);
request_bytes<1> stop_playback_request(uint8_t channel);
request_bytes<11> seek_request(uint8_t channel, uint32_t date, uint32_t time, uint8_t value,
                               uint8_t dst);
// Recorder information, firmware information and keep-alive: the header alone.
request_bytes<0> header_request(uint32_t command);

}  // namespace NAMESPACE_QEV_NETWORK_PACKET
