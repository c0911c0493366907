// The month mask and the day table of a recording: from the first and last packet
// times, and from a time-table file whose records overwrite, with hostile records.
#include <gtest/gtest.h>

#include "support/txf_fixture.h"

namespace {

// Clock times are local + 4 h (zone -20, daylight). m: 2024-01-30 22:00 to 2024-03-02
// 01:00 local; d: 2024-05-06 08:15 to 17:40; e: 2024-01-30 22:00 to 2024-02-01 01:00;
// cam: one day with a time table.
const char* kCalendar = R"({"media": "random", "zone": -20, "dst": 1, "segments": [
    {"name": "m_00.TXF", "frames": 1, "start": [2024, 1, 31, 2, 0, 0, 0]},
    {"name": "m_01.TXF", "frames": 1, "start": [2024, 3, 2, 5, 0, 0, 0]},
    {"name": "d_00.TXF", "frames": 1, "start": [2024, 5, 6, 12, 15, 0, 0]},
    {"name": "d_01.TXF", "frames": 1, "start": [2024, 5, 6, 21, 40, 30, 0]},
    {"name": "e_00.TXF", "frames": 1, "start": [2024, 1, 31, 2, 0, 0, 0]},
    {"name": "e_01.TXF", "frames": 1, "start": [2024, 2, 1, 5, 0, 0, 0]},
    {"name": "cam_00.TXF", "frames": 2, "start": [2024, 5, 6, 12, 0, 0, 0]}],
  "vkt": {"name": "cam.vkt", "records": [
    {"time": [2024, 5, 6, 8, 15], "mask": 5, "values": [10, 20], "kinds": [3, 0, 4]},
    {"time": [2024, 5, 6, 8, 15], "mask": 1, "kinds": [7]},
    {"time": [2024, 5, 6, 9, 0], "mask": 4294901760, "kinds": [9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9]},
    {"time": [2024, 5, 6, 31, 0], "mask": 65535, "kinds": [9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9]},
    {"time": [2024, 5, 6, 10, 63], "mask": 65535, "kinds": [9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9]},
    {"time": [2024, 5, 7, 10, 0], "mask": 1, "kinds": [5]},
    {"time": [2024, 5, 6, 23, 59], "mask": 32768,
     "kinds": [0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2]}]}})";

// The recording is built once and shared by the tests of this suite. Each test opens its own rig
// on it, so a stored month or day doesn't carry over.
class Calendar : public ::testing::Test {
  protected:
    static void SetUpTestSuite() { rec_ = new txf_recording(kCalendar); }
    static void TearDownTestSuite() {
        delete rec_;
        rec_ = nullptr;
    }
    static txf_recording* rec_;
};
txf_recording* Calendar::rec_ = nullptr;

std::vector<uint8_t> day_table(i_source* source, int date) {
    // Filled with 0xEE so that a byte get_day_timetable leaves unwritten shows up as a mismatch
    // instead of passing for zero.
    std::vector<uint8_t> table(kDayTableBytes, 0xEE);
    source->get_day_timetable(date, table.data());
    return table;
}

// Every channel 1 from `from` to `to` (minutes, inclusive), 0 elsewhere.
void expect_span(const std::vector<uint8_t>& table, int from, int to) {
    // The table is one row of minutes per channel. A span with from above to, such as 1 to 0,
    // matches no minute and so expects zeros throughout. The first mismatch ends the check, which
    // keeps a wrong table from flooding the log.
    for (int c = 0; c < kMaxChannels; ++c) {
        for (int m = 0; m < int(kDayTableRow); ++m) {
            const int want = m >= from && m <= to ? 1 : 0;
            if (table[c * kDayTableRow + m] != want) {
                ADD_FAILURE() << "channel " << c << " minute " << m;
                return;
            }
        }
    }
}

TEST_F(Calendar, MonthMaskCountsEveryDayBetweenFirstAndLast) {
    txf_source_rig rig;
    ASSERT_TRUE(rig.open(rec_->wpath("m_00.TXF")));
    struct row {
        int date;
        uint32_t mask;
    };
    // Bit 0 is day 1, so January 30 and 31 give 0x60000000 and March 1 and 2 give 0x3. A month
    // wholly inside the recording sets all 32 bits, even February. The day part of the date
    // doesn't matter: 20240115 and 20240101 give the same mask.
    const row rows[] = {{20240115, 0x60000000u}, {20240201, 0xFFFFFFFFu}, {20240310, 0x3u},
                        {20231201, 0u},          {20240401, 0u},          {20240101, 0x60000000u}};
    for (const auto& r : rows) {
        SCOPED_TRACE(r.date);
        rig.source->request_month_records(r.date);
        EXPECT_EQ(rig.source->get_month_records(r.date), r.mask);
        // Adding 100 to a yyyymmdd date moves it on by one month. Only the month last requested is
        // answered; others read as 0.
        EXPECT_EQ(rig.source->get_month_records(r.date + 100), 0u);  // another month
    }
}

TEST_F(Calendar, DayTableFromFirstAndLastTimes) {
    txf_source_rig rig;
    ASSERT_TRUE(rig.open(rec_->wpath("d_00.TXF")));
    expect_span(day_table(rig.source, 20240506), 1, 0);  // no day stored yet: zeros
    rig.source->request_day_timetable(20240506);
    // 08:15 is minute 8 * 60 + 15 = 495 and 17:40 is minute 1060. The minute of the last packet
    // counts as recorded.
    expect_span(day_table(rig.source, 20240506), 495, 1060);
    expect_span(day_table(rig.source, 20240507), 1, 0);

    txf_source_rig days;
    ASSERT_TRUE(days.open(rec_->wpath("e_00.TXF")));
    struct row {
        int date, from, to;
    };
    // The first day runs from 22:00 (minute 1320) to its end, the middle day is full, and the last
    // stops at 01:00 (minute 60). The days on either side stay empty.
    const row rows[] = {{20240130, 1320, 1439},
                        {20240131, 0, 1439},
                        {20240201, 0, 60},
                        {20240129, 1, 0},
                        {20240202, 1, 0}};
    for (const auto& r : rows) {
        SCOPED_TRACE(r.date);
        days.source->request_day_timetable(r.date);
        expect_span(day_table(days.source, r.date), r.from, r.to);
    }
}

TEST_F(Calendar, DayTableFromTimeTableRecords) {
    txf_source_rig rig;
    ASSERT_TRUE(rig.open(rec_->wpath("cam_00.TXF")));
    // Records with an impossible hour or minute are counted here too, but they must leave no mark
    // in the day table below.
    EXPECT_EQ(rig.file->time_table_count(), 7u);
    rig.source->request_day_timetable(20240506);
    const auto table = day_table(rig.source, 20240506);
    std::vector<uint8_t> want(kDayTableBytes, 0);
    // Mask 5 selects channels 0 and 2, whose kinds are 3 and 4. The second record for 08:15 has
    // mask 1, so it replaces only the 3 with 7, and channel 2 keeps its 4.
    want[0 * kDayTableRow + 495] = 7;  // the later record overwrites channel 0
    want[2 * kDayTableRow + 495] = 4;
    // Mask 32768 is bit 15, and 23:59 is the last minute, 1439. The 09:00 record leaves nothing,
    // as its mask 4294901760 has only bits 16 to 31 set.
    want[15 * kDayTableRow + 1439] = 2;
    EXPECT_EQ(table, want);
    rig.source->request_day_timetable(20240507);
    std::vector<uint8_t> other(kDayTableBytes, 0);
    other[600] = 5;
    EXPECT_EQ(day_table(rig.source, 20240507), other);
    // One day is held at a time: requesting the 7th replaced the 6th, which now reads as zeros.
    EXPECT_EQ(day_table(rig.source, 20240506), std::vector<uint8_t>(kDayTableBytes, 0));
}

TEST(CalendarTable, RecordOfYearZeroEndsTheTable) {
    txf_recording rec(R"({"media": "random", "segments": [{"name": "cam_00.TXF", "frames": 1}],
        "vkt": {"name": "cam.vkt", "terminator": false, "records": [
            {"time": [2024, 5, 6, 8, 15]}, {"time": [0, 5, 6, 8, 16]}, {"time": [2024, 5, 6, 8, 17]}]}})");
    txf_source_rig rig;
    ASSERT_TRUE(rig.open(rec.wpath("cam_00.TXF")));
    // The third record has a valid time but follows the one of year 0, so it isn't counted.
    EXPECT_EQ(rig.file->time_table_count(), 1u);
}

}  // namespace
