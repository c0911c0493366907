// Every message a talvex recorder sends besides stream data: the answers and the
// event notice. parse() takes one whole message from the framer and returns the
// bytes consumed, or -1 (nothing usable) when a fixed field or a counted part does
// not fit in the message. After -1 the fields are unusable: a receiver that keeps an
// answer parses into a fresh object and copies it on success. Integers follow the
// header's byte order.
#pragma once

#include <vector>

#include "talvex/packed_datetime.h"
#include "talvex/talvex_requests.h"

namespace NAMESPACE_TALVEX_NETWORK_PACKET {

// Result and a carried value.
class c_result_value_answer : public TALVEX_HDR_PACKET {
  public:
    using TALVEX_HDR_PACKET::TALVEX_HDR_PACKET;
    int parse(const uint8_t* bytes, int length) override;
    uint32_t result = 0;
    uint32_t value = 0;
    std::vector<uint8_t> extra;
};

// Result only.
class c_result_answer : public TALVEX_HDR_PACKET {
  public:
    using TALVEX_HDR_PACKET::TALVEX_HDR_PACKET;
    int parse(const uint8_t* bytes, int length) override;
    uint32_t result = 0;
    std::vector<uint8_t> extra;
};

// Recorded days of a month.
class c_month_answer : public TALVEX_HDR_PACKET {
  public:
    using TALVEX_HDR_PACKET::TALVEX_HDR_PACKET;
    int parse(const uint8_t* bytes, int length) override;
    // Bit d-1 set exactly when the byte of day d is 1.
    uint32_t day_mask() const;
    uint32_t result = 0;
    uint8_t days[31] = {};
    std::vector<uint8_t> extra;
};

constexpr size_t kTimeTableRow = 750;
constexpr size_t kTimeTableBytes = kMaxChannels * kTimeTableRow;

class c_time_table_answer : public TALVEX_HDR_PACKET {
  public:
    using TALVEX_HDR_PACKET::TALVEX_HDR_PACKET;
    int parse(const uint8_t* bytes, int length) override;
    uint32_t result = 0;
    // Row per channel; byte k covers minutes 2k and 2k+1.
    std::vector<uint8_t> table = std::vector<uint8_t>(kTimeTableBytes);
    std::vector<uint8_t> extra;
};

class c_record_range_answer : public TALVEX_HDR_PACKET {
  public:
    using TALVEX_HDR_PACKET::TALVEX_HDR_PACKET;
    int parse(const uint8_t* bytes, int length) override;
    uint32_t result = 0;
    PACKED_DATETIME first;
    uint8_t first_block[16] = {};
    uint64_t first_values[2] = {};
    PACKED_DATETIME last;
    uint8_t last_block[16] = {};
    uint64_t last_values[2] = {};
    std::vector<uint8_t> extra;
};

class c_dvr_info_answer : public TALVEX_HDR_PACKET {
  public:
    using TALVEX_HDR_PACKET::TALVEX_HDR_PACKET;
    int parse(const uint8_t* bytes, int length) override;
    // The fields handed on, in the record's order.
    _S_DVR_INFO to_record() const;
    uint32_t result = 0;
    uint8_t block_1[8] = {};
    uint8_t block_2[8] = {};
    uint8_t value_raw[2] = {};  // never reordered
    uint8_t value_62 = 0;
    uint8_t value_63 = 0;
    uint8_t value_64 = 0;  // not handed on
    uint32_t ptz_mask = 0;
    uint32_t values[3] = {};
    uint8_t signal_type = 0;  // 0: 30 frames per second, other: 25
    uint8_t frame_values[3] = {};
    uint32_t value_85 = 0;
    std::vector<uint8_t> extra;
};

constexpr size_t kStatusTableWords = 32;

class c_record_status_answer : public TALVEX_HDR_PACKET {
  public:
    using TALVEX_HDR_PACKET::TALVEX_HDR_PACKET;
    int parse(const uint8_t* bytes, int length) override;
    uint32_t result = 0;
    uint32_t tables[2][kStatusTableWords] = {};  // host order
    std::vector<uint8_t> extra;
};

// Camera information: no result field.
class c_camera_info_answer : public TALVEX_HDR_PACKET {
  public:
    using TALVEX_HDR_PACKET::TALVEX_HDR_PACKET;
    int parse(const uint8_t* bytes, int length) override;
    std::vector<uint8_t> info = std::vector<uint8_t>(kCameraInfoBytes);
    std::vector<uint8_t> extra;
};

// The event notice the recorder sends unasked.
class c_event_notice : public TALVEX_HDR_PACKET {
  public:
    using TALVEX_HDR_PACKET::TALVEX_HDR_PACKET;
    int parse(const uint8_t* bytes, int length) override;
    uint32_t kind = 0;
    PACKED_DATETIME time;
    uint32_t value_1 = 0;
    uint32_t value_2 = 0;
    std::vector<uint8_t> extra;
};

// Backup and event-search lists.
class c_bulk_answer : public TALVEX_HDR_PACKET {
  public:
    using TALVEX_HDR_PACKET::TALVEX_HDR_PACKET;
    int parse(const uint8_t* bytes, int length) override;
    uint32_t result = 0;
    uint8_t bulk_flag = 0;
    uint64_t bulk_value = 0;
    int32_t data_length = 0;  // zero or negative: no data
    std::vector<uint8_t> data;
    std::vector<uint8_t> extra;
};

using ANS_TALVEX_LOGIN_PACKET = with_command<c_result_value_answer, answer_code(CMD_LOGIN)>;
using ANS_TALVEX_OPEN_VIDEO_PACKET =
    with_command<c_result_value_answer, answer_code(CMD_OPEN_VIDEO)>;
using ANS_TALVEX_OPEN_AUDIO_PACKET =
    with_command<c_result_value_answer, answer_code(CMD_OPEN_AUDIO)>;
using ANS_TALVEX_CLOSE_VIDEO_PACKET =
    with_command<c_result_value_answer, answer_code(CMD_CLOSE_VIDEO)>;
using ANS_TALVEX_CLOSE_AUDIO_PACKET = with_command<c_result_answer, answer_code(CMD_CLOSE_AUDIO)>;
using ANS_TALVEX_SEARCH_PLAY_PACKET = with_command<c_result_answer, answer_code(CMD_SEARCH_PLAY)>;
using ANS_TALVEX_PTZ_CMD = with_command<c_result_answer, answer_code(CMD_PTZ)>;
using ANS_TALVEX_TWO_WAY = with_command<c_result_answer, answer_code(CMD_TWO_WAY)>;
using ANS_TALVEX_REBOOT_CMD = with_command<c_result_answer, answer_code(CMD_REBOOT)>;
using ANS_TALVEX_REC_INFO_MONTH = with_command<c_month_answer, answer_code(CMD_REC_INFO_MONTH)>;
using ANS_TALVEX_POS_INFO_MONTH = with_command<c_month_answer, answer_code(CMD_POS_INFO_MONTH)>;
using ANS_TALVEX_REC_TIME_TABLE =
    with_command<c_time_table_answer, answer_code(CMD_REC_TIME_TABLE)>;
using ANS_TALVEX_REC_INFO_TIME =
    with_command<c_record_range_answer, answer_code(CMD_REC_INFO_TIME)>;
using ANS_TALVEX_DVR_INFO = with_command<c_dvr_info_answer, answer_code(CMD_DVR_INFO)>;
using ANS_TALVEX_REC_STATUS_INFO =
    with_command<c_record_status_answer, answer_code(CMD_REC_STATUS_INFO)>;
using ANS_TALVEX_CAMERA_INFO = with_command<c_camera_info_answer, answer_code(CMD_CAMERA_INFO)>;
using ANS_TALVEX_EVENT = with_command<c_event_notice, CMD_EVENT>;
using ANS_TALVEX_REMOTE_BACKUP = with_command<c_bulk_answer, answer_code(CMD_REMOTE_BACKUP)>;
using ANS_TALVEX_POS_BACKUP = with_command<c_bulk_answer, answer_code(CMD_POS_BACKUP)>;
using ANS_TALVEX_EVENT_SEARCH = with_command<c_bulk_answer, answer_code(CMD_EVENT_SEARCH)>;

}  // namespace NAMESPACE_TALVEX_NETWORK_PACKET
