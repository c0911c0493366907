// The play clock: search play and its timer, the 30 ms clock tick with its
// resynchronisation rules, the user's display pause, and the clock queries;
// then the 500 ms housekeeping tick.
#include "core/site_clock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "support/network_site_pace.h"
#include "support/talvex_site_rig.h"

namespace {

namespace pt = boost::posix_time;
using rig = talvex_site_rig;

const frame_time kT0(boost::gregorian::date(2024, 3, 9), pt::hours(12));

frame_time at_ms(int64_t ms) {
    return kT0 + pt::milliseconds(ms);
}

TEST(TalvexSiteSearchPlay, ModeSpeedAndClockTimerTable) {
    struct play_case {
        int type, speed;
        int mode, speed_after;
        bool timer;
        int period;
    };
    const play_case cases[] = {
        {0, 1, 0, 1, true, 30},   {1, 1, 1, 1, true, 30},    {2, 1, 0, 1, true, 30},
        {3, 1, 0, 1, true, 30},   {4, 1, 4, 0, false, 0},    {4, 8, 4, 0, false, 0},
        {0, -2, 0, -2, true, 60}, {1, -4, 1, -4, true, 120}, {0, -8, 0, -8, true, 240},
        {5, -2, 5, -2, true, 60}, {0, 2, 0, 2, true, 30},    {1, 8, 1, 8, true, 30},
        {0, 0, 0, 0, false, 0},   {9, 1, -1, 1, true, 30},  // unknown type: mode unchanged
    };
    for (const auto& c : cases) {
        rig r(rig::pipelines::fake, rig::ticks::manual);
        r.open(true, 20240309);
        r.site->open_video(0x3);
        r.fake_pipe(0)->queue = 5;
        r.state->forget();
        r.site->search_play(c.type, c.speed, 20240309, 101500, true);
        const std::string what = std::to_string(c.type) + "/" + std::to_string(c.speed);
        std::vector<std::string> expected;
        // "First" and "last" read the recording range for where they land.
        if ((c.type == 2 || c.type == 3) && c.speed != 0) expected.push_back("get_record_range");
        expected.push_back(fake::call("search_play", c.type, c.speed, 20240309, 101500, 1));
        EXPECT_EQ(r.state->take(), expected) << what;
        EXPECT_EQ(r.fake_pipe(0)->queue, 0) << what << ": flushed";
        EXPECT_EQ(r.site->get_play_mode(), c.mode) << what;
        EXPECT_EQ(r.site->get_speed(), c.speed_after) << what;
        EXPECT_EQ(r.site->clock_timer_running(), c.timer) << what;
        if (c.timer) {
            EXPECT_EQ(r.site->clock_timer_period(), c.period) << what;
        }
    }
}

// Runs `a` and `b` on two threads released together, `rounds` times.
void overlap(int rounds, const std::function<void()>& a, const std::function<void()>& b,
             const std::function<void()>& after_each) {
    for (int i = 0; i < rounds; ++i) {
        std::atomic<int> ready{0};
        auto run = [&ready](const std::function<void()>& f) {
            ++ready;
            while (ready.load() < 2) {
            }
            f();
        };
        std::thread other(run, std::cref(b));
        run(a);
        other.join();
        after_each();
    }
}

TEST(TalvexSiteSearchPlay, OverlappingCallsEndInOneCallsWholeEffect) {
    rig r(rig::pipelines::fake, rig::ticks::manual);
    r.open(true, 20240309);
    r.site->open_video(0x3);
    int mixed = 0;
    overlap(
        2000, [&] { r.site->search_play(4, 1, 20240309, 101500, false); },
        [&] { r.site->search_play(0, 2, 20240309, 101500, false); },
        [&] {
            const int mode = r.site->get_play_mode(), speed = r.site->get_speed();
            const bool timer = r.site->clock_timer_running();
            const std::vector<std::string> calls = r.state->take();
            r.state->forget();
            const bool paused = mode == 4 && speed == 0 && !timer;
            const bool playing = mode == 0 && speed == 2 && timer;
            // The request sent last is the call whose effect stands.
            const std::string last = calls.empty() ? "" : calls.back();
            const bool in_order = last == fake::call("search_play", paused ? 4 : 0, paused ? 1 : 2,
                                                     20240309, 101500, 0);
            if (!(paused || playing) || !in_order) ++mixed;
        });
    EXPECT_EQ(mixed, 0);
}

// A site on a playback connection with channels 0 and 1 open, fake pipelines,
// clock set to kT0.
struct clock_rig {
    rig r{rig::pipelines::fake, rig::ticks::manual};
    fake::video_pipeline* p0;
    fake::video_pipeline* p1;

    clock_rig(int type, int speed) {
        r.open(true, 20240309);
        r.site->open_video(0x3);
        p0 = r.fake_pipe(0);
        p1 = r.fake_pipe(1);
        r.site->search_play(type, speed, 20240309, 120000, false);
        r.site->set_clock(kT0);
    }
    // Both pipelines busy with next frames at the given offsets from kT0.
    void frames(int64_t ms0, int64_t ms1, bool waiting = true) {
        for (auto [p, ms] : {std::pair{p0, ms0}, {p1, ms1}}) {
            p->idle = false;
            p->waiting = waiting;
            p->time = at_ms(ms);
        }
    }
    int64_t clock_ms() {
        const frame_time c = r.site->stored_clock();
        return (c - kT0).total_milliseconds();
    }
};

TEST(TalvexSiteClockTick, ResyncTable) {
    struct tick_case {
        const char* name;
        int type, speed;
        int64_t frame0_ms, frame1_ms;
        bool waiting;
        float elapsed;
        int64_t clock_after_ms;
    };
    const tick_case cases[] = {
        {"fwd x1, next frame 6 s ahead: jump", 0, 1, 6000, 9000, true, 31, 6000},
        {"fwd x1, 4 s ahead: a step of the elapsed time", 0, 1, 4000, 9000, true, 31, 31},
        {"fwd x1, 6 s ahead but not all waiting", 0, 1, 6000, 9000, false, 31, 31},
        {"fwd x1, frames behind the clock", 0, 1, -3000, -2000, true, 31, 31},
        {"fwd x4, gap 30 s: frame time plus the gap", 0, 4, 30000, 40000, true, 30,
         30000 + (30000 - 120)},
        {"fwd x4, gap 20 s: below 25 s, only the step", 0, 4, 20000, 40000, true, 30, 120},
        {"fwd x2, step is speed x elapsed", 0, 2, 1000, 1000, true, 45, 90},
        {"bwd x1, clock 6 s after the latest frame", 1, 1, -6000, -9000, true, 31, -6000},
        {"bwd x1, clock 4 s after: step back", 1, 1, -4000, -9000, true, 31, -31},
        {"bwd x4, gap 30 s: frame time minus the gap", 1, 4, -30000, -40000, true, 30,
         -30000 - (30000 - 120)},
        {"slow x1/4: a quarter of the elapsed time", 0, -4, 1000, 1000, true, 120, 30},
        {"speed 0: no step", 0, 0, 1000, 1000, true, 30, 0},
    };
    for (const auto& c : cases) {
        clock_rig k(c.type, c.speed);
        k.frames(c.frame0_ms, c.frame1_ms, c.waiting);
        k.r.site->clock_tick(c.elapsed);
        EXPECT_EQ(k.clock_ms(), c.clock_after_ms) << c.name;
    }
}

// The step is the time since the previous tick, fraction kept, bounded to a few periods.
TEST(TalvexSiteClockTick, StepTable) {
    struct step_case {
        const char* name;
        int type, speed;
        float elapsed;
        int64_t clock_after_us;
    };
    const step_case cases[] = {
        {"x1 on time", 0, 1, 30, 30000},
        {"x1, fraction kept", 0, 1, 30.5f, 30500},
        {"x1, a late tick", 0, 1, 75, 75000},
        {"x1 backward, a late tick", 1, 1, 47.25f, -47250},
        {"x1/2 at 60 ms", 0, -2, 60, 30000},
        {"x1/4, a late tick", 0, -4, 130, 32500},
        {"x1/8 backward", 1, -8, 244, -30500},
        {"x2", 0, 2, 45.5f, 91000},
        // A stalled timer thread: five periods' worth at most.
        {"x1, stalled 10 s", 0, 1, 10000, 150000},
        {"x1/4, stalled 10 s", 0, -4, 10000, 150000},
        {"x8, stalled 10 s", 0, 8, 10000, 1200000},
        {"no time at all", 0, 1, 0, 0},
    };
    for (const auto& c : cases) {
        clock_rig k(c.type, c.speed);
        k.frames(100000, 100000, false);  // frames keep coming: no catch-up
        k.r.site->clock_tick(c.elapsed);
        EXPECT_EQ((k.r.site->stored_clock() - kT0).total_microseconds(), c.clock_after_us)
            << c.name;
    }
}

TEST(TalvexSiteClockTick, StandsWhileWaitingOrEmpty) {
    {
        clock_rig k(0, 1);  // pipelines idle: all empty
        k.r.site->clock_tick(30);
        EXPECT_EQ(k.clock_ms(), 0);
    }
    {
        clock_rig k(0, 1);
        k.frames(1000, 1000);
        k.r.state->waiting.store(true);  // a playback answer is pending
        k.r.site->clock_tick(30);
        EXPECT_EQ(k.clock_ms(), 0);
        // Once it has come, the clock resynchronises to the earliest frame.
        k.r.state->waiting.store(false);
        k.p0->waiting = false;
        k.r.site->clock_tick(30);
        EXPECT_EQ(k.clock_ms(), 1000);
    }
    {
        clock_rig k(0, 4);  // forward above speed 1: no resync to the frame
        k.frames(1000, 1000, false);
        k.r.state->waiting.store(true);
        k.r.site->clock_tick(30);
        k.r.state->waiting.store(false);
        k.r.site->clock_tick(30);
        EXPECT_EQ(k.clock_ms(), 120);
    }
    {
        clock_rig k(1, 4);  // backward: resync at every speed, to the latest frame
        k.frames(-1000, -500, false);
        k.r.state->waiting.store(true);
        k.r.site->clock_tick(30);
        k.r.state->waiting.store(false);
        k.r.site->clock_tick(30);
        EXPECT_EQ(k.clock_ms(), -500);
    }
}

TEST(TalvexSiteClockTick, FreeRunOnlyAdvances) {
    clock_rig k(0, 1);
    k.frames(9000, 9000);
    k.r.site->set_free_run();
    k.r.site->clock_tick(30);
    EXPECT_EQ(k.clock_ms(), 30);
    k.r.site->clear_free_run();
    k.r.site->clock_tick(30);
    EXPECT_EQ(k.clock_ms(), 9000);
}

TEST(TalvexSiteClockTick, UnsetClockStaysUnset) {
    clock_rig k(0, 1);
    k.r.site->set_clock(frame_time());
    k.frames(1000, 1000);
    k.r.site->clock_tick(30);
    EXPECT_TRUE(k.r.site->stored_clock().is_not_a_date_time());
}

// The user's pause of every open display stops the clock; play continues from there.
TEST(TalvexSiteClockTick, StandsWhileTheUserPausedEveryDisplay) {
    clock_rig k(0, 1);
    k.frames(100, 100, false);
    k.r.site->pause_display(true, -1, true);
    EXPECT_TRUE(k.p0->paused);
    EXPECT_EQ(k.p0->clears, 2);  // search play, then this flush
    for (int i = 0; i < 10; ++i) k.r.site->clock_tick(30);
    EXPECT_EQ(k.clock_ms(), 0);
    int date = 0, time = 0;
    k.r.site->get_play_date_time(&date, &time);
    EXPECT_EQ(date, 20240309);
    EXPECT_EQ(time, 120000);

    const int syncs = k.p1->sync_requests;
    k.r.site->pause_display(false, 1, false);  // one display runs again
    EXPECT_FALSE(k.p1->paused);
    EXPECT_EQ(k.p1->sync_requests, syncs + 1) << "resume resynchronises the clock";
    k.r.site->clock_tick(30);
    EXPECT_EQ(k.clock_ms(), 30);
}

TEST(TalvexSiteClockTick, OpeningAnOpenChannelKeepsTheUsersPause) {
    clock_rig k(0, 1);
    k.frames(100, 100, false);
    k.r.site->pause_display(true, -1, false);
    k.r.site->open_video(0x3);  // both run already: nothing starts, the pause stands
    for (int i = 0; i < 5; ++i) k.r.site->clock_tick(30);
    EXPECT_EQ(k.clock_ms(), 0);

    // A channel started again after its close resumes its display.
    k.r.site->close_video(0x2);
    k.r.site->open_video(0x2);
    k.frames(100, 100, false);
    k.r.site->clock_tick(30);
    EXPECT_EQ(k.clock_ms(), 30);
}

// Real timers, each tick delayed 0 to 5 ms: twenty seconds of play at speed 1 move the
// clock twenty seconds.
TEST(TalvexSiteClockRealTimer, TwentySecondsAtSpeedOneMoveTheClockTwentySeconds) {
    expect_twenty_seconds_of_play_kept<rig>(
        [](c_talvex_network_site& site) { return site.stored_clock(); }, kT0);
}

TEST(TalvexSiteClockQueries, PlayDateTimeNeedsAnOpenChannelAndASetClock) {
    rig r(rig::pipelines::fake, rig::ticks::manual);
    r.open();
    int date = -1, time = -1;
    r.site->get_play_date_time(&date, &time);
    EXPECT_EQ(date, 0) << "live, no frame yet";
    EXPECT_EQ(time, -1) << "time left as it was";
    r.site->set_clock(kT0 + pt::hours(1) + pt::minutes(2) + pt::seconds(3) + pt::milliseconds(900));
    r.site->get_play_date_time(&date, &time);
    EXPECT_EQ(date, 0) << "no channel open";
    r.site->open_video(0x1);
    r.site->get_play_date_time(&date, &time);
    EXPECT_EQ(date, 20240309);
    EXPECT_EQ(time, 130203);
    r.site->set_clock(frame_time(pt::pos_infin));
    r.site->get_play_date_time(&date, &time);
    EXPECT_EQ(date, 0);
    EXPECT_EQ(time, 0);
}

TEST(TalvexSiteClockQueries, ClockIsTheEarliestOrLatestBusyFrame) {
    clock_rig k(0, 1);
    EXPECT_EQ(k.r.site->get_clock(), kT0) << "no busy pipeline: the stored clock";
    EXPECT_TRUE(k.r.site->is_all_empty());
    k.frames(500, 200);
    EXPECT_FALSE(k.r.site->is_all_empty());
    EXPECT_EQ(k.r.site->get_clock(), at_ms(200));
    k.r.site->search_play(1, 1, 20240309, 120000, false);
    k.frames(500, 200);  // search play flushed them
    EXPECT_EQ(k.r.site->get_clock(), at_ms(500));
    k.p1->idle = true;
    k.p0->time = frame_time();
    EXPECT_EQ(k.r.site->get_clock(), k.r.site->stored_clock());
    // A closed channel's pipeline does not count.
    k.p0->idle = true;
    k.p1->idle = false;
    k.r.site->close_video(0x2);
    EXPECT_TRUE(k.r.site->is_all_empty());
}

// ---- Jumps --------------------------------------------------------------------

// A site playing forward at speed 1 on channel 0, its clock at kT0, and the recording
// range from 2024-03-01 08:00:00 to 2024-03-10 00:00:05 when `range`.
struct jump_rig {
    rig r{rig::pipelines::fake, rig::ticks::manual};
    fake::video_pipeline* p0;

    explicit jump_rig(bool range) {
        r.open(true, 20240309);
        r.site->open_video(0x1);
        p0 = r.fake_pipe(0);
        r.site->search_play(0, 1, 20240309, 120000, false);
        r.site->set_clock(kT0);
        if (range) {
            r.state->first_date.store(20240301);
            r.state->first_time.store(80000);
            r.state->last_date.store(20240310);
            r.state->last_time.store(5);
        }
    }
    void jump(int type, int date, int time) {
        if (type < 0) {
            r.site->seek(date, time, false);
        } else {
            r.site->search_play(type, 1, date, time, false);
        }
    }
    std::pair<int, int> shown() {
        int date = 0, time = 0;
        r.site->get_play_date_time(&date, &time);
        return {date, time};
    }
};

// "First", "last" and a seek set the clock to where the recorder will start, before the
// request goes out; the first picture of the new position then sets it to its own time.
TEST(TalvexSiteJump, TheClockShowsWhereTheJumpLandsUntilItsFirstPicture) {
    struct jump_case {
        const char* name;
        bool range;
        int type;  // 2 first, 3 last, -1 a seek
        int date, time;
        int want_date, want_time;
    };
    const jump_case cases[] = {
        {"first", true, 2, 20240309, 0, 20240301, 80000},
        {"last: 10 s before the end, across midnight", true, 3, 20240309, 235959, 20240309, 235955},
        {"seek inside the range", true, -1, 20240305, 101500, 20240305, 101500},
        {"seek before the first", true, -1, 20240229, 120000, 20240301, 80000},
        {"seek into the last 10 s", true, -1, 20240309, 235958, 20240309, 235955},
        {"first without a range", false, 2, 20240307, 0, 20240307, 0},
        {"last without a range", false, 3, 20240307, 235959, 20240307, 235959},
        {"seek without a range", false, -1, 20240307, 101500, 20240307, 101500},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        jump_rig k(c.range);
        k.r.state->on_seek = [&] {  // what a command made while the request is out reads
            EXPECT_EQ(k.shown(), std::make_pair(c.want_date, c.want_time));
        };
        k.jump(c.type, c.date, c.time);
        EXPECT_EQ(k.shown(), std::make_pair(c.want_date, c.want_time));

        // The answer is awaited: the clock stands where the jump put it.
        k.r.state->waiting.store(true);
        k.r.site->clock_tick(30);
        EXPECT_EQ(k.shown(), std::make_pair(c.want_date, c.want_time));
        // The first picture, 2 s on, sets the clock to its own time.
        k.r.state->waiting.store(false);
        const frame_time picture =
            site_clock::frame_time_of(c.want_date, c.want_time) + pt::seconds(2);
        k.p0->idle = false;
        k.p0->waiting = false;
        k.p0->time = picture;
        k.r.site->clock_tick(30);
        EXPECT_EQ(k.r.site->stored_clock(), picture);
    }
}

// A request the source does not send (not logged in) leaves the clock where it was.
TEST(TalvexSiteJump, ARefusedRequestPutsTheClockBack) {
    for (int type : {2, 3, -1}) {
        jump_rig k(true);
        k.r.state->state.store(SOURCE_CONNECTING);
        k.jump(type, 20240305, 101500);
        EXPECT_EQ(k.r.site->stored_clock(), kT0) << type;
    }
}

// ---- Housekeeping ------------------------------------------------------------

int count_in(const std::vector<std::string>& calls, const std::string& call) {
    int n = 0;
    for (const auto& c : calls) n += c == call ? 1 : 0;
    return n;
}

TEST(TalvexSiteHousekeeping, ScheduleTable) {
    rig r(rig::pipelines::fake, rig::ticks::manual);
    r.state->logged_in.store(false);
    r.open();
    r.state->forget();
    for (int i = 0; i < 60; ++i) r.site->housekeeping_tick(500);  // 30 s
    const auto calls = r.state->take();
    EXPECT_EQ(count_in(calls, "keep_alive"), 30) << "every 1000 ms";
    EXPECT_EQ(count_in(calls, "request_record_status"), 30);
    EXPECT_EQ(count_in(calls, "request_dvr_info"), 2) << "every 15 s";
    EXPECT_EQ(count_in(calls, "request_record_range"), 2);
    EXPECT_EQ(calls[0], "keep_alive") << "the first comes after 1000 ms";
    EXPECT_EQ(count_in(calls, "request_day_timetable 20240309"), 0)
        << "live connections never ask for a day table";
}

TEST(TalvexSiteHousekeeping, LoginAsksForInfoAndTheLastRecordedDay) {
    for (bool search : {false, true}) {
        rig r(rig::pipelines::fake, rig::ticks::manual);
        r.state->logged_in.store(false);
        r.state->last_date.store(20240307);
        r.open(search, search ? 20240309 : 0);
        r.state->forget();
        r.site->housekeeping_tick(100);
        EXPECT_TRUE(r.state->take().empty());
        r.state->logged_in.store(true);
        r.site->housekeeping_tick(100);
        r.site->housekeeping_tick(100);  // seen once only
        const std::vector<std::string> expected =
            search ? std::vector<std::string>{"request_dvr_info", "get_record_range",
                                              "request_day_timetable 20240307"}
                   : std::vector<std::string>{"request_dvr_info"};
        EXPECT_EQ(r.state->take(), expected) << "search " << search;
    }
}

TEST(TalvexSiteHousekeeping, PlaybackAsksForTheDayOfThePlayedFrame) {
    rig r(rig::pipelines::fake, rig::ticks::manual);
    r.open(true, 20240309);
    r.site->open_video(0x1);
    r.site->set_clock(kT0 + pt::hours(13));  // played into the next day
    r.state->forget();
    for (int i = 0; i < 9; ++i) r.site->housekeeping_tick(500);
    EXPECT_EQ(r.state->count("request_day_timetable 20240310"), 0) << "before 5 s";
    r.site->housekeeping_tick(500);
    EXPECT_EQ(r.state->count("request_day_timetable 20240310"), 1);
    for (int i = 0; i < 10; ++i) r.site->housekeeping_tick(500);
    EXPECT_EQ(r.state->count("request_day_timetable 20240310"), 1) << "now the current day";

    r.site->set_clock(kT0 + pt::hours(37));
    r.state->waiting.store(true);  // a pending answer holds the check back
    for (int i = 0; i < 10; ++i) r.site->housekeeping_tick(500);
    EXPECT_EQ(r.state->count("request_day_timetable 20240311"), 0);
    r.state->waiting.store(false);
    for (int i = 0; i < 10; ++i) r.site->housekeeping_tick(500);
    EXPECT_EQ(r.state->count("request_day_timetable 20240311"), 1);

    r.state->forget();
    r.site->housekeeping_tick(600000);  // the ten-minute refresh asks again
    EXPECT_EQ(r.state->count("request_day_timetable 20240311"), 1);
}

// Keep-alive loss, reported by the source inside keep_alive, reaches the
// holder as type 7 on the housekeeping timer's thread.
TEST(TalvexSiteHousekeeping, KeepAliveLossArrivesOnATimerThread) {
    std::mutex lock;
    std::condition_variable changed;
    std::vector<std::pair<int, std::thread::id>> seen;
    rig r(rig::pipelines::fake, rig::ticks::real);
    r.state->on_keep_alive = [](fake::source& s) {
        _S_RESULT loss;
        loss.type = STATUS_KEEP_ALIVE;
        loss.code = 0;
        s.status(&loss);
    };
    r.open(false, 0, video_callback(), audio_callback(), [&](_S_RESULT* s) {
        std::lock_guard<std::mutex> hold(lock);
        seen.emplace_back(s->type, std::this_thread::get_id());
        changed.notify_all();
    });
    std::unique_lock<std::mutex> hold(lock);
    ASSERT_TRUE(changed.wait_for(hold, std::chrono::seconds(3), [&] { return !seen.empty(); }));
    EXPECT_EQ(seen[0].first, STATUS_KEEP_ALIVE);
    EXPECT_NE(seen[0].second, std::this_thread::get_id());
    EXPECT_NE(seen[0].second, r.source.load()->io_thread_id());
    hold.unlock();
    r.site->close();
}

}  // namespace
