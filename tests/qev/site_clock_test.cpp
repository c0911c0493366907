// The qev network site's playback operations, its clock tick against the pipelines'
// frame times, and the 500 ms housekeeping tick, driven directly with a fake source
// and fake pipelines.
#include "core/site_clock.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/network_site_pace.h"
#include "support/qev_site_rig.h"

namespace {

namespace pt = boost::posix_time;
using rig = qev_site_rig;
using calls = std::vector<std::string>;

const frame_time kT0(boost::gregorian::date(2024, 3, 9), pt::hours(12));

frame_time at_ms(int64_t ms) {
    return kT0 + pt::milliseconds(ms);
}

TEST(QevSiteSearchPlay, PlayThenSeekAndTheClockTimer) {
    struct play_case {
        int type, speed;
        int mode;  // sent and reported
        int speed_after;
        bool timer;
        int period;
    };
    const play_case cases[] = {
        {0, 1, 0, 1, true, 30},   {1, 1, 1, 1, true, 30},    {2, 1, 0, 1, true, 30},
        {3, 1, 0, 1, true, 30},   {0, 4, 0, 4, true, 1000},  {1, 8, 1, 8, true, 1000},
        {0, -2, 0, -2, true, 60}, {1, -4, 1, -4, true, 120}, {4, 1, 4, 0, false, 0},
        {0, 0, 4, 0, false, 0},   {9, 1, 0, 1, true, 30},  // unknown type: mode kept
    };
    for (const play_case& c : cases) {
        const std::string what = std::to_string(c.type) + "/" + std::to_string(c.speed);
        rig r(rig::pipelines::fake, rig::ticks::manual);
        r.open(true, 20240309);
        r.site->open_video(0x3);
        r.fake_pipe(1)->queue = 7;
        r.state->forget();
        r.site->search_play(c.type, c.speed, 20240309, 101500, true);
        calls expected{fake::call("control_channel_playback", c.mode, c.speed, 0)};
        if (c.timer) expected.push_back("seek 20240309 101500 1 1");
        EXPECT_EQ(r.state->take(), expected) << what;
        EXPECT_EQ(r.fake_pipe(1)->queue, 0) << what << ": cleared";
        EXPECT_EQ(r.site->get_play_mode(), c.mode) << what;
        EXPECT_EQ(r.site->get_speed(), c.speed_after) << what;
        EXPECT_EQ(r.site->clock_timer_running(), c.timer) << what;
        if (c.timer) {
            EXPECT_EQ(r.site->clock_timer_period(), c.period) << what;
        }
    }
}

TEST(QevSiteSearchPlay, AFastPlaysPeriodStaysForTypeFiveAndGoesAtTheNextOpen) {
    rig r(rig::pipelines::fake, rig::ticks::manual);
    r.open(true, 20240309);
    r.site->search_play(0, 2, 20240309, 0, false);
    EXPECT_EQ(r.site->clock_timer_period(), 1000);
    r.site->search_play(5, -2, 20240309, 0, false);
    EXPECT_EQ(r.site->clock_timer_period(), 2000) << "slow play at the kept period";
    r.site->search_play(0, -2, 20240309, 0, false);
    EXPECT_EQ(r.site->clock_timer_period(), 60);
    r.site->search_play(0, 8, 20240309, 0, false);
    r.site->close();
    r.site->release();
    r.open(true, 20240309);
    EXPECT_EQ(r.site->clock_timer_period(), 30);
    r.site->search_play(5, 1, 20240309, 0, false);
    EXPECT_EQ(r.site->clock_timer_period(), 30);
}

TEST(QevSiteSearchPlay, NothingReachesTheSourceOnALiveConnection) {
    rig r(rig::pipelines::fake, rig::ticks::manual);
    r.open();
    r.site->open_video(0x1);
    r.state->forget();
    r.site->search_play(0, 1, 20240309, 101500, false);
    r.site->search_play(4, 0, 20240309, 101500, false);
    EXPECT_EQ(r.state->take(), calls{});
    EXPECT_EQ(r.site->get_play_mode(), 0);
    EXPECT_EQ(r.site->get_speed(), 1);
    EXPECT_TRUE(r.site->clock_timer_running());
}

TEST(QevSiteSearchPlay, NoClockTimerRestartsWhileClosing) {
    rig r(rig::pipelines::fake, rig::ticks::manual);
    r.open(true, 20240309);
    r.site->close();
    r.site->search_play(0, 1, 20240309, 0, false);
    EXPECT_FALSE(r.site->clock_timer_running());
}

// One clock tick from a known state.
struct tick_case {
    const char* what;
    int mode, speed;
    float elapsed;
    int64_t clock_ms;  // the clock before, from kT0
    // Per open channel (0 and 1): idle, waiting, the last frame's time (from kT0; none: unset).
    bool idle;
    bool waiting[2];
    int64_t last[2];
    bool resync;  // a waiting source raised it earlier
    bool paused;  // every display paused by the user
    int64_t expected_ms;
};
constexpr int64_t none = INT64_MIN;

void run_tick(const tick_case& c) {
    SCOPED_TRACE(c.what);
    rig r(rig::pipelines::fake, rig::ticks::manual);
    r.open(true, 20240309);
    r.site->open_video(0x3);
    r.site->search_play(c.mode, c.speed == 0 ? 1 : c.speed, 20240309, 120000, false);
    if (c.speed == 0) r.site->search_play(0, 0, 20240309, 120000, false);
    for (int ch = 0; ch < 2; ++ch) {
        fake::video_pipeline* p = r.fake_pipe(ch);
        p->idle = c.idle;
        p->waiting = c.waiting[ch];
        p->time = c.last[ch] == none ? frame_time() : at_ms(c.last[ch]);
    }
    if (c.resync) {
        r.state->waiting_mask = 0x2;
        r.site->on_play_timer(c.elapsed);  // waits, raising the resync flag
        r.state->waiting_mask = 0;
    }
    if (c.paused) r.site->pause_display(true, -1, false);
    r.site->set_clock(at_ms(c.clock_ms));
    r.site->on_play_timer(c.elapsed);
    EXPECT_EQ((r.site->get_clock() - kT0).total_milliseconds(), c.expected_ms);
}

TEST(QevSiteClockTick, Table) {
    const tick_case cases[] = {
        // What the tick adds while frames keep coming (not all waiting).
        {"x1", 0, 1, 30, 0, false, {false, true}, {40, 50}, false, false, 30},
        {"x1 a late tick", 0, 1, 75, 0, false, {false, false}, {40, 50}, false, false, 75},
        {"-4 a late tick", 0, -4, 130, 0, false, {false, false}, {40, 50}, false, false, 32},
        // A stalled timer thread moves five periods' worth at most.
        {"x1 stalled", 0, 1, 10000, 0, false, {false, false}, {40, 50}, false, false, 150},
        {"x4 stalled", 0, 4, 60000, 0, false, {false, false}, {8000, 9000}, false, false, 20000},
        {"x4 at a 1000 ms period",
         0,
         4,
         1000,
         0,
         false,
         {false, false},
         {8000, 9000},
         false,
         false,
         4000},
        {"-2 forward", 0, -2, 60, 0, false, {false, false}, {40, 50}, false, false, 30},
        {"-2 backward", 1, -2, 60, 0, false, {false, false}, {-40, -50}, false, false, -30},
        {"x1 backward", 1, 1, 30, 0, false, {false, false}, {-40, -50}, false, false, -30},
        {"x4 backward", 1, 4, 1000, 0, false, {false, false}, {-9000, -9000}, false, false, -4000},
        // Every channel waiting on frames ahead: a jump past the threshold only.
        {"jump 2.5 s", 0, 1, 30, 0, false, {true, true}, {2530, 2600}, false, false, 2530},
        {"no jump 1.5 s", 0, 1, 30, 0, false, {true, true}, {1530, 1600}, false, false, 30},
        {"one still playing", 0, 1, 30, 0, false, {true, false}, {2530, 2600}, false, false, 30},
        {"frames behind the clock",
         0,
         1,
         30,
         0,
         false,
         {true, true},
         {-5000, 2600},
         false,
         false,
         2600},
        {"x4: 10 s is not passed",
         0,
         4,
         1000,
         0,
         false,
         {true, true},
         {13000, 13500},
         false,
         false,
         4000},
        {"x4: 10 s is passed",
         0,
         4,
         1000,
         0,
         false,
         {true, true},
         {14100, 15000},
         false,
         false,
         14100},
        {"backward x1: 4 s is not passed",
         1,
         1,
         30,
         0,
         false,
         {true, true},
         {-3900, -4000},
         false,
         false,
         -30},
        {"backward x1: 4 s is passed",
         1,
         1,
         30,
         0,
         false,
         {true, true},
         {-4100, -4500},
         false,
         false,
         -4100},
        {"backward -2: 2 s",
         1,
         -2,
         60,
         0,
         false,
         {true, true},
         {-2100, -4500},
         false,
         false,
         -2100},
        // A resync raised while the source waited takes the clock to the next frame.
        {"resync forward", 0, 1, 30, 0, false, {false, false}, {400, 900}, true, false, 400},
        {"resync at x4", 0, 4, 1000, 0, false, {false, false}, {4500, 4200}, true, false, 4200},
        {"resync backward", 1, 1, 30, 0, false, {false, false}, {-400, -900}, true, false, -400},
        // Nothing moves.
        {"all idle", 0, 1, 30, 0, true, {false, false}, {40, 50}, false, false, 0},
        {"every display paused", 0, 1, 30, 0, false, {false, false}, {40, 50}, false, true, 0},
        {"speed 0", 0, 0, 30, 0, false, {true, true}, {40, 50}, false, false, 0},
        {"no frame times", 0, 1, 30, 0, false, {true, true}, {none, none}, false, false, 30},
    };
    for (const tick_case& c : cases) run_tick(c);
}

// Real timers, each tick delayed 0 to 5 ms: twenty seconds of play at speed 1 move the
// clock twenty seconds.
TEST(QevSiteClockRealTimer, TwentySecondsAtSpeedOneMoveTheClockTwentySeconds) {
    expect_twenty_seconds_of_play_kept<rig>(
        [](c_qev_network_site& site) { return site.get_clock(); }, kT0);
}

TEST(QevSiteClockTick, WaitingSourceFreeRunAndAnUnsetClock) {
    rig r(rig::pipelines::fake, rig::ticks::manual);
    r.open(true, 20240309);
    r.site->open_video(0x3);
    r.site->search_play(0, 1, 20240309, 120000, false);
    for (int ch = 0; ch < 2; ++ch) {
        r.fake_pipe(ch)->idle = false;
        r.fake_pipe(ch)->waiting = true;
        r.fake_pipe(ch)->time = at_ms(5000);
    }
    r.site->set_clock(kT0);
    r.state->waiting_mask = 0x1;
    r.site->on_play_timer(30);
    EXPECT_TRUE(r.site->get_clock() == kT0) << "a waiting source holds the clock";
    EXPECT_TRUE(r.site->is_waiting_packet());
    r.state->waiting_mask = 0x4;  // channel 2 is not open
    EXPECT_FALSE(r.site->is_waiting_packet());
    r.state->waiting_mask = 0;
    r.site->set_free_run();
    r.site->on_play_timer(30);
    EXPECT_EQ((r.site->get_clock() - kT0).total_milliseconds(), 30) << "free run: no jump";
    r.site->clear_free_run();
    // The resync the waits raised sets an unset clock; without one it stays unset.
    r.site->set_clock(frame_time());
    r.site->on_play_timer(30);
    EXPECT_TRUE(r.site->get_clock() == at_ms(5000));
    r.site->set_clock(frame_time());
    r.site->on_play_timer(30);
    EXPECT_TRUE(r.site->get_clock().is_special());
    int date = -1;
    r.site->get_play_date_time(&date, nullptr);
    EXPECT_EQ(date, 0);
}

// The source calls of interest to housekeeping, in order.
calls housekeeping_calls(rig& r) {
    calls out;
    for (const std::string& c : r.state->take())
        if (c == "keep_alive" || c == "request_dvr_info" || c.rfind("request_day", 0) == 0)
            out.push_back(c);
    r.state->forget();
    return out;
}

// "First", "last" and a seek set the clock to the date and time they seek to, before the
// seek goes out; the first picture of the new position then sets it to its own time.
// Forward and backward go on from the clock as it is; a refused seek leaves it there.
TEST(QevSiteJump, TheClockShowsWhereTheJumpLandsUntilItsFirstPicture) {
    struct jump_case {
        const char* name;
        int type;  // -1: a seek
        int date, time;
        bool shown;  // the clock shows the date and time at once
    };
    const jump_case cases[] = {
        {"seek", -1, 20240305, 101500, true},
        {"first", 2, 20240307, 0, true},
        {"last", 3, 20240307, 235959, true},
        {"forward from where it is", 0, 20240309, 120005, false},
        {"backward from where it is", 1, 20240309, 115955, false},
    };
    for (const jump_case& c : cases) {
        SCOPED_TRACE(c.name);
        rig r(rig::pipelines::fake, rig::ticks::manual);
        r.open(true, 20240309);
        r.site->open_video(0x1);
        r.site->search_play(0, 1, 20240309, 120000, false);
        r.site->set_clock(kT0);
        const frame_time target = c.shown ? site_clock::frame_time_of(c.date, c.time) : kT0;
        r.state->on_seek = [&] {  // what a command made while the seek is out reads
            EXPECT_EQ(r.site->get_clock(), target);
        };
        if (c.type < 0) {
            r.site->seek(c.date, c.time, false);
        } else {
            r.site->search_play(c.type, 1, c.date, c.time, false);
        }
        EXPECT_EQ(r.site->get_clock(), target);
        int date = 0, time = 0;
        r.site->get_play_date_time(&date, &time);
        if (c.shown) {
            EXPECT_EQ(date, c.date);
            EXPECT_EQ(time, c.time);
        }
        r.state->on_seek = nullptr;

        // The answer is awaited: the clock stands where the jump put it.
        r.state->waiting_mask = 0x1;
        r.site->on_play_timer(30);
        EXPECT_EQ(r.site->get_clock(), target);
        // The first picture, 2 s on in the play direction, sets the clock to its own time.
        r.state->waiting_mask = 0;
        const frame_time picture = target + pt::seconds(c.type == 1 ? -2 : 2);
        fake::video_pipeline* p = r.fake_pipe(0);
        p->idle = false;
        p->waiting = false;
        p->time = picture;
        r.site->on_play_timer(30);
        EXPECT_EQ(r.site->get_clock(), picture);
    }
}

TEST(QevSiteJump, ARefusedSeekPutsTheClockBack) {
    for (int type : {2, 3, -1}) {
        rig r(rig::pipelines::fake, rig::ticks::manual);
        r.open(true, 20240309);
        r.site->open_video(0x1);
        r.site->search_play(0, 1, 20240309, 120000, false);
        r.site->set_clock(kT0);
        r.state->state.store(SOURCE_CONNECTING);
        if (type < 0) {
            r.site->seek(20240305, 101500, false);
        } else {
            r.site->search_play(type, 1, 20240305, 101500, false);
        }
        EXPECT_EQ(r.site->get_clock(), kT0) << type;
    }
}

TEST(QevSiteHousekeeping, KeepAliveAndRecorderInformationEverySixthTick) {
    rig r(rig::pipelines::fake, rig::ticks::manual);
    r.open(true, 20240309);
    r.site->open_video(0x1);
    r.state->forget();
    for (int round = 0; round < 3; ++round) {
        for (int i = 0; i < 5; ++i) r.site->on_status_timer(500);
        EXPECT_EQ(housekeeping_calls(r), calls{}) << round;
        // Play commands in between do not put the step off.
        r.site->search_play(0, 1, 20240309, 0, false);
        r.site->on_status_timer(500);
        EXPECT_EQ(housekeeping_calls(r), (calls{"keep_alive", "request_dvr_info"})) << round;
    }
    // Live: the same cadence, and never a day table, even with a clock and after 30 s.
    rig live(rig::pipelines::fake, rig::ticks::manual);
    live.open();
    live.site->open_video(0x1);
    live.site->set_clock(kT0);
    live.state->forget();
    for (int i = 0; i < 60; ++i) live.site->on_status_timer(500);
    EXPECT_EQ(live.state->count("keep_alive"), 10);
    for (const std::string& c : live.state->take()) EXPECT_NE(c.rfind("request_day", 0), 0u) << c;
}

TEST(QevSiteHousekeeping, DayTablesOnPlayback) {
    rig r(rig::pipelines::fake, rig::ticks::manual);
    r.open(true, 20240309);
    r.site->open_video(0x1);
    r.state->forget();
    // Date 0 (no clock yet): never.
    for (int i = 0; i < 60; ++i) r.site->on_status_timer(500);
    for (const std::string& c : housekeeping_calls(r)) EXPECT_NE(c.rfind("request_day", 0), 0u);
    // The clock on the opened day: nothing new at the 3 s step.
    r.site->set_clock(at_ms(0));
    for (int i = 0; i < 6; ++i) r.site->on_status_timer(500);
    EXPECT_EQ(housekeeping_calls(r), (calls{"keep_alive", "request_dvr_info"}));
    // Past midnight: the new day's table at the next 3 s step.
    r.site->set_clock(at_ms(12 * 3600 * 1000 + 5000));
    for (int i = 0; i < 6; ++i) r.site->on_status_timer(500);
    EXPECT_EQ(housekeeping_calls(r),
              (calls{"keep_alive", "request_dvr_info", "request_day_timetable 20240310"}));
    // Another day while the source waits on a channel: not yet.
    r.site->set_clock(at_ms(36 * 3600 * 1000));
    r.state->waiting_mask = 0x1;
    for (int i = 0; i < 6; ++i) r.site->on_status_timer(500);
    EXPECT_EQ(housekeeping_calls(r), (calls{"keep_alive", "request_dvr_info"}));
    r.state->waiting_mask = 0;
    for (int i = 0; i < 6; ++i) r.site->on_status_timer(500);
    EXPECT_EQ(housekeeping_calls(r),
              (calls{"keep_alive", "request_dvr_info", "request_day_timetable 20240311"}));
    // The 30 s refresh (its count went on from open): the day again, once per 60 ticks.
    int refreshes = 0;
    for (int i = 0; i < 120; ++i) {
        r.site->on_status_timer(500);
        for (const std::string& c : housekeeping_calls(r))
            refreshes += c == "request_day_timetable 20240311";
    }
    EXPECT_EQ(refreshes, 2);
    // Nor the refresh while the source waits on a channel.
    r.state->waiting_mask = 0x1;
    refreshes = 0;
    for (int i = 0; i < 120; ++i) {
        r.site->on_status_timer(500);
        for (const std::string& c : housekeeping_calls(r))
            refreshes += c.rfind("request_day", 0) == 0;
    }
    EXPECT_EQ(refreshes, 0);
    r.state->waiting_mask = 0;
}

}  // namespace
