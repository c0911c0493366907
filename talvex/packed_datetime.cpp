/*
 * Packs decimal dates and times into one 64-bit value by shifts and turns that value into wire
 * bytes, decimal numbers or time points. The shifts here must match those of the header's getters,
 * which undo them. Packing checks nothing, so a caller that can't rule out a bad date tests
 * is_calendar_date or catches what to_frame_time throws.
 */
#include "talvex/packed_datetime.h"

#include <boost/date_time/gregorian/gregorian_types.hpp>

PACKED_DATETIME PACKED_DATETIME::from_date_time(int32_t date, int32_t time, bool dst, bool start) {
    const auto year = static_cast<uint64_t>(date / 10000);
    const auto month = static_cast<uint64_t>((date % 10000) / 100);
    const auto day = static_cast<uint64_t>(date % 100);
    const auto hour = static_cast<uint64_t>(time / 10000);
    const auto minute = static_cast<uint64_t>((time % 10000) / 100);
    const auto second = static_cast<uint64_t>(time % 100);
    PACKED_DATETIME t;
    // Each mask keeps an oversized field out of its neighbours. Bits 8 to 25, zone and
    // milliseconds, stay zero. Time 235959 has been split into 23, 59 and 59.
    t.value = (year & 0xFFF) << 52 | (month & 0xF) << 48 | (day & 0x1F) << 43 |
              (hour & 0x1F) << 38 | (minute & 0x3F) << 32 | (second & 0x3F) << 26 |
              uint64_t(dst ? 1 : 0) << 7 | uint64_t(start ? 1 : 0) << 6;
    return t;
}

PACKED_DATETIME PACKED_DATETIME::from_bytes(const uint8_t bytes[8]) {
    PACKED_DATETIME t;
    // Runs from the last byte down so that bytes[0] ends up lowest.
    for (int i = 7; i >= 0; --i) t.value = t.value << 8 | bytes[i];
    return t;
}

void PACKED_DATETIME::to_bytes(uint8_t bytes[8]) const {
    for (int i = 0; i < 8; ++i) bytes[i] = static_cast<uint8_t>(value >> (8 * i));
}

int32_t PACKED_DATETIME::date() const {
    return static_cast<int32_t>(year() * 10000 + month() * 100 + day());
}

int32_t PACKED_DATETIME::time() const {
    return static_cast<int32_t>(hour() * 10000 + minute() * 100 + second());
}

frame_time PACKED_DATETIME::to_frame_time() const {
    // The date library refuses years below 1400, months 0 and 13-15, day 0 and days
    // past the end of the month with exceptions derived from std::out_of_range.
    const boost::gregorian::date d(static_cast<unsigned short>(year()),
                                   static_cast<unsigned short>(month()),
                                   static_cast<unsigned short>(day()));
    // One hour in microseconds already exceeds 32 bits, hence the 64-bit products. An hour of 25
    // carries into 01:00 of the next day.
    const int64_t us = int64_t(hour()) * 3600000000LL + int64_t(minute()) * 60000000LL +
                       int64_t(second()) * 1000000LL + int64_t(millisecond()) * 1000LL;
    return frame_time(d, boost::posix_time::microseconds(us));
}

bool PACKED_DATETIME::is_calendar_date() const {
    const unsigned y = year(), m = month(), d = day();
    // The month must be checked before the month length is looked up; 29 February 2023 then fails
    // against 28.
    if (y < 1400 || y > 9999 || m < 1 || m > 12 || d < 1) return false;
    return d <= boost::gregorian::gregorian_calendar::end_of_month_day(
                    static_cast<unsigned short>(y), static_cast<unsigned short>(m));
}

frame_time PACKED_DATETIME::to_local_time() const {
    if (!is_calendar_date()) return frame_time(boost::posix_time::not_a_date_time);
    // The zone is signed: 36 quarters add 540 minutes, -20 take off 300, and the date may change
    // with them.
    return to_frame_time() + boost::posix_time::minutes(15 * int(zone_quarters())) +
           boost::posix_time::hours(dst() ? 1 : 0);
}
