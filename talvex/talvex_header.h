// The talvex message header and the constants every talvex message shares.
// Header and body integers are big-endian for byte-order flag 1 and little-endian
// otherwise; chunk integers are little-endian for flag 0 and big-endian otherwise.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/i_packet.h"
#include "core/wire_limits.h"

namespace NAMESPACE_TALVEX_NETWORK_PACKET {

constexpr size_t kHeaderBytes = 40;
constexpr uint8_t kHeaderLengthBytes[4] = {0x00, 0x00, 0x00, 0x28};
constexpr char kMagic[] = "TXPROTOCOL";
constexpr size_t kMagicCompared = 10;
constexpr size_t kMagicBytes = 16;
constexpr uint8_t kClientFlag = 1;

using ::kMaxBodyBytes;

// Build capacities: the stream-data and upgrade messages may reach 3 MiB, the rest 1 KiB.
constexpr size_t kBuildBytes = 1024;
constexpr size_t kLargeBuildBytes = 3145728;

constexpr uint32_t kAnswerBit = 0xA0000000u;

enum command_code : uint32_t {
    CMD_LOGIN = 0x001,
    CMD_OPEN_VIDEO = 0x002,
    CMD_OPEN_AUDIO = 0x003,
    CMD_CLOSE_VIDEO = 0x004,
    CMD_CLOSE_AUDIO = 0x005,
    CMD_STREAM_DATA = 0x010,
    CMD_SEARCH_PLAY = 0x020,
    CMD_REC_TIME_TABLE = 0x022,
    CMD_REC_INFO_MONTH = 0x023,
    CMD_REC_INFO_TIME = 0x024,
    CMD_PTZ = 0x031,
    CMD_DVR_INFO = 0x041,
    CMD_REC_STATUS_INFO = 0x042,
    CMD_CAMERA_INFO = 0x043,  // answered unasked; the client never sends it
    CMD_TWO_WAY = 0x051,
    CMD_EVENT = 0x061,  // recorder to client, unasked
    CMD_POS_INFO_MONTH = 0x071,
    CMD_ALIVE = 0x100,
    CMD_UPGRADE = 0x101,
    CMD_REMOTE_BACKUP = 0x111,
    CMD_POS_BACKUP = 0x121,
    CMD_PAUSE_CONTINUE = 0x201,
    CMD_RELAY = 0x203,
    CMD_PANIC = 0x401,
    CMD_CHANNELSET = 0x402,
    CMD_EVENT_SEARCH = 0x500,
    CMD_REBOOT = 0x501,
};

constexpr uint32_t answer_code(uint32_t request) {
    return kAnswerBit | request;
}

inline bool header_big_endian(uint8_t flag) {
    return flag == 1;
}
inline bool chunk_big_endian(uint8_t flag) {
    return flag != 0;
}

// The command at offset 24 of a whole message in its flag's order; 0 when too short.
uint32_t message_command(const uint8_t* message, size_t length);

// The result at offset 40 of the upgrade answer, which has no class; false when the
// message is too short to hold it.
bool parse_upgrade_result(const uint8_t* message, size_t length, uint32_t& result);

class TALVEX_HDR_PACKET : public i_packet {
  public:
    explicit TALVEX_HDR_PACKET(uint32_t command_code = 0);

    // Decodes (or writes) the 40 header bytes only.
    int parse(const uint8_t* bytes, int length) override;
    bool build() override;

    uint8_t flag = kClientFlag;
    uint8_t reserved_1[2] = {};  // copied raw
    uint8_t reserved_2 = 0;
    uint32_t header_length = kHeaderBytes;
    uint8_t magic[kMagicBytes] = {};
    uint32_t command = 0;
    int32_t body_length = 0;
    uint32_t reserved_3 = 0;
    uint32_t reserved_4 = 0;

  protected:
    // Starts a build in a buffer of `capacity` (reserving `expected` bytes) and writes the header.
    void begin_message(size_t capacity, size_t expected);
    // Writes the body length; false when any write went past the capacity.
    bool end_message();
    // Copies (or, `view`, only points at) the message and decodes its header; false when it
    // is shorter than a header.
    bool begin_parse(const uint8_t* bytes, int length, bool view = false);
    // Body integers follow the header's order; the cursor's result after the body.
    int end_parse() const { return ok() ? static_cast<int>(position()) : -1; }
    // The extra block that ends most bodies.
    void read_extra(std::vector<uint8_t>& extra);
    void write_no_extra() { put_u32(0); }

    uint32_t class_command_;
};

}  // namespace NAMESPACE_TALVEX_NETWORK_PACKET
