// Plain records that cross between the front end, the sites and the sources.
// Every record handed to a callback belongs to the caller and is valid only
// during the call; a receiver copies what it keeps.
#pragma once

#include <boost/date_time/posix_time/posix_time_types.hpp>
#include <boost/function.hpp>
#include <cstddef>
#include <cstdint>
#include <string>

// Frame times and the play clock: microsecond points, not_a_date_time when unset.
using frame_time = boost::posix_time::ptime;

// The connection request. The front end fills one per open; each source keeps a copy.
struct _S_CONNECT_INFO {
    std::wstring address;  // host or address; for a recorded file, its path
    std::wstring user;
    std::wstring password;
    int32_t port = 0;
    uint32_t video_channels = 0;
    void* user_data = nullptr;
    int32_t date = 0;  // yyyymmdd of a playback connection, 0 for live
    int32_t time = 0;  // hhmmss of a playback connection
    uint8_t dst = 0;
    uint8_t search = 0;  // 1 exactly when date != 0
    uint8_t use_alternate = 0;
    std::wstring alternate_address;
    std::wstring reserved_text_1;
    std::wstring reserved_text_2;
    std::wstring reserved_text_3;
    int32_t alternate_port = 0;
    int64_t reserved = 0;
    int32_t reserved_2 = 0;
};

// The TCP ports a connection may name. Anything else is refused where it is used, never
// cut to 16 bits: 99999 would reach port 34463.
constexpr int64_t kMinTcpPort = 1;
constexpr int64_t kMaxTcpPort = 65535;
constexpr bool is_tcp_port(int64_t port) {
    return port >= kMinTcpPort && port <= kMaxTcpPort;
}

// Detail of a status record.
struct _S_RESULT_VALUE {
    std::wstring text;    // message text or localization key
    int32_t code = 0;     // device or status code
    int32_t channel = 0;  // -1 for all
};

// A status record. `value` may be null: receivers treat that as {"", -, -1}.
struct _S_RESULT {
    int32_t type = 0;
    int32_t code = 0;  // 1 success, 0 failure
    void* value = nullptr;
    void* user = nullptr;
};

// Status types.
enum status_type : int32_t {
    STATUS_CONNECTED = 0,
    STATUS_LOGGED_IN = 1,
    STATUS_FAILURE = 2,
    STATUS_CHANNEL_OPENED = 3,
    STATUS_CHANNEL_CLOSED = 4,
    STATUS_PLAY_ACCEPTED = 5,
    STATUS_SEEK_DONE = 6,
    STATUS_KEEP_ALIVE = 7,
    STATUS_PLAYBACK_CONFIRMED = 8,
    STATUS_DAY_TIMETABLE = 9,
    STATUS_MONTH_RECORDS = 10,
    STATUS_MONTH_POS = 11,
    STATUS_DVR_INFO = 12,
    STATUS_UPGRADE_OR_NOTICE = 13,
    STATUS_PTZ = 14,
    STATUS_RECORD_RANGE = 15,
    STATUS_REMOTE_BACKUP = 16,
    STATUS_POS_BACKUP = 17,
    STATUS_EVENT_SEARCH = 18,
    STATUS_VIDEO_OPENED = 19,
    STATUS_VIDEO_CLOSED = 20,
    STATUS_AUDIO_CHANGED = 21,  // both open and close of audio
    STATUS_TWO_WAY_AUDIO = 23,
    STATUS_RECORD_STATUS = 24,
    STATUS_REBOOT = 27,
    STATUS_CAMERA_INFO = 28,
    STATUS_LAG_REPORT = 100,
};

// Reads the detail of a status record, standing in the absent detail for null and for
// a value that is no detail.
_S_RESULT_VALUE result_detail(const _S_RESULT& result);

// Video decoder kinds carried in _S_READ_V_STREAM::codec.
enum video_codec_kind : uint8_t {
    VIDEO_CODEC_H264 = 0,
    VIDEO_CODEC_MPEG4 = 1,
    VIDEO_CODEC_MJPEG = 2,
    VIDEO_CODEC_NONE = 10,  // not decoded
};

constexpr int kMaxChannels = 16;
constexpr uint32_t kIpModelBit = 0x80000000u;  // bit 31 of a video mask: IP model group
constexpr size_t kTitleBytes = 256;

// One received video frame, source to site to video pipeline.
struct _S_READ_V_STREAM {
    const uint8_t* data = nullptr;
    int32_t length = 0;
    uint8_t codec = 0;
    int32_t channel = 0;
    const frame_time* time = nullptr;
    char title[kTitleBytes] = {};
    int32_t playback = 0;
    int32_t backward = 0;
    int32_t speed = 0;
    int32_t frame_id = -1;
    uint8_t stream_flag = 0;
    int32_t width = 0;
    int32_t height = 0;
    uint8_t position_block[16] = {};
    uint64_t position_values[2] = {};
    int32_t dvr_value[3] = {};
    const int64_t* serial = nullptr;
    // The frame starts a group the decoder can begin at (the source's own flag): a bounded
    // pipeline that dropped frames takes frames again only from one of these.
    uint8_t key_frame = 0;
};

// One received audio block, source to site to audio pipeline.
struct _S_READ_A_STREAM {
    const uint8_t* data = nullptr;
    int32_t length = 0;
    uint8_t codec = 0;
    uint8_t zero[8] = {};
    uint32_t channel_mask = 0;
    int32_t channel = 0;
    const frame_time* time = nullptr;
    int32_t rate_code = 0;  // 0x4000: 16 kHz, anything else 8 kHz
    int32_t format_a = 0;
    int32_t format_b = 0;
    int32_t reserved = 0;
};

constexpr int32_t kRateCode16k = 0x4000;

// A site plays an audio block only for its selected channel: the block's mask
// shifted right by the selection must be exactly 1. A selection outside 0..31
// (-1 means none) accepts nothing.
inline bool accepts_audio_block(uint32_t channel_mask, int selected_channel) {
    if (selected_channel < 0 || selected_channel > 31) return false;
    return (channel_mask >> selected_channel) == 1u;
}

// Recorder information, 48 bytes; the front end reads only signal_type.
struct _S_DVR_INFO {
    uint8_t block_1[8];
    uint8_t block_2[8];
    uint16_t value_1;
    uint8_t channel_count;
    uint8_t model;
    uint32_t ptz_mask;
    uint32_t values[3];
    uint8_t signal_type;  // 0: 30 frames per second, other: 25
    uint8_t bytes[3];
    uint32_t value_2;
    uint8_t unused[4];
};
static_assert(sizeof(_S_DVR_INFO) == 48, "_S_DVR_INFO crosses the front end as 48 bytes");
static_assert(offsetof(_S_DVR_INFO, signal_type) == 36, "signal type at offset 36");

// Recording range, 80 bytes; a date of 0 means no range received.
struct _S_REC_TIME_RANGE {
    int32_t first_date;
    int32_t first_time;
    uint64_t first_values[2];
    uint8_t first_block[16];
    int32_t last_date;
    int32_t last_time;
    uint64_t last_values[2];
    uint8_t last_block[16];
};
static_assert(sizeof(_S_REC_TIME_RANGE) == 80, "_S_REC_TIME_RANGE is 80 bytes");
static_assert(offsetof(_S_REC_TIME_RANGE, last_date) == 40, "last part at offset 40");

// Request of the remote-backup, POS-backup and event-search operations.
struct _S_BACKUP_REQUEST {
    int32_t from_date = 0;
    int32_t from_time = 0;
    int32_t to_date = 0;
    int32_t to_time = 0;
    uint64_t value_64 = 0;
    uint32_t value_32 = 0;
    uint8_t value_8 = 0;
};

// Request of the firmware upgrade; the image bytes travel separately.
struct _S_UPGRADE_INFO {
    uint8_t kind;
    uint8_t version[4];
    uint8_t unused[7];
    uint32_t value_1;
    uint32_t value_2;
    uint32_t image_length;
};
static_assert(sizeof(_S_UPGRADE_INFO) == 24, "_S_UPGRADE_INFO is 24 bytes");

// Recorder event notice handed to a source's event callback.
struct _S_EVENT_RECORD {
    int32_t kind = 0;
    int32_t date = 0;
    int32_t time = 0;
    int32_t value_1 = 0;  // qev: channel bits
    int32_t value_2 = 0;
};

// Bulk answer (backup and event lists) handed to a source's data callback.
struct _S_BULK_DATA {
    int32_t length = 0;
    const uint8_t* data = nullptr;
    uint8_t bulk_flag = 0;
    uint64_t reserved_1 = 0;
    uint64_t reserved_2 = 0;
};

// Status record that carries the site address.
struct _S_SITE_RESULT {
    _S_RESULT result;
    std::wstring address;
};

// Month day mask: bit d-1 for day d. Day table: 16 rows of 1500 bytes, byte h*60+m.
constexpr size_t kDayTableRow = 1500;
constexpr size_t kDayTableBytes = kMaxChannels * kDayTableRow;
constexpr size_t kMinutesPerDay = 1440;
constexpr size_t kCameraInfoBytes = 4096;
constexpr size_t kRecordStatusWords = 64;  // two tables of 32 uint32

// Callbacks of the core.
using read_video_callback = boost::function<void(_S_READ_V_STREAM*)>;
using read_audio_callback = boost::function<void(_S_READ_A_STREAM*)>;
using result_callback = boost::function<void(_S_RESULT*)>;
using bulk_data_callback = boost::function<void(_S_BULK_DATA*)>;
using event_callback = boost::function<void(_S_EVENT_RECORD*)>;
using site_result_callback = boost::function<void(_S_SITE_RESULT*)>;
