// Stream delivery of the talvex network source: frame and audio records from the fake
// recorder's clips, and the per-channel drop rules.
#include <gtest/gtest.h>

#include "support/talvex_source_harness.h"

namespace {
bool has_nal(const std::vector<uint8_t>& data, int type) {
    for (size_t i = 0; i + 3 < data.size(); ++i) {
        if (data[i] == 0 && data[i + 1] == 0 && data[i + 2] == 1 && (data[i + 3] & 0x1F) == type) {
            return true;
        }
    }
    return false;
}

// An audio block: never dropped, so its arrival shows that every frame sent before it
// has been judged.
const char* const kAudioLine = R"({"op": "audio", "channel": 0, "channel_mask": 1})";
}  // namespace

TEST(TalvexStream, LiveChannelsDeliverEachCodecAndAudio) {
    auto recorder = start_recorder(
        R"({"codecs": {"0": "h264", "1": "mpeg4", "2": "mjpeg"}, "rate": 30, "audio_rate_code": 16384})");
    source_harness h;
    ASSERT_TRUE(h.logged_in(recorder->port()));
    h.source().open_audio(0x1);
    ASSERT_TRUE(h.wait_status(STATUS_AUDIO_CHANGED, 1));
    // One codec kind per source, set by the last stream header: one channel at a time.
    const int expected_codec[3] = {VIDEO_CODEC_H264, VIDEO_CODEC_MPEG4, VIDEO_CODEC_MJPEG};
    for (int channel = 0; channel < 3; ++channel) {
        SCOPED_TRACE(channel);
        h.source().open_video(1u << channel);
        ASSERT_TRUE(h.wait([&] { return seconds_of(h.frames(), channel).size() >= 6; }));
        h.source().close_video(1u << channel);
        ASSERT_TRUE(h.wait_status(STATUS_VIDEO_CLOSED, 1));
        bool first = true;
        for (const frame_seen& f : h.frames()) {
            if (f.channel != channel) continue;
            EXPECT_EQ(f.codec, expected_codec[channel]);
            EXPECT_EQ(f.width, 160);
            EXPECT_EQ(f.height, 120);
            EXPECT_EQ(f.title, "CAM " + std::to_string(channel + 1));
            EXPECT_EQ(f.time.date(), boost::gregorian::date(2024, 2, 29));
            EXPECT_EQ(f.playback, 0);
            EXPECT_EQ(f.frame_id, -1);
            EXPECT_EQ(f.serial, -1);
            EXPECT_EQ(f.position_values[0], 5u);
            EXPECT_EQ(f.position_block[15], 15);
            for (int v : f.dvr_value) EXPECT_EQ(v, -1);  // no recorder information yet
            if (first && channel == 0) {
                // The first H.264 frame is a key frame with its parameter sets.
                EXPECT_TRUE(has_nal(f.data, 7));
                EXPECT_TRUE(has_nal(f.data, 5));
            }
            if (channel == 2) {
                EXPECT_EQ(f.data[0] << 8 | f.data[1], 0xFFD8);
            }
            first = false;
        }
        h.clear();
    }
    ASSERT_TRUE(h.wait_audio(3));
    const audio_seen a = h.audio().front();
    EXPECT_EQ(a.codec, 7);
    EXPECT_EQ(a.length, 2 * (4 + 160));  // 320 codes in two framed 160-sample frames
    EXPECT_EQ(a.channel_mask, 1u);
    EXPECT_TRUE(a.time_unset);
    EXPECT_EQ(a.rate_code, 0x4000);
    EXPECT_EQ(a.format_a, 1);
    EXPECT_EQ(a.format_b, 2);
}

TEST(TalvexStream, CodecOfTheLastStreamHeader) {
    auto recorder = start_recorder();
    source_harness h;
    ASSERT_TRUE(h.logged_in(recorder->port()));
    // Before any stream header: codec 0, size 0.
    recorder->control(video_line(3, 0, 1));
    ASSERT_TRUE(h.wait_frames(1));
    struct row {
        int kind;
        int codec;
    };
    int second = 2;
    for (const row& r : {row{2, VIDEO_CODEC_MPEG4}, row{3, VIDEO_CODEC_MJPEG},
                         row{1, VIDEO_CODEC_H264}, row{9, VIDEO_CODEC_H264}}) {
        recorder->control(
            R"({"op": "stream_header", "channel": 3, "width": 352, "height": 288, "codec": )" +
            std::to_string(r.kind) + "}");
        recorder->control(video_line(3, 0, second++));
    }
    // A stream header for channel 20 is ignored, and so is a frame of channel 16.
    recorder->control(R"({"op": "stream_header", "channel": 20, "codec": 2})");
    recorder->control(video_line(16, 0, 30));
    recorder->control(video_line(3, 0, 31));
    ASSERT_TRUE(h.wait_frames(6));
    const auto frames = h.frames();
    ASSERT_EQ(frames.size(), 6u);
    EXPECT_EQ(frames[0].codec, VIDEO_CODEC_H264);
    EXPECT_EQ(frames[0].width, 0);
    EXPECT_EQ(frames[0].height, 0);
    const int expected[] = {VIDEO_CODEC_MPEG4, VIDEO_CODEC_MJPEG, VIDEO_CODEC_H264,
                            VIDEO_CODEC_H264, VIDEO_CODEC_H264};
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(frames[i + 1].codec, expected[i]) << i;
        EXPECT_EQ(frames[i + 1].width, 352);
        EXPECT_EQ(frames[i + 1].channel, 3);
    }
    EXPECT_EQ(frames[5].time.time_of_day().seconds(), 31);
    EXPECT_EQ(frames[5].time.time_of_day().total_milliseconds() % 1000, 250);
}

TEST(TalvexStream, ImpossibleFrameDateIsDropped) {
    auto recorder = start_recorder();
    source_harness h;
    ASSERT_TRUE(h.logged_in(recorder->port()));
    recorder->control(video_line(0, 0, 1, "2023, 2, 29"));
    recorder->control(video_line(0, 0, 2, "2024, 2, 29"));
    ASSERT_TRUE(h.wait_frames(1));
    recorder->control(kAudioLine);
    ASSERT_TRUE(h.wait_audio(1));
    EXPECT_EQ(seconds_of(h.frames(), 0), std::vector<int>{2});
}

TEST(TalvexStream, PlaybackAnswerMakesEveryChannelAwaitAKeyFrame) {
    auto recorder = start_recorder();
    source_harness h;
    ASSERT_TRUE(h.logged_in(recorder->port(), 1));
    h.source().search_play(0, 1, 20240229, 120000, false);
    ASSERT_TRUE(h.wait_status(STATUS_PLAYBACK_CONFIRMED, 1));
    // The wait ends once the status has been handled, just after the harness saw it.
    EXPECT_TRUE(h.wait([&] { return !h.source().is_waiting_packet(0); }));
    // Channel 5: types 1 and 2 dropped, then its key frame and what follows pass.
    for (auto [type, second] : {std::pair{1, 1}, {2, 2}, {0, 3}, {1, 4}}) {
        recorder->control(video_line(5, type, second));
    }
    recorder->control(video_line(6, 1, 5));  // channel 6 still waits
    recorder->control(kAudioLine);
    ASSERT_TRUE(h.wait_audio(1));
    EXPECT_EQ(seconds_of(h.frames(), 5), (std::vector<int>{3, 4}));
    EXPECT_TRUE(seconds_of(h.frames(), 6).empty());
    recorder->control(video_line(6, 0, 6));
    ASSERT_TRUE(h.wait_frames(3));
    EXPECT_EQ(seconds_of(h.frames(), 6), std::vector<int>{6});
    const frame_seen f = h.frames().back();
    EXPECT_EQ(f.playback, 1);
    EXPECT_EQ(f.backward, 0);
    EXPECT_EQ(f.speed, 1);
    // Pausing changes no drop decision on a playback connection.
    h.source().pause_resume(-1, 0);
    recorder->control(video_line(6, 1, 7));
    ASSERT_TRUE(h.wait_frames(4));
}

TEST(TalvexStream, LivePauseDropsEverythingAndContinueWaitsForANonDependentFrame) {
    auto recorder = start_recorder();
    source_harness h;
    ASSERT_TRUE(h.logged_in(recorder->port()));
    h.source().pause_resume(-1, 0);
    ASSERT_TRUE(recorder->wait_for_request("pause_continue"));
    EXPECT_EQ(recorder->requests("pause_continue").front().number("value"), 0);
    recorder->control(video_line(0, 0, 1));
    recorder->control(video_line(1, 1, 2));
    recorder->control(kAudioLine);
    ASSERT_TRUE(h.wait_audio(1));
    EXPECT_TRUE(h.frames().empty());

    h.source().pause_resume(-1, 1);
    // Channel 0: type 1 dropped until a type 2 passes; then type 1 passes again.
    for (auto [type, second] : {std::pair{1, 3}, {1, 4}, {2, 5}, {1, 6}}) {
        recorder->control(video_line(0, type, second));
    }
    recorder->control(video_line(1, 0, 7));  // channel 1: a key frame ends its wait at once
    recorder->control(kAudioLine);
    ASSERT_TRUE(h.wait_audio(2));
    EXPECT_EQ(seconds_of(h.frames(), 0), (std::vector<int>{5, 6}));
    EXPECT_EQ(seconds_of(h.frames(), 1), std::vector<int>{7});

    // A single channel paused leaves the others alone.
    h.source().pause_resume(2, 0);
    recorder->control(video_line(2, 0, 8));
    recorder->control(video_line(3, 0, 9));
    recorder->control(kAudioLine);
    ASSERT_TRUE(h.wait_audio(3));
    EXPECT_TRUE(seconds_of(h.frames(), 2).empty());
    EXPECT_EQ(seconds_of(h.frames(), 3), std::vector<int>{9});
}

TEST(TalvexStream, PauseResumeWhileClosedChangesNothing) {
    // Keep-alives go unanswered while the stream still flows: lost, yet still reading.
    auto recorder = start_recorder(R"({"answer_alive": false})");
    source_harness h;
    ASSERT_TRUE(h.logged_in(recorder->port()));
    for (int tick = 0; tick < 32; ++tick) h.source().keep_alive();  // lost: state 1
    ASSERT_EQ(h.source().get_state(), SOURCE_CLOSED);
    h.source().pause_resume(-1, 0);
    // The drop flags are untouched: a frame sent after the call still arrives.
    recorder->control(video_line(0, 0, 5));
    ASSERT_TRUE(h.wait_frames(1));
    close_and_drain(h, *recorder);
    EXPECT_TRUE(recorder->requests("pause_continue").empty());
}

TEST(TalvexStream, RecorderInformationTravelsWithEveryFrame) {
    auto recorder = start_recorder(
        R"({"dvr": {"ptz_mask": 9, "signal_type": 0, "frame_values": [1, 254, 3], "channel_count": 8, "model": 2}})");
    source_harness h;
    ASSERT_TRUE(h.logged_in(recorder->port()));
    h.source().request_dvr_info();
    ASSERT_TRUE(h.wait_status(STATUS_DVR_INFO, 1));
    recorder->control(video_line(0, 0, 1));
    ASSERT_TRUE(h.wait_frames(1));
    const frame_seen f = h.frames().front();
    EXPECT_EQ(f.dvr_value[0], 1);
    EXPECT_EQ(f.dvr_value[1], -2);
    EXPECT_EQ(f.dvr_value[2], 3);
}
