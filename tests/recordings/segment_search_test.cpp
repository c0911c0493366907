// Play from a time, the first or last recording, a recorded position, and seeks: the
// segment and offset chosen, the status before the first frame, and failures that
// leave the running playback alone.
#include <gtest/gtest.h>

#include <functional>
#include <map>

#include "support/txf_fixture.h"

namespace {

// Starts playback at chosen places and checks where the first frames come from. Most expected
// offsets come from first_key and last_key, which scan the manifest. A status separates old frames
// from new ones: 5 follows a play request and 6 a seek, and check_first_frames looks only at what
// comes after it. The tests therefore select channels, send the request, wait for the reader to
// end and then read the sink; the failure test instead holds the reader paused while it sends bad
// requests.
class SegmentSearch : public ::testing::Test {
  protected:
    static void SetUpTestSuite() { rec_ = new txf_recording(kThreeSegmentRecording); }
    static void TearDownTestSuite() {
        delete rec_;
        rec_ = nullptr;
    }
    // The last key-frame header of a segment inside its valid data.
    static int64_t last_key(int segment) {
        // Each match overwrites the last, so the final one in manifest order remains; -1 means
        // that the segment has none.
        int64_t at = -1;
        for (const auto& e : rec_->video())
            if (e.segment == segment && e.backward) at = e.offset;
        return at;
    }
    // The first key-frame header of a segment: where play from its start shows a frame.
    static int64_t first_key(int segment) {
        for (const auto& e : rec_->video())
            if (e.segment == segment && e.backward) return e.offset;
        return -1;
    }
    static txf_recording* rec_;
};
txf_recording* SegmentSearch::rec_ = nullptr;

constexpr int64_t kSecond = 1000000;
const int64_t kDay = 1709164800LL * kSecond;  // 2024-02-29 00:00 as local time

// Each channel's first frame after the status is a key frame of the manifest whose key
// position is its own header; returns the frames after the status.
std::vector<received_video> check_first_frames(const txf_source_rig& rig, int status,
                                               const txf_recording& rec) {
    const auto frames = rig.sink.video_after_status(status);
    std::map<int, received_video> first;
    // emplace does not replace an existing key, so the map keeps the earliest frame of each
    // channel.
    for (const auto& f : frames) first.emplace(f.channel, f);
    for (const auto& [channel, f] : first) {
        SCOPED_TRACE("channel " + std::to_string(channel));
        bool found = false;
        for (const auto& e : rec.video()) {
            // The hash alone does not say where a frame was recorded, so segment and local time
            // must agree as well.
            if (e.sha1 == f.sha1 && std::to_string(e.segment) == f.position_block &&
                e.local_us == f.time_us) {
                found = true;
                EXPECT_TRUE(e.key);
                EXPECT_EQ(f.position_values[0], uint64_t(e.offset));
            }
        }
        // The checks above run only on a match, so a frame missing from the manifest is caught
        // here.
        EXPECT_TRUE(found);
    }
    // With no frames after the status nothing above is checked, so callers must assert that the
    // result is not empty.
    return frames;
}

TEST_F(SegmentSearch, TimeSearchChoosesSegmentAndOffset) {
    enum expect { start, last_key_header, key_at_target };
    struct row {
        const char* name;
        // The time is decimal hours, minutes and seconds without leading zeros: 90000 is 09:00:00
        // and 113000 is 11:30:00.
        int type, time;
        int segment;
        expect where;
    };
    // A time before the recording gives its start, and a time in a gap falls back to the last key
    // frame before it: 10:30 lands in segment 0, not at the start of the next one.
    const row rows[] = {
        {"before the first packet", 0, 90000, 0, start},
        {"12:00:00 exactly", 0, 120000, 2, start},
        {"11:30", 0, 113000, 1, last_key_header},
        {"the gap after segment 00", 0, 103000, 0, last_key_header},
        {"after the last", 0, 130000, 2, last_key_header},
        {"a key frame at whole seconds", 0, 100005, 0, key_at_target},
        {"a key frame with ms", 0, 100010, 0, key_at_target},
        {"type 2: the first recording", 2, 0, 0, start},
        {"type 3: the last key frame", 3, 0, 2, last_key_header},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        txf_source_rig rig;
        ASSERT_TRUE(rig.open(rec_->wpath("cam_00.TXF")));
        rig.source->open_video(0xF);
        rig.source->search_play(r.type, 1, 20240229, r.time, false);
        ASSERT_TRUE(rig.wait_end());
        const auto statuses = rig.sink.statuses();
        ASSERT_EQ(statuses.back().type, 5);
        EXPECT_EQ(statuses.back().code, 1);
        const auto frames = check_first_frames(rig, 5, *rec_);
        ASSERT_FALSE(frames.empty());
        const auto& f = frames.front();
        EXPECT_EQ(f.position_block, std::to_string(r.segment));
        EXPECT_EQ(f.backward, r.type == 3 ? 1 : 0);
        if (r.where == start) {
            // Compared with the first key frame and not with offset 0, since a channel shows
            // nothing until its key frame arrives.
            EXPECT_EQ(f.position_values[0], uint64_t(first_key(r.segment)));
        }
        if (r.where == last_key_header) {
            EXPECT_EQ(f.position_values[0], uint64_t(last_key(r.segment)));
        }
        if (r.where == key_at_target) {
            // Both rows of this kind lie in the first minute after 10:00, so the last two digits
            // are enough: 100005 gives 5, hence 36005 seconds after midnight.
            const int64_t target = kDay + (10 * 3600 + r.time % 100) * kSecond;
            // The division drops the part below a second, so a key frame some milliseconds after
            // the target second still matches.
            EXPECT_EQ(f.time_us / kSecond * kSecond, target);
        }
    }
}

TEST_F(SegmentSearch, SeekKeepsTheModeAndReportsBeforeFrames) {
    txf_source_rig rig;
    ASSERT_TRUE(rig.open(rec_->wpath("cam_00.TXF")));
    rig.source->open_video(0xF);
    // Sets backward mode, which the seek must keep: it has no argument here that asks for a
    // direction, yet its frames must have backward set to 1.
    rig.source->search_play(3, 1, 0, 0, false);
    rig.source->seek(20240229, 113000, 0, false);
    ASSERT_TRUE(rig.wait_end());
    EXPECT_EQ(rig.sink.statuses().back().type, 6);
    const auto frames = check_first_frames(rig, 6, *rec_);
    ASSERT_FALSE(frames.empty());
    EXPECT_EQ(frames.front().position_block, "1");
    EXPECT_EQ(frames.front().position_values[0], uint64_t(last_key(1)));
    for (const auto& f : frames) EXPECT_EQ(f.backward, 1);
}

TEST_F(SegmentSearch, PlayFromARecordedPosition) {
    txf_source_rig rig;
    ASSERT_TRUE(rig.open(rec_->wpath("cam_00.TXF")));
    rig.source->open_video(0xF);
    const int64_t at = last_key(1);
    // Segment index as text plus header offset is the same pair that a frame reports in
    // position_block and position_values[0], so a reported position can be played again.
    const uint8_t position[16] = {'1'};
    rig.source->play_file(0, 1, position, at);
    ASSERT_TRUE(rig.wait_end());
    const auto frames = check_first_frames(rig, 5, *rec_);
    ASSERT_FALSE(frames.empty());
    EXPECT_EQ(frames.front().position_block, "1");
    EXPECT_EQ(frames.front().position_values[0], uint64_t(at));
    // Type 4 only stops, silently.
    const size_t statuses = rig.sink.statuses().size();
    rig.source->play_file(4, 1, position, at);
    EXPECT_TRUE(rig.wait_end());
    EXPECT_EQ(rig.sink.statuses().size(), statuses);
}

TEST_F(SegmentSearch, FailuresLeaveThePlaybackRunning) {
    txf_source_rig rig;
    ASSERT_TRUE(rig.open(rec_->wpath("cam_00.TXF")));
    rig.sink.on_frame = [&](const received_video& f) {
        if (f.count == 3) rig.source->pause_resume(0, 0);
    };
    rig.source->open_video(0xF);
    // Waits until the pause from the third frame has taken hold. Without it the reader might reach
    // the end while the bad requests are being sent.
    ASSERT_TRUE(rig.wait_until([&] { return rig.source->is_channel_active(0); }));
    const uint8_t seven[16] = {'7'};
    const uint8_t zero[16] = {'0'};
    // Fills all 16 bytes, so no zero byte ends the text.
    const uint8_t sixteen[16] = {'1', '1', '1', '1', '1', '1', '1', '1',
                                 '1', '1', '1', '1', '1', '1', '1', '1'};
    const uint8_t sign[16] = {'-', '1'};
    // Dates fail as zero, as 29 February in a year that is not a leap year, as a year above 9999
    // and as month 13. Positions fail by index (7 of three segments, unterminated, negative, null)
    // or by offset: 513 is not a multiple of 512, -512 is negative, and 1LL << 40 lies far past
    // the end.
    const std::function<void()> failures[] = {
        [&] { rig.source->search_play(0, 1, 0, 100000, false); },
        [&] { rig.source->search_play(1, 1, 20230229, 100000, false); },
        [&] { rig.source->search_play(0, 1, 100000101, 100000, false); },
        [&] { rig.source->seek(20241301, 100000, 0, false); },
        [&] { rig.source->play_file(0, 1, seven, 0); },
        [&] { rig.source->play_file(0, 1, sixteen, 0); },
        [&] { rig.source->play_file(0, 1, sign, 0); },
        [&] { rig.source->play_file(0, 1, nullptr, 0); },
        [&] { rig.source->play_file(0, 1, zero, 513); },
        [&] { rig.source->play_file(0, 1, zero, -512); },
        [&] { rig.source->play_file(0, 1, zero, 1024); },  // inside the first payload
        [&] { rig.source->play_file(0, 1, zero, 1LL << 40); },
    };
    size_t count = rig.sink.statuses().size();
    for (size_t i = 0; i < std::size(failures); ++i) {
        SCOPED_TRACE("failure " + std::to_string(i));
        failures[i]();
        const auto statuses = rig.sink.statuses();
        // Exactly one new status per request; count moves on each round, so a silent failure
        // cannot be hidden by an earlier one.
        ASSERT_EQ(statuses.size(), count + 1);
        EXPECT_EQ(statuses.back().type, 2);
        EXPECT_EQ(statuses.back().text, L"ERR_WRONGPRAMETER");
        count = statuses.size();
        EXPECT_TRUE(rig.source->is_channel_active(0));  // still paused, still running
    }
    rig.sink.on_frame = nullptr;
    rig.source->pause_resume(0, 1);
    ASSERT_TRUE(rig.wait_end());
    // The full forward count shows that the rejected requests neither skipped nor repeated frames.
    EXPECT_EQ(rig.sink.video().size(),
              select_video(*rec_, [](const manifest_entry& e) { return e.forward; }).size());
}

// Backward play ends quietly at the start of the first segment, its thread gone and the source
// still counted as running; a seek or a play after that stops the ended reader first and reads
// again from the new position.
TEST_F(SegmentSearch, ASeekOrPlayAfterBackwardPlayEndedAtTheStartReadsAgain) {
    struct request_case {
        const char* name;
        int status;
        int backward;  // of the frames after it: a seek keeps the mode
        // Takes the source as an argument, so the table can be built before the rig that each case
        // opens for itself.
        std::function<void(i_source&)> request;
    };
    const request_case cases[] = {
        {"seek", 6, 1, [](i_source& s) { s.seek(20240229, 113000, 0, false); }},
        {"play forward", 5, 0, [](i_source& s) { s.search_play(0, 1, 20240229, 113000, false); }},
        {"play backward", 5, 1, [](i_source& s) { s.search_play(1, 1, 20240229, 113000, false); }},
    };
    for (const request_case& c : cases) {
        SCOPED_TRACE(c.name);
        txf_source_rig rig;
        ASSERT_TRUE(rig.open(rec_->wpath("cam_00.TXF")));
        rig.source->open_video(0xF);
        // Type 1 plays backward from a time. 10:00:05 lies in segment 0, so the reader soon runs
        // out of earlier key frames and ends.
        rig.source->search_play(1, 1, 20240229, 100005, false);
        ASSERT_TRUE(rig.wait_end());
        const auto before = rig.sink.video();
        ASSERT_FALSE(before.empty());
        // The start was reached: the last frame is the first key frame of the first segment.
        EXPECT_EQ(before.back().position_block, "0");
        EXPECT_EQ(before.back().position_values[0], uint64_t(first_key(0)));

        c.request(*rig.source);
        ASSERT_TRUE(rig.wait_end());
        EXPECT_EQ(rig.sink.statuses().back().type, c.status);
        // In the two play cases status 5 has now been reported twice. Frames must count from the
        // later one, or the first would come from segment 0 and not from segment 1, where 11:30
        // lies.
        const auto frames = check_first_frames(rig, c.status, *rec_);
        ASSERT_FALSE(frames.empty());
        EXPECT_EQ(frames.front().position_block, "1");
        for (const auto& f : frames) EXPECT_EQ(f.backward, c.backward);
    }
}

}  // namespace
