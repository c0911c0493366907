// The qev network site's slots with a fake source: the no-source defaults, what each
// forwarding slot asks of the source, the life cycle (destruction, a second
// initialize, close twice), opening and closing channels, and the audio receiver.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "core/factories.h"
#include "media/audio_transform.h"
#include "qev/qev_kinds.h"
#include "support/qev_site_rig.h"
#include "support/site_defaults_table.h"
#include "support/thread_count.h"

namespace {

using rig = qev_site_rig;
using calls = std::vector<std::string>;

// The same defaults are expected in three states: a site straight from the factory, a rig's site
// before it is opened, and that site again once it has been opened, closed and released.
TEST(QevSiteDefaults, WithoutASourceEveryOperationGivesTheDefaults) {
    // Registration comes before create_site, which looks the site up by its kind.
    register_qev_kinds();
    i_site* made = nullptr;
    ASSERT_TRUE(create_site(&made, SITE_QEV_NETWORK));
    ASSERT_NE(made, nullptr);
    expect_no_source_defaults(made);
    release_site(&made);

    rig r(rig::pipelines::fake, rig::ticks::manual);
    expect_no_source_defaults(r.site.get());
    r.open();
    r.site->open_video(0x1);
    r.site->close();
    r.site->release();
    expect_no_source_defaults(r.site.get());
    // Nothing reaches a released source, and the calls that need one do nothing.
    r.site->open_video(0x2);
    r.site->search_play(0, 1, 20240309, 0, false);
    EXPECT_TRUE(r.site->is_channel_closed(1));
    EXPECT_FALSE(r.site->upgrade_firmware(nullptr, nullptr, 0));
}

// Table-driven: a row gives a slot, the call to make and the exact list of source calls it may
// cause. An empty list means the slot must not reach the source at all.
TEST(QevSiteForwarding, EachSlotAsksTheSourceOnce) {
    struct slot {
        const char* name;
        std::function<void(i_site&)> act;
        calls expected;
    };
    // Scratch shared by the rows that need a buffer. Only the recorded calls are compared, so its
    // contents do not matter.
    uint8_t table[kDayTableBytes];
    _S_DVR_INFO info{};
    const slot slots[] = {
        {"request_month_records",
         [](i_site& s) { s.request_month_records(20240301); },
         {"request_month_records 20240301"}},
        {"get_month_records",
         [](i_site& s) { s.get_month_records(20240301); },
         {"get_month_records 20240301"}},
        {"request_month_pos", [](i_site& s) { s.request_month_pos(20240301); }, {}},
        {"request_day_timetable",
         [](i_site& s) { s.request_day_timetable(20240309); },
         {"request_day_timetable 20240309"}},
        {"get_day_timetable",
         [&](i_site& s) { s.get_day_timetable(20240309, table); },
         {"get_day_timetable 20240309"}},
        {"ptz_command", [](i_site& s) { s.ptz_command(2, 5, 1); }, {"ptz_command 2 5 1"}},
        {"ptz_preset", [](i_site& s) { s.ptz_preset(2, 1, 7); }, {"ptz_preset 2 1 7"}},
        {"relay_command", [](i_site& s) { s.relay_command(1); }, {"relay_command 1"}},
        {"reboot", [](i_site& s) { s.reboot(); }, {"reboot"}},
        {"get_camera_info", [&](i_site& s) { s.get_camera_info(table); }, {"get_camera_info"}},
        {"set_channels", [](i_site& s) { s.set_channels(4); }, {"set_channels 4"}},
        {"request_dvr_info", [](i_site& s) { s.request_dvr_info(); }, {"request_dvr_info"}},
        {"get_dvr_info", [&](i_site& s) { s.get_dvr_info(&info); }, {"get_dvr_info"}},
        // No recording-range request in this protocol: the recorder information instead.
        {"request_record_range", [](i_site& s) { s.request_record_range(); }, {"request_dvr_info"}},
        {"get_record_range",
         [](i_site& s) {
             // The filled range is thrown away; the row only shows that the slot answers without
             // asking the source.
             _S_REC_TIME_RANGE range{};
             s.get_record_range(&range);
         },
         {}},
        {"open_audio", [](i_site& s) { s.open_audio(0x5); }, {"open_audio 0x5"}},
        {"close_audio", [](i_site& s) { s.close_audio(0x4); }, {"close_audio 0x4"}},
        {"send_talk_audio", [&](i_site& s) { s.send_talk_audio(1, 2, 3, table, 64); }, {}},
        {"remote_backup", [](i_site& s) { s.remote_backup(nullptr); }, {}},
        {"pos_backup", [](i_site& s) { s.pos_backup(nullptr); }, {}},
        {"event_search", [](i_site& s) { s.event_search(nullptr); }, {}},
        {"two_way_audio", [](i_site& s) { s.two_way_audio(1); }, {}},
        {"request_record_status", [](i_site& s) { s.request_record_status(); }, {}},
        {"panic", [](i_site& s) { s.panic(1); }, {}},
        {"set_channel_value", [](i_site& s) { s.set_channel_value(1, 9); }, {}},
    };
    for (const slot& c : slots) {
        // A new rig per row keeps one slot's effects, such as a reboot or a changed channel count,
        // out of the next row.
        rig r(rig::pipelines::fake, rig::ticks::manual);
        r.open();
        // Opening records calls of its own; they are dropped so that the list below holds the
        // slot's calls alone.
        r.state->forget();
        c.act(*r.site);
        // The whole list is compared, so a repeated or additional source call fails just as a
        // missing one does.
        EXPECT_EQ(r.state->take(), c.expected) << c.name;
    }
}

TEST(QevSiteForwarding, FixedAnswersAndQueries) {
    rig r(rig::pipelines::fake, rig::ticks::manual);
    r.open();
    r.state->month_records = 0x4001;
    // Set to a value other than -1, so that a site passing the source's option through would show
    // here as 7.
    r.state->site_option = 7;
    r.state->ptz_channels = 0x6;
    EXPECT_EQ(r.site->get_month_records(20240301), 0x4001u);
    EXPECT_EQ(r.site->get_month_pos(20240301), 0u);
    EXPECT_EQ(r.site->get_site_option(), -1);  // whatever the source says
    EXPECT_FALSE(r.site->upgrade_firmware(nullptr, nullptr, 0));
    EXPECT_EQ(r.site->reserved54(), 0);
    EXPECT_EQ(r.site->get_play_mode(), 0);
    EXPECT_EQ(r.site->get_speed(), 1);
    EXPECT_EQ(r.site->get_state(), SOURCE_LOGGED_IN);
    EXPECT_FALSE(r.site->is_closed());
    r.site->set_user_flag(0x1ab);
    // Only the low eight bits of the flag are kept: 0x1ab comes back as 0xab.
    EXPECT_EQ(r.site->get_user_flag(), 0xab);
    // PTZ needs the source's bit and an open channel.
    r.site->open_video(0x3);
    // The source allows PTZ on channels 1 and 2 (mask 0x6) while channels 0 and 1 are open (mask
    // 0x3). Channel 1 alone is in both: 0 lacks the source's bit and 2 is not open.
    EXPECT_FALSE(r.site->is_ptz_enabled(0));
    EXPECT_TRUE(r.site->is_ptz_enabled(1));
    EXPECT_FALSE(r.site->is_ptz_enabled(2));
    // -1 and 16 lie just outside the channel range 0-15 and must give false.
    EXPECT_FALSE(r.site->is_ptz_enabled(-1));
    EXPECT_FALSE(r.site->is_ptz_enabled(16));
    EXPECT_FALSE(r.site->is_channel_closed(0));
    EXPECT_TRUE(r.site->is_channel_closed(2));
    // A number beyond the channel range counts as closed.
    EXPECT_TRUE(r.site->is_channel_closed(99));
    // get_clock is the stored clock, whatever the pipelines' frames say.
    const frame_time t(boost::gregorian::date(2024, 3, 9), boost::posix_time::hours(23));
    // The pipeline is made active and five seconds ahead, so a clock taken from its frames would
    // read 23:00:05 instead of 23:00:00.
    r.fake_pipe(0)->time = t + boost::posix_time::seconds(5);
    r.fake_pipe(0)->idle = false;
    r.site->set_clock(t);
    EXPECT_TRUE(r.site->get_clock() == t);
    // Both start at -1, so a call that wrote nothing would fail the checks below.
    int date = -1, time = -1;
    r.site->get_play_date_time(&date, &time);
    EXPECT_EQ(date, 20240309);
    // The time is packed as decimal hours, minutes and seconds, so 23:00:00 is 230000, and the
    // date likewise as year, month and day.
    EXPECT_EQ(time, 230000);
}

// The slot takes no date, so on playback it has to use the connection's own; a live connection
// must send no request.
TEST(QevSiteForwarding, CurrentDayTableOnlyOnPlayback) {
    uint8_t table[kDayTableBytes];
    {
        rig r(rig::pipelines::fake, rig::ticks::manual);
        r.open();
        r.state->forget();
        r.site->get_current_day_timetable(table);
        EXPECT_EQ(r.state->take(), calls{});
    }
    rig r(rig::pipelines::fake, rig::ticks::manual);
    r.open(true, 20240309);
    r.state->forget();
    r.site->get_current_day_timetable(table);
    EXPECT_EQ(r.state->take(), calls{"get_day_timetable 20240309"});
}

TEST(QevSiteLifeCycle, DestructionClosesAndReleasesASourceStillHeld) {
    auto state = std::make_shared<fake::source_state>();
    {
        rig r(rig::pipelines::fake, rig::ticks::manual);
        // Shares ownership of the call record, so it can still be read after the rig and its site
        // are gone.
        state = r.state;
        r.open();
        r.site->open_video(0x1);
        // Resetting the site inside the block runs its destructor while the rest of the rig,
        // including the fake pipelines, still exists.
        r.site.reset();  // no close, no release
    }
    const calls all = state->take();
    // Stops the test before end() - 3 could point in front of the list.
    ASSERT_GE(all.size(), 3u);
    // Only the tail is compared, because the calls from opening the site and the channel come
    // first. The order matters: the source is stopped, then released, and destroyed last.
    EXPECT_EQ(std::vector<std::string>(all.end() - 3, all.end()),
              (calls{"stop", "release", "destroyed"}));
}

TEST(QevSiteLifeCycle, ASecondInitializeEndsTheSourceItHolds) {
    rig r(rig::pipelines::fake, rig::ticks::manual);
    r.open();
    r.site->open_video(0x3);
    // Taken after the open, so it includes the two threads that the second initialize has to end.
    const int before = baseline_thread_count();
    r.state->forget();
    r.site->initialize(nullptr, 0);
    // The first source's I/O thread and the audio worker are joined, the source destroyed
    // (the new audio pipeline starts with the next audio callback).
    EXPECT_EQ(r.state->take(), (calls{"stop", "release", "destroyed", "initialize"}));
    // An exact count: a thread left running, or one started already by the newly initialized
    // source, would leave more than before - 2.
    EXPECT_EQ(thread_count(), before - 2);
    // The open-channel mask belongs to the old connection and must not carry over to the new
    // source.
    EXPECT_TRUE(r.site->is_channel_closed(0));
    EXPECT_EQ(r.site->get_play_mode(), 0);
}

TEST(QevSiteLifeCycle, CloseTwiceAndTheTimers) {
    rig r(rig::pipelines::fake, rig::ticks::manual);
    EXPECT_FALSE(r.site->clock_timer_running());
    r.open();
    EXPECT_TRUE(r.site->clock_timer_running());
    EXPECT_EQ(r.site->clock_timer_period(), 30);
    EXPECT_TRUE(r.site->housekeeping_timer_running());
    r.site->open_video(0x1);
    EXPECT_TRUE(r.site->close());
    EXPECT_FALSE(r.site->clock_timer_running());
    EXPECT_FALSE(r.site->housekeeping_timer_running());
    EXPECT_FALSE(r.fake_pipe(0)->started);
    r.state->forget();
    EXPECT_TRUE(r.site->close());
    r.site->release();
    r.site->release();
    // Repeated close and release calls make no further pipeline; the count is still the one from
    // open_video.
    EXPECT_EQ(r.made_count(), 1);
}

TEST(QevSiteChannels, OpenVideoStartsEachNewChannelOnceAndAsksTheSourcePerChannel) {
    rig r(rig::pipelines::fake, rig::ticks::manual);
    r.open(true, 20240309);
    r.state->forget();
    // Bit 31 is no valid channel and is skipped: it gets neither an open request nor a pipeline,
    // and the channel still reads as closed below.
    r.site->open_video(0x80000005u);  // bit 31 and channels 0 and 2
    EXPECT_EQ(r.state->take(), (calls{"open_video 0x0", "open_video 0x2"}));
    EXPECT_EQ(r.made_count(), 2);
    for (int ch : {0, 2}) {
        fake::video_pipeline* p = r.fake_pipe(ch);
        ASSERT_NE(p, nullptr);
        EXPECT_TRUE(p->started);
        EXPECT_EQ(p->decoder_type, 0);
        EXPECT_TRUE(p->pacing) << "playback paces";
        EXPECT_EQ(p->user, &r.video_user);
        EXPECT_NE(p->clock, nullptr);
        EXPECT_GE(p->sync_requests, 1);
    }
    EXPECT_FALSE(r.site->is_channel_closed(0));
    EXPECT_TRUE(r.site->is_channel_closed(31));
    // Asked again: nothing new, whichever channel of the mask is already open.
    r.state->forget();
    // Mask 0x7 names channels 0, 1 and 2. Channels 0 and 2 are open already, so only channel 1
    // gets a request and a pipeline.
    r.site->open_video(0x7);
    EXPECT_EQ(r.state->take(), calls{"open_video 0x1"});
    EXPECT_EQ(r.made_count(), 3);
    EXPECT_EQ(r.fake_pipe(0)->starts, 1);

    // close_video: the source first, then the pipeline, for channels with one.
    r.state->forget();
    bool closed_first = false, source_first = false;
    // The hook runs inside the pipeline's stop, so it records what the site and the source had
    // already done at that moment. Checks made after close_video returns could not tell the order.
    r.fake_pipe(2)->on_stop = [&] {
        closed_first = r.site->is_channel_closed(2);
        source_first = r.state->count("close_video 0x2") == 1;
    };
    r.site->close_video(0xC);  // 3 was never opened
    // The hook refers to locals declared after the rig, which are destroyed before it. Left in
    // place, a stop during the rig's destruction would write to them after their lifetime.
    r.fake_pipe(2)->on_stop = nullptr;
    EXPECT_TRUE(closed_first) << "the mask is cleared before the pipeline stops";
    EXPECT_TRUE(source_first) << "the source closes the channel before the pipeline stops";
    EXPECT_EQ(r.state->take(), calls{"close_video 0x2"});
    EXPECT_FALSE(r.fake_pipe(2)->started);
    EXPECT_TRUE(r.site->is_channel_closed(2));
    // Reopened: the same pipeline, started again, and a new open request.
    r.state->forget();
    r.site->open_video(0x4);
    EXPECT_EQ(r.state->take(), calls{"open_video 0x2"});
    EXPECT_EQ(r.made_count(), 3);
    // The count of starts goes to 2 while the count of pipelines stays at 3: a closed channel
    // keeps its pipeline for the next open.
    EXPECT_EQ(r.fake_pipe(2)->starts, 2);
}

TEST(QevSiteChannels, LiveChannelsDoNotPace) {
    rig r(rig::pipelines::fake, rig::ticks::manual);
    r.open();
    r.site->open_video(0x1);
    EXPECT_FALSE(r.fake_pipe(0)->pacing);
}

TEST(QevSiteChannels, OpeningAnOpenChannelKeepsTheUsersPause) {
    rig r(rig::pipelines::fake, rig::ticks::manual);
    r.open(true, 20240309);
    r.site->open_video(0x3);
    r.site->set_clock(frame_time(boost::gregorian::date(2024, 3, 9), boost::posix_time::hours(1)));
    // Neither channel reports idle or waiting, so a clock that stands still below can be put down
    // to the pause alone.
    for (int ch : {0, 1}) {
        r.fake_pipe(ch)->idle = false;
        r.fake_pipe(ch)->waiting = false;
    }
    // Channel -1 addresses all channels; a channel number, as in the resume further down,
    // addresses just that one.
    r.site->pause_display(true, -1, false);
    r.site->open_video(0x3);  // the login reaction again, say
    EXPECT_TRUE(r.fake_pipe(0)->paused);
    const frame_time before = r.site->get_clock();
    r.site->on_play_timer(30);
    EXPECT_TRUE(r.site->get_clock() == before) << "the clock stands during the user's pause";
    // Closing and reopening a channel clears its mark: the clock runs again.
    r.site->close_video(0x2);
    r.site->open_video(0x2);
    r.site->on_play_timer(30);
    // Channel 0 is still paused here, so one running channel is enough to move the clock; it
    // stands only while all the open channels are paused. One 30 ms tick moves it by exactly 30
    // ms.
    EXPECT_EQ((r.site->get_clock() - before).total_milliseconds(), 30);
    // Pausing all again stops it; resuming one channel lets it run.
    r.site->pause_display(true, -1, false);
    const frame_time paused = r.site->get_clock();
    r.site->on_play_timer(30);
    EXPECT_TRUE(r.site->get_clock() == paused);
    r.site->pause_display(false, 1, false);
    r.site->on_play_timer(30);
    EXPECT_EQ((r.site->get_clock() - paused).total_milliseconds(), 30) << "resumed channel 1";
}

TEST(QevSiteAudio, OnlyTheSelectedChannelWithRoomInTheQueue) {
    rig r(rig::pipelines::fake, rig::ticks::manual);
    r.open();
    // The audio pipeline is the site's own: count what reaches it through its queue.
    std::vector<uint8_t> bytes(120, 0x55);
    auto block_of = [&](uint32_t mask) {
        _S_READ_A_STREAM b;
        b.data = bytes.data();
        b.length = static_cast<int32_t>(bytes.size());
        // A marker: the receiver rewrites the codec to 1 when it takes a block, so a 9 read back
        // means the block was dropped.
        b.codec = 9;
        b.channel_mask = mask;
        return b;
    };
    fake::source* s = r.source.load();
    auto deliver = [&](uint32_t mask) {
        _S_READ_A_STREAM b = block_of(mask);
        // The block lives on this stack and its codec is read afterwards, so the I/O thread must
        // be done with it before run_on_io returns.
        EXPECT_TRUE(s->run_on_io([&] { s->audio(&b); }));
        return b.codec;
    };
    // By default no channel is selected: channel 0's block is dropped.
    EXPECT_EQ(deliver(0x1), 9);
    // Channel 4 corresponds to mask 1 << 4, which is 0x10.
    r.site->set_audio_channel(4);
    EXPECT_EQ(deliver(0x10), 1) << "taken as G.726 at 24 kbit/s";
    EXPECT_EQ(deliver(0x1), 9);
    // 0x30 contains the selected channel's bit as well as channel 5's and is still refused: the
    // mask must equal the selected bit, not merely include it.
    EXPECT_EQ(deliver(0x30), 9) << "a mask naming two channels";
    EXPECT_EQ(deliver(0x20), 9);
}

// The audio queue's limit, with the site's audio worker held in the player callback.
TEST(QevSiteAudio, TakenWhileNineAreQueuedDroppedAtTen) {
    rig r(rig::pipelines::fake, rig::ticks::manual);
    std::mutex lock;
    std::condition_variable changed;
    bool release = false;
    int played = 0;
    // The steps are done by hand instead of through r.open(), so that the test's own audio
    // callback is in place before the connection opens.
    r.site->initialize(nullptr, 0);
    r.site->set_audio_callback(
        [&](_S_AUDIO_STREAM*) {
            std::unique_lock<std::mutex> hold(lock);
            ++played;
            changed.notify_all();
            // The wait gives up the mutex, so the test can go on reading the counter while the
            // worker is held. Once release is set, later blocks pass straight through, and the
            // time limit keeps a failed test from hanging.
            changed.wait_for(hold, std::chrono::seconds(10), [&] { return release; });
        },
        &r.audio_player);
    _S_CONNECT_INFO info;
    r.site->open(&info);
    r.site->set_audio_channel(4);
    std::vector<uint8_t> bytes(120, 0x55);
    fake::source* s = r.source.load();
    int taken = 0;
    auto offer = [&] {
        _S_READ_A_STREAM b;
        b.data = bytes.data();
        b.length = static_cast<int32_t>(bytes.size());
        b.channel_mask = 0x10;
        if (!s->run_on_io([&] { s->audio(&b); })) return false;
        // Adds one only if the receiver rewrote the codec to 1, that is, if it took the block.
        taken += b.codec == 1;
        return true;
    };
    // First one block in the held callback, so the queue alone decides from then on.
    {
        std::unique_lock<std::mutex> hold(lock);
        // Offers until the worker is seen inside the callback, waiting up to 100 ms after each
        // one. Surplus blocks taken here just fill the queue earlier and are counted too, so the
        // total below stays the same.
        for (int i = 0; i < 40 && played == 0; ++i) {
            // The callback needs this mutex to count the block, so it is not held during the
            // offer.
            hold.unlock();
            ASSERT_TRUE(offer());
            hold.lock();
            changed.wait_for(hold, std::chrono::milliseconds(100), [&] { return played > 0; });
        }
        ASSERT_EQ(played, 1);
    }
    // Far more offers than the queue has room for, so the limit is surely reached while the worker
    // cannot remove anything.
    for (int i = 0; i < 40; ++i) ASSERT_TRUE(offer());
    {
        std::lock_guard<std::mutex> hold(lock);
        // The worker is let go before the check and the close; otherwise it would sit in the
        // callback until its ten seconds ran out.
        release = true;
        changed.notify_all();
    }
    // One block in the held callback, and the tenth queued one is the last taken.
    EXPECT_EQ(taken, 11);
    // The callback uses the mutex, the condition variable and the counters, which are declared
    // after the rig and so destroyed before it. Closing here ends playback while they still exist.
    r.site->close();
}

}  // namespace
