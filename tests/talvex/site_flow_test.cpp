// Flow control: the site pauses the source once when the pipelines hold 60
// frames per open channel and continues it once at 30 or fewer; a seek lifts it.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "support/talvex_site_rig.h"
#include "support/video_clips.h"

namespace {

using rig = talvex_site_rig;

// A video callback that holds every worker until released.
struct gate {
    std::mutex lock;
    std::condition_variable changed;
    bool open = false;
    std::set<int> entered;  // channels whose worker is in the callback

    void pass(_S_VIDEO_STREAM* s) {
        std::unique_lock<std::mutex> hold(lock);
        entered.insert(s->channel);
        changed.notify_all();
        changed.wait_for(hold, std::chrono::seconds(10), [&] { return open; });
    }
    bool wait_entered(size_t n) {
        std::unique_lock<std::mutex> hold(lock);
        return changed.wait_for(hold, std::chrono::seconds(5), [&] { return entered.size() >= n; });
    }
    void release() {
        std::lock_guard<std::mutex> hold(lock);
        open = true;
        changed.notify_all();
    }
};

struct flow_rig {
    // The site (last, so destroyed first) calls into everything above it.
    gate g;
    video_clips::encoded_clip clip =
        video_clips::encode({"mjpeg", AV_PIX_FMT_YUVJ420P, 64, 48, 1, 1});
    std::mutex lock;
    std::vector<std::pair<int, int>> flow_calls;  // (flag, frames queued at that moment)
    rig r{rig::pipelines::real, rig::ticks::manual};

    explicit flow_rig(bool search) {
        r.state->on_pause_resume = [this](int flag) {
            const int queued = r.queued_total();
            std::lock_guard<std::mutex> hold(lock);
            flow_calls.emplace_back(flag, queued);
        };
        r.open(search, search ? 20240309 : 0, [this](_S_VIDEO_STREAM* s) { g.pass(s); });
    }
    ~flow_rig() { g.release(); }

    // Delivers `per_channel` frames to each channel of 0..n-1, round robin, on the I/O thread.
    void deliver(int n, int per_channel) {
        fake::source* src = r.source.load();
        ASSERT_TRUE(src->run_on_io([&] {
            for (int i = 0; i < per_channel; ++i)
                for (int ch = 0; ch < n; ++ch) {
                    auto f = frame_record(clip.packets[0], VIDEO_CODEC_MJPEG, ch, 64, 48);
                    src->video(&f);
                }
        }));
    }
    std::vector<std::pair<int, int>> calls() {
        std::lock_guard<std::mutex> hold(lock);
        return flow_calls;
    }
};

TEST(TalvexSiteFlow, PausesOnceAtSixtyPerChannelAndContinuesOnceAtThirty) {
    for (int n : {1, 4}) {
        flow_rig f(false);
        f.r.site->open_video((1u << n) - 1);
        f.deliver(n, 1);
        ASSERT_TRUE(f.g.wait_entered(n));  // every worker now holds one frame in the callback
        f.deliver(n, 59);
        EXPECT_TRUE(f.calls().empty()) << "59 per channel stay below the mark";
        f.deliver(n, 1);
        ASSERT_EQ(f.calls().size(), 1u) << n;
        EXPECT_EQ(f.calls()[0], std::make_pair(0, 60 * n));
        f.deliver(n, 20);  // the recorder may still send a few
        EXPECT_EQ(f.calls().size(), 1u) << "no second pause";

        f.g.release();
        for (int i = 0; i < 5000 && f.calls().size() < 2; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        for (int i = 0; i < 5000 && f.r.queued_total() > 0; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        const auto calls = f.calls();
        ASSERT_EQ(calls.size(), 2u) << n;
        EXPECT_EQ(calls[1].first, 1);
        if (n == 1) {
            EXPECT_EQ(calls[1].second, 30);  // its only worker checks after each frame
        } else {
            EXPECT_LE(calls[1].second, 30 * n);
        }
        EXPECT_EQ(f.r.state->count("pause_resume -1 0"), 1);
        EXPECT_EQ(f.r.state->count("pause_resume -1 1"), 1);
    }
}

TEST(TalvexSiteFlow, SeekSendsTheContinueBeforeTheSeek) {
    flow_rig f(true);
    f.r.site->open_video(0x1);
    f.deliver(1, 1);
    ASSERT_TRUE(f.g.wait_entered(1));
    f.deliver(1, 70);
    ASSERT_EQ(f.calls().size(), 1u);
    f.r.state->forget();
    f.r.site->seek(20240308, 101500, true);
    EXPECT_EQ(f.r.state->take(), (std::vector<std::string>{"pause_resume -1 1", "get_record_range",
                                                           "seek 20240308 101500 0 1"}));
    EXPECT_EQ(f.r.queued_total(), 0) << "the seek flushed the queue";
    {
        std::lock_guard<std::mutex> hold(f.r.state->lock);
        EXPECT_EQ(f.r.state->connect_info.date, 20240308);
        EXPECT_EQ(f.r.state->connect_info.time, 101500);
        EXPECT_EQ(f.r.state->connect_info.dst, 1);
    }
    std::vector<uint8_t> table(kDayTableBytes);
    f.r.site->get_current_day_timetable(table.data());
    EXPECT_EQ(f.r.state->count("get_day_timetable 20240308"), 1) << "the seek's day is current";

    f.r.state->forget();
    f.r.site->seek(20240308, 101600, false);  // not flow-controlled: no continue
    EXPECT_EQ(f.r.state->take(),
              (std::vector<std::string>{"get_record_range", "seek 20240308 101600 0 0"}));
}

}  // namespace
