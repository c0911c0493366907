// A segment cut inside its last packet, as a power loss or a copy taken while recording
// leaves it, swept at every 512-byte boundary of that packet (a key frame): backward play,
// "last" and a time search use the key frames whose payload lies inside the file, and
// step over the cut one.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/txf_fixture.h"

namespace {

constexpr int64_t kSecond = 1000000;
constexpr int kDate = 20240229;

// Channel 0 only, keys at slots 0, 5 and 10 (the last packet), payloads of several blocks.
// c_00 and c_01 (other frames, a key at slot 4) are one numbered recording; solo.TXF, laid
// out as c_00, lists only itself.
std::string cut_spec(int64_t cut) {
    const std::string at = std::to_string(cut);
    return R"({"media": "random", "random_bytes": [2500, 3000], "gop": 5, "clip_frames": 20,
        "seed": 3,
        "segments": [
        {"name": "c_00.TXF", "frames": 11, "interval_ms": 1000, "start": [2024, 2, 29, 10, 0, 0, 0]},
        {"name": "c_01.TXF", "frames": 6, "interval_ms": 1000, "start": [2024, 2, 29, 10, 1, 0, 0],
         "first_frame": 11},
        {"name": "solo.TXF", "frames": 11, "interval_ms": 1000, "start": [2024, 2, 29, 11, 0, 0, 0]}],
        "changes": [{"op": "cut", "segment": 0, "at": )" +
           at + R"(}, {"op": "cut", "segment": 2, "at": )" + at + "}]}";
}

// The key frames of a segment whose payload lies below `cut`, last first.
std::vector<manifest_entry> whole_keys_reversed(const txf_recording& rec, int segment,
                                                int64_t cut) {
    std::vector<manifest_entry> out;
    for (const auto& e : rec.video())
        if (e.segment == segment && e.key && e.payload_offset + e.length <= cut)
            out.insert(out.begin(), e);
    return out;
}

std::vector<std::string> shas(const std::vector<manifest_entry>& v) {
    std::vector<std::string> out;
    for (const auto& e : v) out.push_back(e.sha1);
    return out;
}
std::vector<std::string> shas(const std::vector<received_video>& v) {
    std::vector<std::string> out;
    for (const auto& f : v) out.push_back(f.sha1);
    return out;
}

int time_of_day(int64_t local_us) {
    const int64_t s = local_us / kSecond % 86400;
    return int(s / 3600 * 10000 + s / 60 % 60 * 100 + s % 60);
}

TEST(CutSegment, EveryBlockBoundaryOfTheLastPacket) {
    // The uncut layout: where the last packet of c_00 (and of solo, laid out alike) starts.
    const txf_recording whole(cut_spec(1LL << 40));
    const auto& seg0 = whole.segments()[0];
    const manifest_entry last = whole_keys_reversed(whole, 0, seg0.size).front();
    ASSERT_EQ(last.packet, seg0.packets - 1);
    ASSERT_GE(seg0.size - last.offset, 4 * 512);
    for (int64_t cut = last.offset; cut <= seg0.size; cut += 512) {
        SCOPED_TRACE("cut at " + std::to_string(cut - last.offset) + " of the last packet");
        const txf_recording rec(cut_spec(cut));
        const auto keys0 = whole_keys_reversed(rec, 0, cut);
        const auto keys1 = whole_keys_reversed(rec, 1, rec.segments()[1].size);
        const auto solo_keys = whole_keys_reversed(rec, 2, cut);
        ASSERT_EQ(keys0.size(), cut == seg0.size ? 3u : 2u);
        {
            // One cut file alone: "last" starts at its last whole key frame.
            txf_source_rig rig;
            ASSERT_TRUE(rig.open(rec.wpath("solo.TXF")));
            rig.source->open_video(1);
            rig.source->search_play(3, 1, 0, 0, false);
            ASSERT_TRUE(rig.wait_end());
            EXPECT_EQ(shas(rig.sink.video_after_status(5)), shas(solo_keys));
        }
        {
            // Backward from the last segment into the cut one: all its whole key frames.
            txf_source_rig rig;
            ASSERT_TRUE(rig.open(rec.wpath("c_00.TXF")));
            rig.source->open_video(1);
            rig.source->search_play(3, 1, 0, 0, false);
            ASSERT_TRUE(rig.wait_end());
            std::vector<manifest_entry> want = keys1;
            want.insert(want.end(), keys0.begin(), keys0.end());
            EXPECT_EQ(shas(rig.sink.video_after_status(5)), shas(want));
        }
        {
            // A search for the cut key frame's time plays the cut segment from its last
            // whole key frame.
            txf_source_rig rig;
            ASSERT_TRUE(rig.open(rec.wpath("c_00.TXF")));
            rig.source->open_video(1);
            rig.source->search_play(0, 1, kDate, time_of_day(last.local_us), false);
            ASSERT_TRUE(rig.wait_end());
            const auto v = rig.sink.video_after_status(5);
            ASSERT_FALSE(v.empty());
            EXPECT_EQ(v[0].sha1, keys0.front().sha1);
            EXPECT_EQ(v[0].position_block, "0");
        }
    }
}

}  // namespace
