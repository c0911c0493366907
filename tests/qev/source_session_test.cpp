// The qev network source's connection against the fake qev recorder: login, keep-alive,
// framing, the reply dispatcher and the life cycle.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>

#include "core/client_code.h"
#include "core/factories.h"
#include "qev/qev_kinds.h"
#include "support/adopted_connection.h"
#include "support/callback_gate.h"
#include "support/failure_hold.h"
#include "support/largest_allocation.h"
#include "support/port_range.h"
#include "support/qev_source_harness.h"
#include "support/thread_count.h"

namespace {

constexpr uint32_t kOk = 1;
// Nothing in a session without open channels allocates this much at once.
constexpr size_t kSmallAllocation = 64 * 1024;
// An unknown command with a failed word: its record {2, 0, "ERR_UNKNOWNERROR", word, -1}
// marks the point where every earlier message has been handled.
constexpr uint32_t kSentinelCommand = 0xAA7E0000u;

int as_int(uint32_t v) {
    return static_cast<int>(v);
}

// Sends `line` then a sentinel with `word`, and waits for the sentinel's record.
bool through_sentinel(qev_harness& h, peer_process& recorder, const std::string& line,
                      uint32_t word) {
    recorder.control(line);
    recorder.control(raw_line(kSentinelCommand, word));
    return h.wait([&] {
        for (const auto& s : h.statuses()) {
            if (s.type == STATUS_FAILURE && s.device_code == as_int(word)) return true;
        }
        return false;
    });
}

std::vector<status_seen> before_sentinel(qev_harness& h, uint32_t word) {
    std::vector<status_seen> out;
    for (const auto& s : h.statuses()) {
        if (s.type == STATUS_FAILURE && s.device_code == as_int(word)) break;
        out.push_back(s);
    }
    return out;
}

TEST(QevSourceLogin, OkGivesConnectedLoggedInAndState3) {
    auto recorder = start_qev_recorder();
    qev_harness h;
    ASSERT_TRUE(h.logged_in(recorder->port()));
    const auto s = h.statuses();
    ASSERT_GE(s.size(), 2u);
    EXPECT_EQ(s[0].type, STATUS_CONNECTED);
    EXPECT_EQ(s[0].code, 1);
    EXPECT_EQ(s[1].type, STATUS_LOGGED_IN);
    EXPECT_EQ(s[1].code, 1);
    EXPECT_FALSE(s[1].has_detail);
    EXPECT_TRUE(h.wait([&] { return h.source().get_state() == SOURCE_LOGGED_IN; }));
    // The value nobody reads: a 16-bit 16, still there after the call.
    ASSERT_NE(s[1].login_value, nullptr);
    EXPECT_EQ(*s[1].login_value, 16);
    EXPECT_FALSE(h.source().is_logged_in());
}

TEST(QevSourceLogin, PortsOutsideTheTcpRangeConnectNowhere) {
    auto recorder = start_qev_recorder();
    expect_ports_outside_the_range_connect_nowhere<qev_harness>(*recorder);
}

TEST(QevSourceLogin, VariantCodeReportsItselfThenLogsIn) {
    auto recorder = start_qev_recorder(R"({"login_command": 4027318274})");  // 0xF00C0002
    qev_harness h;
    ASSERT_TRUE(h.logged_in(recorder->port()));
    const auto s = h.statuses();
    ASSERT_GE(s.size(), 3u);
    EXPECT_EQ(s[1].type, STATUS_UPGRADE_OR_NOTICE);
    EXPECT_EQ(s[1].code, as_int(0xF00C0002u));
    EXPECT_EQ(s[2].type, STATUS_LOGGED_IN);
    EXPECT_EQ(h.source().get_state(), SOURCE_LOGGED_IN);
}

TEST(QevSourceLogin, WrongPasswordShowsItsKeyAndSendsNoKeepAlive) {
    auto recorder = start_qev_recorder(R"({"statuses": {"login": 4026597379}})");  // 0xF0010003
    qev_harness h;
    ASSERT_TRUE(h.open(recorder->port()));
    ASSERT_TRUE(h.wait_status(STATUS_FAILURE, 0));
    const auto f = h.status_of(STATUS_FAILURE);
    EXPECT_EQ(f.text, L"ERR_WRONGPASSWORD");
    EXPECT_EQ(f.channel, -1);
    EXPECT_EQ(f.device_code, as_int(0xF0010003u));
    EXPECT_EQ(h.source().get_state(), SOURCE_CLOSED);
    h.source().keep_alive();
    h.source().keep_alive();
    // A close goes out with only a socket: once it is logged, nothing was sent before it.
    h.source().close_video(0);
    ASSERT_TRUE(
        recorder->wait_for([](const log_line& l) { return l.text("name") == "close_channel"; }));
    EXPECT_EQ(requests_named(*recorder, "keep_alive"), 0u);
}

TEST(QevSourceLogin, ClientCodeFromTheConfiguredTable) {
    char folder[] = "/tmp/qev_pid_XXXXXX";
    ASSERT_NE(mkdtemp(folder), nullptr);
    const std::string pid = std::string(folder) + "/pid.dat";
    struct row {
        int vendor;  // -1: no file
        uint8_t expected;
    };
    qev_source_settings settings;
    settings.client_codes = {{7, 0x45}, {9, 0x46}};
    settings.default_client_code = 0x33;
    settings.no_file_client_code = 0x22;
    settings.client_code_file = pid;
    for (const row& r : {row{-1, 0x22}, row{7, 0x45}, row{9, 0x46}, row{123, 0x33}}) {
        std::remove(pid.c_str());
        if (r.vendor != -1) std::ofstream(pid) << encode_client_code(r.vendor);
        auto recorder = start_qev_recorder();
        qev_harness h(settings);
        ASSERT_TRUE(h.logged_in(recorder->port()));
        ASSERT_TRUE(
            recorder->wait_for([](const log_line& l) { return l.text("name") == "login"; }));
        for (const auto& l : recorder->log()) {
            if (l.text("name") == "login") {
                EXPECT_EQ(l.number("client_code"), r.expected) << r.vendor;
            }
        }
    }
    std::remove(pid.c_str());
    rmdir(folder);
}

TEST(QevSourceKeepAlive, SeventhTickAfterTheLastReplyReportsTheLoss) {
    auto recorder = start_qev_recorder(R"({"answer_keep_alive": false})");
    qev_harness h;
    ASSERT_TRUE(h.logged_in(recorder->port()));
    auto& s = h.source();
    s.keep_alive();
    s.keep_alive();
    // One keep-alive reply resets the count; stream data does not.
    ASSERT_TRUE(through_sentinel(h, *recorder, raw_line(0xAA7F0001u, kOk), 0xF0000001u));
    for (int tick = 1; tick <= 6; ++tick) {
        s.keep_alive();
        if (tick == 3) {
            ASSERT_TRUE(through_sentinel(
                h, *recorder, R"({"op": "data_unit", "channel": 0, "key": true, "ms": 0})",
                0xF0000002u));
        }
    }
    ASSERT_TRUE(recorder->wait_for(
        [&](const log_line&) { return requests_named(*recorder, "keep_alive") >= 8; }));
    EXPECT_EQ(h.count_status(STATUS_KEEP_ALIVE, -1), 0);
    EXPECT_EQ(s.get_state(), SOURCE_LOGGED_IN);
    s.keep_alive();
    EXPECT_EQ(h.count_status(STATUS_KEEP_ALIVE, 0), 1);
    EXPECT_EQ(s.get_state(), SOURCE_CLOSED);
    EXPECT_FALSE(s.is_closed());  // the socket stays; the owner closes
}

TEST(QevSourceKeepAlive, NothingIsSentWhileConnecting) {
    auto recorder = start_qev_recorder(R"({"unanswered": ["login"]})");
    qev_harness h;
    ASSERT_TRUE(h.open(recorder->port()));
    ASSERT_TRUE(h.wait_status(STATUS_CONNECTED, 1));
    EXPECT_EQ(h.source().get_state(), SOURCE_CONNECTING);
    h.source().keep_alive();
    h.source().keep_alive();
    h.source().close_video(0);
    ASSERT_TRUE(
        recorder->wait_for([](const log_line& l) { return l.text("name") == "close_channel"; }));
    EXPECT_EQ(requests_named(*recorder, "keep_alive"), 0u);
}

// The loop's end after a keep-alive loss, or a keep-alive loss after the loop's end: the
// recorder is lost once.
TEST(QevSourceKeepAlive, OneLostConnectionIsReportedLostOnceInEitherOrder) {
    // The seventh tick without an answer reports the loss.
    expect_one_loss_in_either_order<qev_harness>([] { return std::make_unique<qev_harness>(); }, 7);
}

// The status records of one exchange: login, recorder information, a notice, a failure.
std::vector<std::pair<int, int>> exchange_records(const std::string& config) {
    auto recorder = start_qev_recorder(config);
    qev_harness h;
    EXPECT_TRUE(h.logged_in(recorder->port()));
    h.source().request_dvr_info();
    EXPECT_TRUE(h.wait_status(STATUS_DVR_INFO, 1));
    EXPECT_TRUE(through_sentinel(
        h, *recorder, R"({"op": "notice", "code": 2852456196, "tail": "00000005"})", 0xF0000003u));
    std::vector<std::pair<int, int>> out;
    for (const auto& s : h.statuses()) out.emplace_back(s.type, s.code);
    const auto events = h.events();
    EXPECT_EQ(events.size(), 1u);
    if (!events.empty()) {
        EXPECT_EQ(events[0].kind, 4);
        EXPECT_EQ(events[0].value_1, 32);
    }
    return out;
}

TEST(QevSourceFraming, ByteByByteAndCoalescedGiveTheSameRecords) {
    const auto whole = exchange_records("{}");
    EXPECT_EQ(exchange_records(R"({"fault": "bytewise"})"), whole);
    EXPECT_EQ(exchange_records(R"({"fault": "split"})"), whole);
}

TEST(QevSourceFraming, HostileLengthAndCloseMidMessageEndTheLoop) {
    for (const char* mode : {"hostile_length", "cut"}) {
        auto recorder = start_qev_recorder();
        qev_harness h;
        ASSERT_TRUE(h.logged_in(recorder->port()));
        reset_largest_allocation();
        recorder->control(std::string(R"({"op": "fault", "mode": ")") + mode + "\"}");
        ASSERT_TRUE(h.wait([&] {
            for (const auto& s : h.statuses()) {
                if (s.type == STATUS_FAILURE && !s.has_detail) return true;
            }
            return false;
        })) << mode;
        // The header announced 0xFFFFFFF0 body bytes: no buffer was made for them.
        EXPECT_LT(largest_allocation(), kSmallAllocation) << mode;
        // The loop's end is the recorder's loss, reported once, after the failure.
        ASSERT_TRUE(h.wait_status(STATUS_KEEP_ALIVE, 0)) << mode;
        EXPECT_EQ(h.source().get_state(), SOURCE_CLOSED) << mode;
        for (int tick = 0; tick < 14; ++tick) h.source().keep_alive();
        EXPECT_EQ(h.count_status(STATUS_KEEP_ALIVE, 0), 1) << mode;
        EXPECT_EQ(h.statuses().back().type, STATUS_KEEP_ALIVE) << mode;
    }
}

struct dispatch_row {
    const char* what;
    uint32_t command;
    uint32_t status;
    std::vector<uint8_t> body;
    int type;  // -1: no record
    int code;
    const wchar_t* text;
    int channel;
};

TEST(QevSourceDispatcher, EveryReplyGivesItsRecordOrNone) {
    const wchar_t* K = L"ERR_UNKNOWNERROR";
    const std::vector<uint8_t> fw = {1, 2, 3, 5, 21, 0, 0, 0};
    const std::vector<dispatch_row> rows = {
        {"open ok", 0xAA000002, kOk, {3}, STATUS_CHANNEL_OPENED, 1, K, 3},
        {"open failed", 0xAA000002, 0xF0030001, {3}, STATUS_FAILURE, 0, L"ERR_INVALIDCAHNNEL", 3},
        {"open failed, no body",
         0xAA000002,
         0xF0030001,
         {},
         STATUS_FAILURE,
         0,
         L"ERR_INVALIDCAHNNEL",
         -1},
        {"open failed, channel 16",
         0xAA000002,
         0xF0030001,
         {16},
         STATUS_FAILURE,
         0,
         L"ERR_INVALIDCAHNNEL",
         -1},
        {"open failed, channel 255",
         0xAA000002,
         0xF0030001,
         {255},
         STATUS_FAILURE,
         0,
         L"ERR_INVALIDCAHNNEL",
         -1},
        {"close ok", 0xAA090000, kOk, {2}, STATUS_CHANNEL_CLOSED, 1, K, 2},
        {"close failed",
         0xAA090000,
         0xF0030001,
         {2},
         STATUS_FAILURE,
         0,
         L"STATUS_NETWORK_DISCONNECTED",
         2},
        {"pause ok", 0xAA020008, kOk, {1}, -1, 0, nullptr, 0},
        {"pause failed", 0xAA020008, 0xF0030001, {1}, -1, 0, nullptr, 0},
        {"fast play ok", 0xAA060005, kOk, {1, 0, 0, 0, 0}, STATUS_PLAY_ACCEPTED, 1, K, 1},
        {"normal play ok", 0xAA060007, kOk, {4, 0, 0, 0, 0}, STATUS_PLAY_ACCEPTED, 1, K, 4},
        {"fast play failed", 0xAA060005, 0xF0030001, {1, 0, 0, 0, 0}, -1, 0, nullptr, 0},
        {"play ok, channel 255", 0xAA060007, kOk, {255}, STATUS_PLAY_ACCEPTED, 1, K, -1},
        {"stop playback", 0xAA060008, kOk, {1}, -1, 0, nullptr, 0},
        {"seek ok", 0xAA060009, kOk, {6}, STATUS_SEEK_DONE, 1, K, 6},
        {"seek failed", 0xAA060009, 0xF0030001, {6}, STATUS_FAILURE, 0, L"ERR_INVALIDCAHNNEL", 6},
        {"seek failed, no body",
         0xAA060009,
         0xF0030001,
         {},
         STATUS_FAILURE,
         0,
         L"ERR_INVALIDCAHNNEL",
         -1},
        {"keep-alive", 0xAA7F0001, kOk, {}, -1, 0, nullptr, 0},
        {"ptz ok", 0xAA030201, kOk, {}, -1, 0, nullptr, 0},
        {"ptz failed",
         0xAA030201,
         0xF00F0002,
         {},
         STATUS_FAILURE,
         0,
         L"ERR_NOTCONNECTEDDATALINE",
         -1},
        {"month failed", 0xAA040006, 0xF0030001, {}, -1, 0, nullptr, 0},
        {"day failed", 0xAA040004, 0xF0030001, {}, -1, 0, nullptr, 0},
        {"firmware ok", 0xAA07000A, kOk, fw, STATUS_DVR_INFO, 1, K, 5},
        {"firmware, 7 bytes", 0xAA07000A, kOk, {1, 2, 3, 5, 21, 0, 0}, -1, 0, nullptr, 0},
        {"firmware failed", 0xAA07000A, 0xF0030001, fw, -1, 0, nullptr, 0},
        {"recorder information, empty", 0xAA07000F, kOk, {}, -1, 0, nullptr, 0},
        {"stream ended", 0xAA020101, 0xF00A0006, {2}, -1, 0, nullptr, 0},
        {"stream failed",
         0xAA020101,
         0xF0030002,
         {2},
         STATUS_FAILURE,
         0,
         L"ERR_NOTRECORDEDCHANNEL",
         2},
        {"stream failed, channel 16",
         0xAA020101,
         0xF0030002,
         {16},
         STATUS_FAILURE,
         0,
         L"ERR_NOTRECORDEDCHANNEL",
         -1},
        {"stream ok, no body", 0xAA020101, kOk, {}, -1, 0, nullptr, 0},
        {"notice failed", 0xAA050704, 0xF0030001, {}, -1, 0, nullptr, 0},
        {"unknown ok", 0xAA7E0001, kOk, {}, -1, 0, nullptr, 0},
    };
    auto recorder = start_qev_recorder();
    qev_harness h;
    ASSERT_TRUE(h.logged_in(recorder->port()));
    uint32_t word = 0xF0001000u;
    for (const auto& r : rows) {
        h.clear();
        ++word;
        ASSERT_TRUE(through_sentinel(h, *recorder, raw_line(r.command, r.status, r.body), word))
            << r.what;
        const auto seen = before_sentinel(h, word);
        // The end of data marks nothing on a live connection.
        if (r.status == 0xF00A0006u) {
            EXPECT_FALSE(h.source().channel_flag(2)) << r.what;
        }
        if (r.type < 0) {
            EXPECT_TRUE(seen.empty()) << r.what;
            continue;
        }
        ASSERT_EQ(seen.size(), 1u) << r.what;
        EXPECT_EQ(seen[0].type, r.type) << r.what;
        EXPECT_EQ(seen[0].code, r.code) << r.what;
        EXPECT_TRUE(seen[0].has_detail) << r.what;
        EXPECT_EQ(seen[0].text, r.text) << r.what;
        EXPECT_EQ(seen[0].device_code, as_int(r.status)) << r.what;
        EXPECT_EQ(seen[0].channel, r.channel) << r.what;
    }
    EXPECT_EQ(h.source().get_state(), SOURCE_LOGGED_IN);
    EXPECT_TRUE(h.events().empty());
}

TEST(QevSourceRelay, LabelAnswersConnectAndFailuresAreSilent) {
    // The label keeps its case; markers around 127.0.0.1 send the source to the recorder.
    auto recorder = start_qev_recorder();
    peer_process relay("relay.py", relay_args("answer"));
    qev_source_settings settings;
    settings.relay.domain = "localhost";
    settings.relay.port = static_cast<uint16_t>(relay.port());
    settings.relay.timeout = std::chrono::milliseconds(2000);
    {
        qev_harness h(settings);
        ASSERT_TRUE(h.open(recorder->port(), 0, L"MyDvr.localhost"));
        ASSERT_TRUE(h.wait_status(STATUS_LOGGED_IN, 1));
        EXPECT_EQ(h.source().get_connect_info()->address, L"127.0.0.1");
        EXPECT_TRUE(relay.wait_for([](const log_line& l) {
            return l.text("request").find("mac_addr=MyDvr ") != std::string::npos;
        }));
    }
    for (const char* mode : {"no_end", "silent"}) {
        peer_process bad("relay.py", relay_args(mode));
        settings.relay.port = static_cast<uint16_t>(bad.port());
        settings.relay.timeout = std::chrono::milliseconds(300);
        qev_harness h(settings);
        ASSERT_TRUE(h.open(recorder->port(), 0, L"dvr.localhost"));
        EXPECT_TRUE(h.wait([&] { return h.source().get_state() == SOURCE_CLOSED; })) << mode;
        EXPECT_TRUE(h.statuses().empty()) << mode;
    }
    peer_process fresh("relay.py", relay_args("answer"));
    settings.relay.port = static_cast<uint16_t>(fresh.port());
    qev_harness h(settings);
    ASSERT_TRUE(h.open(recorder->port(), 0, L".localhost"));
    ASSERT_TRUE(h.wait_status(STATUS_FAILURE, 0));
    const auto f = h.status_of(STATUS_FAILURE);
    EXPECT_TRUE(f.has_detail);
    EXPECT_EQ(f.channel, -1);
    EXPECT_EQ(h.source().get_state(), SOURCE_CLOSED);
}

TEST(QevSourceLife, CreatedByTypeTwoAndOpenOnlyWhileClosed) {
    register_qev_kinds();
    i_source* made = nullptr;
    ASSERT_TRUE(create_source(&made, SOURCE_QEV_NETWORK));
    ASSERT_NE(made, nullptr);
    EXPECT_NE(dynamic_cast<c_qev_network_source*>(made), nullptr);
    made->initialize();
    made->initialize();  // no second service
    EXPECT_EQ(made->get_state(), SOURCE_CLOSED);
    EXPECT_TRUE(made->is_closed());
    release_source(&made);

    auto recorder = start_qev_recorder();
    qev_harness h;
    ASSERT_TRUE(h.logged_in(recorder->port()));
    // A second open refuses and changes nothing.
    h.source().open_video(2);
    EXPECT_FALSE(h.open(recorder->port(), 1));
    EXPECT_EQ(h.source().get_state(), SOURCE_LOGGED_IN);
    EXPECT_FALSE(h.source().is_search());
    h.source().control_channel_playback(0, 1, 0);
    ASSERT_TRUE(
        recorder->wait_for([](const log_line& l) { return l.text("name") == "play_normal"; }));
    h.source().stop();
    h.source().release();
    EXPECT_FALSE(h.open(recorder->port()));
}

// A source whose I/O thread is held in the callback of the first status of `type`, for a stop
// and an open meanwhile. The gate opens at the latest as the rig goes, before the harness.
struct held_at_status {
    callback_gate gate;
    std::atomic<bool> holding{false};
    qev_harness h;
    opener release{gate};

    explicit held_at_status(int type) {
        h.status_hook = [this, type](_S_RESULT* r) {
            if (r->type != type || holding.exchange(true)) return;
            gate.pass();
        };
    }
    // Once held: stops, forgets what was seen, opens again on `port` and lets the thread go.
    bool reopen_once_held(int port) {
        if (!h.wait([&] { return holding.load(); })) return false;
        h.source().stop();
        h.clear();
        if (!h.open(port)) return false;
        gate.open();
        return true;
    }
};

// A stop and an open while the I/O thread is still busy with the first connection (held
// in a status callback): what that connection had under way (an aborted read, the rest of
// a dispatch) must not reach the second one, which logs in and streams as if alone.
TEST(QevSourceLife, AStopAndAnOpenLeaveNothingOfTheEarlierConnection) {
    for (int held_at : {STATUS_CONNECTED, STATUS_LOGGED_IN}) {
        SCOPED_TRACE(held_at);
        auto recorder = start_qev_recorder(R"({"rate": 25})");
        held_at_status held(held_at);
        qev_harness& h = held.h;
        ASSERT_TRUE(h.open(recorder->port()));
        ASSERT_TRUE(held.reopen_once_held(recorder->port()));
        ASSERT_TRUE(h.wait_status(STATUS_LOGGED_IN, 1));
        h.source().open_video(0);
        ASSERT_TRUE(h.wait_frames(10));
        for (const auto& s : h.statuses()) EXPECT_NE(s.type, STATUS_FAILURE) << s.text.size();
        EXPECT_EQ(h.source().get_state(), SOURCE_LOGGED_IN);
        EXPECT_EQ(requests_named(*recorder, "login"), 2u);
    }
}

// A stop and an open while the I/O thread is still reporting the recorder's end of the first
// connection (held in the callback of its failure): the loss that follows that failure is the
// first connection's, and the second, which logs in and has a loss of its own to report,
// never sees it.
TEST(QevSourceLife, AnEarlierConnectionsEndDoesNotReachTheNextOne) {
    auto recorder = start_qev_recorder(R"({"answer_keep_alive": false})");
    held_at_status held(STATUS_FAILURE);
    qev_harness& h = held.h;
    ASSERT_TRUE(h.logged_in(recorder->port()));
    recorder->control(R"({"op": "fault", "mode": "close"})");
    ASSERT_TRUE(held.reopen_once_held(recorder->port()));
    // The second connection's login is handled on the I/O thread after the held end.
    ASSERT_TRUE(h.wait_status(STATUS_LOGGED_IN, 1));
    EXPECT_EQ(h.count_status(STATUS_KEEP_ALIVE, 0), 0);
    EXPECT_EQ(h.source().get_state(), SOURCE_LOGGED_IN);
    // The seventh unanswered tick reports the second connection's own loss, once.
    for (int tick = 1; tick <= 7; ++tick) h.source().keep_alive();
    EXPECT_EQ(h.count_status(STATUS_KEEP_ALIVE, 0), 1);
    EXPECT_EQ(h.source().get_state(), SOURCE_CLOSED);
}

// A failure found as the source is stopped, its I/O thread held between the check that the
// read was the connection's and the report (an end of stream, or a length no buffer is made
// for): the stop silences it, and the connection opened next, which logs in on that thread
// after it, never sees it.
TEST(QevSourceLife, AFailureFoundWhileStoppingIsNotReportedNorReachesTheNextConnection) {
    for (const char* fault : {"close", "hostile_length"}) {
        for (const bool reopen : {false, true}) {
            SCOPED_TRACE(std::string(fault) + (reopen ? ", another connection" : ""));
            auto recorder = start_qev_recorder();
            failure_hold hold;
            qev_harness h;
            opener release{hold.gate};
            h.source().set_seams(hold.seams());
            ASSERT_TRUE(h.logged_in(recorder->port()));
            recorder->control(std::string(R"({"op": "fault", "mode": ")") + fault + "\"}");
            ASSERT_TRUE(h.wait([&] { return hold.held(); }));
            h.source().stop();
            h.clear();
            if (reopen) {
                ASSERT_TRUE(h.open(recorder->port()));
                hold.gate.open();
                ASSERT_TRUE(h.wait_status(STATUS_LOGGED_IN, 1));
                EXPECT_EQ(h.source().get_state(), SOURCE_LOGGED_IN);
            } else {
                hold.gate.open();
                h.source().release();  // joins the I/O thread
            }
            EXPECT_EQ(h.count_status(STATUS_FAILURE, -1), 0);
            EXPECT_EQ(h.count_status(STATUS_KEEP_ALIVE, 0), 0);
        }
    }
}

TEST(QevSourceLife, StopAndReleaseWhileStreamingLeaveNoThread) {
    const int before = baseline_thread_count();
    auto recorder = start_qev_recorder();
    {
        qev_harness h;
        ASSERT_TRUE(h.logged_in(recorder->port()));
        h.source().open_video(0);
        ASSERT_TRUE(h.wait_frames(5));
        h.source().stop();
        h.source().release();
    }
    {
        qev_harness h;  // destroyed after initialize only
    }
    {
        qev_harness h;
        ASSERT_TRUE(h.open(recorder->port()));
        h.source().stop();  // destroyed after stop alone
    }
    EXPECT_EQ(thread_count(), before);
}

}  // namespace
