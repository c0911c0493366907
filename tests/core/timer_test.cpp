/*
 * Tests c_timer, which calls a tick function on its own thread whenever a period has passed.
 * Period and tick are set while it is stopped and start then runs them; restart takes both at once
 * and replaces what was running. A stop ends the thread and waits for a tick in progress, unless
 * that tick is the caller. Counters shared with a tick are therefore atomic or under a mutex.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "core/c_timer.h"
#include "support/thread_count.h"

using namespace std::chrono;
using namespace std::chrono_literals;

TEST(Timer, DoesNotStartWithoutAPositivePeriod) {
    for (int period : {0, -5}) {
        c_timer timer;
        timer.set_period(period);
        timer.set_tick([](float) {});
        // With a period of 0 or less start does nothing and reports nothing here; only
        // is_running() tells.
        timer.start();
        EXPECT_FALSE(timer.is_running()) << period;
    }
}

TEST(Timer, StartTwiceGivesOneThreadAndStopOfStoppedTimerReturns) {
    c_timer timer;
    timer.stop();  // stopping a stopped timer is harmless
    timer.set_period(20);
    timer.set_tick([](float) {});
    timer.start();  // warm-up: sanitizer runtimes start helper threads lazily
    timer.stop();
    const int before = thread_count();
    timer.start();
    // A start while running must not add a thread: the count is before + 1, not before + 2.
    timer.start();
    EXPECT_EQ(thread_count(), before + 1);
    timer.stop();
    EXPECT_EQ(thread_count(), before);
    timer.stop();
}

TEST(Timer, PeriodAndTickChangeOnlyWhileStopped) {
    c_timer timer;
    ASSERT_TRUE(timer.set_period(50));
    // No tick function has been set: a positive period is enough to run, as the refused changes
    // below show.
    timer.start();
    EXPECT_FALSE(timer.set_period(10));
    EXPECT_FALSE(timer.set_tick([](float) {}));
    EXPECT_EQ(timer.period_ms(), 50);
    timer.stop();
    EXPECT_TRUE(timer.set_period(10));
}

TEST(Timer, StopOfALongPeriodReturnsPromptly) {
    c_timer timer;
    timer.set_period(10000);
    timer.set_tick([](float) {});
    timer.start();
    const auto t0 = steady_clock::now();
    // A stop that let the wait run out would take up to 10 s, so finishing within 1 s shows that
    // it interrupts the wait.
    timer.stop();
    EXPECT_LT(steady_clock::now() - t0, 1s);
}

TEST(Timer, StopDuringASlowTickReturnsWhenThatTickEnds) {
    c_timer timer;
    std::atomic<bool> in_tick{false};
    std::atomic<int> ticks{0};
    // When the 200 ms tick ends, about 40 periods of 5 ms have gone by. The stop called meanwhile
    // must win over them, so the count stays at 1.
    timer.restart(5, [&](float) {
        ++ticks;
        in_tick = true;
        std::this_thread::sleep_for(200ms);
    });
    while (!in_tick) std::this_thread::sleep_for(1ms);
    const auto t0 = steady_clock::now();
    timer.stop();
    const auto took = steady_clock::now() - t0;
    EXPECT_EQ(ticks.load(), 1);  // not one more period and tick after it
    EXPECT_LT(took, 10s);        // a ceiling only: it returned once the tick ended
}

// The ticks add up to the real time: a slow tick and a late wake-up count in the next.
TEST(Timer, TickReportsTheTimeSinceThePreviousTickWithItsFraction) {
    c_timer timer;
    struct tick_seen {
        float ms;
        steady_clock::time_point entered;
    };
    std::vector<tick_seen> seen;
    std::mutex m;
    std::condition_variable four;
    const auto started = steady_clock::now();
    timer.restart(30, [&](float ms) {
        // Read before the lock is taken, so time spent waiting for the mutex does not blur when
        // the tick began.
        const auto entered = steady_clock::now();
        std::unique_lock<std::mutex> g(m);
        seen.push_back({ms, entered});
        if (seen.size() == 1) {
            // Sleeping without the lock keeps the waiting test thread from being blocked for those
            // 50 ms.
            g.unlock();
            std::this_thread::sleep_for(50ms);  // a slow tick
            g.lock();
        }
        four.notify_all();
    });
    {
        std::unique_lock<std::mutex> g(m);
        ASSERT_TRUE(four.wait_for(g, 10s, [&] { return seen.size() >= 4; }));
    }
    timer.stop();
    std::lock_guard<std::mutex> g(m);
    double sum_ms = 0;
    bool some_fraction = false;
    for (size_t i = 0; i < seen.size(); ++i) {
        const float ms = seen[i].ms;
        EXPECT_GE(ms, 30.0f) << i;
        sum_ms += ms;
        // A value equal to its own whole part has no fraction. One tick with a fraction is enough,
        // since a single one may happen to fall on a whole millisecond.
        some_fraction = some_fraction || ms != static_cast<float>(static_cast<int>(ms));
    }
    // The tick after the slow one holds its 50 ms as well as a period.
    EXPECT_GE(seen[1].ms, 80.0f);
    // Measured between the ticks' starts: never more than the real time from the start.
    const auto last = seen.back().entered;
    const double real_ms = duration<double, std::milli>(last - started).count();
    // The 0.01 ms allows for rounding, as the ticks are reported as float.
    EXPECT_LE(sum_ms, real_ms + 0.01);
    EXPECT_TRUE(some_fraction) << "microseconds are kept";
}

TEST(Timer, RestartWithANewPeriodTicksOneNewPeriodLater) {
    c_timer timer;
    std::atomic<int> ticks{0};
    // Too long to tick during the test. If its wait outlived the second restart, the first tick
    // would come far beyond the 1 s limit below.
    timer.restart(10000, [&](float) { ++ticks; });
    const auto t0 = steady_clock::now();
    std::atomic<long long> first_us{0};
    timer.restart(40, [&](float) {
        if (ticks++ == 0) first_us = duration_cast<microseconds>(steady_clock::now() - t0).count();
    });
    while (ticks == 0) std::this_thread::sleep_for(1ms);
    // ticks rises before first_us is written, so the loop above can end between the two. Reading
    // first_us after stop, which waits for that tick, avoids seeing the initial 0.
    timer.stop();
    EXPECT_GE(first_us.load(), 40000);
    EXPECT_LT(first_us.load(), 1000000);
}

TEST(Timer, StopFromItsOwnTickDoesNotDeadlock) {
    c_timer timer;
    std::atomic<int> ticks{0};
    timer.restart(5, [&](float) {
        ++ticks;
        // The timer's thread cannot join itself, so stop only ends the loop here, and the test
        // thread polls is_running() until that shows.
        timer.stop();
    });
    for (int i = 0; i < 1000 && timer.is_running(); ++i) std::this_thread::sleep_for(1ms);
    EXPECT_FALSE(timer.is_running());
    EXPECT_EQ(ticks.load(), 1);
    timer.restart(5, [](float) {});  // the ended thread is reaped
    timer.stop();
}

TEST(Timer, ManyStartStopCycles) {
    c_timer timer;
    std::atomic<int> ticks{0};
    timer.set_tick([&](float) { ++ticks; });
    timer.set_period(1);
    for (int i = 0; i < 300; ++i) {
        timer.start();
        // Every third round lasts about two periods, so ticks can run; the others stop right after
        // the start, when the new thread may hardly have begun.
        if (i % 3 == 0) std::this_thread::sleep_for(2ms);
        timer.stop();
    }
    EXPECT_FALSE(timer.is_running());
}
