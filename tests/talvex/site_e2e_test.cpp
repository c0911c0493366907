// The talvex network site against the fake recorder on loopback, driven as the
// front end drives it: pictures, audio and status records, its threads, flow
// control on the wire, playback requests and the play clock, keep-alive loss and
// closing while busy.
#include <gtest/gtest.h>

#include <algorithm>
#include <boost/date_time/posix_time/posix_time.hpp>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/c_timer.h"
#include "core/factories.h"
#include "support/audio_signals.h"
#include "support/callback_gate.h"
#include "support/fresh_groups.h"
#include "support/peer_process.h"
#include "support/recorder_end.h"
#include "support/site_sinks.h"
#include "support/talvex_source_harness.h"
#include "support/temp_folder.h"
#include "support/thread_count.h"
#include "talvex/c_talvex_network_site.h"
#include "talvex/talvex_kinds.h"

namespace {

namespace pt = boost::posix_time;
using ms = std::chrono::milliseconds;

// A site made by the factory, closed and released at the end of the test.
struct made_site {
    i_site* site = nullptr;
    made_site() {
        register_talvex_kinds();
        create_site(&site, SITE_TALVEX_NETWORK);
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
};

// The site with manual ticks over the real source: the test is its timer.
std::unique_ptr<c_talvex_network_site> manual_site() {
    register_talvex_kinds();
    c_talvex_network_site::seams seams;
    seams.manual_ticks = true;
    return std::make_unique<c_talvex_network_site>(seams);
}

std::vector<long long> pause_values(const peer_process& recorder) {
    std::vector<long long> out;
    for (const auto& l : recorder.requests("pause_continue")) out.push_back(l.number("value"));
    return out;
}

bool logged_in(site_sinks& sinks) {
    return sinks.wait_status(STATUS_LOGGED_IN, 1) && sinks.wait_status(STATUS_CAMERA_INFO, 1);
}

class TalvexSiteLive : public ::testing::TestWithParam<const char*> {};

TEST_P(TalvexSiteLive, PicturesAudioAndStatusOfEachCodec) {
    const char* codec = GetParam();
    // The H.264 case carries framed G.711 µ-law, the others G.726 at 24 kbit/s.
    const bool mulaw = std::string(codec) == "h264";
    auto recorder = start_recorder(std::string(R"({"rate": 25, "audio": ")") +
                                   (mulaw ? "g711" : "g726") + R"(", "codec": ")" + codec + "\"}");
    site_sinks sinks;
    made_site site;
    sinks.open(*site.site, recorder->port());
    ASSERT_TRUE(logged_in(sinks));
    site->open_video(0xF);
    site->set_audio_channel(0);
    site->open_audio(0x1);
    // Half a second of sound or more, for its pitch.
    ASSERT_TRUE(sinks.wait([&] {
        for (int ch = 0; ch < 4; ++ch)
            if (sinks.pictures_of(ch) < 3) return false;
        return sinks.audio_samples().size() >= 4000;
    }));
    for (const site_picture& p : sinks.pictures()) {
        ASSERT_GE(p.channel, 0);
        ASSERT_LT(p.channel, 4);
        EXPECT_EQ(p.width, 160);
        EXPECT_EQ(p.height, 120);
        EXPECT_EQ(p.title, "CAM " + std::to_string(p.channel + 1));
        EXPECT_EQ(p.date, 20240229);  // the recorder's clock starts at 12:00:00
        EXPECT_GE(p.time, 120000);
        EXPECT_LT(p.time, 120030);
        EXPECT_EQ(p.mode, 0);
        EXPECT_EQ(p.user, &sinks.video_user);
    }
    // A block is 320 codes of framed µ-law, 320 samples, or 318 bytes of 3-bit G.726 (whole
    // groups of three bytes), 848 samples.
    for (int length : sinks.audio_lengths()) EXPECT_EQ(length, (mulaw ? 320 : 848) * 2);
    // The recorder's 440 Hz tone at 8 kHz, whichever coding carried it.
    EXPECT_NEAR(audio_signals::tone_pitch(sinks.audio_samples(), 8000), 440, 44);
    for (const site_status& s : sinks.statuses()) EXPECT_EQ(s.user, &sinks.status_user);
    EXPECT_GT(sinks.count_status(STATUS_VIDEO_OPENED), 0);
}
INSTANTIATE_TEST_SUITE_P(Codecs, TalvexSiteLive, ::testing::Values("h264", "mpeg4", "mjpeg"));

TEST(TalvexSiteEndToEnd, AudioOfAnotherChannelIsNotPlayed) {
    auto recorder = start_recorder(R"({"rate": 25})");
    site_sinks sinks;
    made_site site;
    sinks.open(*site.site, recorder->port());
    ASSERT_TRUE(logged_in(sinks));
    site->set_audio_channel(3);
    site->open_audio(0x1);  // the recorder's blocks are channel 0's
    site->open_video(0x1);
    ASSERT_TRUE(sinks.wait([&] { return sinks.pictures_of(0) >= 5; }));
    EXPECT_TRUE(sinks.audio_lengths().empty());
}

// Whether an H.264 frame holds an IDR picture.
bool has_idr(const std::vector<uint8_t>& frame) {
    for (size_t i = 0; i + 3 < frame.size(); ++i)
        if (frame[i] == 0 && frame[i + 1] == 0 && frame[i + 2] == 1 && (frame[i + 3] & 0x1f) == 5)
            return true;
    return false;
}

// Backward play of a recorder that sends whole groups, each in its own order, at times that
// run down: every picture of every group is shown, in the order a fresh decoder of the group
// shows them, the group's last ones too, also where the decoder holds pictures back to
// reorder them (B-frames), and the times shown run down with them.
TEST(TalvexSiteEndToEnd, BackwardPlayShowsEveryPictureOfEachGroup) {
    constexpr int kGop = 12, kClipFrames = 24, kGroupsShown = 4;
    for (int bframes : {0, 2}) {
        SCOPED_TRACE("B-frames " + std::to_string(bframes));
        temp_folder clips;
        auto recorder = start_recorder(R"({"rate": 25, "gop": )" + std::to_string(kGop) +
                                       R"(, "clip_frames": )" + std::to_string(kClipFrames) +
                                       R"(, "bframes": )" + std::to_string(bframes) +
                                       R"(, "clip_dir": ")" + clips.path() + R"("})");
        // The clip as the recorder sends it, and what fresh decoders make of its groups.
        std::vector<std::vector<uint8_t>> frames;
        std::vector<bool> keys;
        for (int n = 0; n < kClipFrames; ++n) {
            char name[32];
            std::snprintf(name, sizeof name, "/h264_%03d.bin", n);
            std::ifstream in(clips.path() + name, std::ios::binary);
            frames.emplace_back(std::istreambuf_iterator<char>(in),
                                std::istreambuf_iterator<char>());
            ASSERT_FALSE(frames.back().empty()) << name;
            keys.push_back(has_idr(frames.back()));
        }
        // Its times run down as it sends: the play reaches the frames in sending order.
        std::vector<int64_t> reached(frames.size());
        for (size_t n = 0; n < reached.size(); ++n) reached[n] = int64_t(n);
        const std::vector<fresh_picture> order =
            fresh_groups(frames, keys, reached, AV_CODEC_ID_H264);
        ASSERT_EQ(order.size(), size_t(kClipFrames));
        std::map<std::string, size_t> frame_of;
        for (const fresh_picture& p : order) frame_of[p.digest] = p.frame;
        ASSERT_EQ(frame_of.size(), order.size());  // every picture tells its frame

        std::mutex lock;
        std::vector<size_t> shown;   // the frame of each picture, -1 for one of no frame
        std::vector<int64_t> times;  // yyyymmddhhmmss of each
        site_sinks sinks;
        sinks.video_hook = [&](_S_VIDEO_STREAM* v) {
            const uint8_t* planes[3] = {v->planes[0], v->planes[1], v->planes[2]};
            const int linesize[3] = {int(v->linesize[0]), int(v->linesize[1]), int(v->linesize[2])};
            const auto it = frame_of.find(picture_digest(planes, linesize, v->width, v->height));
            std::lock_guard<std::mutex> hold(lock);
            shown.push_back(it == frame_of.end() ? size_t(-1) : it->second);
            times.push_back(int64_t(v->date) * 1000000 + v->time);
        };
        made_site site;
        sinks.open(*site.site, recorder->port(), 20240229, 120000);
        ASSERT_TRUE(logged_in(sinks));
        // Backward before the channel opens: every frame the recorder sends runs backward.
        site->search_play(1, 1, 20240229, 120000, false);
        ASSERT_TRUE(recorder->wait_for_request("search_play"));
        site->open_video(0x1);
        const size_t wanted = size_t(kGroupsShown * kGop);
        const bool enough = sinks.wait([&] { return sinks.pictures_of(0) >= wanted; }, ms(20000));
        site.end();
        EXPECT_TRUE(enough);
        std::vector<size_t> got;
        std::vector<int64_t> at;
        {
            std::lock_guard<std::mutex> hold(lock);
            got = shown;
            at = times;
        }
        EXPECT_TRUE(std::is_sorted(at.rbegin(), at.rend())) << "a time shown goes up";
        // The recorder sends the clip from its first frame on, round and round.
        bool follows = true;
        for (size_t i = 0; i < got.size(); ++i)
            follows = follows && got[i] == order[i % order.size()].frame;
        std::string per_group;  // pictures shown of each group, for the failure's message
        size_t in_group = 0;
        for (size_t i = 0; i < got.size(); ++i) {
            const bool key = got[i] < keys.size() && keys[got[i]];
            if (key && i > 0) {
                per_group += " " + std::to_string(in_group);
                in_group = 0;
            }
            ++in_group;
        }
        EXPECT_TRUE(follows) << "pictures per group:" << per_group;
    }
}

// Sixteen decode workers, the audio worker, the two timers and the source's I/O thread.
TEST(TalvexSiteEndToEnd, SixteenChannelsRunTwentyThreadsAndNoneAfterRelease) {
    auto recorder = start_recorder(R"({"rate": 10})");
    const int before = baseline_thread_count();
    {
        site_sinks sinks;
        made_site site;
        sinks.open(*site.site, recorder->port());
        ASSERT_TRUE(logged_in(sinks));
        site->open_video(0xFFFF);
        ASSERT_TRUE(sinks.wait([&] { return sinks.pictures_of(15) > 0; }));
        EXPECT_EQ(thread_count(), before + 20);
        site.end();
        EXPECT_EQ(thread_count(), before);
    }
}

class TalvexSiteFlowControl : public ::testing::TestWithParam<uint32_t> {};

// The parameter: the open channels' mask.
TEST_P(TalvexSiteFlowControl, PausesOnceAndContinuesOnce) {
    const uint32_t mask = GetParam();
    auto recorder = start_recorder(R"({"rate": 100})");
    callback_gate blocked;
    site_sinks sinks;
    made_site site;
    opener unblock{blocked};
    sinks.video_hook = [&](_S_VIDEO_STREAM*) { blocked.pass(); };
    sinks.open(*site.site, recorder->port());
    ASSERT_TRUE(logged_in(sinks));
    site->open_video(mask);
    ASSERT_TRUE(recorder->wait_for_request("pause_continue", 1, ms(8000)));
    EXPECT_EQ(pause_values(*recorder), std::vector<long long>{0});
    blocked.open();
    ASSERT_TRUE(recorder->wait_for_request("pause_continue", 2));
    // Streaming again with a quick callback: nothing more is held back.
    const size_t shown = sinks.pictures().size();
    ASSERT_TRUE(sinks.wait([&] { return sinks.pictures().size() > shown + 20; }));
    ASSERT_TRUE(recorder->sync());
    EXPECT_EQ(pause_values(*recorder), (std::vector<long long>{0, 1}));
}
INSTANTIATE_TEST_SUITE_P(OneAndFourChannels, TalvexSiteFlowControl, ::testing::Values(0x1u, 0xFu));

TEST(TalvexSiteEndToEnd, SeekSendsTheContinueFirst) {
    auto recorder = start_recorder(R"({"rate": 100})");
    callback_gate blocked;
    site_sinks sinks;
    made_site site;
    opener unblock{blocked};
    sinks.video_hook = [&](_S_VIDEO_STREAM*) { blocked.pass(); };
    sinks.open(*site.site, recorder->port(), 20240229, 120000);
    ASSERT_TRUE(logged_in(sinks));
    site->open_video(0x1);
    ASSERT_TRUE(recorder->wait_for_request("open_video"));
    ASSERT_TRUE(sinks.wait([&] { return !site->is_waiting_packet(); }));
    site->search_play(0, 1, 20240229, 120000, false);
    ASSERT_TRUE(recorder->wait_for_request("pause_continue", 1, ms(8000)));
    site->seek(20240229, 120500, false);
    ASSERT_TRUE(recorder->wait_for_request("search_play", 2));
    blocked.open();
    std::vector<std::string> order;
    for (const auto& l : recorder->log()) {
        const std::string name = l.text("name");
        if (name == "pause_continue") order.push_back(name + l.text("value"));
        if (name == "search_play") order.push_back(name + l.text("start_clock"));
    }
    EXPECT_EQ(order, (std::vector<std::string>{"search_play120000", "pause_continue0",
                                               "pause_continue1", "search_play120500"}));
}

// The clock stands still between two reads 60 ms apart: nothing but the test moves it.
bool clock_settled(c_talvex_network_site& site) {
    const frame_time a = site.stored_clock();
    std::this_thread::sleep_for(ms(60));
    return !a.is_special() && site.stored_clock() == a && !site.is_all_empty() &&
           !site.is_waiting_packet();
}

TEST(TalvexSiteEndToEnd, PlaybackRequestsAndThePlayClock) {
    auto recorder = start_recorder(R"({"rate": 25})");
    site_sinks sinks;
    auto site = manual_site();
    sinks.open(*site, recorder->port(), 20240229, 120000);
    ASSERT_TRUE(logged_in(sinks));
    site->open_video(0x3);
    ASSERT_TRUE(recorder->wait_for_request("open_video"));
    struct row {
        int type, speed;
        int wire_mode, speed_class;
        int64_t step_ms;  // the clock's move per tick one period after the one before
        int period_ms;    // of the clock timer
    };
    const row rows[] = {
        {0, 1, 1, 1, 30, 30},   {0, 4, 1, 1, 120, 30},    {1, 1, 2, 1, -30, 30},
        {0, 8, 1, 10, 240, 30}, {1, 16, 2, 10, -480, 30}, {0, -4, 1, 1, 30, 120},
    };
    size_t n = 0;
    for (const row& r : rows) {
        SCOPED_TRACE(r.type * 100 + r.speed);
        site->search_play(r.type, r.speed, 20240229, 120000, false);
        ASSERT_TRUE(recorder->wait_for_request("search_play", ++n));
        const log_line l = recorder->requests("search_play")[n - 1];
        EXPECT_EQ(l.number("mode"), r.wire_mode);
        EXPECT_EQ(l.number("speed_class"), r.speed_class);
        EXPECT_EQ(l.number("start_clock"), 120000);
        EXPECT_EQ(site->clock_timer_period(), r.period_ms);
        // A tick steps only while a frame is in a pipeline and no answer is awaited. Before
        // the frames are held by the standing clock, a pipeline goes idle between frames: four
        // ticks that did not all find the site ready are measured again from a settled clock.
        auto ready = [&] { return !site->is_all_empty() && !site->is_waiting_packet(); };
        bool measured = false;
        for (int attempt = 0; attempt < 50 && !measured; ++attempt) {
            ASSERT_TRUE(sinks.wait([&] { return clock_settled(*site); }))
                << pt::to_simple_string(site->stored_clock());
            site->clock_tick(30);  // takes up a resync left from the answer's wait
            const frame_time start = site->stored_clock();
            bool held = true;
            for (int i = 0; i < 4; ++i) {
                held = held && ready();
                site->clock_tick(static_cast<float>(r.period_ms));
                held = held && ready();
            }
            if (!held) continue;
            EXPECT_EQ((site->stored_clock() - start).total_milliseconds(), 4 * r.step_ms);
            measured = true;
        }
        EXPECT_TRUE(measured);
    }
    // A user pause of every display stops the clock; play continues from there.
    site->pause_display(true, -1, false);
    const frame_time paused = site->stored_clock();
    for (int i = 0; i < 4; ++i) site->clock_tick(30);
    EXPECT_TRUE(site->stored_clock() == paused);
    // Pause on the wire: speed 0, the timer stopped.
    site->search_play(4, 1, 20240229, 120000, false);
    ASSERT_TRUE(recorder->wait_for_request("search_play", ++n));
    EXPECT_EQ(recorder->requests("search_play")[n - 1].number("mode"), 0);
    EXPECT_EQ(site->get_speed(), 0);
    EXPECT_FALSE(site->clock_timer_running());
    site->close();
    site->release();
}

TEST(TalvexSiteEndToEnd, KeepAliveLossReachesTheStatusCallbackOnATimerThread) {
    auto recorder = start_recorder();
    site_sinks sinks;
    auto site = manual_site();
    sinks.open(*site, recorder->port());
    ASSERT_TRUE(logged_in(sinks));
    recorder->control(R"({"op": "fault", "mode": "silent"})");
    ASSERT_TRUE(recorder->sync());
    std::mutex lock;
    std::thread::id timer_thread;
    c_timer timer;
    timer.restart(2, [&](float) {
        {
            std::lock_guard<std::mutex> hold(lock);
            timer_thread = std::this_thread::get_id();
        }
        site->housekeeping_tick(1000);  // a keep-alive each second of ticks
    });
    ASSERT_TRUE(sinks.wait_status(STATUS_KEEP_ALIVE, 0));
    timer.stop();
    // The recorder logs what it read on a thread of its own: wait for it to catch up.
    EXPECT_TRUE(recorder->wait_for_request("alive", 20));
    for (const site_status& s : sinks.statuses()) {
        if (s.type != STATUS_KEEP_ALIVE || s.code != 0) continue;
        std::lock_guard<std::mutex> hold(lock);
        EXPECT_EQ(s.thread, timer_thread);
        EXPECT_EQ(s.user, &sinks.status_user);
    }
    site->close();
    site->release();
}

// Close returns promptly, and no thread of the site is left.
// The recorder goes away mid-stream: the loss is reported at once, not half a minute
// later by the keep-alive, and the site's threads all end with it.
TEST(TalvexSiteEndToEnd, ARecorderThatGoesAwayIsReportedLostAtOnce) {
    register_talvex_kinds();
    expect_each_end_reported([] { return start_recorder(R"({"rate": 25})"); }, SITE_TALVEX_NETWORK,
                             [](site_sinks& sinks, i_site& site, int port) {
                                 sinks.open(site, port);
                                 ASSERT_TRUE(logged_in(sinks));
                                 site.open_video(0x3);
                             });
}

TEST(TalvexSiteEndToEnd, CloseWhileStreamingOrWaitingForAPlaybackAnswer) {
    struct row {
        const char* config;
        int date;
        uint32_t mask;
    };
    for (const row& r : {row{R"({"rate": 100})", 0, 0xFFFFu},
                         row{R"({"rate": 25, "unanswered": ["search_play"]})", 20240229, 0x3u}}) {
        SCOPED_TRACE(r.date);
        auto recorder = start_recorder(r.config);
        const int before = baseline_thread_count();
        site_sinks sinks;
        made_site site;
        sinks.open(*site.site, recorder->port(), r.date, 120000);
        ASSERT_TRUE(logged_in(sinks));
        site->open_video(r.mask);
        if (r.date != 0) {
            ASSERT_TRUE(recorder->wait_for_request("open_video"));
            ASSERT_TRUE(sinks.wait([&] { return !site->is_waiting_packet(); }));
            site->search_play(0, 1, 20240229, 120000, false);
            ASSERT_TRUE(recorder->wait_for_request("search_play"));
            EXPECT_TRUE(site->is_waiting_packet());
        } else {
            ASSERT_TRUE(sinks.wait([&] { return sinks.pictures_of(15) > 0; }));
        }
        const auto start = std::chrono::steady_clock::now();
        site.end();
        EXPECT_LT(std::chrono::steady_clock::now() - start, ms(2000));
        EXPECT_EQ(thread_count(), before);
    }
}

}  // namespace
