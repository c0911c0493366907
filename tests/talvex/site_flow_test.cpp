// Flow control: the site pauses the source once when the pipelines hold 60
// frames per open channel and continues it once at 30 or fewer; a seek lifts it.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "support/gated_site_rig.h"
#include "support/talvex_site_rig.h"

namespace {

using flow_rig = gated_site_rig<c_talvex_network_site>;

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

// The source passes every frame of a playback connection, paused or not: there each queue
// stops at 2 x 60 x the open channels, counted again when a channel closes. A live
// connection's source drops what comes while paused, and its queues keep no bound.
TEST(TalvexSiteFlow, PlaybackQueuesStopAtTwiceThePausePointLiveOnesDoNot) {
    struct bound_case {
        const char* name;
        bool search;
        uint32_t opened, closed;
        int per_channel;  // delivered to each channel left open
        int most;         // frames each queue holds then
    };
    const bound_case cases[] = {
        {"playback, one channel", true, 0x1, 0, 200, 120},
        {"playback, two channels", true, 0x3, 0, 300, 240},
        {"playback, two channels, one closed", true, 0x3, 0x2, 200, 120},
        {"live, one channel", false, 0x1, 0, 200, 200},
    };
    for (const bound_case& c : cases) {
        SCOPED_TRACE(c.name);
        flow_rig f(c.search);
        f.r.site->open_video(c.opened);
        f.r.site->close_video(c.closed);
        const int n = __builtin_popcount(c.opened & ~c.closed);
        f.deliver(n, 1);
        ASSERT_TRUE(f.g.wait_entered(n));  // every worker holds one frame in the callback
        f.deliver(n, c.per_channel);
        for (int i = 0; i < n; ++i) EXPECT_EQ(f.queued(i), c.most) << i;
        EXPECT_EQ(f.r.state->count("pause_resume -1 0"), 1) << "paused once, in vain";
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
