// Small pieces the sites use on channels, the play clock and the source.
#pragma once

#include <algorithm>
#include <atomic>
#include <bitset>
#include <boost/date_time/gregorian/gregorian_types.hpp>
#include <cmath>
#include <cstdint>

#include "i_source.h"
#include "records.h"

namespace site_clock {
constexpr uint32_t kChannelBits = 0xffffu;  // bits of channels 0 to 15

inline bool valid_channel(int channel) {
    return channel >= 0 && channel < kMaxChannels;
}

inline uint32_t channel_bit(int channel) {
    return 1u << channel;
}

// Channels 0 to 15 set in a mask.
inline int channel_count(uint32_t mask) {
    return static_cast<int>(std::bitset<32>(mask & kChannelBits).count());
}

inline int64_t whole_ms(const boost::posix_time::time_duration& d) {
    return d.total_microseconds() / 1000;
}

// Keeps the earliest frame time going forward, the latest going backward.
inline void keep_frame_time(frame_time& kept, const frame_time& t, bool forward) {
    if (kept.is_special() || (forward ? t < kept : t > kept)) kept = t;
}

// Arithmetic on an unset clock leaves it unset.
inline frame_time moved(const frame_time& t, int64_t ms, bool forward) {
    if (t.is_special()) return t;
    return forward ? t + boost::posix_time::milliseconds(ms)
                   : t - boost::posix_time::milliseconds(ms);
}

inline frame_time moved_us(const frame_time& t, int64_t us, bool forward) {
    if (t.is_special()) return t;
    return forward ? t + boost::posix_time::microseconds(us)
                   : t - boost::posix_time::microseconds(us);
}

// One clock tick moves at most this many timer periods' worth: a tick that comes late
// under load keeps its time, a timer thread that stalled does not throw the clock ahead.
constexpr int64_t kMaxTickPeriods = 5;

// How far a clock tick moves the play clock, in microseconds, for the time since the
// tick before: at speed 1 that time, below 0 that time / -speed, at 2 and above speed
// times that time, at 0 nothing. `period_ms` is the clock timer's period.
inline int64_t clock_advance_us(int speed, float elapsed_ms, int period_ms) {
    if (speed == 0 || !(elapsed_ms > 0)) return 0;
    const double cap_ms = static_cast<double>(kMaxTickPeriods) * std::max(period_ms, 1);
    const auto us = static_cast<int64_t>(
        std::llround(std::min(static_cast<double>(elapsed_ms), cap_ms) * 1000.0));
    if (speed < 0) return us / -static_cast<int64_t>(speed);
    return us * speed;
}

// yyyymmdd and hhmmss as a time point without zone; not_a_date_time when the date
// is no calendar date of 1400-9999 (checked before anything is built).
inline frame_time frame_time_of(int date, int time) {
    const int year = date / 10000, month = date / 100 % 100, day = date % 100;
    if (year < 1400 || year > 9999 || month < 1 || month > 12 || day < 1 ||
        day > boost::gregorian::gregorian_calendar::end_of_month_day(
                  static_cast<unsigned short>(year), static_cast<unsigned short>(month)))
        return frame_time(boost::posix_time::not_a_date_time);
    const boost::gregorian::date d(static_cast<unsigned short>(year),
                                   static_cast<unsigned short>(month),
                                   static_cast<unsigned short>(day));
    return frame_time(d) + boost::posix_time::hours(time / 10000) +
           boost::posix_time::minutes(time / 100 % 100) + boost::posix_time::seconds(time % 100);
}

// The clock as yyyymmdd and hhmmss; an unset clock gives 0 and 0.
inline void date_time_of(const frame_time& clock, int* date, int* time) {
    int d = 0, t = 0;
    if (!clock.is_special()) {
        const auto ymd = clock.date().year_month_day();
        d = static_cast<int>(ymd.year) * 10000 + ymd.month * 100 + ymd.day;
        const boost::posix_time::time_duration day = clock.time_of_day();
        t = day.hours() * 10000 + day.minutes() * 100 + static_cast<int>(day.seconds());
    }
    if (date != nullptr) *date = d;
    if (time != nullptr) *time = t;
}

// The play clock as yyyymmdd and hhmmss while a video channel is open and the clock is
// set; otherwise date 0 and the time left as it was (an infinite clock gives 0 and 0).
inline void play_date_time(const frame_time& clock, uint32_t open_mask, int* date, int* time) {
    if (open_mask == 0 || clock.is_not_a_date_time()) {
        if (date != nullptr) *date = 0;
        return;
    }
    date_time_of(clock, date, time);
}

inline int play_date(const frame_time& clock, uint32_t open_mask) {
    int date = 0, time = 0;
    play_date_time(clock, open_mask, &date, &time);
    return date;
}

// The source waits for an answer on `channel` (-1: any): the clock is set again from
// the frames once they come.
inline bool waiting_packet(i_source* source, int channel, std::atomic<bool>& resync) {
    if (source == nullptr || !source->is_waiting_packet(channel)) return false;
    resync.store(true);
    return true;
}
}  // namespace site_clock
