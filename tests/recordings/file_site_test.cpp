// The file site against a fake source and fake pipelines, ticks driven directly:
// the clock and lag tables, flow control with its repositions and the audio
// queue, channels and masks, the life cycle and the no-source defaults.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/factories.h"
#include "media/audio_stream.h"
#include "recordings/c_talvex_file_site.h"
#include "recordings/recordings_kinds.h"
#include "support/clock_pace.h"
#include "support/fake_source.h"
#include "support/fake_video_pipeline.h"
#include "support/site_defaults_table.h"

namespace {

namespace pt = boost::posix_time;

// Noon on 9 March 2024, the instant that date 20240309 and time 120000 name in the play and seek
// calls below. Frame times and clock readings are written as offsets from it.
const frame_time kT0(boost::gregorian::date(2024, 3, 9), pt::hours(12));

// Offsets may be negative: at_ms(-2001) is a clock standing 2001 ms short of the frame due at kT0.
frame_time at_ms(int64_t ms) {
    return kT0 + pt::milliseconds(ms);
}

// One status as the site's callback saw it, flattened while the result is at hand. The lagging and
// channel fields come from the result's value and are -1 when the status carries none.
struct lag_record {
    int type, code, lagging, channel;
    std::thread::id thread;
};

// A file site with a fake source and sixteen fake pipelines, opened as the front
// end opens a recording; manual ticks, or real ones when `before_clock_tick` is given
// (it runs before each clock tick).
struct file_rig {
    // Shared with the fake source rather than owned by it, so a test can still read the recorded
    // calls, "destroyed" among them, after the site has let its source go.
    std::shared_ptr<fake::source_state> state = std::make_shared<fake::source_state>();
    // Holds the first sixteen pipelines made. Those made again after a release raise the count in
    // made but are not recorded here, so these pointers must not be read once the site has
    // released its pipelines.
    std::array<fake::video_pipeline*, kMaxChannels> pipes{};
    // The source made last; each call of the maker replaces it, and it stays null in a rig built
    // without a source.
    fake::source* source = nullptr;
    int made = 0;
    std::vector<int> made_types;
    std::unique_ptr<c_talvex_file_site> site;

    // Guards statuses, since a status can arrive on the source's own thread while the test thread
    // reads the list.
    std::mutex lock;
    std::vector<lag_record> statuses;
    // Their values are never used: their addresses are the user pointers handed over with the
    // callbacks, which lets a test check that the pointer reaches each pipeline unchanged.
    int video_user = 0, status_user = 0;

    // Runs inside the source maker, before it makes a source (the first one included).
    std::function<void()> before_source;

    // The order matters: the makers must be in the seams before the site is built, initialize
    // calls them for the source and the pipelines, the video callback starts those pipelines, and
    // the recording is opened last, when statuses already have somewhere to go.
    explicit file_rig(int type = 0, bool with_source = true, audio_callback audio = {},
                      std::function<fake::video_pipeline*()> make_pipe = {},
                      boost::function<void()> before_clock_tick = {}) {
        state->search = true;
        c_talvex_file_site::seams s;
        // Called again by each further initialize that makes a source. The type is noted before
        // the early return, so made_types also shows what was asked for when the maker gives null.
        s.make_source = [this, with_source](int t) -> i_source* {
            made_types.push_back(t);
            if (before_source) before_source();
            if (!with_source) return nullptr;
            source = new fake::source(state);
            return source;
        };
        s.make_pipeline = [this, make_pipe]() -> i_transformV* {
            auto* p = make_pipe ? make_pipe() : new fake::video_pipeline();
            if (made < kMaxChannels) pipes[made] = p;
            ++made;
            return p;
        };
        // A rig given a hook for the clock tick runs on real timers; without one, time passes in
        // the site just when a test calls clock_tick or housekeeping_tick.
        s.manual_ticks = !before_clock_tick;
        s.before_clock_tick = std::move(before_clock_tick);
        site = std::make_unique<c_talvex_file_site>(s);
        site->initialize(nullptr, type);
        site->set_video_callback([](_S_VIDEO_STREAM*) {}, &video_user);
        if (!audio) audio = [](_S_AUDIO_STREAM*) {};
        site->set_audio_callback(audio, nullptr);
        site->set_status_callback(
            [this](_S_RESULT* r) {
                // A status may come without a value, so the pointer is tested before its fields
                // are read.
                auto* v = static_cast<_S_RESULT_VALUE*>(r->value);
                std::lock_guard<std::mutex> hold(lock);
                statuses.push_back({r->type, r->code, v ? v->code : -1, v ? v->channel : -1,
                                    std::this_thread::get_id()});
            },
            &status_user);
        _S_CONNECT_INFO info;
        info.address = L"/nowhere/cam_00.TXF";
        info.search = 1;
        site->open(&info);
    }
    // Copies the type 100 statuses under the lock, in the order they arrived, so the caller can
    // walk them while more come in.
    std::vector<lag_record> lag_reports() {
        std::lock_guard<std::mutex> hold(lock);
        std::vector<lag_record> out;
        for (const auto& s : statuses)
            if (s.type == 100) out.push_back(s);
        return out;
    }
    // Signed distance of the site's clock from kT0 in milliseconds, negative while the clock is
    // before it.
    int64_t clock_ms() { return (site->get_clock() - kT0).total_milliseconds(); }
    // Gives a channel a next frame due ms after kT0. With waiting set the frame is still held for
    // its time, which lets the clock catch up to it; with it cleared the channel counts as still
    // showing pictures, which rules the catch-up out.
    void busy(int channel, int64_t ms, bool waiting = true) {
        pipes[channel]->idle = false;
        pipes[channel]->waiting = waiting;
        pipes[channel]->time = at_ms(ms);
    }
    std::vector<std::string> calls_since_forget() { return state->take(); }
};

// What the fake source records for the two flow control requests: both carry -1 in place of a
// channel, then 0 to pause the reader or 1 to let it continue.
const std::string kPause = fake::call("pause_resume", -1, 0);
const std::string kContinue = fake::call("pause_resume", -1, 1);

TEST(FileSiteMake, KindOneIsTheFileSiteAndTypeZeroMeansSegmentFiles) {
    register_recordings_kinds();
    i_site* site = nullptr;
    ASSERT_TRUE(create_site(&site, SITE_FILE));
    ASSERT_NE(dynamic_cast<c_talvex_file_site*>(site), nullptr);
    release_site(&site);

    // Type 0 reaches the source maker as 4, while 6 is handed on as it is.
    file_rig zero(0), six(6);
    EXPECT_EQ(zero.made_types, std::vector<int>{4});
    EXPECT_EQ(six.made_types, std::vector<int>{6});
    EXPECT_EQ(zero.made, 16) << "all sixteen pipelines at initialize";
    for (auto* p : zero.pipes) {
        EXPECT_TRUE(p->started) << "started by the video callback";
        EXPECT_EQ(p->decoder_type, 0);
        EXPECT_EQ(p->user, &zero.video_user);
        EXPECT_TRUE(p->pacing) << "a file source is a search source";
        EXPECT_NE(p->clock, nullptr);
    }
    for (int i = 0; i < kMaxChannels; ++i) EXPECT_EQ(zero.pipes[i]->channel, i);
    EXPECT_EQ(zero.state->count("open"), 1);
    // The timers count as running with their periods even though this rig drives the ticks by
    // hand, so the tables below can check start, stop and period without waiting in real time.
    EXPECT_TRUE(zero.site->clock_timer_running());
    EXPECT_EQ(zero.site->clock_timer_period(), 30);
    EXPECT_TRUE(zero.site->housekeeping_timer_running());
}

// The calls after the defaults check must do no harm with a null source. A housekeeping tick of
// 3000 ms is long enough for both the lag report and the keep-alive step, yet no report comes, and
// channel 0 still reads as closed after open_video asked for all sixteen.
TEST(FileSiteMake, WithoutASourceEveryForwardingGivesItsDefault) {
    file_rig r(0, false);
    expect_no_source_defaults(r.site.get());
    r.site->open_video(0xffff);
    r.site->search_play(0, 1, 20240309, 120000, false);
    r.site->seek(20240309, 120000, false);
    r.site->play_from_frame(0, 1);
    r.site->housekeeping_tick(3000);
    r.site->clock_tick(30);
    EXPECT_TRUE(r.lag_reports().empty());
    EXPECT_TRUE(r.site->is_channel_closed(0));
}

TEST(FileSiteForwarding, ConstantsAndForwardedCalls) {
    file_rig r;
    _S_DVR_INFO info;
    // The struct starts as 0x5a bytes so that the comparison with a zeroed one passes just when
    // get_dvr_info has cleared the whole of it, padding included.
    std::memset(&info, 0x5a, sizeof info);
    r.site->get_dvr_info(&info);
    const _S_DVR_INFO zero{};
    EXPECT_EQ(std::memcmp(&info, &zero, sizeof info), 0);
    EXPECT_EQ(r.site->get_site_option(), -1);
    EXPECT_FALSE(r.site->is_ptz_enabled(0));
    EXPECT_EQ(r.site->get_month_pos(20240301), 0u);
    EXPECT_EQ(r.site->upgrade_firmware(nullptr, nullptr, 0), false);
    r.site->set_user_flag(7);
    EXPECT_EQ(r.site->get_user_flag(), 0);
    r.state->forget();
    r.site->ptz_command(1, 2, 1);
    r.site->ptz_preset(1, 0, 3);
    r.site->request_month_records(20240301);
    r.site->request_day_timetable(20240302);
    r.site->reboot();
    r.site->relay_command(1);
    r.site->request_dvr_info();
    // The list is exact: reboot, relay_command and request_dvr_info are called above but leave no
    // trace at the source, while the other four arrive in call order with their arguments
    // unchanged.
    EXPECT_EQ(r.state->take(),
              (std::vector<std::string>{fake::call("ptz_command", 1, 2, 1),
                                        fake::call("ptz_preset", 1, 0, 3),
                                        fake::call("request_month_records", 20240301),
                                        fake::call("request_day_timetable", 20240302)}));
}

// Speeds against gaps on each side of 2000 ms and of speed x 2000 + 2000 ms,
// with every pipeline waiting on a later frame (forward play).
TEST(FileSiteClockTick, CatchUpTable) {
    // The clock starts gap ms before the one waiting frame. Up to speed 1, negative speeds
    // included, a gap over 2000 ms puts the clock on the frame. From speed 2 on the limit grows
    // with the speed.
    for (int speed : {-4, 1, 4, 8}) {
        // Speed 4 gives 10000 ms and speed 8 gives 18000 ms. For -4 and 1 it is 2000, so far - 1
        // and far + 1 repeat the gaps 1999 and 2001.
        const int64_t far = speed >= 2 ? int64_t(speed) * 2000 + 2000 : 2000;
        for (int64_t gap : {int64_t(1999), int64_t(2001), far - 1, far + 1}) {
            file_rig r;
            r.site->open_video(0x1);
            r.site->search_play(0, speed, 20240309, 120000, false);
            // A tick with no time since the one before makes no step at any speed.
            r.busy(0, 0);
            // Set after the play request, because a forward play leaves the clock where it was.
            r.site->set_clock(at_ms(-gap));
            r.site->clock_tick(0);
            int64_t want = -gap;  // advanced only
            // Past the limit at a high speed the clock lands as far beyond the frame as it was
            // short of it: at speed 4 a gap of 10001 takes it from -10001 to 10001, while 2001
            // leaves it at -2001.
            if (speed < 2 ? gap > 2000 : gap > far) want = speed < 2 ? 0 : gap;
            EXPECT_EQ(r.clock_ms(), want) << "speed " << speed << " gap " << gap;
        }
    }
}

// In backward play the clock runs down towards the frames, so it is too far off when it stands
// more than 2000 ms after the latest next frame. From 2500 it is put on channel 0's frame at 0;
// from 1500 it takes the plain step of the 30 ms tick, to 1470.
TEST(FileSiteClockTick, BackwardAtSpeedOneSetsTheClockBackPastTwoSeconds) {
    for (int64_t after : {int64_t(2500), int64_t(1500)}) {
        file_rig r;
        r.site->open_video(0x3);
        r.site->search_play(1, 1, 20240309, 120000, false);
        r.busy(0, 0);
        // Were this channel's frame chosen instead, the clock set at 2500 would end at -400.
        r.busy(1, -400);  // the latest next frame is channel 0's
        r.site->set_clock(at_ms(after));
        r.site->clock_tick(30);
        EXPECT_EQ(r.clock_ms(), after == 2500 ? 0 : after - 30) << after;
    }
}

// Both frames are 5000 ms ahead, well past the 2000 ms limit at speed 1, so the clock would jump
// if both channels waited; the one that still shows keeps it to plain steps of 30 ms. After the
// pause it goes on from 30 to 60: the tick that fell in the pause is not made up.
TEST(FileSiteClockTick, StandsWhileTheDisplayIsPausedOrAnyChannelShows) {
    file_rig r;
    r.site->open_video(0x3);
    r.site->search_play(0, 1, 20240309, 120000, false);
    r.busy(0, 5000);
    r.busy(1, 5000, false);  // channel 1 still shows: no catch-up
    r.site->set_clock(kT0);
    r.site->clock_tick(30);
    EXPECT_EQ(r.clock_ms(), 30);
    // The display is paused through channel 3, which is not open, and the clock stops all the
    // same: the call acts on the whole display, whatever channel it names.
    r.site->pause_display(true, 3, false);
    r.site->clock_tick(30);
    EXPECT_EQ(r.clock_ms(), 30) << "every display paused";
    r.site->pause_display(false, 3, false);
    r.site->clock_tick(30);
    EXPECT_EQ(r.clock_ms(), 60);
}

// Real timers, each tick delayed 0 to 5 ms: twenty seconds of play at speed 1 move the
// clock twenty seconds.
TEST(FileSiteClockRealTimer, TwentySecondsAtSpeedOneMoveTheClockTwentySeconds) {
    // The pace and the rig need each other: the rig's ticks call the pace, and the pace reads the
    // rig's clock. The pace is built first and reaches the rig through this pointer, filled in
    // afterwards; being destroyed last, it outlives the ticks.
    file_rig* site_rig = nullptr;
    clock_pace pace([&] { return site_rig->site->get_clock(); });
    file_rig r(0, true, {}, {}, [&] { pace.tick(); });
    site_rig = &r;
    r.site->open_video(0x1);
    r.site->search_play(0, 1, 20240309, 120000, false);
    r.site->set_clock(kT0);  // the idle pipelines hold every tick back
    // Ends the hold of the idle pipelines. Not waiting, the channel leaves catch-up aside, so the
    // clock moves by elapsed time alone and its pace can be measured.
    r.busy(0, 0, false);     // frames keep coming
    pace.arm();
    // Waits for twenty seconds of play and gives up after ninety, so a clock that stands still
    // fails the test instead of hanging it.
    ASSERT_TRUE(pace.wait_span(std::chrono::seconds(20), std::chrono::seconds(90)));
    r.site->close();
    pace.expect_kept_time(std::chrono::seconds(20), 20);
}

// Types 2 and 3 end in the modes of 0 and 1, forward and backward, while 4 keeps its own mode.
// Speed 0 stops the clock timer. A negative speed stretches the period by its size, 30 ms becoming
// 60 at -2 and 120 at -4, and a positive one leaves it at 30, even at 8.
TEST(FileSiteSearchPlay, ModeSpeedAndClockTimerTable) {
    struct play_case {
        int type, speed, mode;
        bool timer;
        int period;
    };
    const play_case cases[] = {
        {0, 1, 0, true, 30}, {1, 1, 1, true, 30}, {2, 1, 0, true, 30},  {3, 1, 1, true, 30},
        {4, 1, 4, true, 30}, {4, 0, 4, false, 0}, {0, -2, 0, true, 60}, {1, -4, 1, true, 120},
        {0, 8, 0, true, 30}, {0, 0, 0, false, 0},
    };
    for (const auto& c : cases) {
        file_rig r;
        r.site->open_video(0x1);
        // A few queued frames, so that the later check for an empty queue shows the play request
        // flushed them.
        r.pipes[0]->queue = 5;
        r.state->forget();
        r.site->search_play(c.type, c.speed, 20240309, 101500, true);
        const std::string what = std::to_string(c.type) + "/" + std::to_string(c.speed);
        // The source gets the type as the caller gave it, 2 or 3 included; the folding into a play
        // mode is the site's own. The closing true arrives as 1.
        EXPECT_EQ(r.state->take(), std::vector<std::string>{fake::call(
                                       "search_play", c.type, c.speed, 20240309, 101500, 1)})
            << what;
        EXPECT_EQ(r.pipes[0]->queue, 0) << what << ": flushed";
        EXPECT_EQ(r.site->get_play_mode(), c.mode) << what;
        EXPECT_EQ(r.site->get_speed(), c.speed) << what;
        EXPECT_EQ(r.site->clock_timer_running(), c.timer) << what;
        if (c.timer) {
            EXPECT_EQ(r.site->clock_timer_period(), c.period) << what;
        }
    }
}

// "First", "last" and a seek show where the source put its reading once the request
// returns, unless a picture of the new position set the clock meanwhile; the other plays
// leave the clock to the pictures.
TEST(FileSiteJump, TheClockShowsWhereTheSourcePutItsReading) {
    struct jump_case {
        const char* name;
        int type;  // -1: a seek
        bool start_known;
        bool picture_meanwhile;  // a picture sets the clock while the request runs
        int64_t want_ms;
    };
    // The clock starts at 0, the source's start is 7000 and the early picture sets 9000, so the
    // result tells which of the three won. The plays of type 0 and 1 stay at 0 although a start is
    // known.
    const jump_case cases[] = {
        {"first", 2, true, false, 7000},
        {"last", 3, true, false, 7000},
        {"seek", -1, true, false, 7000},
        {"seek, no start known", -1, false, false, 0},
        {"seek, a picture came first", -1, true, true, 9000},
        {"forward play", 0, true, false, 0},
        {"backward play", 1, true, false, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        file_rig r;
        r.site->open_video(0x1);
        r.site->set_clock(kT0);
        if (c.start_known) r.state->playback_start.store(at_ms(7000));
        // The hook runs inside the source's seek, before the site gets control back, so the site
        // must notice that the clock was set during the request and keep 9000 rather than
        // overwrite it with 7000.
        if (c.picture_meanwhile) r.state->on_seek = [&] { r.site->set_clock(at_ms(9000)); };
        if (c.type < 0) {
            r.site->seek(20240309, 120007, false);
        } else {
            r.site->search_play(c.type, 1, 20240309, 120007, false);
        }
        EXPECT_EQ(r.clock_ms(), c.want_ms);
    }
}

// At speed 4 a next frame 11000 ms from the clock is not yet lagging and one 13000 ms away is. One
// report goes out per channel, in channel order, although channel 0 alone is open.
TEST(FileSiteLagReport, ThresholdAtSpeedFourAndAllSixteenChannels) {
    for (int64_t away : {int64_t(11000), int64_t(13000)}) {
        file_rig r;
        r.site->open_video(0x1);
        r.site->search_play(0, 4, 20240309, 120000, false);
        r.site->set_clock(kT0);
        r.busy(0, away);
        r.site->housekeeping_tick(500);
        const auto reports = r.lag_reports();
        ASSERT_EQ(reports.size(), 16u);
        for (int i = 0; i < 16; ++i) {
            EXPECT_EQ(reports[i].channel, i);
            EXPECT_EQ(reports[i].code, 1);
            // Channels 1 to 15 are idle: lagging.
            EXPECT_EQ(reports[i].lagging, i == 0 ? (away == 13000 ? 1 : 0) : 1) << i;
        }
        // The query must agree with what the report just said of the channel.
        EXPECT_EQ(r.site->is_lagging(0), away == 13000);
    }
}

// The ticks' lengths add up: 499 ms gives no report, and 1 ms more completes the interval and
// gives one for each of the sixteen channels.
TEST(FileSiteLagReport, EveryFiveHundredMillisecondsAndOnlyFromTheHousekeepingTick) {
    file_rig r;
    r.site->housekeeping_tick(499);
    EXPECT_TRUE(r.lag_reports().empty());
    r.site->housekeeping_tick(1);
    EXPECT_EQ(r.lag_reports().size(), 16u);
    r.site->housekeeping_tick(500);
    EXPECT_EQ(r.lag_reports().size(), 32u);
}

TEST(FileSiteHousekeeping, KeepAliveStepEveryThreeSeconds) {
    file_rig r;
    r.site->open_video(0x1);
    // The timetable request takes its date from the play position, so the clock must stand on a
    // known day for the 20240309 expected below.
    r.site->set_clock(kT0);
    r.state->forget();
    // Five ticks make 2500 ms, short of the three seconds; the sixth reaches them and runs the
    // whole step once.
    for (int i = 0; i < 5; ++i) r.site->housekeeping_tick(500);
    EXPECT_EQ(r.state->count("keep_alive"), 0);
    r.site->housekeeping_tick(500);
    EXPECT_EQ(r.state->count("keep_alive"), 1);
    EXPECT_EQ(r.state->count("request_dvr_info"), 1);
    EXPECT_EQ(r.state->count(fake::call("request_day_timetable", 20240309)), 1);
    // No channel open: the play date is 0, and 0 is not stored or asked for.
    r.site->close_video(0x1);
    r.state->forget();
    // The step before started the count afresh, so six more ticks make exactly one further
    // keep-alive, which goes out even with the channels closed.
    for (int i = 0; i < 6; ++i) r.site->housekeeping_tick(500);
    EXPECT_EQ(r.state->count("keep_alive"), 1);
    EXPECT_EQ(r.state->count(fake::call("request_day_timetable", 0)), 0);
}

// Two open channels: pause at 120 queued, re-sent every tick while full; one continue at 60.
TEST(FileSiteFlow, HousekeepingPausesWhileFullAndContinuesOnce) {
    file_rig r;
    r.site->open_video(0x3);
    r.state->forget();
    // The limits grow with the number of open channels: with two, the reader is paused from 120
    // queued frames and released at 60.
    r.pipes[0]->queue = 120;
    r.site->housekeeping_tick(500);
    r.site->housekeeping_tick(500);
    EXPECT_EQ(r.state->count(kPause), 2);
    // Between the limits the state holds: at 61 the pause is not sent again, and the continue does
    // not come yet. The gap keeps the reader from being switched on and off around a single count.
    r.pipes[0]->queue = 61;
    r.site->housekeeping_tick(500);
    EXPECT_EQ(r.state->count(kContinue), 0);
    EXPECT_EQ(r.state->count(kPause), 2);
    r.pipes[0]->queue = 60;
    r.site->housekeeping_tick(500);
    r.site->housekeeping_tick(500);
    EXPECT_EQ(r.state->count(kContinue), 1);
    EXPECT_EQ(r.state->count(kPause), 2);
}

// The receiving path sends the pause once on reaching 120, unlike the housekeeping tick, which
// repeats it. Release comes from the pipeline's frame-shown call at 60, and a second such call
// must not send another continue.
TEST(FileSiteFlow, ReceiversEngageOnceAndReleaseAtThirtyPerChannel) {
    file_rig r;
    r.site->open_video(0x3);
    r.state->forget();
    _S_READ_V_STREAM frame;
    frame.channel = 1;
    r.pipes[1]->queue = 119;
    r.site->receive_video(&frame);
    EXPECT_EQ(r.state->count(kPause), 0);
    r.pipes[1]->queue = 120;
    r.site->receive_video(&frame);
    r.site->receive_video(&frame);
    EXPECT_EQ(r.state->count(kPause), 1);
    // Flow control holds the reader but drops no frame: the one received at 119 and both received
    // at 120 were pushed.
    EXPECT_EQ(r.pipes[1]->pushed, 3);
    r.pipes[1]->queue = 61;
    r.pipes[1]->shown();
    EXPECT_EQ(r.state->count(kContinue), 0);
    r.pipes[1]->queue = 60;
    r.pipes[1]->shown();
    r.pipes[1]->shown();
    EXPECT_EQ(r.state->count(kContinue), 1);
}

TEST(FileSiteFlow, ChannelsOutsideTheMaskArePushedAndOutOfRangeIgnored) {
    file_rig r;
    r.site->open_video(0x1);
    _S_READ_V_STREAM frame;
    frame.channel = 5;
    r.site->receive_video(&frame);
    EXPECT_EQ(r.pipes[5]->pushed, 1);
    // Numbers on both sides of the range, which must neither index past the pipelines nor land in
    // one of them; the total over the sixteen stays at the single frame of channel 5.
    for (int bad : {-1, 16, 255}) {
        frame.channel = bad;
        r.site->receive_video(&frame);
    }
    int total = 0;
    for (auto* p : r.pipes) total += p->pushed;
    EXPECT_EQ(total, 1);
    // With no channel open nothing holds the reader, whatever is queued.
    r.site->close_video(0x1);
    r.state->forget();
    r.site->housekeeping_tick(500);
    r.site->receive_video(&frame);
    EXPECT_EQ(r.state->count(kPause), 0);
}

// Each reposition made while flow-controlled sends the continue before its request.
TEST(FileSiteFlow, RepositionsLiftFlowControlFirst) {
    struct reposition {
        const char* name;
        std::function<void(c_talvex_file_site&)> run;
        std::string request;
    };
    const reposition cases[] = {
        {"seek", [](c_talvex_file_site& s) { s.seek(20240309, 120500, false); },
         fake::call("seek", 20240309, 120500, 0, 0)},
        {"search_play", [](c_talvex_file_site& s) { s.search_play(0, 1, 20240309, 120500, false); },
         fake::call("search_play", 0, 1, 20240309, 120500, 0)},
        {"play_from_frame", [](c_talvex_file_site& s) { s.play_from_frame(1, 2); },
         fake::call("play_file", 1, 2)},
    };
    for (const auto& c : cases) {
        // Two open channels engage at 120, so 200 queued frames hold the reader and 10 leave it
        // free. The free case shows that no needless continue is sent when there is nothing to
        // lift.
        for (bool held : {true, false}) {
            file_rig r;
            r.site->open_video(0x3);
            r.pipes[0]->queue = held ? 200 : 10;
            r.site->housekeeping_tick(500);
            r.state->forget();
            c.run(*r.site);
            // The exact list checks the order too: a continue sent after the request would fail
            // here.
            const std::vector<std::string> want =
                held ? std::vector<std::string>{kContinue, c.request}
                     : std::vector<std::string>{c.request};
            EXPECT_EQ(r.state->take(), want) << c.name << (held ? " held" : " free");
            EXPECT_FALSE(r.site->is_flow_controlled()) << c.name;
        }
    }
}

// A housekeeping tick while the source swaps readers would pause a reader that is
// gone and leave the flag set: the new reader would run free until the next tick.
TEST(FileSiteFlow, HousekeepingDuringARepositionDoesNotEngage) {
    file_rig r;
    r.site->open_video(0x3);
    r.pipes[0]->queue = 200;
    r.site->housekeeping_tick(500);
    ASSERT_TRUE(r.site->is_flow_controlled());
    // Runs a housekeeping tick in the middle of the source's seek, with 200 frames queued that
    // would otherwise engage flow control again at once.
    r.state->on_seek = [&] { r.site->housekeeping_tick(500); };
    r.site->seek(20240229, 100000, false);
    r.state->on_seek = nullptr;
    EXPECT_FALSE(r.site->is_flow_controlled());
    // The same queue engages as soon as the seek is over, which shows that the tick was put off by
    // the reposition and not by a drained queue.
    r.site->housekeeping_tick(500);
    EXPECT_TRUE(r.site->is_flow_controlled()) << "after the reposition the tick engages again";
}

// Statuses 5 and 6 clear the flag without a word to the source; 3 is the counter-example that
// leaves it set.
TEST(FileSiteFlow, PlayAndSeekStatusesAndClosingEveryChannelClearTheFlag) {
    for (int type : {5, 6, 3}) {
        file_rig r;
        r.site->open_video(0x3);
        r.pipes[0]->queue = 200;
        r.site->housekeeping_tick(500);
        ASSERT_TRUE(r.site->is_flow_controlled());
        r.state->forget();
        // The status is raised on the source's own thread, where a real answer would come from;
        // the assertion makes sure it ran before the flag is read.
        ASSERT_TRUE(r.source->run_on_io([&] {
            _S_RESULT result;
            result.type = type;
            result.code = 1;
            r.source->status(&result);
        }));
        EXPECT_EQ(r.site->is_flow_controlled(), type == 3) << type;
        EXPECT_EQ(r.state->count(kContinue), 0) << "no continue: the old reader is gone";
    }
    file_rig r;
    r.site->open_video(0x3);
    r.pipes[0]->queue = 200;
    r.site->housekeeping_tick(500);
    // Closing one of two channels must not lift the hold, as the other channel still has the
    // reader held; it goes with the last one.
    r.site->close_video(0x1);
    EXPECT_TRUE(r.site->is_flow_controlled());
    r.site->close_video(0x2);
    EXPECT_FALSE(r.site->is_flow_controlled());
}

// A play's or a seek's answer comes between the old reader's end and the new one's start: every
// pipeline's next frame is the new position's, and its decoder starts clean there.
TEST(FileSiteJumps, PlayAndSeekAnswersMarkAJumpOnEveryPipeline) {
    for (const int type : {STATUS_PLAY_ACCEPTED, STATUS_SEEK_DONE, STATUS_LOGGED_IN}) {
        SCOPED_TRACE(type);
        file_rig r;
        r.site->open_video(0x3);
        ASSERT_TRUE(r.source->run_on_io([&] {
            _S_RESULT result;
            result.type = type;
            result.code = 1;
            r.source->status(&result);
        }));
        const bool jump = type != STATUS_LOGGED_IN;
        // Looks at the sixteen pipelines although two channels are open, since closed channels
        // keep their pipelines too. The logged-in status is the counter-example and marks no jump.
        for (fake::video_pipeline* pipe : r.pipes) EXPECT_EQ(pipe->jumps.load(), jump ? 1 : 0);
    }
}

// The selected channel's audio queue holds the reader; accepted at 49, refused at 50;
// a sink that takes nothing for two housekeeping ticks stops holding it.
TEST(FileSiteAudio, QueueLimitEngagesAndAStalledSinkLetsGoAfterTwoTicks) {
    // Shared by the test thread and the audio worker, hence atomic. While it is set, the worker
    // stays inside the first delivery and the queue behind it can only grow.
    std::atomic<bool> stalled{true};  // the sink takes nothing until the end of the test
    std::atomic<int> delivered{0};
    file_rig r(0, true, [&](_S_AUDIO_STREAM*) {
        ++delivered;
        while (stalled.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    });
    // Declared after the rig: ends the stall before the site joins the audio worker.
    struct unstall {
        std::atomic<bool>& flag;
        ~unstall() { flag.store(false); }
    } end_stall{stalled};
    r.site->open_video(0x1);
    r.site->set_audio_channel(2);
    r.state->forget();
    std::vector<uint8_t> bytes(60, 0x5a);
    _S_READ_A_STREAM block;
    block.data = bytes.data();
    block.length = int32_t(bytes.size());
    block.channel_mask = 1u << 2;
    block.codec = 1;  // G.726 at 24 kbit/s
    // Its mask names channel 2 and channel 3 together. A block counts as the selected channel's
    // just when its mask is that one bit.
    _S_READ_A_STREAM other = block;
    other.channel_mask = (1u << 2) | (1u << 3);  // not exactly the selected channel
    r.site->receive_audio(&other);
    for (int i = 0; i < 4; ++i) r.site->receive_audio(&block);
    for (int i = 0; i < 500 && delivered.load() == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    ASSERT_EQ(delivered.load(), 1) << "the worker holds one block in the blocked sink";
    // The bound on the loop turns a queue that never fills into a failed assertion below rather
    // than an endless test.
    for (int i = 0; i < 200 && r.site->audio_queued() < 49; ++i) r.site->receive_audio(&block);
    ASSERT_EQ(r.site->audio_queued(), 49);
    EXPECT_EQ(r.state->count(kPause), 1) << "engaged at 49 blocks";
    // The queue takes a block while it holds fewer than 50: this one makes it 50, and the next one
    // is turned away. Flow control had already engaged one block earlier, at 49.
    r.site->receive_audio(&block);
    EXPECT_EQ(r.site->audio_queued(), 50) << "accepted at 49";
    r.site->receive_audio(&block);
    EXPECT_EQ(r.site->audio_queued(), 50) << "refused at 50";

    // One tick without progress in the sink is not enough to call it stalled; the second is, and
    // the reader goes on although 50 blocks are still queued.
    r.site->housekeeping_tick(500);
    EXPECT_EQ(r.state->count(kContinue), 0);
    r.site->housekeeping_tick(500);
    EXPECT_EQ(r.state->count(kContinue), 1) << "stalled: video runs again";
    // Taken here because housekeeping repeats the pause while the reader is held, so the total so
    // far may be above one. What counts is that the next tick adds none.
    const int pauses = r.state->count(kPause);
    r.site->housekeeping_tick(500);
    EXPECT_EQ(r.state->count(kPause), pauses) << "a stalled sink does not count";
}

// A sink that stops with fewer blocks queued than engage flow control, but more than its
// release allows, must not hold video for good once video has drained.
TEST(FileSiteAudio, ASinkStalledBelowTheLimitLetsVideoGo) {
    std::atomic<bool> stalled{true};
    std::atomic<int> delivered{0};
    file_rig r(0, true, [&](_S_AUDIO_STREAM*) {
        ++delivered;
        while (stalled.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    });
    struct unstall {
        std::atomic<bool>& flag;
        ~unstall() { flag.store(false); }
    } end_stall{stalled};
    r.site->open_video(0x1);
    r.site->set_audio_channel(2);
    std::vector<uint8_t> bytes(60, 0x5a);
    _S_READ_A_STREAM block;
    block.data = bytes.data();
    block.length = int32_t(bytes.size());
    block.channel_mask = 1u << 2;
    block.codec = 1;
    for (int i = 0; i < 4; ++i) r.site->receive_audio(&block);
    for (int i = 0; i < 500 && delivered.load() == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    ASSERT_EQ(delivered.load(), 1);
    while (r.site->audio_queued() < 30) r.site->receive_audio(&block);
    // Thirty blocks are fewer than the 49 that engage flow control, so the hold has to come from
    // the video queue set below.
    ASSERT_EQ(r.site->audio_queued(), 30);
    r.state->forget();
    r.pipes[0]->queue = 200;
    r.site->housekeeping_tick(500);
    ASSERT_EQ(r.state->count(kPause), 1) << "video engages";
    r.pipes[0]->queue = 0;
    // Video is empty now, but the 30 blocks still forbid the release until the sink is found
    // stalled, which takes some ticks; the loop stops at the first continue and allows three.
    for (int tick = 0; tick < 3 && r.state->count(kContinue) == 0; ++tick)
        r.site->housekeeping_tick(500);
    EXPECT_EQ(r.state->count(kContinue), 1) << "video runs again past the stalled sink";
    EXPECT_FALSE(r.site->is_flow_controlled());
}

TEST(FileSiteChannels, OpenVideoHandsTheSourceEveryOpenChannel) {
    file_rig r;
    r.state->forget();
    r.site->open_video(0xffff);
    r.site->open_video(1u << 3);
    r.site->close_video(1u << 4);
    r.site->open_video(1u << 4);
    // An open request carries the full set of open channels, so opening channel 3 again or channel
    // 4 anew sends 0xffff. A close request carries just the bits being closed, here 0x10.
    EXPECT_EQ(r.state->take(), (std::vector<std::string>{"open_video 0xffff", "open_video 0xffff",
                                                         "close_video 0x10", "open_video 0xffff"}));
    // Opening a channel that is open already still asks its pipeline for a sync, once for each of
    // the two calls.
    EXPECT_EQ(r.pipes[3]->sync_requests, 2);
    for (int i = 0; i < 16; ++i) EXPECT_FALSE(r.site->is_channel_closed(i));
    EXPECT_TRUE(r.site->is_channel_closed(16));
    for (auto* p : r.pipes) EXPECT_TRUE(p->started) << "closing a channel keeps its pipeline";
}

TEST(FileSiteChannels, CloseAudioClearsTheWholeMaskAndPauseDisplayActsOnAll) {
    file_rig r;
    r.state->forget();
    r.site->open_audio(0x6);
    r.site->close_audio(1u << 2);
    EXPECT_EQ(r.state->take(), (std::vector<std::string>{"open_audio 0x6", "close_audio 0x4"}));
    for (auto* p : r.pipes) p->queue = 3;
    r.site->pause_display(true, 3, true);
    for (auto* p : r.pipes) {
        EXPECT_TRUE(p->paused);
        EXPECT_EQ(p->queue, 0);
    }
    // Read after the pause, so the one further request expected below belongs to the resume.
    const int syncs = r.pipes[9]->sync_requests;
    r.site->pause_display(false, 3, false);
    for (auto* p : r.pipes) EXPECT_FALSE(p->paused);
    EXPECT_EQ(r.pipes[9]->sync_requests, syncs + 1);
}

// Close stops the timers and pipelines but keeps the objects, so it can be repeated. Release gives
// up the source and the pipelines, and may be repeated too, after which initialize builds the site
// anew. The rig's pipeline pointers are not read past the release.
TEST(FileSiteLifeCycle, CloseTwiceReleaseAndInitializeAgain) {
    file_rig r;
    r.site->open_video(0x1);
    EXPECT_TRUE(r.site->close());
    EXPECT_TRUE(r.site->close());
    EXPECT_FALSE(r.site->clock_timer_running());
    EXPECT_FALSE(r.site->housekeeping_timer_running());
    for (auto* p : r.pipes) EXPECT_FALSE(p->started);
    r.site->release();
    EXPECT_EQ(r.state->count("destroyed"), 1);
    expect_no_source_defaults(r.site.get());
    r.site->release();
    r.site->initialize(nullptr, 0);
    EXPECT_EQ(r.made, 32) << "released pipelines are made again";
    EXPECT_EQ(r.site->get_play_mode(), 0) << "a source again";
    r.site->initialize(nullptr, 0);
    EXPECT_EQ(r.made, 32) << "existing pipelines are kept";
    // The first source went with the release and the second is replaced by this last initialize,
    // which must destroy it before taking the third.
    EXPECT_EQ(r.state->count("destroyed"), 2) << "a second initialize does not lose the source";
}

// A fake pipeline whose frame-shown call runs on a worker thread of its own and whose queue
// count holds that worker until the source is gone or the pipeline is stopped: the frame
// shown while the site lets its source go. stop() joins the worker, as the real one does.
class worker_pipeline : public fake::video_pipeline {
  public:
    // The worker uses this class's members and its override of queued, so it must end before they
    // are torn down; destroying a thread that can still be joined would also end the program.
    ~worker_pipeline() override { join(); }
    // Reports a frame as shown from a new thread. The stop flag is cleared first, as an earlier
    // stop would otherwise let the worker through without being held; done is set once the site's
    // handler has returned.
    void show_on_worker(std::function<bool()> source_gone) {
        gone_ = std::move(source_gone);
        stopping_ = false;
        worker_ = std::thread([this] {
            on_worker() = true;
            shown();
            done = true;
        });
    }
    int queued() override {
        // The count is asked for from other threads too, and those must not block or use up the
        // one hold. The thread test comes first, so entered changes on the worker alone, at its
        // first call.
        if (on_worker() && !entered.exchange(true)) {
            // The five-second limit lets the worker go on by itself if neither event comes, so a
            // site that does neither fails the checks rather than hanging.
            const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
            while (!stopping_ && !gone_() && std::chrono::steady_clock::now() < end)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        // Read after the hold, so the site decides on the release, and sends its continue, only
        // once the stop or the loss of the source is under way.
        return fake::video_pipeline::queued();
    }
    void stop() override {
        // Set before the join: the held worker watches this flag, and joining first would wait
        // until the source went or the limit ran out.
        stopping_ = true;
        join();
        fake::video_pipeline::stop();
    }
    std::atomic<bool> entered{false}, done{false};

  private:
    // One flag per thread, shared by all the pipelines of this class. It is set at the start of a
    // worker and nowhere else, so on the test thread it reads false.
    static bool& on_worker() {
        thread_local bool flag = false;
        return flag;
    }
    void join() {
        // Both stop and the destructor come here; the later of the two finds the thread already
        // joined and does nothing.
        if (worker_.joinable()) worker_.join();
    }
    std::atomic<bool> stopping_{false};
    std::function<bool()> gone_;
    std::thread worker_;
};

// Channel 0 open and flow-controlled, its drained queue about to release flow control from
// the pipeline's worker, held inside the queue count until the source goes or the pipeline
// stops; `let_go` then runs on this thread.
void show_while_letting_the_source_go(const std::function<void(file_rig&)>& let_go,
                                      bool pipelines_kept) {
    std::array<worker_pipeline*, kMaxChannels> workers{};
    int made = 0;
    file_rig r(0, true, {}, [&] {
        auto* p = new worker_pipeline();
        if (made < kMaxChannels) workers[made++] = p;
        return p;
    });
    r.site->open_video(0x1);
    // With a single channel open, 60 queued frames are enough to engage flow control on the next
    // frame received.
    r.pipes[0]->queue = 60;
    _S_READ_V_STREAM frame;
    frame.channel = 0;
    r.site->receive_video(&frame);
    ASSERT_TRUE(r.site->is_flow_controlled());
    // An empty queue is under the release limit, so the worker's frame-shown call will want to
    // send the continue.
    r.pipes[0]->queue = 0;
    r.state->forget();
    // The worker's test keeps its own share of the state, so asking whether the source is
    // destroyed does not depend on the source still being there.
    auto state = r.state;
    workers[0]->show_on_worker([state] { return state->count("destroyed") > 0; });
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // The source may be let go only once the worker stands inside the queue count; otherwise the
    // two would not overlap and the test would prove nothing.
    while (!workers[0]->entered && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_TRUE(workers[0]->entered);
    // A site that made the next source before the worker went on would hand it that one.
    r.before_source = [&] {
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(2);
        while (!workers[0]->done && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    };
    let_go(r);
    // The worker's continue reached the source before it went.
    const auto calls = state->take();
    const auto go = std::find(calls.begin(), calls.end(), "destroyed");
    ASSERT_NE(go, calls.end());
    // Searches the calls before "destroyed" alone. A continue that is missing or came later gives
    // the end of that range, which is go itself, and fails.
    EXPECT_NE(std::find(calls.begin(), go, kContinue), go);
    // A release may have taken the pipelines with it, so the worker's pipeline is read again just
    // when the caller says they were kept.
    if (pipelines_kept) {
        EXPECT_TRUE(workers[0]->done);
    }
}

TEST(FileSiteLifeCycle, ReleaseWhileAFrameIsShownStopsThePipelinesFirst) {
    show_while_letting_the_source_go([](file_rig& r) { r.site->release(); }, false);
}

TEST(FileSiteLifeCycle, ASecondInitializeWhileAFrameIsShownStopsThePipelinesFirst) {
    show_while_letting_the_source_go(
        [](file_rig& r) {
            r.site->initialize(nullptr, 0);
            EXPECT_EQ(r.made, kMaxChannels) << "the pipelines are kept";
            // The second initialize leaves the kept pipelines stopped, and setting the video
            // callback again is what starts them.
            EXPECT_FALSE(r.pipes[0]->started);
            r.site->set_video_callback([](_S_VIDEO_STREAM*) {}, nullptr);
            for (auto* p : r.pipes) EXPECT_TRUE(p->started);
        },
        true);
}

TEST(FileSiteLifeCycle, DestroyWithoutCloseOrRelease) {
    auto r = std::make_unique<file_rig>();
    r->site->open_video(0xffff);
    // The test's own share of the state, for reading what the source recorded once the site is
    // gone.
    auto state = r->state;
    // Destroys the site alone, with sixteen channels open: its destructor has to stop the source
    // and destroy it exactly once.
    r->site.reset();
    EXPECT_EQ(state->count("stop") >= 1, true);
    EXPECT_EQ(state->count("destroyed"), 1);
}

}  // namespace
