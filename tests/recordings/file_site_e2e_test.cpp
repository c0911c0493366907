// The file site made by create_site(1) and driven in the front end's order over
// writer recordings: real pipelines, FFmpeg decoders, the segment-file source and
// the raw-area source.
#include <gtest/gtest.h>
#include <spandsp.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <future>
#include <map>
#include <set>
#include <string>
#include <thread>

#include "core/factories.h"
#include "recordings/c_talvex_file_site.h"
#include "recordings/recordings_kinds.h"
#include "support/site_sinks.h"
#include "support/thread_count.h"
#include "support/txf_fixture.h"

namespace {

using std::chrono::milliseconds;

struct colour {
    int y, u, v;
};

// BT.601 limited range of an RGB colour (0..255), an oracle of its own.
colour yuv_of(double r, double g, double b) {
    r /= 255, g /= 255, b /= 255;
    return {int(16 + 65.481 * r + 128.553 * g + 24.966 * b + 0.5),
            int(128 - 37.797 * r - 74.203 * g + 112.0 * b + 0.5),
            int(128 + 112.0 * r - 93.786 * g - 18.214 * b + 0.5)};
}

struct shown {
    int channel = 0;
    std::string title;
    colour centre{};
    int64_t clock_us = 0;  // the site's play clock when the picture reached the callback
};

struct site_handle {
    i_site* site = nullptr;
    site_handle() {
        register_recordings_kinds();
        create_site(&site, SITE_FILE);
    }
    ~site_handle() {
        if (site == nullptr) return;
        site->close();
        site->release();
        release_site(&site);
    }
};

// Captures the centre pixel and the play clock of every picture.
struct picture_log {
    std::mutex lock;
    std::vector<shown> list;
    void attach(site_sinks& sinks, i_site* site) {
        sinks.video_hook = [this, site](_S_VIDEO_STREAM* v) {
            shown s;
            s.channel = v->channel;
            s.title.assign(v->title, strnlen(v->title, sizeof v->title));
            const int x = v->width / 2, y = v->height / 2;
            s.centre = {v->planes[0][y * v->linesize[0] + x],
                        v->planes[1][(y / 2) * v->linesize[1] + x / 2],
                        v->planes[2][(y / 2) * v->linesize[2] + x / 2]};
            const frame_time clock = site->get_clock();
            s.clock_us = clock.is_special() ? 0 : micros_since_epoch(clock);
            std::lock_guard<std::mutex> hold(lock);
            list.push_back(s);
        };
    }
    std::vector<shown> take() {
        std::lock_guard<std::mutex> hold(lock);
        return list;
    }
    void clear() {
        std::lock_guard<std::mutex> hold(lock);
        list.clear();
    }
};

const char* kThreeChannels = R"({"channels": [
    {"channel": 0, "codec": "h264", "colour": "red"},
    {"channel": 3, "codec": "mpeg4", "colour": "blue"},
    {"channel": 5, "codec": "mjpeg", "colour": "yellow"}],
  "gop": 5, "clip_frames": 10,
  "segments": [
    {"name": "cam_00.TXF", "start": [2024, 2, 29, 10, 0, 0, 0], "frames": 10},
    {"name": "cam_01.TXF", "start": [2024, 2, 29, 10, 0, 1, 0], "frames": 10,
     "codecs": {"0": "mpeg4", "5": "h264"}}]})";

TEST(FileSiteEndToEnd, PlaysEveryRecordedChannelPacedWithItsColourAndTimes) {
    txf_recording rec(kThreeChannels);
    const int baseline = baseline_thread_count();
    // Sinks and logs outlive the site, whose workers and timers call them.
    site_sinks sinks;
    picture_log log;
    site_handle h;
    ASSERT_NE(h.site, nullptr);
    log.attach(sinks, h.site);
    sinks.open_file(*h.site, rec.wpath("cam_00.TXF"));
    // Sixteen decode workers, the audio worker and both timers; no reader yet.
    EXPECT_EQ(thread_count(), baseline + 19);
    EXPECT_EQ(sinks.count_status(STATUS_CONNECTED), 1);
    EXPECT_EQ(sinks.count_status(STATUS_LOGGED_IN), 1);
    h.site->open_video(0xffff);

    // Channel 5's first segment is Motion JPEG labelled MPEG-4: nothing; its H.264
    // second segment shows, and marks that its first segment was handled.
    std::vector<manifest_entry> want;
    for (const auto& e : rec.video())
        if (e.forward && !(e.channel == 5 && e.segment == 0)) want.push_back(e);
    ASSERT_TRUE(sinks.wait([&] { return log.take().size() >= want.size(); }, milliseconds(20000)))
        << log.take().size() << " of " << want.size();

    const std::map<int, colour> colours = {
        {0, yuv_of(255, 0, 0)}, {3, yuv_of(0, 0, 255)}, {5, yuv_of(255, 255, 0)}};
    std::map<int, std::vector<std::string>> got, expected;
    std::map<std::string, manifest_entry> by_title;
    for (const auto& e : want) {
        expected[e.channel].push_back(e.title);
        by_title[e.title] = e;
    }
    const auto pictures = log.take();
    const auto records = sinks.pictures();
    ASSERT_EQ(records.size(), pictures.size());
    for (size_t i = 0; i < pictures.size(); ++i) {
        const shown& s = pictures[i];
        got[s.channel].push_back(s.title);
        ASSERT_TRUE(by_title.count(s.title)) << s.title;
        const manifest_entry& e = by_title[s.title];
        EXPECT_EQ(s.channel, e.channel) << s.title;
        const colour c = colours.at(e.channel);
        EXPECT_NEAR(s.centre.y, c.y, 12) << s.title;
        EXPECT_NEAR(s.centre.u, c.u, 12) << s.title;
        EXPECT_NEAR(s.centre.v, c.v, 12) << s.title;
        // The manifest's local time: "yyyy-mm-dd hh:mm:ss[.ffffff]".
        const int date =
            std::stoi(e.local.substr(0, 4) + e.local.substr(5, 2) + e.local.substr(8, 2));
        const int time =
            std::stoi(e.local.substr(11, 2) + e.local.substr(14, 2) + e.local.substr(17, 2));
        EXPECT_EQ(records[i].date, date) << s.title;
        EXPECT_EQ(records[i].time, time) << s.title;
        EXPECT_EQ(records[i].user, &sinks.video_user);
        // Paced: shown only once the clock is within 240 ms of the frame's time.
        EXPECT_GE(s.clock_us, e.local_us - 240000) << s.title;
    }
    EXPECT_EQ(got, expected) << "every frame from the first key frame, in order";
    EXPECT_GT(sinks.count_status(STATUS_LAG_REPORT), 0);
}

TEST(FileSiteEndToEnd, AMissingPathFailsWithItsKeyAndOpensNoChannel) {
    const int baseline = baseline_thread_count();
    site_sinks sinks;
    site_handle h;
    sinks.open_file(*h.site, L"/nonexistent/folder/cam_00.TXF");
    h.site->open_video(0xffff);
    EXPECT_EQ(h.site->get_state(), 1);
    const auto statuses = sinks.statuses();
    ASSERT_EQ(sinks.count_status(STATUS_FAILURE), 1);
    for (const auto& s : statuses) {
        EXPECT_NE(s.type, STATUS_CONNECTED);
        if (s.type == STATUS_FAILURE) {
            EXPECT_EQ(s.text, L"ERR_CANNOTFINDFILE");
        }
    }
    // The timers still run: the lag reports come from the housekeeping timer's
    // thread; no reader thread started.
    EXPECT_TRUE(sinks.wait([&] { return sinks.count_status(STATUS_LAG_REPORT) >= 32; }));
    std::set<std::thread::id> lag_threads;
    for (const auto& s : sinks.statuses())
        if (s.type == STATUS_LAG_REPORT) lag_threads.insert(s.thread);
    EXPECT_EQ(lag_threads.size(), 1u);
    EXPECT_EQ(lag_threads.count(std::this_thread::get_id()), 0u);
    EXPECT_EQ(thread_count(), baseline + 19);
}

TEST(FileSiteEndToEnd, TwentyThreadsWhileSixteenChannelsPlayAndNoneAfterClose) {
    // Random payloads, enough frames for flow control to hold the reader alive.
    txf_recording rec(R"({"media": "random", "channels": [{"channel": 0}, {"channel": 1}],
        "clip_frames": 10, "segments": [{"name": "cam_00.TXF", "frames": 600, "interval_ms": 40}]})");
    const int baseline = baseline_thread_count();
    {
        site_sinks sinks;
        site_handle h;
        sinks.open_file(*h.site, rec.wpath("cam_00.TXF"));
        h.site->open_video(0xffff);
        h.site->open_video(1u << 3);  // must not narrow the source's channel set
        auto* site = dynamic_cast<c_talvex_file_site*>(h.site);
        ASSERT_NE(site, nullptr);
        EXPECT_TRUE(sinks.wait([&] { return site->is_flow_controlled(); }, milliseconds(20000)))
            << "the reader is held by the queues, not finished";
        EXPECT_EQ(thread_count(), baseline + 20);
        h.site->close();
        h.site->release();
        EXPECT_EQ(thread_count(), baseline);
    }
}

// The source replaces its channel set on each open_video: opening one more channel
// must hand it every open one, or fifteen tiles freeze while n stays 16.
TEST(FileSiteEndToEnd, SixteenChannelsKeepDeliveringAfterOneMoreIsOpened) {
    std::string channels;
    for (int c = 0; c < kMaxChannels; ++c)
        channels += std::string(c ? ", " : "") + R"({"channel": )" + std::to_string(c) + "}";
    txf_recording rec(R"({"channels": [)" + channels + R"(], "gop": 5, "clip_frames": 10,
        "segments": [{"name": "cam_00.TXF", "frames": 200, "interval_ms": 40}]})");
    site_sinks sinks;
    site_handle h;
    sinks.open_file(*h.site, rec.wpath("cam_00.TXF"));
    h.site->open_video(0xffff);
    const auto every_channel_past = [&](const std::vector<size_t>& counts) {
        for (int c = 0; c < kMaxChannels; ++c)
            if (sinks.pictures_of(c) <= counts[c]) return false;
        return true;
    };
    const std::vector<size_t> none(kMaxChannels, 0);
    ASSERT_TRUE(sinks.wait([&] { return every_channel_past(none); }, milliseconds(20000)));

    h.site->open_video(1u << 3);
    // What was queued before goes. Of the pictures after this, one per channel may be the
    // frame its worker had in hand, and one the frame the reader was handing on: the third
    // was read after the call.
    h.site->clear_buffer(-1);
    std::vector<size_t> counts(kMaxChannels);
    for (int c = 0; c < kMaxChannels; ++c) counts[c] = sinks.pictures_of(c) + 2;
    EXPECT_TRUE(sinks.wait([&] { return every_channel_past(counts); }, milliseconds(20000)));
    for (int c = 0; c < kMaxChannels; ++c)
        EXPECT_GT(sinks.pictures_of(c), counts[c]) << "channel " << c;
}

const char* kTwoChannelsLong = R"({"channels": [
    {"channel": 0, "codec": "h264", "colour": "red"},
    {"channel": 1, "codec": "mpeg4", "colour": "blue"}], "gop": 5, "clip_frames": 10,
  "segments": [{"name": "cam_00.TXF", "start": [2024, 2, 29, 10, 0, 0, 0], "frames": 150,
                "interval_ms": 20}]})";

// A blocking sink: with two channels the queues never pass 60 x 2 + 1, and every
// frame from the first key frame arrives in order.
TEST(FileSiteEndToEnd, FlowControlHoldsABlockedSinkAndLosesNothing) {
    txf_recording rec(kTwoChannelsLong);
    site_sinks sinks;
    std::atomic<bool> blocked{true};
    std::atomic<bool> sampling{true};
    std::atomic<int> max_queued{0};
    site_handle h;
    auto* site = dynamic_cast<c_talvex_file_site*>(h.site);
    sinks.video_hook = [&](_S_VIDEO_STREAM*) {
        while (blocked.load()) std::this_thread::sleep_for(milliseconds(1));
    };
    sinks.open_file(*h.site, rec.wpath("cam_00.TXF"));
    std::thread sampler([&] {
        while (sampling.load()) {
            const int q = site->queued_frames();
            if (q > max_queued.load()) max_queued = q;
            std::this_thread::yield();
        }
    });
    h.site->open_video(0x3);
    const bool held = sinks.wait([&] { return site->is_flow_controlled(); }, milliseconds(20000));
    // Held: the reader stays paused while the sink blocks, so the queue stands.
    const int standing = site->queued_frames();
    blocked = false;
    std::vector<std::string> want;
    for (const auto& e : rec.video())
        if (e.forward) want.push_back(e.title);
    const bool all =
        sinks.wait([&] { return sinks.pictures().size() >= want.size(); }, milliseconds(30000));
    sampling = false;
    sampler.join();
    ASSERT_TRUE(held);
    ASSERT_TRUE(all) << sinks.pictures().size() << " of " << want.size();
    EXPECT_GE(standing, 120 - 2) << "each blocked worker holds one frame outside its queue";
    EXPECT_LE(max_queued.load(), 121);
    std::map<int, std::vector<std::string>> got, expected;
    for (const auto& p : sinks.pictures()) got[p.channel].push_back(p.title);
    for (const auto& e : rec.video())
        if (e.forward) expected[e.channel].push_back(e.title);
    EXPECT_EQ(got, expected);
}

// A longer recording of the same two channels: every reposition below leaves far more than
// 60 x 2 frames to read, so the new reader reaches the limit on its own.
const char* kTwoChannelsTwelveSeconds = R"({"channels": [
    {"channel": 0, "codec": "h264", "colour": "red"},
    {"channel": 1, "codec": "mpeg4", "colour": "blue"}], "gop": 5, "clip_frames": 10,
  "segments": [{"name": "cam_00.TXF", "start": [2024, 2, 29, 10, 0, 0, 0], "frames": 600,
                "interval_ms": 20}]})";

// Repositions made while flow-controlled: the new reader is held again at once, and a
// stream of them while the reader engages ends in time.
TEST(FileSiteEndToEnd, SeeksWhileFlowControlledHoldTheNewReaderAndNeverHang) {
    txf_recording rec(kTwoChannelsTwelveSeconds);
    site_sinks sinks;
    std::atomic<bool> blocked{true};
    site_handle h;
    // A failed assertion leaves early: the workers are let go before the site closes.
    const std::shared_ptr<void> unblock(nullptr, [&](void*) { blocked = false; });
    auto* site = dynamic_cast<c_talvex_file_site*>(h.site);
    sinks.video_hook = [&](_S_VIDEO_STREAM*) {
        while (blocked.load()) std::this_thread::sleep_for(milliseconds(1));
    };
    sinks.open_file(*h.site, rec.wpath("cam_00.TXF"));
    h.site->open_video(0x3);
    ASSERT_TRUE(sinks.wait([&] { return site->is_flow_controlled(); }, milliseconds(20000)));
    h.site->seek(20240229, 100001, false);
    EXPECT_EQ(sinks.count_status(STATUS_SEEK_DONE), 1);
    ASSERT_TRUE(sinks.wait([&] { return site->is_flow_controlled(); }));
    // The old reader, woken by the continue, reads to one past the limit again (the
    // blocked workers each took one frame out of the queues); the new one adds one.
    EXPECT_LE(site->queued_frames(), 60 * 2 + 2);
    h.site->search_play(0, 1, 20240229, 100002, false);
    ASSERT_TRUE(sinks.wait([&] { return site->is_flow_controlled(); }))
        << site->queued_frames() << " queued";

    // The stress loop: repositions back to back while the reader fills the queues.
    blocked = false;
    auto loop = std::async(std::launch::async, [&] {
        for (int i = 0; i < 40; ++i) {
            if (i % 2 == 0)
                h.site->seek(20240229, 100000 + i % 3, false);
            else
                h.site->search_play(0, 1, 20240229, 100001, false);
        }
    });
    if (loop.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
        ADD_FAILURE() << "repositions hang";
        std::abort();
    }
}

// "First", "last" and a seek, made as the front end makes them (every display paused and
// flushed first): right after the call the play clock shows where the reader was put; the
// first picture once the displays resume sets it to that picture's time.
TEST(FileSiteEndToEnd, AJumpShowsWhereTheReaderWasPutUntilItsFirstPicture) {
    txf_recording rec(kTwoChannelsTwelveSeconds);
    std::map<std::string, int64_t> local_us;
    int64_t last_key_us = 0;
    for (const auto& e : rec.video()) {
        local_us[e.title] = e.local_us;
        if (e.key) last_key_us = std::max(last_key_us, e.local_us);
    }
    auto hhmmss = [](int64_t us) {
        const int64_t s = us / 1000000 % 86400;
        return int(s / 3600 * 10000 + s / 60 % 60 * 100 + s % 60);
    };
    site_sinks sinks;
    picture_log log;
    site_handle h;
    log.attach(sinks, h.site);
    sinks.open_file(*h.site, rec.wpath("cam_00.TXF"));
    // One channel: a second one's first picture would set the clock to its own time.
    h.site->open_video(0x1);
    ASSERT_TRUE(sinks.wait([&] { return !log.take().empty(); }, milliseconds(20000)));

    struct jump {
        const char* name;
        int type;  // -1: a seek
        int time;
        int shown_from, shown_to;  // hhmmss right after the call
        bool backward;
    };
    const jump jumps[] = {
        // A key frame in the target's second, or the first one after it.
        {"seek", -1, 100008, 100008, 100009, false},
        {"first", 2, 0, 100000, 100000, false},
        {"last", 3, 235959, hhmmss(last_key_us), hhmmss(last_key_us), true},
    };
    for (const jump& j : jumps) {
        SCOPED_TRACE(j.name);
        h.site->pause_display(true, -1, true);
        if (j.type < 0) {
            h.site->seek(20240229, j.time, false);
        } else {
            h.site->search_play(j.type, 1, 20240229, j.time, false);
        }
        int date = 0, time = 0;
        h.site->get_play_date_time(&date, &time);
        EXPECT_EQ(date, 20240229);
        EXPECT_GE(time, j.shown_from);
        EXPECT_LE(time, j.shown_to);

        // Flushed (the old reader's last frames too) and resumed, as the front end does on the
        // confirmation: the next frame taken sets the clock to its own time, and the pictures
        // follow it, each shown once the clock is within 240 ms of it (later ticks may have
        // moved it on by the time a picture reached the callback).
        log.clear();
        h.site->pause_display(false, -1, true);
        auto set_by_a_picture = [&] {
            for (const shown& p : log.take()) {
                if (!local_us.count(p.title)) continue;
                const int64_t moved = (p.clock_us - local_us[p.title]) * (j.backward ? -1 : 1);
                if (moved >= -240000 && moved < 1000000) return true;
            }
            return false;
        };
        EXPECT_TRUE(sinks.wait(set_by_a_picture, milliseconds(20000)));
    }
}

// The position of the frame now shown restarts play at its key frame.
TEST(FileSiteEndToEnd, PlayFromFrameRestartsAtTheShownFramesKeyFrame) {
    txf_recording rec(kThreeChannels);
    site_sinks sinks;
    std::atomic<bool> hold_at{true};
    const std::string stop_title = "CH00-S01-F004";
    std::atomic<bool> holding{false};
    site_handle h;
    sinks.video_hook = [&](_S_VIDEO_STREAM* v) {
        if (std::string(v->title, strnlen(v->title, sizeof v->title)) != stop_title) return;
        holding = true;
        while (hold_at.load()) std::this_thread::sleep_for(milliseconds(1));
    };
    sinks.open_file(*h.site, rec.wpath("cam_00.TXF"));
    h.site->open_video(0xffff);
    ASSERT_TRUE(sinks.wait([&] { return holding.load(); }, milliseconds(20000)));
    uint8_t position[16] = {};
    int64_t offset = -1;
    h.site->get_frame_position(position, &offset);
    manifest_entry shown_entry;
    for (const auto& e : rec.video())
        if (e.title == stop_title) shown_entry = e;
    EXPECT_EQ(std::string(reinterpret_cast<char*>(position)), "1");
    EXPECT_EQ(offset, shown_entry.key_position);
    std::string key_title;
    for (const auto& e : rec.video())
        if (e.segment == 1 && e.offset == shown_entry.key_position) key_title = e.title;
    sinks.clear();
    h.site->play_from_frame(0, 1);
    hold_at = false;
    ASSERT_TRUE(sinks.wait([&] {
        for (const auto& p : sinks.pictures())
            if (p.channel == 0 && p.title != stop_title) return true;
        return false;
    }));
    std::string first;
    for (const auto& p : sinks.pictures())
        if (p.channel == 0 && p.title != stop_title && first.empty()) first = p.title;
    EXPECT_EQ(first, key_title);
    EXPECT_EQ(sinks.count_status(STATUS_PLAY_ACCEPTED), 1);
}

}  // namespace

namespace {

// A file site initialized with type 6 plays a raw area with the same pipelines.
TEST(FileSiteEndToEnd, ARawAreaThroughTypeSixGivesDecodedPictures) {
    std::string packets;
    for (int i = 0; i < 10; ++i)
        packets += std::string(i ? "," : "") + "{\"time\": [2024, 3, 1, 0, 0, 0, " +
                   std::to_string(i * 100) + "]}";
    temp_folder dir;
    const char* root = std::getenv("RC_SOURCE_DIR");
    const std::string writer =
        std::string(root ? root : RC_SOURCE_DIR) + "/tests/peers/raw_area_writer.py";
    const std::string spec =
        "{\"size\": 2066805760, \"clip\": {\"codec\": \"h264\", \"colour\": "
        "\"red\"}, \"packets\": [" +
        packets + "]}";
    ASSERT_EQ(
        std::system(
            ("python3 '" + writer + "' --out '" + dir.path() + "' --spec '" + spec + "'").c_str()),
        0);
    site_sinks sinks;
    picture_log log;
    site_handle h;
    log.attach(sinks, h.site);
    sinks.open(*h.site, 6, widen(dir.path() + "/area.raw"), 0, 0, 0, true);
    h.site->open_video(0xffff);
    ASSERT_TRUE(sinks.wait([&] { return log.take().size() >= 10; }, milliseconds(20000)))
        << log.take().size();
    const colour red = yuv_of(255, 0, 0);
    for (const auto& s : log.take()) {
        EXPECT_EQ(s.channel, 0);
        EXPECT_NEAR(s.centre.y, red.y, 12);
        EXPECT_NEAR(s.centre.v, red.v, 12);
    }
}

}  // namespace

namespace {

std::vector<uint8_t> file_bytes(const std::string& path, int64_t at, int64_t length) {
    std::vector<uint8_t> out(static_cast<size_t>(length));
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (f == nullptr) return {};
    const bool ok = std::fseek(f, long(at), SEEK_SET) == 0 &&
                    std::fread(out.data(), 1, out.size(), f) == out.size();
    std::fclose(f);
    return ok ? out : std::vector<uint8_t>{};
}

// spandsp's G.726 decoder (24 kbit/s, right-aligned packing as "g726le" writes) as the oracle.
std::vector<int16_t> spandsp_g726le(const std::vector<uint8_t>& coded) {
    g726_state_t* state = g726_init(nullptr, 24000, G726_ENCODING_LINEAR, G726_PACKING_RIGHT);
    std::vector<int16_t> out(coded.size() * 8 / 3 + 8);
    out.resize(size_t(g726_decode(state, out.data(), coded.data(), int(coded.size()))));
    g726_free(state);
    return out;
}

// A tone recorded with the video; with its channel selected and a slow sink the reader
// waits instead of blocks being dropped: every block but the three the audio worker keeps
// queued arrives, in order.
TEST(FileSiteEndToEnd, ASlowAudioSinkHoldsTheReaderAndLosesNoBlock) {
    txf_recording rec(R"({"channels": [{"channel": 0, "codec": "h264", "colour": "red"}],
        "audio": {"audio_channel": 2, "host": 0, "every": 1, "bytes": 60, "tone": 1000},
        "segments": [{"name": "cam_00.TXF", "frames": 160, "interval_ms": 40}]})");
    std::vector<uint8_t> coded;
    int blocks = 0;
    for (const auto& e : rec.of_kind("audio")) {
        const auto b = file_bytes(rec.path(e.file), e.payload_offset, e.length);
        ASSERT_EQ(int64_t(b.size()), e.length);
        coded.insert(coded.end(), b.begin(), b.end());
        ++blocks;
    }
    const std::vector<int16_t> oracle = spandsp_g726le(coded);
    ASSERT_EQ(oracle.size(), coded.size() * 8 / 3) << "3 bits a sample";

    site_sinks sinks;
    std::mutex pcm_lock;
    std::vector<int16_t> pcm;
    sinks.audio_hook = [&](_S_AUDIO_STREAM* a) {
        {
            std::lock_guard<std::mutex> hold(pcm_lock);
            const auto* s = reinterpret_cast<const int16_t*>(a->data);
            pcm.insert(pcm.end(), s, s + a->length / 2);
        }
        std::this_thread::sleep_for(milliseconds(5));  // slower than the reader
    };
    site_handle h;
    h.site->set_audio_channel(2);
    sinks.open_file(*h.site, rec.wpath("cam_00.TXF"));
    h.site->set_audio_channel(2);
    h.site->open_audio(1u << 2);
    h.site->open_video(0x1);
    const size_t want = oracle.size() - 3 * 160;  // the worker keeps three blocks
    ASSERT_TRUE(sinks.wait(
        [&] {
            std::lock_guard<std::mutex> hold(pcm_lock);
            return pcm.size() >= want;
        },
        milliseconds(30000)));
    h.site->close();
    std::lock_guard<std::mutex> hold(pcm_lock);
    ASSERT_EQ(pcm.size(), want);
    EXPECT_TRUE(std::equal(pcm.begin(), pcm.end(), oracle.begin())) << "in order, none lost";
}

}  // namespace
