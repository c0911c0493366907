/*
 * Turns raw bytes of recordings into checked values, lists the sibling names of a segment and
 * fills minute tables. The decoders read little-endian fields at fixed offsets and note in flags
 * whether lengths and ranges hold, so a caller tests a flag before it steps or reads. For time
 * tables the path runs from file header to record limit, record count and day table. The functions
 * keep no state between calls.
 */
#include "recordings/txf_format.h"

#include <algorithm>
#include <cstring>

#include "core/records.h"

namespace txf {
namespace {

uint32_t u32(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
int32_t i32(const uint8_t* p) {
    return static_cast<int32_t>(u32(p));
}
uint64_t u64(const uint8_t* p) {
    return uint64_t(u32(p)) | uint64_t(u32(p + 4)) << 32;
}

payload decode_payload(int32_t start, int32_t end, int32_t base, int32_t packet_length) {
    payload p;
    p.start = start;
    p.end = end;
    p.base = base;
    p.present = end != 0;
    // The sum runs in 64 bits because kBlock does, so large fields cannot wrap it. With a
    // packet_length of 2048 and base 0, an end of 1536 still fits, as 512 + 0 + 1536 = 2048; 1537
    // does not.
    p.usable = p.present && start >= 0 && start < end && base >= 0 &&
               kBlock + int64_t(base) + end <= packet_length && p.length() <= kMaxPayload;
    return p;
}

}  // namespace

bool vendor_accepts(int client_code, uint8_t vendor_code) {
    if (client_code == -1 || client_code == vendor_code || client_code == kWildcardClientCode)
        return true;
    for (const auto& pair : kAcceptedVendorPairs) {
        if (pair.first == vendor_code && pair.second == client_code) return true;
    }
    return false;
}

bool has_magic(const uint8_t* block) {
    return std::memcmp(block, "WEXL", 4) == 0;
}

packet_header decode_header(const uint8_t block[kBlock]) {
    packet_header h;
    h.magic = has_magic(block);
    h.vendor_code = block[9];
    h.time = PACKED_DATETIME::from_bytes(block + 44);
    h.dated = h.time.is_calendar_date();
    h.previous_length = i32(block + 56);
    h.packet_length = i32(block + 60);
    h.length_usable = h.packet_length >= kBlock && h.packet_length % kBlock == 0;
    h.video_coding = block[64];
    h.channel = block[65];
    h.video = decode_payload(i32(block + 68), i32(block + 72), i32(block + 76), h.packet_length);
    // Width sits in the low half and height in the high half: 0x01E002D0 gives 720 by 480. A half
    // of 0x8000 or more is negative as int16_t and becomes 0.
    const uint32_t size = u32(block + 80);
    h.width = std::max<int16_t>(0, static_cast<int16_t>(size & 0xFFFF));
    h.height = std::max<int16_t>(0, static_cast<int16_t>(size >> 16));
    h.stream_flag = block[85];
    h.key = block[88] == 0;
    std::memcpy(h.title, block + 92, sizeof h.title);
    h.audio_channel = u32(block + 112);
    // The audio fields lie in the order end, base, start from offset 116, unlike the video fields;
    // the arguments follow decode_payload's order, not the block's.
    h.audio = decode_payload(i32(block + 124), i32(block + 116), i32(block + 120), h.packet_length);
    const auto rate = static_cast<int8_t>(block[129]);
    const auto bits = static_cast<int8_t>(block[130]);
    const auto channels = static_cast<int8_t>(block[131]);
    h.audio_rate = rate == 0 ? 8000 : rate;
    h.audio_bits = bits == 0 ? 16 : bits;
    h.audio_channels = channels == 0 ? 1 : channels;
    return h;
}

int64_t valid_length(int64_t size, const uint8_t* tail) {
    if (size < kTrailerBytes || tail == nullptr || std::memcmp(tail, "SIZE", 4) != 0) return size;
    const uint64_t value = u64(tail + 8);
    // Compared unsigned, so a value with the top bit set counts as too large instead of negative.
    // For a size of 1000, 944 is accepted and 945 falls back to 1000.
    if (value > uint64_t(size - kTrailerBytes)) return size;
    return static_cast<int64_t>(value);
}

int64_t last_block_offset(int64_t valid) {
    if (valid < kBlock) return -1;
    // For valid = 1300 this is 788 / 512 = 1, so offset 512; the block there ends at 1024, inside
    // the valid data.
    return (valid - kBlock) / kBlock * kBlock;
}

table_record decode_table_record(const uint8_t bytes[kTableRecordBytes]) {
    table_record r;
    r.minute = PACKED_DATETIME::from_bytes(bytes);
    r.channel_mask = u32(bytes + 16);
    r.first_value = u64(bytes + 20);
    r.second_value = u64(bytes + 28);
    std::memcpy(r.kinds, bytes + 52, sizeof r.kinds);
    return r;
}

int64_t table_record_limit(const uint8_t header[kTableHeaderBytes], int64_t file_size,
                           int64_t file_valid_length) {
    int64_t length = file_valid_length;
    if (std::memcmp(header + 8, "SIZE", 4) == 0) length = static_cast<int64_t>(u64(header + 16));
    // A header value with the top bit set turned negative in the cast, so min keeps it and the
    // check below gives 0 records. A length of 384 gives (384 - 84) / 128 = 2.
    length = std::min(length, file_size);
    if (length < int64_t(kTableHeaderBytes)) return 0;
    return (length - int64_t(kTableHeaderBytes)) / int64_t(kTableRecordBytes);
}

size_t count_table_records(const uint8_t* bytes, size_t length) {
    size_t n = 0;
    for (; (n + 1) * kTableRecordBytes <= length; ++n) {
        if (PACKED_DATETIME::from_bytes(bytes + n * kTableRecordBytes).year() == 0) break;
    }
    return n;
}

// For x/ab07.dat the candidates are x/ab00.dat to x/ab99.dat and table_base is x/a. The two
// characters before the dot are not checked for digits, so x/abcd.dat gives the same hundred names
// with the path itself added last.
segment_names name_segments(const std::wstring& path) {
    segment_names names;
    const size_t slash = path.rfind(L'/');
    const size_t name_start = slash == std::wstring::npos ? 0 : slash + 1;
    const size_t dot = path.rfind(L'.');
    const bool numbered = dot != std::wstring::npos && dot >= name_start && dot - name_start >= 2;
    if (numbered) {
        names.extension = path.substr(dot, 4);
        const std::wstring base = path.substr(0, dot - 2);
        if (dot - name_start >= 3) names.table_base = path.substr(0, dot - 3);
        for (int n = 0; n <= 99; ++n) {
            wchar_t digits[3] = {wchar_t(L'0' + n / 10), wchar_t(L'0' + n % 10), 0};
            names.candidates.push_back(base + digits + names.extension);
        }
    }
    if (std::find(names.candidates.begin(), names.candidates.end(), path) == names.candidates.end())
        names.candidates.push_back(path);
    return names;
}

bool day_and_minute(const frame_time& t, int& yyyymmdd, int& minute) {
    if (t.is_special()) return false;
    try {
        const auto d = t.date();
        if (d.is_special()) return false;
        yyyymmdd = int(d.year()) * 10000 + int(d.month()) * 100 + int(d.day());
        const auto tod = t.time_of_day();
        minute = int(tod.hours()) * 60 + int(tod.minutes());
        return true;
    } catch (const std::exception&) {
        return false;  // a local time moved outside the calendar's range
    }
}

uint32_t month_mask(int key, const frame_time& first, const frame_time& last) {
    int fd = 0, ld = 0, fm = 0, lm = 0;
    if (!day_and_minute(first, fd, fm) || !day_and_minute(last, ld, lm)) return 0;
    const int f = fd / 100 * 100, l = ld / 100 * 100;
    if (key < f || key > l) return 0;
    auto days = [](int from, int to) {
        uint32_t mask = 0;
        // Day d sets bit d - 1, and the cap of 32 keeps the shift at 31 or less. A recording from
        // 30 January to 2 March sets bits 29 and 30 for January and 0x3 for March.
        for (int d = from; d <= to && d <= 32; ++d) mask |= 1u << (d - 1);
        return mask;
    };
    if (key == f && key == l) return days(fd % 100, ld % 100);
    if (key == f) return days(fd % 100, 31);
    if (key == l) return days(1, ld % 100);
    return 0xFFFFFFFFu;
}

void fill_day_from_records(int day, const uint8_t* records, size_t count, uint8_t* table) {
    for (size_t i = 0; i < count; ++i) {
        const table_record r = decode_table_record(records + i * kTableRecordBytes);
        if (int(r.minute.date()) != day || r.minute.hour() > 23 || r.minute.minute() > 59) continue;
        const size_t at = r.minute.hour() * 60 + r.minute.minute();
        for (int c = 0; c < kMaxChannels; ++c) {
            if (r.channel_mask >> c & 1) table[c * kDayTableRow + at] = r.kinds[c];
        }
    }
}

void fill_day_from_span(int day, const frame_time& first, const frame_time& last, uint8_t* table) {
    int fd = 0, ld = 0, fm = 0, lm = 0;
    if (!day_and_minute(first, fd, fm) || !day_and_minute(last, ld, lm)) return;
    // Both ends are inclusive. A recording from 23:50 to 00:10 fills minutes 1430 to 1439 on its
    // first day and 0 to 10 on its last; a day in between is filled whole.
    int start = 0, end = int(kMinutesPerDay) - 1;
    if (day == fd) start = fm;
    if (day == ld) end = lm;
    if (day < fd || day > ld || end < start) return;
    for (int c = 0; c < kMaxChannels; ++c)
        std::memset(table + c * kDayTableRow + start, kFilledMinute, size_t(end - start + 1));
}

}  // namespace txf
