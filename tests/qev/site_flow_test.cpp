// Per-channel flow control of the qev network site, the seek that lifts it, the stop
// of a playback channel whose recording ended, and the receivers racing the main
// thread (run these under ThreadSanitizer too).
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "support/captured_stderr.h"
#include "support/gated_site_rig.h"
#include "support/qev_site_rig.h"
#include "support/video_clips.h"

namespace {

using rig = qev_site_rig;
using calls = std::vector<std::string>;

_S_READ_V_STREAM any_frame(int channel) {
    static const std::vector<uint8_t> bytes(64, 0);
    return frame_record(bytes, 0, channel, 64, 48);
}

// Delivers frames of `channel` on the source's I/O thread, each with the queue count set first.
void deliver(rig& r, int channel, int queued_after) {
    fake::source* s = r.source.load();
    ASSERT_TRUE(s->run_on_io([&] {
        if (fake::video_pipeline* p = r.fake_pipe(channel)) p->queue = queued_after;
        _S_READ_V_STREAM f = any_frame(channel);
        s->video(&f);
    }));
}

calls flow_calls(rig& r) {
    calls out;
    for (const std::string& c : r.state->take())
        if (c.rfind("pause_resume", 0) == 0) out.push_back(c);
    return out;
}

TEST(QevSiteFlowControl, OneChannelPausesAtSixtyAndContinuesAtThirty) {
    rig r(rig::pipelines::fake, rig::ticks::manual);
    r.open();
    r.site->open_video(0xA);  // channels 1 and 3
    r.state->forget();
    captured_stderr err;
    for (int q = 1; q <= 59; ++q) deliver(r, 3, q);
    EXPECT_EQ(flow_calls(r), calls{});
    deliver(r, 3, 60);
    deliver(r, 3, 61);
    deliver(r, 3, 80);
    EXPECT_EQ(flow_calls(r), calls{"pause_resume 3 0"});
    // Channel 1 drains normally and is never held.
    for (int q = 0; q < 100; ++q) deliver(r, 1, q % 3);
    r.fake_pipe(1)->shown();
    EXPECT_EQ(flow_calls(r), calls{"pause_resume 3 0"});

    fake::video_pipeline* p3 = r.fake_pipe(3);
    for (int q : {59, 45, 31}) {
        p3->queue = q;
        p3->shown();
    }
    EXPECT_EQ(flow_calls(r), calls{"pause_resume 3 0"});
    p3->queue = 30;
    p3->shown();
    p3->queue = 12;
    p3->shown();
    deliver(r, 3, 13);
    EXPECT_EQ(flow_calls(r), (calls{"pause_resume 3 0", "pause_resume 3 1"}));
    EXPECT_EQ(err.lines("flow control"),
              (calls{"flow control on : 3\n", "flow control off : 3\n"}));
}

// A recorder that streams on through the pause: each channel's queue stops at twice its own
// pause point, live and playback alike, however many channels are open.
TEST(QevSiteFlowControl, EachQueueStopsAtTwiceItsPausePoint) {
    for (bool search : {false, true}) {
        SCOPED_TRACE(search ? "playback" : "live");
        gated_site_rig<c_qev_network_site> f(search);
        f.r.site->open_video(0x3);
        f.deliver(2, 1);
        ASSERT_TRUE(f.g.wait_entered(2));  // each worker holds one frame in the callback
        f.deliver(2, 200);
        EXPECT_EQ(f.queued(0), 120);
        EXPECT_EQ(f.queued(1), 120);
        EXPECT_EQ(f.r.state->count("pause_resume 0 0"), 1);
        EXPECT_EQ(f.r.state->count("pause_resume 1 0"), 1);
    }
}

TEST(QevSiteFlowControl, FramesOfClosedOrUnknownChannelsAreDropped) {
    rig r(rig::pipelines::fake, rig::ticks::manual);
    r.open();
    r.site->open_video(0x3);
    r.site->close_video(0x2);
    fake::source* s = r.source.load();
    ASSERT_TRUE(s->run_on_io([&] {
        for (int ch : {-1, 1, 2, 16, 200}) {
            _S_READ_V_STREAM f = any_frame(ch);
            s->video(&f);
        }
        _S_READ_V_STREAM f = any_frame(0);
        s->video(&f);
        s->video(nullptr);
    }));
    EXPECT_EQ(r.fake_pipe(0)->pushed, 1);
    EXPECT_EQ(r.fake_pipe(1)->pushed, 0);
    EXPECT_EQ(r.made_count(), 2);
}

TEST(QevSiteFlowControl, ASeekLiftsEveryHoldBeforeItGoesOut) {
    rig r(rig::pipelines::fake, rig::ticks::manual);
    r.open(true, 20240309);
    r.site->open_video(0x27);  // 0, 1, 2 and 5
    deliver(r, 2, 60);
    deliver(r, 5, 75);
    r.fake_pipe(0)->queue = 4;
    r.state->forget();
    captured_stderr err;
    r.site->seek(20240310, 101500, true);
    EXPECT_EQ(r.state->take(),
              (calls{"pause_resume 2 1", "pause_resume 5 1", "seek 20240310 101500 1 1"}));
    EXPECT_EQ(err.lines("flow control"),
              (calls{"flow control off : 2\n", "flow control off : 5\n"}));
    for (int ch : {0, 1, 2, 5}) {
        EXPECT_EQ(r.fake_pipe(ch)->queue, 0) << ch;
        EXPECT_GE(r.fake_pipe(ch)->clears, 1) << ch;
    }
    const _S_CONNECT_INFO* info = r.source.load()->get_connect_info();
    EXPECT_EQ(info->date, 20240310);
    EXPECT_EQ(info->time, 101500);
    EXPECT_EQ(info->dst, 1);
    // A seek on a live connection sends nothing.
    rig live(rig::pipelines::fake, rig::ticks::manual);
    live.open();
    live.state->forget();
    live.site->seek(20240310, 101500, true);
    EXPECT_EQ(live.state->take(), calls{});
}

TEST(QevSiteEndOfData, TheDrainedQueueStopsTheChannelOnce) {
    rig r(rig::pipelines::fake, rig::ticks::manual);
    r.open(true, 20240309);
    r.site->open_video(0x6);
    fake::video_pipeline* p = r.fake_pipe(2);
    r.state->forget();
    r.state->end_of_data_mask = 0x4;
    p->queue = 3;
    p->shown();
    EXPECT_EQ(r.state->count("close_channel 2"), 0) << "frames still queued";
    p->queue = 0;
    p->shown();
    p->shown();
    for (int i = 0; i < 6; ++i) r.site->on_status_timer(500);
    EXPECT_EQ(r.state->count("close_channel 2"), 1);
    EXPECT_EQ(r.state->count("close_channel 1"), 0);
    // After a seek the next end of data is answered again.
    r.site->seek(20240309, 120000, false);
    p->shown();
    EXPECT_EQ(r.state->count("close_channel 2"), 2);
}

TEST(QevSiteEndOfData, ANoticeAfterTheDrainIsStoppedByTheThreeSecondStep) {
    rig r(rig::pipelines::fake, rig::ticks::manual);
    r.open(true, 20240309);
    r.site->open_video(0x1);
    r.fake_pipe(0)->queue = 0;
    r.fake_pipe(0)->shown();  // drained before the notice
    r.state->end_of_data_mask = 0x1;
    r.state->forget();
    for (int i = 0; i < 5; ++i) r.site->on_status_timer(500);
    EXPECT_EQ(r.state->count("close_channel 0"), 0);
    r.site->on_status_timer(500);
    EXPECT_EQ(r.state->count("close_channel 0"), 1);
    for (int i = 0; i < 12; ++i) r.site->on_status_timer(500);
    EXPECT_EQ(r.state->count("close_channel 0"), 1);
    // Live connections never stop a channel.
    rig live(rig::pipelines::fake, rig::ticks::manual);
    live.open();
    live.site->open_video(0x1);
    live.state->end_of_data_mask = 0x1;
    live.fake_pipe(0)->shown();
    for (int i = 0; i < 6; ++i) live.site->on_status_timer(500);
    EXPECT_EQ(live.state->count("close_channel 0"), 0);
}

TEST(QevSiteEndOfData, BothPathsRacingGiveOneStop) {
    for (int round = 0; round < 200; ++round) {
        rig r(rig::pipelines::fake, rig::ticks::manual);
        r.open(true, 20240309);
        r.site->open_video(0x1);
        for (int i = 0; i < 5; ++i) r.site->on_status_timer(500);
        r.state->end_of_data_mask = 0x1;
        std::atomic<int> ready{0};
        std::thread worker([&] {
            ++ready;
            while (ready.load() < 2) {
            }
            r.fake_pipe(0)->shown();
        });
        ++ready;
        while (ready.load() < 2) {
        }
        r.site->on_status_timer(500);
        worker.join();
        ASSERT_EQ(r.state->count("close_channel 0"), 1) << round;
    }
}

// The front end's login reaction opens channels on the I/O thread while the main thread
// does too: one pipeline and one open request per channel, and the whole mask.
TEST(QevSiteRaces, OpenVideoOnTwoThreads) {
    for (int round = 0; round < 50; ++round) {
        rig r(rig::pipelines::fake, rig::ticks::manual);
        r.open();
        fake::source* s = r.source.load();
        r.state->forget();
        std::atomic<bool> go{false};
        s->post([&] {
            while (!go.load()) {
            }
            r.site->open_video(0xFF);
        });
        go = true;
        r.site->open_video(0xF0F);
        ASSERT_TRUE(s->run_on_io([] {}));
        ASSERT_EQ(r.made_count(), 12) << round;
        for (int ch = 0; ch < 12; ++ch) {
            EXPECT_EQ(r.state->count("open_video " + fake::hex(ch)), 1) << ch;
            EXPECT_FALSE(r.site->is_channel_closed(ch)) << ch;
            EXPECT_EQ(r.fake_pipe(ch)->starts, 1) << ch;
        }
        EXPECT_TRUE(r.site->is_channel_closed(12));
    }
}

TEST(QevSiteRaces, CloseVideoWhileFramesArriveLeavesNothingQueued) {
    rig r(rig::pipelines::real, rig::ticks::manual);
    std::mutex lock;
    std::condition_variable changed;
    bool released = false;
    // The worker is held in the callback, so frames stay queued.
    r.open(false, 0, [&](_S_VIDEO_STREAM*) {
        std::unique_lock<std::mutex> hold(lock);
        changed.wait_for(hold, std::chrono::seconds(10), [&] { return released; });
    });
    r.site->open_video(0x3);
    video_clips::encoded_clip clip =
        video_clips::encode({"mjpeg", AV_PIX_FMT_YUVJ420P, 64, 48, 1, 1});
    fake::source* s = r.source.load();
    std::atomic<bool> stop{false};
    std::atomic<int> sent{0};
    // Bounded by time, not by a count: frames the full queue refuses cost next to nothing,
    // and a count ran out before the close.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    s->post([&] {
        while (!stop.load() && std::chrono::steady_clock::now() < deadline) {
            for (int ch : {0, 1}) {
                _S_READ_V_STREAM f = frame_record(clip.packets[0], VIDEO_CODEC_MJPEG, ch, 64, 48);
                s->video(&f);
            }
            ++sent;
        }
    });
    while (sent.load() < 20) std::this_thread::yield();
    std::thread release_soon([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        std::lock_guard<std::mutex> hold(lock);
        released = true;
        changed.notify_all();
    });
    r.site->close_video(0x1);
    release_soon.join();
    const int after_close = sent.load();
    while (sent.load() < after_close + 20) std::this_thread::yield();
    stop = true;
    ASSERT_TRUE(s->run_on_io([] {}));
    EXPECT_EQ(r.made[0]->queued(), 0);
    r.site->close();
}

// The site's drained receiver reads the queue count and pauses or continues the source, so
// the pipeline must call it with its queue lock released: here another thread reads the
// count while the callback runs, and must not wait for the callback to end.
TEST(QevSitePipelines, TheDrainedCallbackRunsOutsideTheQueueLock) {
    i_transformV* pipe = nullptr;
    create_transform_v(&pipe, 0);
    ASSERT_NE(pipe, nullptr);
    std::mutex lock;
    std::condition_variable changed;
    int asked = 0, answered = 0, in_time = 0, finished = 0;
    bool done = false;
    std::thread reader([&] {
        std::unique_lock<std::mutex> hold(lock);
        for (;;) {
            changed.wait(hold, [&] { return done || asked > answered; });
            if (asked == answered) return;
            hold.unlock();
            pipe->queued();
            hold.lock();
            ++answered;
            changed.notify_all();
        }
    });
    pipe->start(
        video_callback(),
        [&](int) {
            std::unique_lock<std::mutex> hold(lock);
            if (done) return;
            ++asked;
            changed.notify_all();
            // Bounded: with the queue lock held the count would answer only after this.
            if (changed.wait_for(hold, std::chrono::seconds(5), [&] { return answered >= asked; }))
                ++in_time;
            ++finished;
            changed.notify_all();
        },
        nullptr, 0, 0);
    pipe->set_pacing(false);
    video_clips::encoded_clip clip =
        video_clips::encode({"mjpeg", AV_PIX_FMT_YUVJ420P, 64, 48, 4, 1});
    for (const auto& packet : clip.packets) {
        _S_READ_V_STREAM f = frame_record(packet, VIDEO_CODEC_MJPEG, 0, 64, 48);
        pipe->push(&f);
    }
    {
        std::unique_lock<std::mutex> hold(lock);
        EXPECT_TRUE(
            changed.wait_for(hold, std::chrono::seconds(30), [&] { return finished >= 4; }));
        EXPECT_EQ(in_time, finished) << "the count waited for the callback";
        done = true;
        changed.notify_all();
    }
    reader.join();
    pipe->stop();
    release_transform_v(&pipe);
}

}  // namespace
