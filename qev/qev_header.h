// The qev message header, command codes, status words and the tables every qev
// message shares. The header and body integers are big-endian; the media container
// (qev_container.h) is little-endian.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/i_packet.h"
#include "core/wire_limits.h"

namespace NAMESPACE_QEV_NETWORK_PACKET {

constexpr size_t kHeaderBytes = 12;
// Requests are built in a buffer of this size; every qev request is far shorter.
constexpr size_t kBuildBytes = 1024;
using ::kMaxBodyBytes;

constexpr uint32_t kReplyOffset = 0xA0000000u;
constexpr uint32_t kStatusOk = 1;
// On a stream-data reply: the playback stream reached the end of the recording.
constexpr uint32_t kStatusEndOfData = 0xF00A0006u;

enum command_code : uint32_t {
    CMD_LOGIN = 0x0A000001,
    CMD_OPEN_CHANNEL = 0x0A000002,
    CMD_CLOSE_CHANNEL = 0x0A090000,
    CMD_PAUSE_CONTINUE = 0x0A020008,
    CMD_PTZ_MOVE = 0x0A030201,
    CMD_PTZ_PRESET_GO = 0x0A030207,  // preset mode 0
    CMD_PTZ_PRESET = 0x0A030205,     // any other preset mode
    CMD_DAY_TABLE = 0x0A040004,
    CMD_MONTH_MASK = 0x0A040006,
    CMD_PLAY_FAST = 0x0A060005,  // fast or backward
    CMD_PLAY_NORMAL = 0x0A060007,
    CMD_STOP_PLAYBACK = 0x0A060008,
    CMD_SEEK = 0x0A060009,
    CMD_DVR_INFO = 0x0A07000F,
    CMD_FW_INFO = 0x0A07000A,
    CMD_KEEP_ALIVE = 0x0A7F0001,
};

constexpr uint32_t reply_code(uint32_t request) {
    return request + kReplyOffset;
}

enum reply_code_value : uint32_t {
    REPLY_LOGIN = reply_code(CMD_LOGIN),
    REPLY_OPEN_CHANNEL = reply_code(CMD_OPEN_CHANNEL),
    REPLY_CLOSE_CHANNEL = reply_code(CMD_CLOSE_CHANNEL),
    REPLY_PAUSE_CONTINUE = reply_code(CMD_PAUSE_CONTINUE),
    REPLY_STREAM_DATA = 0xAA020101,
    REPLY_DAY_TABLE = reply_code(CMD_DAY_TABLE),
    REPLY_MONTH_MASK = reply_code(CMD_MONTH_MASK),
    REPLY_PLAY_FAST = reply_code(CMD_PLAY_FAST),
    REPLY_PLAY_NORMAL = reply_code(CMD_PLAY_NORMAL),
    REPLY_STOP_PLAYBACK = reply_code(CMD_STOP_PLAYBACK),
    REPLY_SEEK = reply_code(CMD_SEEK),
    REPLY_DVR_INFO = reply_code(CMD_DVR_INFO),
    REPLY_FW_INFO = reply_code(CMD_FW_INFO),
    REPLY_KEEP_ALIVE = reply_code(CMD_KEEP_ALIVE),
};

// 0x00000001 and 0xF00C0001-5 are answered as logins too, whenever they come.
bool is_login_variant(uint32_t command);
// The recorder notifications the client decodes (0xAA05....).
bool is_notice(uint32_t command);

// The text key of a reply's status word; "ERR_UNKNOWNERROR" for 1 and any unlisted word.
const char* error_text(uint32_t status);

// The PTZ action code of a front-end operation (1-16) and phase (1 start, 0 stop);
// 0 for every other operation and phase.
uint8_t ptz_action_code(int operation, int phase);

// The three header words.
struct qev_header {
    uint32_t command = 0;
    uint32_t status = 0;
    uint32_t body_length = 0;
};

enum class header_verdict {
    whole,      // body length 0: the 12 bytes are the whole message
    body,       // read body_length more bytes
    too_large,  // the body would pass kMaxBodyBytes: end the connection, allocate nothing
};

// Judges 12 received header bytes; `out` always receives the decoded words.
header_verdict judge_header(const uint8_t* header, qev_header& out);

using i_qev_packet = i_packet;

class QEV_HDR_PACKET : public i_qev_packet {
  public:
    explicit QEV_HDR_PACKET(uint32_t command_code = 0) : class_command_(command_code) {}

    // Copies the whole message and decodes the header: 12, or -1 when shorter.
    int parse(const uint8_t* bytes, int length) override;
    // The header alone, body length 0.
    bool build() override;

    uint32_t command = 0;
    uint32_t status = 0;
    uint32_t body_length = 0;

  protected:
    // Starts a build (header with length 0) reserving `expected` bytes.
    void begin_message(size_t expected);
    // Patches the body length; false when a write went past the capacity.
    bool end_message();
    // Copies (or, `view`, only points at) the message and decodes its header; the
    // cursor then stands at the body, bounded by the message and the header's length.
    bool begin_parse(const uint8_t* bytes, int length, bool view = false);
    int end_parse() const { return ok() ? static_cast<int>(position()) : -1; }

    uint32_t class_command_;
};

}  // namespace NAMESPACE_QEV_NETWORK_PACKET
