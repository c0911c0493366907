/*
 * Exercises site_timer in both modes, chosen by the constructor's first argument. In manual mode
 * restart and stop only record the period and the running state, with no thread and no tick; in
 * real mode the callback ticks on another thread. The modes differ on restart(0): manual records 0
 * and is not running, real runs the last period again.
 */
#include "core/site_timer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>

#include "support/thread_count.h"

using namespace std::chrono_literals;

// Manual ticks: what the timer would run, step by step.
TEST(SiteTimer, ManualRecordsWhatItWouldRun) {
    constexpr int kStop = 1 << 30;  // the step stops instead of restarting
    struct step {
        const char* what;
        int restart_ms;
        bool running;
        int period;
    };
    // The steps act on one timer in order, so a row depends on those before it: the last stop
    // still reports the -60 left by the restart above it.
    const step steps[] = {
        {"restart 30", 30, true, 30},
        {"restart 1000 while running", 1000, true, 1000},
        {"stop keeps the period", kStop, false, 1000},
        {"restart 90", 90, true, 90},
        {"restart 0 records it, not running", 0, false, 0},
        {"restart -60", -60, false, -60},
        {"stop of a stopped timer", kStop, false, -60},
    };
    std::atomic<int> ticks{0};
    site_timer timer(true, [&](float) { ++ticks; });
    EXPECT_FALSE(timer.running());
    EXPECT_EQ(timer.period(), 0);
    const int before = baseline_thread_count();
    for (const step& s : steps) {
        if (s.restart_ms == kStop)
            timer.stop();
        else
            timer.restart(s.restart_ms);
        EXPECT_EQ(timer.running(), s.running) << s.what;
        EXPECT_EQ(timer.period(), s.period) << s.what;
    }
    EXPECT_EQ(thread_count(), before) << "no tick thread";
    EXPECT_EQ(ticks.load(), 0);
}

TEST(SiteTimer, RealTimerTicksUntilStopped) {
    std::mutex m;
    std::condition_variable cv;
    int ticks = 0;
    site_timer timer(false, [&](float) {
        std::lock_guard<std::mutex> g(m);
        ++ticks;
        cv.notify_all();
    });
    EXPECT_FALSE(timer.running());
    timer.restart(5);
    EXPECT_TRUE(timer.running());
    EXPECT_EQ(timer.period(), 5);
    {
        std::unique_lock<std::mutex> g(m);
        // Two ticks show that the timer repeats; the 10 s limit turns a dead timer into a failure
        // instead of a hang.
        ASSERT_TRUE(cv.wait_for(g, 10s, [&] { return ticks >= 2; }));
    }
    timer.stop();
    EXPECT_FALSE(timer.running());
    EXPECT_EQ(timer.period(), 5);
    int after_stop = 0;
    {
        std::lock_guard<std::mutex> g(m);
        // Read once stop has returned, so the wait for a higher count further down needs a tick
        // from the new restart.
        after_stop = ticks;
    }
    // A restart with no positive period runs the last one again.
    timer.restart(0);
    EXPECT_TRUE(timer.running());
    EXPECT_EQ(timer.period(), 5);
    {
        std::unique_lock<std::mutex> g(m);
        ASSERT_TRUE(cv.wait_for(g, 10s, [&] { return ticks > after_stop; }));
    }
    timer.stop();
}
