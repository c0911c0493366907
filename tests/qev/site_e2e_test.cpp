// The qev network site against the fake qev recorder on loopback, made by the factory
// and driven as the front end drives it (initialize, the three callbacks, open, and
// open_video from the login status): live pictures and audio, flow control on the
// wire, playback requests, pictures and the play clock, the end of a recording,
// keep-alive loss, and the site's threads.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <boost/date_time/posix_time/posix_time.hpp>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "core/c_timer.h"
#include "core/factories.h"
#include "qev/c_qev_network_site.h"
#include "qev/qev_kinds.h"
#include "support/callback_gate.h"
#include "support/peer_process.h"
#include "support/qev_source_harness.h"
#include "support/recorder_end.h"
#include "support/site_sinks.h"
#include "support/thread_count.h"

namespace {

using ms = std::chrono::milliseconds;
constexpr int kDate = 20110302;  // the fake recorder's live clock starts at 10:00:00 that day

// A site made by the factory, closed and released at the end of the test.
struct made_site {
    i_site* site = nullptr;
    made_site() {
        register_qev_kinds();
        create_site(&site, SITE_QEV_NETWORK);
    }
    ~made_site() { end(); }
    void end() {
        if (site == nullptr) return;
        site->close();
        site->release();
        release_site(&site);
        site = nullptr;
    }
    i_site* operator->() { return site; }
    c_qev_network_site* qev() { return dynamic_cast<c_qev_network_site*>(site); }
};

// The front end's login reaction: the channels open on the thread of the login status.
void open_on_login(site_sinks& sinks, i_site* site, uint32_t mask) {
    sinks.status_hook = [site, mask](_S_RESULT* r) {
        if (r->type == STATUS_LOGGED_IN) site->open_video(mask);
    };
}

TEST(QevSiteEndToEnd, LiveFourChannelsPicturesTitlesTimesAndAudioOfTheChosenChannel) {
    auto recorder = start_qev_recorder(
        R"({"rate": 25, "titles": {"0": "Gate", "1": "Yard", "2": "Hall", "3": "Dock"}})");
    site_sinks sinks;
    made_site site;
    std::atomic<int> info_reads{0};
    // The recorder information is read on the decode workers while the I/O thread stores it.
    sinks.video_hook = [&](_S_VIDEO_STREAM*) {
        _S_DVR_INFO info{};
        site->get_dvr_info(&info);
        ++info_reads;
    };
    open_on_login(sinks, site.site, 0xF);
    sinks.open(*site.site, recorder->port());
    ASSERT_TRUE(sinks.wait([&] {
        for (int ch = 0; ch < 4; ++ch)
            if (sinks.pictures_of(ch) < 5) return false;
        return true;
    }));
    const char* titles[] = {"Gate", "Yard", "Hall", "Dock"};
    for (const site_picture& p : sinks.pictures()) {
        ASSERT_GE(p.channel, 0);
        ASSERT_LT(p.channel, 4);
        EXPECT_EQ(p.title, titles[p.channel]);
        EXPECT_EQ(p.width, 160);
        EXPECT_EQ(p.height, 120);
        EXPECT_EQ(p.date, kDate);
        EXPECT_GE(p.time, 100000);
        EXPECT_LT(p.time, 100100);
        EXPECT_EQ(p.user, &sinks.video_user);
    }
    EXPECT_GT(info_reads.load(), 0);
    EXPECT_TRUE(sinks.audio_lengths().empty()) << "no channel's audio until one is chosen";
    // Each video unit comes with an audio unit: a second more of pictures is the marker.
    const size_t shown = sinks.pictures_of(2);
    ASSERT_TRUE(sinks.wait([&] { return sinks.pictures_of(2) >= shown + 25; }));
    EXPECT_TRUE(sinks.audio_lengths().empty());

    site->set_audio_channel(2);
    ASSERT_TRUE(sinks.wait([&] { return sinks.audio_lengths().size() >= 5; }));
    // 120 bytes of 3-bit codes a block: 320 samples of 16 bits.
    for (int length : sinks.audio_lengths()) EXPECT_EQ(length, 320 * 2);
    for (int ch : sinks.audio_channels()) EXPECT_EQ(ch, 2);
    for (const site_status& s : sinks.statuses()) EXPECT_EQ(s.user, &sinks.status_user);
}

TEST(QevSiteEndToEnd, FlowControlHoldsOnlyTheBlockedChannel) {
    // At 25 frames a second the free channel falls sixty frames behind only after a stall of
    // more than two seconds: a loaded machine that decodes or streams it in bursts does not
    // hold it too (at 100 it did, after 0.6 s).
    auto recorder = start_qev_recorder(R"({"rate": 25, "audio": false})");
    callback_gate blocked;
    site_sinks sinks;
    made_site site;
    opener unblock{blocked};
    sinks.video_hook = [&](_S_VIDEO_STREAM* v) {
        if (v->channel == 1) blocked.pass();
    };
    open_on_login(sinks, site.site, 0x3);
    sinks.open(*site.site, recorder->port());
    ASSERT_TRUE(recorder->wait_for_request("pause_continue", 1, ms(8000)));
    blocked.open();
    ASSERT_TRUE(recorder->wait_for_request("pause_continue", 2, ms(8000)));
    // Streaming again with a quick callback: nothing more is held back.
    const size_t shown = sinks.pictures_of(1);
    ASSERT_TRUE(sinks.wait([&] { return sinks.pictures_of(1) > shown + 60; }, ms(10000)));
    ASSERT_TRUE(recorder->sync());
    std::vector<std::pair<long long, long long>> seen;
    for (const auto& l : recorder->requests("pause_continue"))
        seen.emplace_back(l.number("channel"), l.number("flag"));
    EXPECT_EQ(seen, (std::vector<std::pair<long long, long long>>{{1, 0}, {1, 1}}));
}

// The play and seek requests of the channels since `from` (log lines), as "name channel".
std::vector<std::string> playback_requests(peer_process& recorder, size_t from) {
    std::vector<std::string> out;
    const auto all = recorder.log();
    for (size_t i = from; i < all.size(); ++i) {
        const std::string name = all[i].text("name");
        if (name == "play_normal" || name == "play_fast" || name == "seek")
            out.push_back(name + " " + all[i].text("channel"));
    }
    return out;
}

// A playback connection of channels 0 and 1 at 10:00:00, up to their open requests.
std::unique_ptr<peer_process> open_playback(site_sinks& sinks, made_site& site) {
    auto recorder = start_qev_recorder(R"({"rate": 25, "record_seconds": 120, "audio": false})");
    open_on_login(sinks, site.site, 0x3);
    sinks.open(*site.site, recorder->port(), kDate, 100000);
    EXPECT_TRUE(recorder->wait_for_request("open_channel", 2));
    return recorder;
}

TEST(QevSiteEndToEnd, PlaybackRequestsPicturesTheClockAndTheEndOfTheRecording) {
    site_sinks sinks;
    made_site site;
    auto recorder = open_playback(sinks, site);
    ASSERT_FALSE(::testing::Test::HasFailure());
    for (const auto& l : recorder->requests("open_channel")) {
        EXPECT_EQ(l.number("playback"), 1);
        EXPECT_EQ(l.number("date"), kDate);
    }
    ASSERT_TRUE(sinks.wait([&] { return !site->is_waiting_packet(); }));

    struct row {
        int type, speed, time;
        const char* play;
    };
    const row rows[] = {
        {0, 1, 100010, "play_normal"}, {0, 4, 100020, "play_fast"}, {1, 1, 100110, "play_fast"}};
    size_t seeks = 0;
    for (const row& r : rows) {
        SCOPED_TRACE(r.time);
        const size_t from = recorder->log().size();
        sinks.clear();
        site->search_play(r.type, r.speed, kDate, r.time, false);
        seeks += 2;
        ASSERT_TRUE(recorder->wait_for_request("seek", seeks));
        const std::string p = r.play;
        EXPECT_EQ(playback_requests(*recorder, from),
                  (std::vector<std::string>{p + " 0", p + " 1", "seek 0", "seek 1"}));
        const auto seek_lines = recorder->requests("seek");
        EXPECT_EQ(seek_lines.back().number("time"), r.time);
        if (r.speed == 4) {
            // One key frame per 4 s of recording (the stamps are whole seconds).
            ASSERT_TRUE(sinks.wait(
                [&] {
                    std::set<int> times;
                    for (const site_picture& pic : sinks.pictures())
                        if (pic.channel == 0 && pic.time >= r.time) times.insert(pic.time);
                    return times.size() >= 3;
                },
                ms(10000)));
            std::vector<int> times;
            for (const site_picture& pic : sinks.pictures())
                if (pic.channel == 0 && pic.time >= r.time &&
                    (times.empty() || pic.time != times.back()))
                    times.push_back(pic.time);
            for (size_t i = 1; i < times.size(); ++i) {
                EXPECT_GE(times[i] - times[i - 1], 4) << times[i];
                EXPECT_LE(times[i] - times[i - 1], 5) << times[i];
            }
        } else {
            ASSERT_TRUE(sinks.wait([&] { return sinks.pictures_of(0) >= 3; }, ms(10000)));
        }
    }
    // A plain seek: the requests per channel, and the clock running forward again.
    site->search_play(0, 1, kDate, 100030, false);
    seeks += 2;
    ASSERT_TRUE(recorder->wait_for_request("seek", seeks));
    const size_t from = recorder->log().size();
    site->seek(kDate, 100040, false);
    seeks += 2;
    ASSERT_TRUE(recorder->wait_for_request("seek", seeks));
    EXPECT_EQ(playback_requests(*recorder, from), (std::vector<std::string>{"seek 0", "seek 1"}));
    // The clock comes to the new position, then runs on from there.
    namespace pt = boost::posix_time;
    const frame_time from_seek(boost::gregorian::date(2011, 3, 2), pt::time_duration(10, 0, 40));
    auto near_seek = [&](const frame_time& t) {
        return !t.is_special() && t >= from_seek - pt::seconds(1) &&
               t < from_seek + pt::seconds(20);
    };
    // The clock may still hold the earlier stretch's time for a moment: wait for the
    // seek's own position (a resync lands just before the first frame) before timing it.
    auto at_seek = [&](const frame_time& t) {
        return !t.is_special() && t >= from_seek - pt::seconds(1) && t < from_seek + pt::seconds(5);
    };
    ASSERT_TRUE(sinks.wait([&] { return at_seek(site->get_clock()); }, ms(10000)))
        << pt::to_simple_string(site->get_clock());
    const frame_time first = site->get_clock();
    ASSERT_TRUE(sinks.wait([&] {
        const frame_time now = site->get_clock();
        return near_seek(now) && now > first + pt::milliseconds(500);
    })) << pt::to_simple_string(first)
        << " " << pt::to_simple_string(site->get_clock());

    // Two seconds before the end: each channel's stop goes out once, when its queue drains.
    site->search_play(0, 1, kDate, 100158, false);
    ASSERT_TRUE(recorder->wait_for_request("stop_playback", 2, ms(10000)));
    const size_t alive = recorder->requests("keep_alive").size();
    ASSERT_TRUE(recorder->wait_for_request("keep_alive", alive + 2, ms(10000)));
    ASSERT_TRUE(recorder->sync());
    std::vector<long long> stopped;
    for (const auto& l : recorder->requests("stop_playback"))
        stopped.push_back(l.number("channel"));
    std::sort(stopped.begin(), stopped.end());
    EXPECT_EQ(stopped, (std::vector<long long>{0, 1}));
}

// The login's channel requests read the connection record's date and dst on the I/O
// thread; a seek the user makes meanwhile writes them on the main thread. Nothing but the
// socket orders the two here, so a race detector sees any pair not under one lock.
TEST(QevSiteEndToEnd, ASeekRightAfterTheLoginRewritesTheRecordTheChannelRequestsRead) {
    site_sinks sinks;
    made_site site;
    auto recorder = open_playback(sinks, site);
    ASSERT_FALSE(::testing::Test::HasFailure());
    site->seek(kDate, 100050, true);
    ASSERT_TRUE(recorder->wait_for_request("seek", 2));
    for (const auto& l : recorder->requests("seek")) {
        EXPECT_EQ(l.number("date"), kDate);
        EXPECT_EQ(l.number("time"), 100050);
        EXPECT_EQ(l.number("dst"), 1);
    }
}

TEST(QevSiteEndToEnd, KeepAliveLossArrivesOnTheHousekeepingThread) {
    auto recorder = start_qev_recorder(R"({"answer_keep_alive": false})");
    register_qev_kinds();
    c_qev_network_site::seams seams;
    seams.manual_ticks = true;  // the test's timer runs the housekeeping tick
    c_qev_network_site site(seams);
    site_sinks sinks;
    sinks.open(site, recorder->port());
    ASSERT_TRUE(sinks.wait_status(STATUS_LOGGED_IN, 1));
    std::mutex lock;
    std::thread::id timer_thread;
    c_timer timer;
    timer.restart(2, [&](float) {
        {
            std::lock_guard<std::mutex> hold(lock);
            timer_thread = std::this_thread::get_id();
        }
        site.on_status_timer(500);
    });
    ASSERT_TRUE(sinks.wait_status(STATUS_KEEP_ALIVE, 0));
    timer.stop();
    // Six unanswered keep-alives on the wire; the seventh tick reports the loss.
    EXPECT_TRUE(recorder->wait_for_request("keep_alive", 6));
    for (const site_status& s : sinks.statuses()) {
        if (s.type != STATUS_KEEP_ALIVE) continue;
        std::lock_guard<std::mutex> hold(lock);
        EXPECT_EQ(s.thread, timer_thread);
        EXPECT_EQ(s.user, &sinks.status_user);
    }
    site.close();
    site.release();
}

// The recorder goes away mid-stream: the loss is reported at once, not some twenty seconds
// later by the keep-alive, and the site's threads all end with it.
TEST(QevSiteEndToEnd, ARecorderThatGoesAwayIsReportedLostAtOnce) {
    register_qev_kinds();
    expect_each_end_reported([] { return start_qev_recorder(R"({"rate": 25})"); }, SITE_QEV_NETWORK,
                             [](site_sinks& sinks, i_site& site, int port) {
                                 open_on_login(sinks, &site, 0x3);
                                 sinks.open(site, port);
                             });
}

// Per channel a decode worker; beside them the source's I/O thread, the audio worker and
// the two timers. None before initialize, none after close; no callback after close.
TEST(QevSiteEndToEnd, ThreadsOfFourAndSixteenChannels) {
    struct row {
        uint32_t mask;
        int last, threads;
    };
    for (const row& r : {row{0xF, 3, 8}, row{0xFFFF, 15, 20}}) {
        SCOPED_TRACE(r.threads);
        auto recorder = start_qev_recorder(R"({"rate": 10})");
        const int before = baseline_thread_count();
        std::atomic<bool> closed{false};
        std::atomic<int> late{0};
        site_sinks sinks;
        made_site site;
        EXPECT_EQ(thread_count(), before);
        sinks.video_hook = [&](_S_VIDEO_STREAM*) { late += closed.load() ? 1 : 0; };
        open_on_login(sinks, site.site, r.mask);
        sinks.status_hook = [&, inner = sinks.status_hook](_S_RESULT* s) {
            late += closed.load() ? 1 : 0;
            inner(s);
        };
        sinks.open(*site.site, recorder->port());
        ASSERT_TRUE(sinks.wait([&] { return sinks.pictures_of(r.last) > 0; }, ms(10000)));
        EXPECT_EQ(thread_count(), before + r.threads);
        const auto start = std::chrono::steady_clock::now();
        site->close();
        closed = true;
        EXPECT_LT(std::chrono::steady_clock::now() - start, ms(2000));
        EXPECT_EQ(thread_count(), before);
        EXPECT_TRUE(site->close()) << "a second close is harmless";
        site.end();
        EXPECT_EQ(late.load(), 0);
        EXPECT_EQ(thread_count(), before);
    }
}

TEST(QevSiteEndToEnd, AfterAFastPlayACloseAndAReopenTheClockRunsAt30Ms) {
    auto recorder = start_qev_recorder(R"({"rate": 25, "audio": false})");
    site_sinks sinks;
    made_site site;
    open_on_login(sinks, site.site, 0x1);
    sinks.open(*site.site, recorder->port(), kDate, 100000);
    ASSERT_TRUE(recorder->wait_for_request("open_channel"));
    ASSERT_TRUE(sinks.wait([&] { return !site->is_waiting_packet(); }));
    site->search_play(0, 4, kDate, 100010, false);
    EXPECT_EQ(site.qev()->clock_timer_period(), 1000);
    site->close();
    site->release();
    sinks.open(*site.site, recorder->port(), kDate, 100000);
    EXPECT_TRUE(site.qev()->clock_timer_running());
    EXPECT_EQ(site.qev()->clock_timer_period(), 30);
    ASSERT_TRUE(recorder->wait_for_request("open_channel", 2));
}

}  // namespace
