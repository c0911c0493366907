// The 8-byte packed date-time of the talvex protocol and of recorded files: one
// 64-bit value, least significant byte first on the wire whatever the byte order.
#pragma once

#include <cstdint>

#include "core/records.h"

struct PACKED_DATETIME {
    uint64_t value = 0;

    // From yyyymmdd and hhmmss as the requests carry them; no field is checked.
    // `start` marks start and "from" times.
    static PACKED_DATETIME from_date_time(int32_t date, int32_t time, bool dst, bool start);
    static PACKED_DATETIME from_bytes(const uint8_t bytes[8]);
    void to_bytes(uint8_t bytes[8]) const;

    unsigned year() const { return static_cast<unsigned>(value >> 52) & 0xFFF; }
    unsigned month() const { return static_cast<unsigned>(value >> 48) & 0xF; }
    unsigned day() const { return static_cast<unsigned>(value >> 43) & 0x1F; }
    unsigned hour() const { return static_cast<unsigned>(value >> 38) & 0x1F; }
    unsigned minute() const { return static_cast<unsigned>(value >> 32) & 0x3F; }
    unsigned second() const { return static_cast<unsigned>(value >> 26) & 0x3F; }
    unsigned millisecond() const { return static_cast<unsigned>(value >> 16) & 0x3FF; }
    int8_t zone_quarters() const { return static_cast<int8_t>(value >> 8); }
    bool dst() const { return (value >> 7) & 1; }
    bool start() const { return (value >> 6) & 1; }

    // yyyymmdd and hhmmss; nothing is checked.
    int32_t date() const;
    int32_t time() const;

    // The play-clock time point. Throws std::out_of_range when the date is not a
    // calendar date from year 1400 on; hour, minute and second are not checked.
    frame_time to_frame_time() const;

    // Year 1400-9999, month 1-12, day inside the month; never throws.
    bool is_calendar_date() const;
    // The clock time moved by the zone (quarter hours) and one hour more with the
    // daylight bit; not_a_date_time when the date is no calendar date.
    frame_time to_local_time() const;
};
