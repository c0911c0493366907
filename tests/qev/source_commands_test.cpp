// The qev network source's requests on the wire, its stream rules and its getters, against
// the fake qev recorder.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>

#include "support/qev_golden.h"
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
// by itself, and the control lines feed it units. `more` adds configuration entries.
struct playback_rig {
    explicit playback_rig(const std::string& more = "")
        : recorder(start_qev_recorder(R"({"statuses": {"open_channel": 4026728449})" +
                                      (more.empty() ? "" : ", " + more) + "}")) {}
    std::unique_ptr<peer_process> recorder;
    qev_harness h;
    uint32_t word = 0xF0002000u;

    bool ready() {
        if (!h.logged_in(recorder->port(), 1)) return false;
        h.source().open_video(kChannel);
        return h.wait_status(STATUS_FAILURE, 0);
    }
    // A play command and the recorder's reply to it, then the seek reply that clears the
    // pending reply. The play reply restarts the key-frame spacing and the key-frame wait, so
    // it must be in before the units: the seek reply and units come by the control lines and
    // would otherwise race it.
    bool play(int mode, int speed) {
        const int accepted = h.count_status(STATUS_PLAY_ACCEPTED, 1);
        h.source().control_channel_playback(mode, speed, 0);
        if (!h.wait([&] { return h.count_status(STATUS_PLAY_ACCEPTED, 1) > accepted; })) {
            return false;
        }
        recorder->control(raw_line(0xAA060009u, 1, {kChannel}));
        return h.wait_status(STATUS_SEEK_DONE, 1);
    }
    void header() { recorder->control(R"({"op": "header_unit", "channel": 5})"); }
    void unit(int ms, bool key) {
        recorder->control("{\"op\": \"data_unit\", \"channel\": 5, \"ms\": " + std::to_string(ms) +
                          ", \"key\": " + (key ? "true" : "false") + "}");
    }
    // A data unit of stream `stream` (its payload does not matter to the source).
    void stream_unit(int ms, int stream) {
        recorder->control("{\"op\": \"data_unit\", \"channel\": 5, \"ms\": " + std::to_string(ms) +
                          ", \"stream\": " + std::to_string(stream) + "}");
    }
    // A header unit of the independent encoder's golden set, as it stands.
    void golden_header(const std::string& name) {
        std::string hex;
        char two[3];
        for (uint8_t b : qev_golden_named("unit", name).bytes) {
            std::snprintf(two, sizeof two, "%02x", b);
            hex += two;
        }
        recorder->control(R"({"op": "raw_unit", "channel": 5, "kind": 0, "hex": ")" + hex + "\"}");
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
    for (int speed : {1, -2}) {  // x1 and x1/2
        SCOPED_TRACE(speed);
        playback_rig rig;
        ASSERT_TRUE(rig.ready());
        ASSERT_TRUE(rig.play(1, speed));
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
        EXPECT_EQ(frames[0].speed, speed);
    }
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
    rig.recorder->control(R"({"op": "stream_failure", "channel": 5, "status": 4027187206})");
    rig.delivered();
    ASSERT_TRUE(rig.h.source().channel_flag(kChannel));
    rig.h.source().seek(20110302, 100000, 1, false);
    EXPECT_FALSE(rig.h.source().channel_flag(kChannel));
}

TEST(QevSourceStream, ContinueDropsFramesUpToTheNextKeyFrame) {
    // The recorder leaves the pause requests unanswered: first the continue request alone,
    // then its reply alone make the channel wait.
    playback_rig rig(R"("unanswered": ["pause_continue"])");
    ASSERT_TRUE(rig.ready());
    ASSERT_TRUE(rig.play(0, 1));
    rig.header();
    rig.unit(0, true);
    rig.unit(40, false);
    ASSERT_EQ(rig.delivered(), (std::vector<int>{0, 40}));
    rig.h.source().pause_resume(kChannel, 0);
    rig.h.source().pause_resume(kChannel, 1);
    rig.unit(80, false);
    rig.unit(120, false);
    rig.unit(160, true);
    rig.unit(200, false);
    rig.recorder->control(raw_line(0xAA020008u, 1, {kChannel}));
    rig.unit(240, false);
    rig.unit(280, true);
    rig.unit(320, false);
    EXPECT_EQ(rig.delivered(), (std::vector<int>{0, 40, 160, 200, 280, 320}));
}

TEST(QevSourceTimes, HeaderObjectsSetOnlyTheirOwnValues) {
    playback_rig rig;
    ASSERT_TRUE(rig.ready());
    ASSERT_TRUE(rig.play(0, 1));
    rig.header();  // the recorder's: video 1, audio 2 at field 800, formats 1 and 2
    // File and video objects only: the audio stream and format stay.
    rig.golden_header("no_audio");
    rig.stream_unit(0, 2);
    // Two audio objects, the second replacing the first, and no file object.
    const auto& replaced = qev_golden_named("unit", "second_audio_replaces").fields;
    rig.golden_header("second_audio_replaces");
    const int stream = std::stoi(replaced.at("audio_stream"));
    ASSERT_NE(stream, 1);
    ASSERT_NE(stream, 2);
    rig.stream_unit(40, 2);  // no longer the audio stream: dropped
    rig.stream_unit(80, stream);
    rig.unit(120, true);
    ASSERT_EQ(rig.delivered(), std::vector<int>{120});
    EXPECT_EQ(rig.h.frames()[0].title, "Front door");  // the no_audio unit's file object
    const auto a = rig.h.audio();
    ASSERT_EQ(a.size(), 2u);
    EXPECT_EQ(a[0].rate_code, 8000);
    EXPECT_EQ(a[0].format_a, 1);
    EXPECT_EQ(a[0].format_b, 2);
    EXPECT_EQ(a[1].rate_code, 16000);  // field 1600
    EXPECT_EQ(a[1].rate_code, std::stoi(replaced.at("audio_rate_hz")));
    EXPECT_EQ(a[1].format_a, std::stoi(replaced.at("audio_format_a")));
    EXPECT_EQ(a[1].format_b, std::stoi(replaced.at("audio_format_b")));
    EXPECT_EQ(a[1].reserved, 80);
    EXPECT_EQ(a[1].channel, kChannel);
}

// Replies naming no channel 0-15 (no body, 16, 255), ok and failed, change no channel's
// flags and report on channel -1.
TEST(QevSourceStream, ForgedChannelBytesTouchNoChannel) {
    playback_rig rig;
    ASSERT_TRUE(rig.ready());
    auto& s = rig.h.source();
    s.open_video(0);
    s.open_video(15);
    ASSERT_TRUE(rig.h.wait([&] { return rig.h.count_status(STATUS_FAILURE, 0) >= 3; }));
    s.control_channel_playback(0, 1, 0);
    ASSERT_TRUE(rig.h.wait([&] { return rig.h.count_status(STATUS_PLAY_ACCEPTED, 1) >= 3; }));
    rig.h.clear();
    const uint32_t commands[] = {0xAA000002u, 0xAA090000u, 0xAA020008u, 0xAA060005u,
                                 0xAA060007u, 0xAA060008u, 0xAA060009u, 0xAA020101u};
    const std::vector<std::vector<uint8_t>> bodies = {{}, {16}, {255}, {16, 0, 0, 0, 0}};
    for (uint32_t command : commands) {
        for (const auto& body : bodies) {
            for (uint32_t status : {1u, 0xF0030001u, 0xF00A0006u}) {
                rig.recorder->control(raw_line(command, status, body));
            }
        }
    }
    rig.delivered();
    for (int ch : {0, kChannel, 15}) {
        EXPECT_TRUE(s.is_waiting_packet(ch)) << ch;
        EXPECT_FALSE(s.channel_flag(ch)) << ch;
    }
    const auto seen = rig.h.statuses();
    ASSERT_GT(seen.size(), 1u);
    for (const auto& r : seen) {
        if (r.device_code == static_cast<int>(rig.word)) continue;  // the sentinel
        EXPECT_EQ(r.channel, -1) << r.type << " " << r.device_code;
    }
    EXPECT_EQ(s.get_state(), SOURCE_LOGGED_IN);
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
    // Day replies only when a control line asks: none can overtake the check below.
    auto recorder = start_qev_recorder(
        R"({"month_days": [1, 15], "day": [[0, 0, 60, 195]], "unanswered": ["day_table"]})");
    qev_harness h;
    ASSERT_TRUE(h.logged_in(recorder->port()));
    auto& s = h.source();
    s.request_month_records(20110301);
    ASSERT_TRUE(h.wait([&] { return s.get_month_records(20110315) != 0; }));
    EXPECT_EQ(s.get_month_records(20110315), (1u << 0) | (1u << 14));
    EXPECT_EQ(s.get_month_records(20110415), 0u);

    std::vector<uint8_t> out(kDayTableBytes, 0xEE);
    s.request_day_timetable(20110302);
    recorder->control(R"({"op": "reply", "name": "day_table"})");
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

// A live connection whose month requests the control lines answer, in request order.
struct month_rig {
    std::unique_ptr<peer_process> recorder =
        start_qev_recorder(R"({"unanswered": ["month_mask"]})");
    qev_harness h;
    void reply(uint32_t status, const std::vector<uint8_t>& mask = {}) {
        recorder->control(raw_line(0xAA040006u, status, mask));
    }
    uint32_t mask_of(int date) { return h.source().get_month_records(date); }
};

TEST(QevSourceGetters, AFailedMonthReplyAfterAMonthSwitchGivesNoMask) {
    month_rig rig;
    ASSERT_TRUE(rig.h.logged_in(rig.recorder->port()));
    rig.h.source().request_month_records(20110301);
    rig.reply(1, {0x00, 0x00, 0x40, 0x01});  // days 1 and 15
    ASSERT_TRUE(rig.h.wait([&] { return rig.mask_of(20110301) != 0; }));
    EXPECT_EQ(rig.mask_of(20110315), 0x4001u);
    rig.h.source().request_month_records(20110401);
    ASSERT_TRUE(sync_with(rig.h, *rig.recorder, 0xF0002FFFu));  // April's request is pending
    EXPECT_EQ(rig.mask_of(20110415), 0u);
    rig.reply(kInvalidChannel);
    ASSERT_TRUE(sync_with(rig.h, *rig.recorder, 0xF0002FFEu));
    EXPECT_EQ(rig.mask_of(20110415), 0u);  // not March's mask
    // The next April request and its reply give April's mask.
    rig.h.source().request_month_records(20110401);
    rig.reply(1, {0x20, 0x00, 0x00, 0x00});  // day 30
    ASSERT_TRUE(rig.h.wait([&] { return rig.mask_of(20110415) != 0; }));
    EXPECT_EQ(rig.mask_of(20110415), 0x20000000u);
}

// Replies name no date, so the recorder answers each day and each month with a table of its
// own: a reply taken for another date than the one it answers shows.
enum class table_kind { day, month };
constexpr int kMarch2 = 20110302;
constexpr int kApril15 = 20110415;
constexpr const char* kDatedTables =
    R"("days": {"20110302": [[0, 0, 60, 195]], "20110415": [[2, 600, 660, 90]]},)"
    R"( "months": {"201103": [1, 15], "201104": [30]})";

// The recorder's answer for `date` as the configuration above gives it; 0: none.
std::vector<uint8_t> day_table_of(int date) {
    std::vector<uint8_t> t(kDayTableBytes, 0);
    if (date == kMarch2) std::fill_n(t.begin(), 60, 195);
    if (date == kApril15) std::fill_n(t.begin() + 2 * kDayTableRow + 600, 60, 90);
    return t;
}
uint32_t month_mask_of(int date) {
    if (date / 100 == kMarch2 / 100) return (1u << 0) | (1u << 14);
    if (date / 100 == kApril15 / 100) return 1u << 29;
    return 0;
}

std::string request_name(table_kind kind) {
    return kind == table_kind::day ? "day_table" : "month_mask";
}

struct dated_tables {
    table_kind kind;
    std::unique_ptr<peer_process> recorder;
    qev_harness h;
    dated_tables(table_kind k, const std::string& more)
        : kind(k), recorder(start_qev_recorder(std::string("{") + kDatedTables + more + "}")) {}
    void ask(int date) {
        if (kind == table_kind::day) {
            h.source().request_day_timetable(date);
        } else {
            h.source().request_month_records(date);
        }
    }
    // The table of `shown` (0: the blank one) with `last` asked last, and never another
    // date's table.
    ::testing::AssertionResult shows(int shown, int last) {
        char text[96];
        if (kind == table_kind::day) {
            std::vector<uint8_t> out(kDayTableBytes, 0xEE);
            h.source().get_day_timetable(last, out.data());
            const auto want = day_table_of(shown);
            for (size_t i = 0; i < out.size(); ++i) {
                if (out[i] == want[i]) continue;
                std::snprintf(text, sizeof text, "row %zu minute %zu: 0x%02X, configured 0x%02X",
                              i / kDayTableRow, i % kDayTableRow, out[i], want[i]);
                return ::testing::AssertionFailure() << text;
            }
            return ::testing::AssertionSuccess();
        }
        const uint32_t got = h.source().get_month_records(last);
        if (got != month_mask_of(shown)) {
            std::snprintf(text, sizeof text, "mask of %d: 0x%08X, configured 0x%08X", last, got,
                          month_mask_of(shown));
            return ::testing::AssertionFailure() << text;
        }
        for (int date : {kMarch2, kApril15}) {
            const uint32_t mask = h.source().get_month_records(date);
            if (mask == 0 || mask == month_mask_of(date)) continue;
            std::snprintf(text, sizeof text, "mask of %d: 0x%08X, another month's", date, mask);
            return ::testing::AssertionFailure() << text;
        }
        return ::testing::AssertionSuccess();
    }
};

std::string kind_name(table_kind kind) {
    return kind == table_kind::day ? "Day" : "Month";
}
void PrintTo(table_kind kind, std::ostream* os) {
    *os << kind_name(kind);
}

struct left_out_case {
    const char* what;
    std::vector<int> left_out;             // the n-th requests (from 1) never answered
    std::vector<std::vector<int>> rounds;  // the dates asked in each round
    std::vector<int> shown;                // the date shown after each round; 0: blank
};
void PrintTo(const left_out_case& c, std::ostream* os) {
    *os << c.what;
}

// A reply is surely for the date asked last only while every request still waiting is for
// that date; asking the same date again, as the site does, then brings its table.
const left_out_case kLeftOut[] = {
    {"AllAnswered", {}, {{kMarch2}, {kApril15}, {kMarch2}}, {kMarch2, kApril15, kMarch2}},
    {"FirstLeftOutThenAskedAgain",
     {1},
     {{kMarch2}, {kMarch2}, {kMarch2}, {kMarch2}},
     {0, kMarch2, kMarch2, kMarch2}},
    // The answer after the left-out one may be a late answer to it: not shown.
    {"FirstLeftOutThenAnotherDate", {1}, {{kMarch2}, {kApril15}, {kApril15}}, {0, 0, kApril15}},
    // The oldest waiting request is for the date asked last, but a later one between is not.
    {"LeftOutDateAskedAgainAfterAnother",
     {1},
     {{kApril15}, {kMarch2, kApril15}, {kApril15}},
     {0, 0, kApril15}},
    {"SecondLeftOut",
     {2},
     {{kMarch2}, {kApril15}, {kApril15}, {kMarch2}, {kMarch2}},
     {kMarch2, 0, kApril15, 0, kMarch2}},
};

class QevSourceLeftOutTables
    : public ::testing::TestWithParam<std::tuple<table_kind, left_out_case>> {};

TEST_P(QevSourceLeftOutTables, ShowOnlyTheDateAskedLastAndDoNotStall) {
    const auto [kind, c] = GetParam();
    std::string left_out;
    for (int n : c.left_out) left_out += (left_out.empty() ? "" : ", ") + std::to_string(n);
    dated_tables rig(kind,
                     R"(, "left_out": {")" + request_name(kind) + R"(": [)" + left_out + "]}");
    ASSERT_TRUE(rig.h.logged_in(rig.recorder->port()));
    ASSERT_EQ(c.rounds.size(), c.shown.size());
    for (size_t r = 0; r < c.rounds.size(); ++r) {
        for (int date : c.rounds[r]) rig.ask(date);
        // Answers come in request order: the recorder information's, asked after the round,
        // follows every answer of the round.
        rig.h.source().request_dvr_info();
        ASSERT_TRUE(
            rig.h.wait([&] { return rig.h.count_status(STATUS_DVR_INFO, 1) >= int(r + 1); }));
        EXPECT_TRUE(rig.shows(c.shown[r], c.rounds[r].back())) << "round " << r + 1;
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, QevSourceLeftOutTables,
                         ::testing::Combine(::testing::Values(table_kind::day, table_kind::month),
                                            ::testing::ValuesIn(kLeftOut)),
                         [](const auto& info) {
                             return kind_name(std::get<0>(info.param)) +
                                    std::get<1>(info.param).what;
                         });

class QevSourceLateTables : public ::testing::TestWithParam<table_kind> {};

TEST_P(QevSourceLateTables, ALateAnswerForAnEarlierDateIsNotShown) {
    dated_tables rig(GetParam(), R"(, "unanswered": ["day_table", "month_mask"])");
    ASSERT_TRUE(rig.h.logged_in(rig.recorder->port()));
    rig.ask(kMarch2);
    rig.ask(kApril15);
    const std::string reply =
        R"({"op": "reply", "name": ")" + request_name(rig.kind) + R"(", "date": )";
    // March's answer comes after April was asked.
    rig.recorder->control(reply + std::to_string(kMarch2) + "}");
    ASSERT_TRUE(sync_with(rig.h, *rig.recorder, 0xF0002FFDu));
    EXPECT_TRUE(rig.shows(0, kApril15));
    rig.recorder->control(reply + std::to_string(kApril15) + "}");
    ASSERT_TRUE(rig.h.wait([&] { return rig.shows(kApril15, kApril15); }));
}

INSTANTIATE_TEST_SUITE_P(Kinds, QevSourceLateTables,
                         ::testing::Values(table_kind::day, table_kind::month),
                         [](const auto& info) { return kind_name(info.param); });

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
    auto recorder = start_qev_recorder(
        R"({"audio_rate_field": 800, "dvr": {"channel_count": 4, "states": [1, 0, 1, 7],)"
        R"( "value_19": 48879}})");
    qev_harness h;
    ASSERT_TRUE(h.logged_in(recorder->port()));
    auto& s = h.source();
    s.open_video(2);
    ASSERT_TRUE(h.wait_audio(2));
    const auto a = h.audio();
    EXPECT_EQ(a[0].channel, 2);
    EXPECT_EQ(a[0].channel_mask, 1u << 2);
    EXPECT_EQ(a[0].rate_code, 8000);
    // `reserved` is the block's milliseconds from the stream start (40 ms blocks at 25 fps).
    EXPECT_EQ(a[1].reserved - a[0].reserved, 40);
    EXPECT_EQ(a[1].time - a[0].time, boost::posix_time::milliseconds(40));
    ASSERT_TRUE(h.wait_frames(1));
    EXPECT_EQ(h.frames()[0].playback, 0);

    _S_DVR_INFO info{};
    s.request_dvr_info();
    ASSERT_TRUE(h.wait_status(STATUS_DVR_INFO, 1));
    s.get_dvr_info(&info);
    EXPECT_EQ(info.block_1[0], 0);  // no firmware reply yet
    EXPECT_EQ(info.channel_count, 4);
    EXPECT_EQ(info.values[0], 0u);
    EXPECT_EQ(info.values[1], 0xBEEFu);  // the uint16 at body offset 19
    EXPECT_EQ(info.values[2], 0xBEEFu);
    // Channels whose state is not 1: 1 and 3, and 4-15, which no entry filled.
    EXPECT_EQ(info.value_2, 0xFFFAu);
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
