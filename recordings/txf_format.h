// The recorded segment format as free functions on bytes: packet headers, the
// valid-length trailer, time-table files and segment names. Nothing here touches
// a file, so every reader (and the fuzz targets) decodes through the same code.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "talvex/packed_datetime.h"

namespace txf {

constexpr int64_t kBlock = 512;  // packets start on these boundaries; headers are one block
constexpr int64_t kTrailerBytes = 56;
// The one payload buffer of a reading loop; longer payloads are never read.
constexpr int64_t kMaxPayload = 4194304;
constexpr int kMaxChannel = 15;  // per-channel state exists for 0..15 only
constexpr size_t kTableHeaderBytes = 84;
constexpr size_t kTableRecordBytes = 128;

// The vendor filter: a pid.dat without digits decodes to the wildcard, so a damaged
// file locks no recording out. No (vendor code, client code) pair is accepted besides.
constexpr int kWildcardClientCode = 0;
constexpr std::array<std::pair<uint8_t, int>, 0> kAcceptedVendorPairs{};
bool vendor_accepts(int client_code, uint8_t vendor_code);

bool has_magic(const uint8_t* block);  // "WEXL"

struct payload {
    int32_t start = 0, end = 0, base = 0;
    bool present = false;  // end != 0
    bool usable = false;   // the bytes lie inside the packet and fit the buffer
    int64_t offset() const { return kBlock + int64_t(base) + start; }  // from the packet start
    int64_t length() const { return int64_t(end) - start; }
};

struct packet_header {
    bool magic = false;
    uint8_t vendor_code = 0;
    PACKED_DATETIME time;
    bool dated = false;  // a calendar date of 1400-9999
    int32_t previous_length = 0;
    int32_t packet_length = 0;
    bool length_usable = false;  // >= 512 and a multiple of 512
    uint8_t video_coding = 0;
    uint8_t channel = 0;
    payload video;
    int16_t width = 0, height = 0;  // negative sizes become 0
    uint8_t stream_flag = 0;
    bool key = false;
    char title[20] = {};
    uint32_t audio_channel = 0;
    payload audio;
    int32_t audio_rate = 8000, audio_bits = 16, audio_channels = 1;

    bool channel_ok() const { return channel <= kMaxChannel; }
    bool audio_channel_ok() const { return audio_channel <= uint32_t(kMaxChannel); }
    // A header the walks may step by and take a time from.
    bool usable() const { return magic && length_usable && dated; }
    // A video key frame on a channel of 0..15.
    bool key_video() const { return usable() && video.present && key && channel_ok(); }
};

packet_header decode_header(const uint8_t block[kBlock]);

// The valid data length of a file of `size` bytes whose last 56 bytes are `tail`
// (null when the file is shorter or they could not be read whole). A trailer value
// above size - 56 is a damaged trailer: the file length holds.
int64_t valid_length(int64_t size, const uint8_t* tail);

// The highest multiple of 512 at or below valid - 512; -1 when valid < 512.
int64_t last_block_offset(int64_t valid);

struct table_record {
    PACKED_DATETIME minute;
    uint32_t channel_mask = 0;
    uint64_t first_value = 0, second_value = 0;
    uint8_t kinds[16] = {};
};
table_record decode_table_record(const uint8_t bytes[kTableRecordBytes]);

// The number of records a time-table file of `file_size` bytes may hold, from its
// 84-byte header; the length is signed and clamped to the file.
int64_t table_record_limit(const uint8_t header[kTableHeaderBytes], int64_t file_size,
                           int64_t file_valid_length);

// Records before the first of year 0, from whole 128-byte records of `bytes`.
size_t count_table_records(const uint8_t* bytes, size_t length);

// Segment names of an opened path P (wide text).
struct segment_names {
    std::vector<std::wstring> candidates;  // B + nn + E for 00..99, then P unless listed
    std::wstring table_base;               // empty: no time table
    std::wstring extension;
};
segment_names name_segments(const std::wstring& path);

// The day table and month mask of a recording, for the source and the fuzz target.
constexpr int kFilledMinute = 1;
// yyyymmdd and minute of day of a local time; false when it has none.
bool day_and_minute(const frame_time& t, int& yyyymmdd, int& minute);
// Month mask of month key K (yyyymm00) for a recording from first to last.
uint32_t month_mask(int key, const frame_time& first, const frame_time& last);
// Writes the records of day D into `table` (kDayTableBytes): channels 0-15, hours
// 0-23 and minutes 0-59 only; later records overwrite.
void fill_day_from_records(int day, const uint8_t* records, size_t count, uint8_t* table);
// Without records: 1 for the recorded minutes of day D between first and last.
void fill_day_from_span(int day, const frame_time& first, const frame_time& last, uint8_t* table);

}  // namespace txf
