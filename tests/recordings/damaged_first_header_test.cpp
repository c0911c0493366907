// A recording whose first segment begins with a header of no calendar date (month 13):
// each segment's first time is its first dated header, so either segment opens, a search
// lands inside the damaged segment, "first" still plays it, and the calendar starts at
// the earliest readable time. A recording without any dated header still fails.
#include <gtest/gtest.h>

#include <string>

#include "support/txf_fixture.h"

namespace {

// The packed date-time of the format: year 63-52, month 51-48, day 47-43, hour 42-38,
// minute 37-32, second 31-26.
uint64_t packed(uint64_t year, uint64_t month, uint64_t day, uint64_t hour, uint64_t minute,
                uint64_t second) {
    return year << 52 | month << 48 | day << 43 | hour << 38 | minute << 32 | second << 26;
}

// d_00 from 2024-02-28 23:59:58, one packet a second, keys every other one; its first
// header says month 13. d_01 on 2024-03-01.
std::string damaged_spec() {
    return R"({"media": "random", "gop": 2, "segments": [
        {"name": "d_00.TXF", "frames": 8, "interval_ms": 1000, "start": [2024, 2, 28, 23, 59, 58, 0]},
        {"name": "d_01.TXF", "frames": 4, "interval_ms": 1000, "start": [2024, 3, 1, 10, 0, 0, 0]},
        {"name": "u_00.TXF", "frames": 2}],
      "changes": [{"op": "set", "segment": 0, "packet": 0, "field": "time", "value": )" +
           std::to_string(packed(2024, 13, 28, 23, 59, 58)) + R"(},
        {"op": "set", "segment": 2, "packet": 0, "field": "time", "value": 0},
        {"op": "set", "segment": 2, "packet": 1, "field": "time", "value": 0}]})";
}

manifest_entry packet(const txf_recording& rec, int segment, int n) {
    for (const auto& e : rec.video())
        if (e.segment == segment && e.packet == n) return e;
    ADD_FAILURE() << "no packet " << n << " in segment " << segment;
    return {};
}

TEST(DamagedFirstHeader, EitherSegmentOpensAndTheCalendarStartsAtTheFirstDatedHeader) {
    const txf_recording rec(damaged_spec());
    frame_time first;
    EXPECT_TRUE(c_talvex_file::read_first_time(rec.wpath("d_00.TXF"), first, true));
    EXPECT_EQ(micros_since_epoch(first), packet(rec, 0, 1).local_us);

    for (const char* name : {"d_00.TXF", "d_01.TXF"}) {
        SCOPED_TRACE(name);
        txf_source_rig rig;
        ASSERT_TRUE(rig.open(rec.wpath(name)));
        ASSERT_EQ(rig.sink.statuses().size(), 2u);
        EXPECT_EQ(rig.source->get_state(), 3);
        struct month_row {
            int date;
            uint32_t mask;  // days 28 to 31 of February, 1 March
        };
        for (const month_row& m :
             {month_row{20240201, 0xFu << 27}, month_row{20240301, 1u}, month_row{20240101, 0u}}) {
            rig.source->request_month_records(m.date);
            EXPECT_EQ(rig.source->get_month_records(m.date), m.mask) << m.date;
        }
    }

    struct play_row {
        const char* name;
        int type, date, time;
        int first_packet;  // of d_00, the first frame shown
        int start_packet;  // of d_00, whose time the reader reports as where it was put
    };
    const play_row plays[] = {
        // The bisection starts at the first dated header and finds the key frame at 00:00:02.
        {"search into the damaged segment", 0, 20240229, 2, 4, 4},
        {"a search before the recording", 0, 20240228, 120000, 2, 1},
        // "First" reports the recording's first time, the earliest readable one.
        {"first", 2, 0, 0, 2, 1},
    };
    for (const auto& p : plays) {
        SCOPED_TRACE(p.name);
        txf_source_rig rig;
        ASSERT_TRUE(rig.open(rec.wpath("d_01.TXF")));
        rig.source->open_video(1);
        rig.source->search_play(p.type, 1, p.date, p.time, false);
        const frame_time start = rig.file->playback_start_time();
        ASSERT_FALSE(start.is_special());
        EXPECT_EQ(micros_since_epoch(start), packet(rec, 0, p.start_packet).local_us);
        ASSERT_TRUE(rig.wait_end());
        const auto v = rig.sink.video_after_status(5);
        ASSERT_FALSE(v.empty());
        EXPECT_EQ(v[0].position_block, "0");
        EXPECT_EQ(v[0].sha1, packet(rec, 0, p.first_packet).sha1);
        EXPECT_EQ(v[0].time_us, packet(rec, 0, p.first_packet).local_us);
    }

    // Headers, but not one with a calendar date: nothing to open.
    txf_source_rig rig;
    EXPECT_FALSE(rig.open(rec.wpath("u_00.TXF")));
    const auto statuses = rig.sink.statuses();
    ASSERT_EQ(statuses.size(), 1u);
    EXPECT_EQ(statuses[0].text, L"ERR_FILEERROR");
}

}  // namespace
