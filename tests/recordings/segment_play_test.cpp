// Forward and backward play of a written three-segment, four-channel recording through
// create_source(..., 4), against the writer's manifest: frames, fields, audio, masks.
#include <gtest/gtest.h>

#include <set>

#include "support/txf_fixture.h"

namespace {

// Plays written recordings through a source and compares what the sink collected with the
// manifest. The fixture writes one recording for the whole suite; its tests only read it and build
// their own rigs. A test opens a segment by path, selects channels or a start, waits for the
// reader to end and then reads the sink, against manifest entries filtered down to the expected
// frames. The last test writes its own recording because it needs a segment with a single key
// frame.
class SegmentPlay : public ::testing::Test {
  protected:
    static void SetUpTestSuite() { rec_ = new txf_recording(kThreeSegmentRecording); }
    static void TearDownTestSuite() {
        delete rec_;
        rec_ = nullptr;
    }
    static txf_recording* rec_;
};
txf_recording* SegmentPlay::rec_ = nullptr;

void expect_frames(const std::vector<received_video>& got, const std::vector<manifest_entry>& want,
                   int backward) {
    // Guards the indexing of want below. A failed ASSERT leaves only this helper, so the calling
    // test still runs on.
    ASSERT_EQ(got.size(), want.size());
    for (size_t i = 0; i < got.size(); ++i) {
        SCOPED_TRACE("frame " + std::to_string(i) + " " + want[i].title);
        const auto& g = got[i];
        const auto& w = want[i];
        EXPECT_EQ(g.sha1, w.sha1);
        EXPECT_EQ(g.channel, w.channel);
        EXPECT_EQ(g.time_us, w.local_us) << w.local;
        EXPECT_EQ(g.title, w.title);
        EXPECT_TRUE(g.title_tail_zero);
        EXPECT_EQ(g.codec, w.coding == 1 ? 0 : 1);
        EXPECT_EQ(g.width, w.width);
        EXPECT_EQ(g.height, w.height);
        EXPECT_EQ(g.position_block, std::to_string(w.segment));
        // Forward frames carry the manifest's key position, while backward frames carry the offset
        // of their own header.
        EXPECT_EQ(g.position_values[0], uint64_t(backward ? w.offset : w.key_position));
        EXPECT_EQ(g.position_values[1], g.position_values[0]);
        EXPECT_EQ(g.playback, 1);
        EXPECT_EQ(g.backward, backward);
        EXPECT_EQ(g.frame_id, -1);
        EXPECT_EQ(g.serial, -1);
    }
}

TEST_F(SegmentPlay, ForwardDeliversTheManifestFrameForFrame) {
    txf_source_rig rig;
    ASSERT_TRUE(rig.open(rec_->wpath("cam_00.TXF")));
    EXPECT_EQ(rig.file->segments().size(), 3u);
    rig.source->open_audio(1u << 5);
    rig.source->open_video(0xF);
    ASSERT_TRUE(rig.wait_end());
    // Entries not marked forward are never shown; the bound below demands at least three of them,
    // so the comparison also proves that frames are withheld.
    const auto want = select_video(*rec_, [](const manifest_entry& e) { return e.forward; });
    // Every segment starts with a channel that waits for its key frame.
    ASSERT_LT(want.size(), rec_->video().size() - 2);
    expect_frames(rig.sink.video(), want, 0);
    for (const auto& f : rig.sink.video()) EXPECT_NE(f.title, "BEYOND");

    const auto audio = rec_->of_kind("audio");
    const auto got = rig.sink.audio();
    ASSERT_EQ(got.size(), audio.size());
    for (size_t i = 0; i < got.size(); ++i) {
        EXPECT_EQ(got[i].sha1, audio[i].sha1);
        EXPECT_EQ(got[i].codec, 1);
        // Mask and index must name the same channel: 1u << 5 is 32, bit 5.
        EXPECT_EQ(got[i].channel_mask, 1u << 5);
        EXPECT_EQ(got[i].channel, 5);
        EXPECT_EQ(got[i].rate, 8000);
        EXPECT_EQ(got[i].bits, 16);
        EXPECT_EQ(got[i].channels, 1);
        EXPECT_TRUE(got[i].time_unset);
    }
    // Connected and logged in, once, before anything else.
    const auto statuses = rig.sink.statuses();
    ASSERT_EQ(statuses.size(), 2u);
    EXPECT_EQ(statuses[0].type, 0);
    EXPECT_EQ(statuses[1].type, 1);
    ASSERT_FALSE(rig.sink.video().empty());
    // Compares a status with a frame, so it relies on the sink numbering both in one sequence.
    EXPECT_LT(statuses[1].seq, rig.sink.video().front().seq);
}

TEST_F(SegmentPlay, OpenedSegmentIsCurrentAndPlaysFromItsStart) {
    txf_source_rig rig;
    ASSERT_TRUE(rig.open(rec_->wpath("cam_03.TXF")));
    // The index is a place in the list of three segments, not the number in the name: cam_03.TXF
    // is 2.
    EXPECT_EQ(rig.file->current_segment(), 2);
    EXPECT_EQ(rig.source->get_state(), 3);
    EXPECT_FALSE(rig.source->is_closed());
    rig.source->open_video(0x1);
    ASSERT_TRUE(rig.wait_end());
    const auto want = select_video(*rec_, [](const manifest_entry& e) {
        return e.forward && e.segment == 2 && e.channel == 0;
    });
    expect_frames(rig.sink.video(), want, 0);
    EXPECT_TRUE(rig.sink.audio().empty());  // no audio channel opened
}

TEST_F(SegmentPlay, NewMaskStopsDroppedChannelsAtOnce) {
    txf_source_rig rig;
    ASSERT_TRUE(rig.open(rec_->wpath("cam_00.TXF")));
    int switch_at = 0;
    // Set before open_video starts the reader. The handler changes the mask from inside frame
    // delivery, and switch_at is read only after wait_end.
    rig.sink.on_frame = [&](const received_video& f) {
        if (f.count == 6) {
            switch_at = f.seq;
            rig.source->open_video(0x2);  // replaces: channel 1 only
        }
    };
    rig.source->open_video(0xF);
    ASSERT_TRUE(rig.wait_end());
    ASSERT_GT(switch_at, 0);
    std::set<int> after;
    for (const auto& f : rig.sink.video())
        if (f.seq > switch_at) after.insert(f.channel);
    // Comparing the whole set also fails when no frame follows the switch, so a source that merely
    // stopped would not pass.
    EXPECT_EQ(after, std::set<int>{1});
}

TEST_F(SegmentPlay, AudioOnlyAtSpeedOneAndOnlyForwards) {
    for (int speed : {1, 2}) {
        txf_source_rig rig;
        ASSERT_TRUE(rig.open(rec_->wpath("cam_00.TXF")));
        rig.source->open_audio(1u << 5);
        // The segment index travels as text: the character 0, with the other 15 bytes zero.
        const uint8_t first[16] = {'0'};
        rig.source->play_file(0, speed, first, 0);
        ASSERT_TRUE(rig.wait_end());
        EXPECT_EQ(rig.sink.audio().size(), speed == 1 ? rec_->of_kind("audio").size() : 0u);
        for (const auto& f : rig.sink.video()) EXPECT_EQ(f.speed, speed);
    }
    txf_source_rig rig;
    ASSERT_TRUE(rig.open(rec_->wpath("cam_00.TXF")));
    rig.source->open_video(0xF);
    rig.source->search_play(3, 1, 0, 0, false);
    rig.source->open_audio(0xFFFF);
    ASSERT_TRUE(rig.wait_end());
    // Proves that backward play delivered frames, so the missing audio below is not just a play
    // that never ran.
    EXPECT_FALSE(rig.sink.video_after_status(5).empty());
    EXPECT_TRUE(rig.sink.audio().empty());
}

TEST_F(SegmentPlay, BackwardDeliversKeyFramesInReverseAcrossSegments) {
    txf_source_rig rig;
    ASSERT_TRUE(rig.open(rec_->wpath("cam_00.TXF")));
    rig.source->open_video(0xF);
    rig.source->search_play(3, 1, 0, 0, false);
    ASSERT_TRUE(rig.wait_end());
    auto want = select_video(*rec_, [](const manifest_entry& e) { return e.backward; });
    std::reverse(want.begin(), want.end());
    // open_video has already started forward play, and its frames may precede the search. Only
    // those after status 5 belong to backward play.
    expect_frames(rig.sink.video_after_status(5), want, 1);
    EXPECT_EQ(rig.sink.statuses().back().type, 5);
}

TEST(SegmentBackward, SegmentWhoseOnlyKeyFrameIsAtOffsetZero) {
    txf_recording rec(R"({"media": "random", "channels": [{"channel": 0}, {"channel": 1}],
        "segments": [{"name": "k_00.TXF", "frames": 6},
                     {"name": "k_01.TXF", "frames": 6, "only_first_key": true}]})");
    txf_source_rig rig;
    ASSERT_TRUE(rig.open(rec.wpath("k_00.TXF")));
    rig.source->open_video(0x3);
    rig.source->search_play(3, 1, 0, 0, false);
    ASSERT_TRUE(rig.wait_end());
    auto want = select_video(rec, [](const manifest_entry& e) { return e.backward; });
    std::reverse(want.begin(), want.end());
    // Checks the manifest first: after the reversal the expected play must begin in segment 1 at
    // offset 0, a valid position that must not be taken for no key frame.
    ASSERT_EQ(want.front().segment, 1);
    EXPECT_EQ(want.front().offset, 0);
    expect_frames(rig.sink.video_after_status(5), want, 1);
}

}  // namespace
