// Life cycle of the talvex network site: the order of source calls, channel
// pipelines, the threads it runs, and closing while the source is busy.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "support/talvex_site_rig.h"
#include "support/thread_count.h"
#include "support/video_clips.h"

namespace {

using rig = talvex_site_rig;
using calls = std::vector<std::string>;

// The exact list shows that close itself stops and releases the source, before the site's own
// release is called. It has no "destroyed" entry: the object outlives the first close and is
// destroyed once by the end.
TEST(TalvexSiteLifecycle, OpenAndCloseCallTheSourceInOrder) {
    rig r(rig::pipelines::fake, rig::ticks::manual);
    r.open();
    r.site->open_video(0x3);
    EXPECT_TRUE(r.site->clock_timer_running());
    EXPECT_EQ(r.site->clock_timer_period(), 30);
    EXPECT_TRUE(r.site->housekeeping_timer_running());
    r.site->close();
    EXPECT_FALSE(r.site->clock_timer_running());
    EXPECT_FALSE(r.site->housekeeping_timer_running());
    EXPECT_EQ(r.state->take(), (calls{"initialize", "open", "open_video 0x3", "stop", "release"}));
    EXPECT_EQ(r.fake_pipe(0)->stops, 1);
    EXPECT_EQ(r.fake_pipe(1)->stops, 1);
    r.site->close();  // a second close is harmless
    r.site->release();
    EXPECT_EQ(r.state->count("destroyed"), 1);
    EXPECT_EQ(r.made_count(), 2);
}

// The connection's date alone is enough for the current-day query, even while no channel is open.
TEST(TalvexSiteLifecycle, PlaybackOpenAsksForTheDayOfTheConnection) {
    rig r(rig::pipelines::fake, rig::ticks::manual);
    r.open(true, 20240309);
    EXPECT_EQ(r.site->get_play_mode(), -1);  // until the first playback request
    EXPECT_EQ(r.site->get_speed(), 1);
    // No channel is open yet, so there is no play date and nothing is asked for.
    EXPECT_EQ(r.state->count("request_day_timetable 20240309"), 0);
    std::vector<uint8_t> table(kDayTableBytes);
    r.site->get_current_day_timetable(table.data());
    EXPECT_EQ(r.state->count("get_day_timetable 20240309"), 1);
}

TEST(TalvexSiteLifecycle, OpenVideoMakesOnePipelinePerChannelOnce) {
    rig r(rig::pipelines::fake, rig::ticks::manual);
    r.open(true, 20240309);
    // 0x21 selects channels 0 and 5; with bit 31 added the source sees 0x80000021, yet only two
    // pipelines are made.
    r.site->open_video(kIpModelBit | 0x21);
    EXPECT_EQ(r.state->count("open_video 0x80000021"), 1) << "bit 31 reaches the source";
    EXPECT_EQ(r.made_count(), 2);
    EXPECT_FALSE(r.site->is_channel_closed(0));
    EXPECT_FALSE(r.site->is_channel_closed(5));
    EXPECT_TRUE(r.site->is_channel_closed(1));
    EXPECT_TRUE(r.site->is_channel_closed(31)) << "bit 31 is never stored";
    for (int ch : {0, 5}) {
        fake::video_pipeline* p = r.fake_pipe(ch);
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(p->starts, 1);
        EXPECT_EQ(p->decoder_type, 0);
        EXPECT_EQ(p->user, &r.video_user);
        EXPECT_TRUE(p->pacing) << "paced on a playback connection";
        EXPECT_NE(p->clock, nullptr);
        EXPECT_EQ(p->sync_requests, 1);
    }
    r.site->open_video(0x21);  // again: no new pipeline, started ones stay started
    EXPECT_EQ(r.made_count(), 2);
    EXPECT_EQ(r.fake_pipe(0)->starts, 1);

    r.site->close_video(0x1);
    EXPECT_EQ(r.state->count("close_video 0x1"), 1);
    EXPECT_TRUE(r.site->is_channel_closed(0));
    EXPECT_EQ(r.fake_pipe(0)->stops, 1);
    // The count was 1 after the first open. The repeated open and the close since then bring it to
    // 3.
    EXPECT_EQ(r.fake_pipe(0)->sync_requests, 3);
    // Closing a channel stops its pipeline but keeps the object, so the made count stays at 2
    // while the starts rise to 2.
    r.site->open_video(0x1);  // reuses the object and restarts it
    EXPECT_EQ(r.made_count(), 2);
    EXPECT_EQ(r.fake_pipe(0)->starts, 2);

    // The value goes to the channel's pipeline and not to the source.
    r.site->set_channel_value(5, 9);
    EXPECT_EQ(r.fake_pipe(5)->value_channel, 5);
    EXPECT_EQ(r.fake_pipe(5)->value, 9);
}

// Pacing follows the kind of connection: the same open_video call turns it on for playback and
// leaves it off here.
TEST(TalvexSiteLifecycle, LiveChannelsAreNotPaced) {
    rig r(rig::pipelines::fake, rig::ticks::manual);
    r.open();
    r.site->open_video(0x1);
    EXPECT_FALSE(r.fake_pipe(0)->pacing);
}

// The mask 0xf opens channels 0 to 3, so of the four frames only the one for channel 2 may pass.
// Channel 7 is a valid index that is not open; 16 and -1 must be refused before they index
// anything.
TEST(TalvexSiteLifecycle, FramesOfChannelsNotOpenAreDropped) {
    rig r(rig::pipelines::fake, rig::ticks::manual);
    r.open();
    r.site->open_video(0xf);
    fake::source* src = r.source.load();
    ASSERT_TRUE(src->run_on_io([&] {
        for (int ch : {7, 2, 16, -1}) {
            _S_READ_V_STREAM f;
            f.channel = ch;
            src->video(&f);
        }
    }));
    // Summing over the open pipelines also catches a frame that went to the wrong one.
    int pushed = 0;
    for (int ch = 0; ch < 4; ++ch) pushed += r.fake_pipe(ch)->pushed;
    EXPECT_EQ(pushed, 1);
    EXPECT_EQ(r.fake_pipe(2)->pushed, 1);
}

// Unlike closing a channel, release drops the pipelines, so the same channel needs a new one. The
// log is never cleared here, hence two "initialize" entries.
TEST(TalvexSiteLifecycle, ReleasedSiteOpensAgain) {
    rig r(rig::pipelines::fake, rig::ticks::manual);
    r.open();
    r.site->open_video(0x1);
    r.site->close();
    r.site->release();
    EXPECT_EQ(r.made_count(), 1);
    r.open();
    r.site->open_video(0x1);
    EXPECT_EQ(r.made_count(), 2) << "a new pipeline after release";
    EXPECT_TRUE(r.site->clock_timer_running());
    EXPECT_EQ(r.state->count("initialize"), 2);
}

// Sixteen channels: sixteen decode workers, the audio worker, two timers and
// the source's I/O thread; none of them after close and release.
TEST(TalvexSiteLifecycle, SixteenChannelsRunTwentyThreads) {
    const int before = baseline_thread_count();
    {
        // Needs the real pipelines and timers, since their threads are what is counted.
        rig r(rig::pipelines::real, rig::ticks::real);
        r.open(
            false, 0, [](_S_VIDEO_STREAM*) {}, [](_S_AUDIO_STREAM*) {});
        r.site->open_video(0xffff);
        EXPECT_EQ(thread_count(), before + 20);
        r.site->close();
        r.site->release();
        // Checked while the rig still exists, so the threads must have been ended by close and
        // release and not by its destructor.
        EXPECT_EQ(thread_count(), before);
    }
}

// A playback answer arriving while close runs may ask for playback from the
// I/O thread: once close returns, no timer runs.
TEST(TalvexSiteLifecycle, SearchPlayDuringCloseStartsNoTimer) {
    rig r(rig::pipelines::fake, rig::ticks::real);
    r.open(true, 20240309);
    r.site->open_video(0x1);
    c_talvex_network_site* site = r.site.get();
    // Makes the source ask for playback in the middle of close. The request still reaches the
    // source, as the count below shows, but it must not start a timer that close would leave
    // running.
    r.state->on_stop = [site] { site->search_play(0, 1, 20240309, 0, false); };
    r.site->close();
    EXPECT_EQ(r.state->count("search_play 0 1 20240309 0 0"), 1);
    EXPECT_FALSE(r.site->clock_timer_running());
    EXPECT_FALSE(r.site->housekeeping_timer_running());
    // The hook would otherwise run again, and call search_play, at the next stop of the source.
    r.state->on_stop = nullptr;
    r.site->release();
    r.open(true, 20240309);  // open clears the mark
    r.site->search_play(0, 1, 20240309, 0, false);
    EXPECT_TRUE(r.site->clock_timer_running());
}

// Each task sends one frame and posts the next, so the source's queue always has work until it
// stops running tasks. Channels go 0, 1, 2, 3 and back to 0. The jpeg is held by pointer and must
// outlive the source.
void stream_frames(fake::source* src, const std::vector<uint8_t>* jpeg, int channel) {
    src->post([src, jpeg, channel] {
        auto f = frame_record(*jpeg, VIDEO_CODEC_MJPEG, channel, 64, 48);
        src->video(&f);
        stream_frames(src, jpeg, (channel + 1) % 4);
    });
}

// Close while the source streams to four channels, and while a playback answer is pending.
TEST(TalvexSiteLifecycle, CloseWhileStreamingReturnsPromptly) {
    // One encoded picture is enough to stream without end, because every MJPEG frame decodes on
    // its own. It is made outside the loop so that it outlives each rig.
    const auto clip = video_clips::encode({"mjpeg", AV_PIX_FMT_YUVJ420P, 64, 48, 1, 1});
    for (bool pending : {false, true}) {
        const int before = baseline_thread_count();
        rig r(rig::pipelines::real, rig::ticks::real);
        // Atomic because the decode workers of several channels add to it. It is declared after
        // the rig and so destroyed before it; close and release must have ended those workers by
        // then.
        std::atomic<int> shown{0};
        r.open(
            pending, pending ? 20240309 : 0, [&](_S_VIDEO_STREAM*) { ++shown; },
            [](_S_AUDIO_STREAM*) {});
        r.site->open_video(0xf);
        if (pending) r.site->search_play(0, 1, 20240309, 0, false);
        r.state->waiting.store(pending);
        stream_frames(r.source.load(), &clip.packets[0], 0);
        // Waits until frames are really being shown, so that close meets busy workers. The loop
        // gives up after 5000 sleeps of 1 ms, and the check below then fails instead of hanging.
        for (int i = 0; i < 5000 && shown.load() < 40; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        EXPECT_GE(shown.load(), 40);
        const auto t0 = std::chrono::steady_clock::now();
        r.site->close();
        const auto took = std::chrono::steady_clock::now() - t0;
        // A close that waited for the endless stream to run dry would never return; the limit also
        // catches one that waits long for the pending answer.
        EXPECT_LT(took, std::chrono::seconds(2)) << "pending " << pending;
        r.site->release();
        EXPECT_EQ(thread_count(), before) << "pending " << pending;
    }
}

}  // namespace
