// The qev network source's requests on the wire, its stream rules and its getters, against
// the fake qev recorder.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "support/qev_source_harness.h"

namespace {

constexpr uint32_t kSentinelCommand = 0xAA7E0000u;
constexpr uint32_t kInvalidChannel = 0xF0030001u;
constexpr int kChannel = 5;

// Sends a sentinel failure with `word` and waits for its record: every message before it
// has been handled.
bool sync_with(qev_harness& h, peer_process& recorder, uint32_t word) {
    recorder.control(raw_line(kSentinelCommand, word));
    return h.wait([&] {
        for (const auto& s : h.statuses()) {
            if (s.type == STATUS_FAILURE && s.device_code == static_cast<int>(word)) return true;
        }
        return false;
    });
}

// The requests logged after the login, as name and the listed fields.
std::vector<std::string> requests(peer_process& recorder, size_t wanted) {
    std::vector<std::string> out;
    // A generous ceiling: a loaded sanitizer run on two cores is slow to answer.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    std::vector<log_line> lines;
    for (;;) {
        lines = recorder.log();
        size_t n = 0;
        for (const auto& l : lines) n += l.has("name") && l.text("name") != "login";
        if (n >= wanted || std::chrono::steady_clock::now() >= end) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    for (const auto& l : lines) {
        if (!l.has("name") || l.text("name") == "login") continue;
        std::string r = l.text("name");
        for (const char* key : {"channel", "playback", "date", "time", "value", "forward", "dst",
                                "flag", "preset", "zero", "code", "tail"}) {
            if (l.has(key)) r += std::string(" ") + key + "=" + l.text(key);
        }
        out.push_back(r);
    }
    return out;
}

TEST(QevSourceRequests, EverySendingSlotPutsItsRequestOnTheWire) {
    auto recorder = start_qev_recorder();
    qev_harness h;
    ASSERT_TRUE(h.logged_in(recorder->port()));
    auto& s = h.source();
    s.open_video(2);
    s.close_video(2);
    s.pause_resume(1, 0);
    s.pause_resume(1, 1);
    s.close_channel(3);
    s.request_month_records(20110301);
    s.request_day_timetable(20110302);
    s.ptz_preset(0, 0, 5);
    s.ptz_preset(0, 1, 6);
    s.ptz_preset(0, 0, 256);  // outside 0-255: nothing
    s.ptz_preset(0, 1, -1);
    s.ptz_preset(16, 0, 1);  // no such channel: nothing
    s.ptz_command(0, 1, 1);
    s.request_dvr_info();
    s.request_firmware_info();
    s.open_video(16);  // ignored
    s.close_video(15);
    const std::vector<std::string> expected = {
        "open_channel channel=2 playback=0 date=0 time=0 dst=0",
        "close_channel channel=2",
        "pause_continue channel=1 flag=0",
        "pause_continue channel=1 flag=1",
        "stop_playback channel=3",
        "month_mask date=20110301 zero=0",
        "day_table date=20110302 tail=0000ffff",
        "ptz_preset_go channel=0 preset=5 zero=0",
        "ptz_preset channel=0 preset=6 zero=0",
        "ptz_move channel=0 code=" +
            std::to_string(NAMESPACE_QEV_NETWORK_PACKET::ptz_action_code(1, 1)),
        "dvr_info",
        "fw_info",
        "close_channel channel=15",
    };
    EXPECT_EQ(requests(*recorder, expected.size()), expected);
}

// A playback connection whose channel 5 the recorder refused to open: it streams nothing
// by itself, and the control lines feed it units.
struct playback_rig {
    std::unique_ptr<peer_process> recorder =
        start_qev_recorder(R"({"statuses": {"open_channel": 4026728449}})");
    qev_harness h;
    uint32_t word = 0xF0002000u;

    bool ready() {
        if (!h.logged_in(recorder->port(), 1)) return false;
        h.source().open_video(kChannel);
        return h.wait_status(STATUS_FAILURE, 0);
    }
    // A play command, then the seek reply that clears the pending reply.
    bool play(int mode, int speed) {
        h.source().control_channel_playback(mode, speed, 0);
        recorder->control(raw_line(0xAA060009u, 1, {kChannel}));
        return h.wait_status(STATUS_SEEK_DONE, 1);
    }
    void header() { recorder->control(R"({"op": "header_unit", "channel": 5})"); }
    void unit(int ms, bool key) {
        recorder->control("{\"op\": \"data_unit\", \"channel\": 5, \"ms\": " + std::to_string(ms) +
                          ", \"key\": " + (key ? "true" : "false") + "}");
    }
    std::vector<int> delivered() {
        EXPECT_TRUE(sync_with(h, *recorder, ++word));
        std::vector<int> out;
        for (const auto& f : h.frames()) out.push_back(f.frame_id);
        return out;
    }
};

TEST(QevSourceStream, FastForwardDeliversAKeyFramePerSpeedSeconds) {
    playback_rig rig;
    ASSERT_TRUE(rig.ready());
    ASSERT_TRUE(rig.play(0, 4));
    rig.header();
    std::vector<int> expected;
    for (int ms = 2000; ms <= 66000; ms += 1000) {
        rig.unit(ms, true);
        rig.unit(ms + 500, false);
        if ((ms - 2000) % 4000 == 0) expected.push_back(ms);
    }
    EXPECT_EQ(rig.delivered(), expected);  // ... 10:00:58, 10:01:02 ...
    const auto frames = rig.h.frames();
    ASSERT_FALSE(frames.empty());
    EXPECT_EQ(frames[0].time, boost::posix_time::ptime(
                                  boost::gregorian::date(2011, 3, 2),
                                  boost::posix_time::hours(10) + boost::posix_time::seconds(2)));
    EXPECT_EQ(frames[0].channel, kChannel);
    EXPECT_EQ(frames[0].playback, 1);
    EXPECT_EQ(frames[0].backward, 0);
    EXPECT_EQ(frames[0].speed, 4);
    EXPECT_EQ(frames[0].serial, -1);
    EXPECT_EQ(frames[0].dvr_value[0], -1);
    EXPECT_EQ(frames[0].title, "CAM 6");
}

TEST(QevSourceStream, BackwardDeliversDescendingKeyFramesOnly) {
    playback_rig rig;
    ASSERT_TRUE(rig.ready());
    ASSERT_TRUE(rig.play(1, 1));
    rig.header();
    std::vector<int> expected;
    for (int ms = 10000; ms >= 0; ms -= 1000) {
        rig.unit(ms + 500, false);
        rig.unit(ms, true);
        expected.push_back(ms);
    }
    EXPECT_EQ(rig.delivered(), expected);
    const auto frames = rig.h.frames();
    ASSERT_FALSE(frames.empty());
    EXPECT_EQ(frames[0].backward, 1);
}

TEST(QevSourceStream, NormalPlayAfterASeekWaitsForAKeyFrame) {
    playback_rig rig;
    ASSERT_TRUE(rig.ready());
    ASSERT_TRUE(rig.play(0, 1));
    rig.header();
    rig.unit(0, false);
    rig.unit(40, false);
    rig.unit(80, true);
    rig.unit(120, false);
    EXPECT_EQ(rig.delivered(), (std::vector<int>{80, 120}));
}

TEST(QevSourceStream, UnitsWhileAReplyIsPendingAreDroppedButTheHeaderIsKept) {
    playback_rig rig;
    ASSERT_TRUE(rig.ready());
    rig.h.source().control_channel_playback(0, 1, 0);
    EXPECT_TRUE(rig.h.source().is_waiting_packet(kChannel));
    EXPECT_TRUE(rig.h.source().is_waiting_packet(-1));
    rig.recorder->control(R"({"op": "header_unit", "channel": 5, "title": "kept"})");
    rig.unit(0, true);
    EXPECT_TRUE(rig.delivered().empty());
    rig.recorder->control(raw_line(0xAA060009u, 1, {kChannel}));
    ASSERT_TRUE(rig.h.wait_status(STATUS_SEEK_DONE, 1));
    EXPECT_FALSE(rig.h.source().is_waiting_packet(kChannel));
    rig.unit(40, true);
    const auto frames_ids = rig.delivered();
    EXPECT_EQ(frames_ids, std::vector<int>{40});
    EXPECT_EQ(rig.h.frames().at(0).title, "kept");
}

TEST(QevSourceStream, EndOfDataOnPlaybackClearedByTheNextVideoUnit) {
    playback_rig rig;
    ASSERT_TRUE(rig.ready());
    ASSERT_TRUE(rig.play(0, 1));
    rig.header();
    rig.recorder->control(R"({"op": "stream_failure", "channel": 5, "status": 4027187206})");
    rig.delivered();
    EXPECT_TRUE(rig.h.source().channel_flag(kChannel));
    rig.unit(0, true);
    rig.delivered();
    EXPECT_FALSE(rig.h.source().channel_flag(kChannel));
    rig.recorder->control(R"({"op": "stream_failure", "channel": 5, "status": 4027187206})");
    rig.delivered();
    ASSERT_TRUE(rig.h.source().channel_flag(kChannel));
    rig.h.source().close_channel(kChannel);
    EXPECT_FALSE(rig.h.source().channel_flag(kChannel));
}

TEST(QevSourceStream, PauseModeSendsAPausePerOpenChannel) {
    auto recorder = start_qev_recorder();
    qev_harness h;
    ASSERT_TRUE(h.logged_in(recorder->port(), 1));
    h.source().open_video(1);
    h.source().open_video(3);
    h.source().control_channel_playback(4, 4, 0);
    EXPECT_TRUE(h.source().is_waiting_packet(1));
    EXPECT_TRUE(h.source().is_waiting_packet(3));
    const auto got = requests(*recorder, 4);
    ASSERT_GE(got.size(), 4u);
    EXPECT_EQ(got[2], "pause_continue channel=1 flag=0");
    EXPECT_EQ(got[3], "pause_continue channel=3 flag=0");
}

TEST(QevSourceStream, SeekReopensAChannelWhoseOpenFailed) {
    auto recorder = start_qev_recorder();
    qev_harness h;
    ASSERT_TRUE(h.logged_in(recorder->port(), 1));
    auto& s = h.source();
    s.open_video(1);
    s.open_video(3);
    ASSERT_EQ(requests(*recorder, 2).size(), 2u);
    recorder->control(raw_line(0xAA000002u, kInvalidChannel, {3}));
    ASSERT_TRUE(h.wait_status(STATUS_FAILURE, 0));
    s.seek(20110302, 101500, 0, true);
    const std::vector<std::string> expected = {
        "seek channel=1 date=20110302 time=101500 value=0 dst=1",
        "open_channel channel=3 playback=1 date=20110302 time=101500 dst=1",
        "play_normal channel=3 value=0 forward=1",
        "seek channel=3 date=20110302 time=101500 value=0 dst=1",
    };
    auto got = requests(*recorder, 2 + expected.size());
    ASSERT_EQ(got.size(), 2 + expected.size());
    EXPECT_EQ(std::vector<std::string>(got.begin() + 2, got.end()), expected);
}

TEST(QevSourceGetters, MonthMaskKeptWithItsMonthAndDayTableBytes) {
    auto recorder = start_qev_recorder(R"({"month_days": [1, 15], "day": [[0, 0, 60, 195]]})");
    qev_harness h;
    ASSERT_TRUE(h.logged_in(recorder->port()));
    auto& s = h.source();
    s.request_month_records(20110301);
    ASSERT_TRUE(h.wait([&] { return s.get_month_records(20110315) != 0; }));
    EXPECT_EQ(s.get_month_records(20110315), (1u << 0) | (1u << 14));
    EXPECT_EQ(s.get_month_records(20110415), 0u);

    std::vector<uint8_t> out(kDayTableBytes, 0xEE);
    s.request_day_timetable(20110302);
    ASSERT_TRUE(h.wait([&] {
        s.get_day_timetable(0, out.data());
        return out[0] == 0xC3;
    }));
    for (size_t m = 0; m < 60; ++m) EXPECT_EQ(out[m], 0xC3) << m;
    for (size_t m = 60; m < kDayTableBytes; ++m) ASSERT_EQ(out[m], 0) << m;
    // Another date is empty until its reply.
    s.request_day_timetable(20110303);
    s.get_day_timetable(0, out.data());
    EXPECT_EQ(out[0], 0);
}

}  // namespace

namespace {

TEST(QevSourceTimes, ZoneShiftsAndAnInvalidDateKeepsTheBaseTime) {
    playback_rig rig;
    ASSERT_TRUE(rig.ready());
    ASSERT_TRUE(rig.play(0, 1));
    rig.header();
    rig.unit(0, true);
    rig.recorder->control(
        R"({"op": "header_unit", "channel": 5, "title": "x", "date": [2011, 2, 30, 12, 0, 0]})");
    rig.unit(1000, true);
    rig.recorder->control(R"({"op": "header_unit", "channel": 5, "zone": -90})");
    rig.unit(0, true);
    rig.recorder->control(
        R"({"op": "header_unit", "channel": 5, "date": [2011, 3, 2, 23, 50, 0], "zone": 30})");
    rig.unit(0, true);
    ASSERT_EQ(rig.delivered().size(), 4u);
    const auto f = rig.h.frames();
    using boost::gregorian::date;
    using boost::posix_time::ptime;
    namespace pt = boost::posix_time;
    EXPECT_EQ(f[0].time, ptime(date(2011, 3, 2), pt::hours(10)));
    // 30 February: the stream numbers only; base time and title stay.
    EXPECT_EQ(f[1].time, ptime(date(2011, 3, 2), pt::hours(10) + pt::seconds(1)));
    EXPECT_EQ(f[1].title, "CAM 6");
    EXPECT_EQ(f[2].time, ptime(date(2011, 3, 2), pt::hours(8) + pt::minutes(30)));
    EXPECT_EQ(f[3].time, ptime(date(2011, 3, 3), pt::minutes(20)));  // past midnight
}

TEST(QevSourceGetters, LiveAudioAndRecorderInformation) {
    auto recorder = start_qev_recorder(R"({"audio_rate_field": 800})");
    qev_harness h;
    ASSERT_TRUE(h.logged_in(recorder->port()));
    auto& s = h.source();
    s.open_video(2);
    ASSERT_TRUE(h.wait_audio(2));
    const auto a = h.audio();
    EXPECT_EQ(a[0].channel, 2);
    EXPECT_EQ(a[0].channel_mask, 1u << 2);
    EXPECT_EQ(a[0].rate_code, 8000);
    ASSERT_TRUE(h.wait_frames(1));
    EXPECT_EQ(h.frames()[0].playback, 0);

    _S_DVR_INFO info{};
    s.request_dvr_info();
    ASSERT_TRUE(h.wait_status(STATUS_DVR_INFO, 1));
    s.get_dvr_info(&info);
    EXPECT_EQ(info.block_1[0], 0);  // no firmware reply yet
    EXPECT_EQ(info.channel_count, 4);
    EXPECT_EQ(info.values[1], 0x0102u);
    EXPECT_EQ(info.values[2], 0x0102u);
    h.clear();
    recorder->control(R"({"op": "reply", "name": "fw_info"})");
    ASSERT_TRUE(h.wait_status(STATUS_DVR_INFO, 1));
    s.get_dvr_info(&info);
    EXPECT_STREQ(reinterpret_cast<const char*>(info.block_1), "Varlo");
}

}  // namespace

namespace {

// For the ThreadSanitizer pass: getters and flow control from other threads while the I/O
// thread stores replies and delivers frames.
TEST(QevSourceThreads, GettersAndPauseResumeWhileStreaming) {
    auto recorder = start_qev_recorder(R"({"dvr_info_every_ms": 100})");
    qev_harness h;
    ASSERT_TRUE(h.logged_in(recorder->port()));
    auto& s = h.source();
    s.open_video(0);
    s.open_video(1);
    std::atomic<bool> done{false};
    auto flow = [&](int ch) {
        for (int i = 0; i < 200 && !done; ++i) s.pause_resume(ch, uint8_t(i & 1));
    };
    std::thread a(flow, 0), b(flow, 1);
    for (int i = 0; i < 2000 && h.count_status(STATUS_DVR_INFO, 1) < 3; ++i) {
        _S_DVR_INFO info{};
        s.get_dvr_info(&info);
        s.is_waiting_packet(-1);
        std::this_thread::yield();
    }
    done = true;
    a.join();
    b.join();
    EXPECT_TRUE(h.wait([&] { return h.count_status(STATUS_DVR_INFO, 1) >= 3; }));
}

}  // namespace
