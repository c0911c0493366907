/*
 * Checks how a date and time pack into one 64-bit value and how that value turns back into fields,
 * integers and a frame_time. Values enter through from_date_time, from_bytes or a raw bit pattern.
 * Packing and the integer getters accept impossible dates; to_frame_time is the step that rejects
 * them.
 */
#include "talvex/packed_datetime.h"

#include <gtest/gtest.h>

#include <boost/date_time/gregorian/gregorian_types.hpp>
#include <stdexcept>

#include "support/talvex_golden.h"

TEST(PackedDatetime, WorkedExample) {
    const auto start = PACKED_DATETIME::from_date_time(20240229, 123456, true, true);
    // Year 2024 is 0x7E8 in the top three hex digits and month 2 is the next digit. Day 29, hour
    // 12, minute 34 and second 56 follow as the bits 11101 01100 100010 111000. The two flags make
    // the low byte 0xC0, which to_bytes writes first.
    EXPECT_EQ(start.value, 0x7E82EB22E00000C0u);
    uint8_t b[8];
    start.to_bytes(b);
    EXPECT_EQ(golden_hex(b, 8), "c00000e022eb827e");
    EXPECT_EQ(PACKED_DATETIME::from_bytes(b).value, start.value);
    EXPECT_EQ(PACKED_DATETIME::from_date_time(20240229, 123456, false, false).value,
              0x7E82EB22E0000000u);
}

TEST(PackedDatetime, FieldsAndIntegers) {
    PACKED_DATETIME t;
    // Adds milliseconds from bit 16 and a zone byte from bit 8. Read as signed, 0xF8 is 248 - 256
    // = -8.
    t.value = 0x7E82EB22E00000C0u | uint64_t(789) << 16 | uint64_t(0xF8) << 8;
    EXPECT_EQ(t.year(), 2024u);
    EXPECT_EQ(t.month(), 2u);
    EXPECT_EQ(t.day(), 29u);
    EXPECT_EQ(t.hour(), 12u);
    EXPECT_EQ(t.minute(), 34u);
    EXPECT_EQ(t.second(), 56u);
    EXPECT_EQ(t.millisecond(), 789u);
    EXPECT_EQ(t.zone_quarters(), -8);
    EXPECT_TRUE(t.dst());
    EXPECT_TRUE(t.start());
    EXPECT_EQ(t.date(), 20240229);
    EXPECT_EQ(t.time(), 123456);
}

TEST(PackedDatetime, CalendarValidityAgreesWithPythonFromYear1400) {
    const auto& dates = golden().dates;
    // Keeps an empty golden list from passing the loop unchecked.
    ASSERT_GE(dates.size(), 20u);
    for (const golden_date& d : dates) {
        SCOPED_TRACE(std::to_string(d.date) + " " + std::to_string(d.time));
        PACKED_DATETIME t;
        t.value = d.value;
        // The integers need no valid date.
        EXPECT_EQ(t.date(), d.date);
        EXPECT_EQ(t.time(), d.time);
        // Python's calendar starts at year 1 but boost's at 1400, so earlier dates must throw even
        // when Python accepts them.
        const bool expected = d.python_valid && t.year() >= 1400;
        if (!expected) {
            EXPECT_THROW(t.to_frame_time(), std::out_of_range);
            continue;
        }
        frame_time ft;
        ASSERT_NO_THROW(ft = t.to_frame_time());
        // Hour, minute and second are not checked: they simply add up.
        const int64_t us = int64_t(t.hour()) * 3600000000LL + int64_t(t.minute()) * 60000000LL +
                           int64_t(t.second()) * 1000000LL + int64_t(t.millisecond()) * 1000;
        const frame_time midnight(boost::gregorian::date(t.year(), t.month(), t.day()));
        EXPECT_EQ((ft - midnight).total_microseconds(), us);
    }
}

TEST(PackedDatetime, NamedCalendarCases) {
    struct row {
        int32_t date;
        bool valid;
    };
    // Besides the year limit, the bad rows cover a missing leap day, month 0, month 13, day 0 and
    // April 31.
    const row rows[] = {{20240229, true},  {20230229, false}, {13991231, false}, {14000101, true},
                        {20240001, false}, {20241301, false}, {20240100, false}, {20240431, false}};
    for (const row& r : rows) {
        SCOPED_TRACE(r.date);
        const auto t = PACKED_DATETIME::from_date_time(r.date, 0, false, false);
        EXPECT_EQ(t.date(), r.date);
        if (r.valid) {
            EXPECT_NO_THROW(t.to_frame_time());
        } else {
            EXPECT_THROW(t.to_frame_time(), std::out_of_range);
        }
    }
}
