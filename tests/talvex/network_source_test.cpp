// The talvex network source against the fake recorder and the fake relay, on loopback:
// login, client code, relay lookup, keep-alive, hostile input and the life cycle.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <cstdlib>
#include <fstream>

#include "core/factories.h"
#include "core/i_source.h"
#include "support/adopted_connection.h"
#include "support/failure_hold.h"
#include "support/port_range.h"
#include "support/talvex_golden.h"
#include "support/talvex_source_harness.h"
#include "support/thread_count.h"
#include "talvex/talvex_kinds.h"

namespace {

// A working directory of its own for the pid.dat cases; restored afterwards.
class temp_working_dir {
  public:
    // Moves the whole process into a fresh directory, because pid.dat is looked up relative to the
    // working directory. The object has to exist before the source is opened, and two of them must
    // not overlap in different threads.
    temp_working_dir() {
        // mkdtemp replaces the X's in place, so the name has to be a writable array and not a
        // string literal.
        char name[] = "/tmp/talvex_cwd_XXXXXX";
        path_ = mkdtemp(name);
        char old[4096];
        old_ = getcwd(old, sizeof old);
        EXPECT_EQ(chdir(path_.c_str()), 0);
    }
    // Goes back before deleting, so the process is not left in a removed directory. rmdir succeeds
    // only on an empty directory, and pid.dat is the one file removed here: a test that writes
    // another name must delete it itself.
    ~temp_working_dir() {
        EXPECT_EQ(chdir(old_.c_str()), 0);
        std::remove((path_ + "/pid.dat").c_str());
        rmdir(path_.c_str());
    }
    void write(const std::string& name, const std::string& bytes) {
        std::ofstream(path_ + "/" + name, std::ios::binary) << bytes;
    }

  private:
    std::string path_, old_;
};

// A loopback port nobody listens on.
int closed_port() {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t n = sizeof a;
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &n);
    close(fd);
    return ntohs(a.sin_port);
}

// One bare header as hex text, its fields as hex text.
std::string bare_header(const std::string& header_length, const std::string& command,
                        const std::string& body_length) {
    const std::string magic = "545850524f544f434f4c000000000000";
    // The parts add up to 40 bytes: 4 of flag, 4 of header length, 16 of magic, 4 of command, 4 of
    // body length and 8 zeros. Each argument must be eight hex digits. The flag is 1, so numbers
    // are written big-endian: 00000028 is 40.
    return "01000000" + header_length + magic + command + body_length + "0000000000000000";
}

talvex_source_settings loopback_relay(int relay_port) {
    talvex_source_settings s;
    s.relay.domain = "localhost";
    s.relay.port = static_cast<uint16_t>(relay_port);
    s.relay.timeout = std::chrono::milliseconds(400);
    return s;
}

}  // namespace

TEST(TalvexClientCode, FourCharactersDecodeToTheVendorCode) {
    // The codes run from one to three digits and still have to give exactly four characters that
    // decode to the same number.
    for (int code : {0, 7, 42, 999}) {
        const std::string chars = encode_client_code(code);
        ASSERT_EQ(chars.size(), 4u);
        EXPECT_EQ(decode_client_code(chars.c_str()), code) << chars;
    }
    // A text without leading digits gives 0.
    EXPECT_EQ(decode_client_code("\0\0\0\0"), 0);
}

TEST(TalvexRelay, ReplyAddressBetweenTheMarkers) {
    struct row {
        std::string reply;
        std::string address;
    };
    const std::string start = "<!--[[DDNS_REQIP", end = "]]-->";
    // An empty expected address means that the reply is refused. White space around the address is
    // dropped, but a space or line break within it is not accepted, nor is an end marker that
    // stands before the start marker.
    for (const row& r :
         {row{"HTTP/1.0 200 OK\r\n\r\n" + start + "203.0.113.9" + end, "203.0.113.9"},
          row{start + " \tcam.example.net\r\n" + end + "tail", "cam.example.net"},
          row{start + "::1" + end, "::1"}, row{start + "" + end, ""}, row{start + "a b" + end, ""},
          row{start + "host\r\nX: y" + end, ""}, row{end + start + "host", ""},
          row{start + "host" + std::string(1, '\0') + end, ""},  // text ends at NUL
          row{"no markers at all", ""}}) {
        // The length is passed separately because one reply contains a NUL, at which a plain C
        // string would already end.
        EXPECT_EQ(
            relay_reply_address(reinterpret_cast<const uint8_t*>(r.reply.data()), r.reply.size()),
            r.address)
            << r.reply;
    }
}

TEST(TalvexSource, LoginErrorTexts) {
    const uint32_t login = 0xA0000001;
    EXPECT_EQ(c_talvex_network_source::error_text(login, 0xE0000002), L"Incorrect Password");
    EXPECT_EQ(c_talvex_network_source::error_text(login, 0xE0000010),
              L"Camera is not connected to the DVR");
    EXPECT_EQ(c_talvex_network_source::error_text(login, 0xE0000005), L"Unknown error");
    // The texts belong to the login request: the same result code under another command gives an
    // empty text, not the unknown error.
    EXPECT_EQ(c_talvex_network_source::error_text(0xA0000002, 0xE0000010), L"");
}

TEST(TalvexSource, LoginCarriesUserKindAndClientCode) {
    struct row {
        uint8_t search;
        const char* pid;  // nullptr: no pid.dat
        int client_code;
    };
    const talvex_source_settings defaults;
    // Without pid.dat the default code from the settings is sent; with it, the code decoded from
    // the file. The search value has to arrive as the login's kind.
    for (const row& r : {row{0, nullptr, defaults.default_client_code}, row{1, "42", 42}}) {
        // Declared before the harness, so it is destroyed after it: the source is gone before the
        // working directory changes back.
        temp_working_dir dir;
        // The file holds the four encoded characters and not the digits, so 42 is turned into a
        // number and encoded first.
        if (r.pid) dir.write("pid.dat", encode_client_code(std::atoi(r.pid)));
        auto recorder = start_recorder(R"({"password": ""})");
        source_harness h;
        ASSERT_TRUE(h.open(recorder->port(), r.search));
        ASSERT_TRUE(h.wait_status(STATUS_LOGGED_IN, 1));
        // Waiting for the log entry comes first, since front() needs at least one login to be
        // there.
        ASSERT_TRUE(recorder->wait_for_request("login"));
        const log_line login = recorder->requests("login").front();
        EXPECT_EQ(login.text("user"), "admin");
        EXPECT_EQ(login.text("password_matches"), "true");
        EXPECT_EQ(login.number("kind"), r.search);
        EXPECT_EQ(login.number("client_code"), r.client_code);
    }
}

TEST(TalvexSource, PasswordIsSentAsGiven) {
    // The recorder is told the password and logs only whether the received one matches, so the
    // test never compares the sent bytes itself.
    auto recorder = start_recorder(R"({"password": "s3cret!"})");
    source_harness h;
    _S_CONNECT_INFO info;
    info.address = L"127.0.0.1";
    info.user = L"operator";
    info.password = L"s3cret!";
    info.port = recorder->port();
    ASSERT_TRUE(h.source().open(&info));
    ASSERT_TRUE(recorder->wait_for_request("login"));
    EXPECT_EQ(recorder->requests("login").front().text("password_matches"), "true");
    EXPECT_EQ(recorder->requests("login").front().text("user"), "operator");
}

TEST(TalvexSource, SuccessfulLoginStatusSequence) {
    // The factory can create this kind of source only after it has been registered, so this comes
    // before create_source().
    register_talvex_kinds();
    i_source* source = nullptr;
    ASSERT_TRUE(create_source(&source, SOURCE_TALVEX_NETWORK));
    ASSERT_NE(source, nullptr);
    std::mutex m;
    std::vector<std::pair<int, int>> seen;
    // Set before open(), so no status is missed. Callbacks can arrive on the source's I/O thread
    // while this thread reads `seen`, hence the lock on both sides.
    source->set_status_callback([&](_S_RESULT* r) {
        std::lock_guard<std::mutex> g(m);
        seen.emplace_back(r->type, r->code);
    });
    source->initialize();
    EXPECT_EQ(source->get_state(), SOURCE_CLOSED);
    auto recorder = start_recorder();
    _S_CONNECT_INFO info;
    info.address = L"127.0.0.1";
    info.user = L"admin";
    info.port = recorder->port();
    ASSERT_TRUE(source->open(&info));
    EXPECT_FALSE(source->open(&info));  // already open: untouched
    ASSERT_TRUE(recorder->wait_for_request("login"));
    // Polls for at most 500 times 10 ms, about five seconds, and leaves the verdict to the checks
    // below.
    for (int i = 0; i < 500 && source->get_state() != SOURCE_LOGGED_IN; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // The logged-in state can be visible before the camera information arrives, so the statuses
    // are awaited separately.
    for (int i = 0; i < 500; ++i) {
        {
            std::lock_guard<std::mutex> g(m);
            if (seen.size() >= 3) break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    {
        std::lock_guard<std::mutex> g(m);
        const std::vector<std::pair<int, int>> expected = {
            {STATUS_CONNECTED, 1}, {STATUS_LOGGED_IN, 1}, {STATUS_CAMERA_INFO, 1}};
        // Compares the whole list, so an additional, missing or reordered status fails too.
        EXPECT_EQ(seen, expected);
    }
    EXPECT_TRUE(source->is_logged_in());
    EXPECT_EQ(source->get_state(), SOURCE_LOGGED_IN);
    source->stop();
    source->release();
    EXPECT_TRUE(source->is_closed());
    release_source(&source);
}

// JSON has no hexadecimal numbers, so the result code is given in decimal. A refused login still
// follows a successful connection, which is why STATUS_CONNECTED is expected as well.
TEST(TalvexSource, RefusedLogin) {
    auto recorder = start_recorder(R"({"login_result": 3758096386})");  // 0xE0000002
    source_harness h;
    ASSERT_TRUE(h.open(recorder->port()));
    ASSERT_TRUE(h.wait_status(STATUS_FAILURE));
    const status_seen s = h.status_of(STATUS_FAILURE);
    EXPECT_EQ(s.text, L"Incorrect Password");
    // The device code is stored as a signed number, and 0xE0000002 has its top bit set; the cast
    // compares the bits.
    EXPECT_EQ(static_cast<uint32_t>(s.device_code), 0xE0000002u);
    EXPECT_EQ(s.channel, -1);
    EXPECT_EQ(h.status_of(STATUS_CONNECTED).code, 1);
    EXPECT_EQ(h.count_status(STATUS_LOGGED_IN, -1), 0);
    // The two notions of closed differ: get_state() tells that the connection has ended, while
    // is_closed() becomes true only once stop() has been called.
    EXPECT_EQ(h.source().get_state(), SOURCE_CLOSED);
    EXPECT_FALSE(h.source().is_logged_in());
    EXPECT_FALSE(h.source().is_closed());  // the owner stops it
}

TEST(TalvexSource, OverlongLoginTextIsRefusedWithAStatusAndNeverCut) {
    struct row {
        std::wstring user, password;
    };
    // The limit counts encoded bytes, not characters. The second row has only 32 characters, but
    // each takes two bytes in UTF-8, so a check on the text's length would let it pass.
    const row rows[] = {
        {std::wstring(64, L'u'), L""},            // 64 bytes: one too many
        {L"admin", std::wstring(32, L'\u00e9')},  // 32 characters, 64 bytes of UTF-8
    };
    for (const row& r : rows) {
        auto recorder = start_recorder();
        source_harness h;
        _S_CONNECT_INFO info;
        info.address = L"127.0.0.1";
        info.user = r.user;
        info.password = r.password;
        info.port = recorder->port();
        ASSERT_TRUE(h.source().open(&info));
        ASSERT_TRUE(h.wait_status(STATUS_FAILURE));
        EXPECT_EQ(h.status_of(STATUS_FAILURE).text, L"User name or password too long");
        EXPECT_EQ(h.status_of(STATUS_FAILURE).channel, -1);
        EXPECT_EQ(h.source().get_state(), SOURCE_CLOSED);
        // The text is refused before a connection is reported, so the failure is the first thing
        // the owner hears of.
        EXPECT_EQ(h.count_status(STATUS_CONNECTED, -1), 0);
        // The connection is closed and the recorder's log read to its end before looking for
        // logins, otherwise one arriving late would be missed.
        close_and_drain(h, *recorder);
        EXPECT_TRUE(recorder->requests("login").empty());
    }
}

TEST(TalvexSource, AlternateConnectionNeverLogsIn) {
    auto recorder = start_recorder();
    source_harness h;
    _S_CONNECT_INFO info;
    info.address = L"192.0.2.1";  // not used: the alternate address is
    info.port = 1;
    info.use_alternate = 1;
    info.alternate_address = L"127.0.0.1";
    info.alternate_port = recorder->port();
    ASSERT_TRUE(h.source().open(&info));
    ASSERT_TRUE(h.wait_status(STATUS_CONNECTED, 1));
    // The state becomes logged in as soon as the alternate connection stands, but no
    // STATUS_LOGGED_IN is sent and the recorder sees no request.
    EXPECT_TRUE(h.wait([&] { return h.source().get_state() == SOURCE_LOGGED_IN; }));
    ASSERT_TRUE(recorder->wait_for([](const log_line& l) { return l.has("connected"); }));
    close_and_drain(h, *recorder);
    EXPECT_TRUE(recorder->requests("login").empty());
    EXPECT_EQ(h.count_status(STATUS_LOGGED_IN, -1), 0);
}

TEST(TalvexSource, FailedConnectSetsClosedWithoutStatus) {
    source_harness h;
    // open() returns true although the connection is going to fail; the caller learns of the
    // failure only from the state, as no status follows.
    ASSERT_TRUE(h.open(closed_port()));
    EXPECT_TRUE(h.wait([&] { return h.source().get_state() == SOURCE_CLOSED; }));
    EXPECT_TRUE(h.statuses().empty());
    // An unresolvable name: still true, state closed.
    source_harness unresolved;
    EXPECT_TRUE(unresolved.open(1, 0, L"no-such-host.invalid"));
    EXPECT_EQ(unresolved.source().get_state(), SOURCE_CLOSED);
}

TEST(TalvexSource, PortsOutsideTheTcpRangeConnectNowhere) {
    auto recorder = start_recorder();
    expect_ports_outside_the_range_connect_nowhere<source_harness>(*recorder);
}

// ---------------------------------------------------------------- relay

TEST(TalvexRelay, MixedCaseAddressTakesTheRelayAndConnectsToItsAnswer) {
    auto recorder = start_recorder();
    // The relay answers with the loopback address, where the recorder is listening, so a login
    // there proves that the answer was used.
    peer_process relay("relay.py", relay_args("answer", "127.0.0.1"));
    source_harness h(loopback_relay(relay.port()));
    // The domain is compared without regard to case, but the part before it is sent as typed:
    // Cam7.LocalHost asks the relay for Cam7.
    ASSERT_TRUE(h.open(recorder->port(), 0, L"Cam7.LocalHost"));
    ASSERT_TRUE(relay.wait_for([](const log_line& l) { return l.has("request"); }));
    EXPECT_EQ(relay.log().front().text("request"), "GET /req_ip.asp?mac_addr=Cam7 HTTP/1.0");
    // The log shows control characters as escapes, so the expected text has a doubled backslash
    // where the request had a real carriage return or line feed.
    EXPECT_EQ(relay.log().front().text("raw"),
              "GET /req_ip.asp?mac_addr=Cam7 HTTP/1.0\\r\\n\\r\\n");
    ASSERT_TRUE(h.wait_status(STATUS_LOGGED_IN, 1));
    // The relay's answer replaces the address in the connect info, so anyone reading it later sees
    // where the source really connected.
    EXPECT_EQ(h.source().get_connect_info()->address, L"127.0.0.1");
}

TEST(TalvexRelay, ClosingMarkerBeforeTheStartDoesNotEndTheRead) {
    // The first segment ends after a stray closing marker, before the address.
    auto recorder = start_recorder();
    std::vector<std::string> args = relay_args("early_end", "127.0.0.1");
    // Sends the reply in two parts, so the source has to decide after the first one whether to go
    // on reading. Taking the stray marker for the end would leave it without an address and give a
    // failure.
    args.insert(args.end(), {"--split", "40"});
    peer_process relay("relay.py", args);
    source_harness h(loopback_relay(relay.port()));
    ASSERT_TRUE(h.open(recorder->port(), 0, L"cam7.localhost"));
    ASSERT_TRUE(h.wait_status(STATUS_LOGGED_IN, 1));
    EXPECT_EQ(h.count_status(STATUS_FAILURE, -1), 0);
}

TEST(TalvexRelay, AddressEqualToTheDomainConnectsDirectly) {
    auto recorder = start_recorder();
    // The relay port is closed, so a lookup by mistake could not succeed; a login shows that the
    // bare domain was used as an address of its own.
    source_harness h(loopback_relay(closed_port()));
    ASSERT_TRUE(h.open(recorder->port(), 0, L"localhost"));
    EXPECT_TRUE(h.wait_status(STATUS_LOGGED_IN, 1));
}

TEST(TalvexRelay, FailuresReportStatusAndClose) {
    struct row {
        const char* mode;
        const wchar_t* address;
        bool request_expected;
    };
    // The last address checks how wide characters are narrowed. Keeping only the low byte of each
    // would turn it into Acam7.9.localhost, a valid looking name, so the characters must be
    // refused before such a cut.
    for (const row& r :
         {row{"silent", L"cam7.localhost", true}, row{"junk", L"cam7.localhost", true},
          row{"no_end", L"cam7.localhost", true},
          row{"answer", L".localhost", false},                      // nothing before the domain
          row{"answer", L"ca m7.localhost", false},                 // not a host label
          row{"answer", L"\u0141cam7\u012e9.localhost", false}}) {  // low bytes 'A' and '.'

        SCOPED_TRACE(r.mode);
        peer_process relay("relay.py", relay_args(r.mode, "127.0.0.1"));
        source_harness h(loopback_relay(relay.port()));
        // Port 1 stands for a recorder that is never needed, as each row fails at the relay.
        ASSERT_TRUE(h.open(1, 0, r.address));
        ASSERT_TRUE(h.wait_status(STATUS_FAILURE, 0));
        const status_seen s = h.status_of(STATUS_FAILURE);
        EXPECT_TRUE(s.has_detail);
        EXPECT_FALSE(s.text.empty());
        EXPECT_EQ(s.device_code, 0);
        EXPECT_EQ(s.channel, -1);
        EXPECT_TRUE(h.wait([&] { return h.source().get_state() == SOURCE_CLOSED; }));
        if (!r.request_expected) {
            // The source connected but wrote nothing: the relay logs an empty request.
            ASSERT_TRUE(relay.wait_for([](const log_line& l) { return l.has("request"); }));
            // The name is judged after connecting to the relay but before anything is written, so
            // not even part of a malformed request leaves the source.
            EXPECT_EQ(relay.log().front().text("request"), "");
        }
    }
}

TEST(TalvexRelay, ReturnedAddressMustBeAHostName) {
    // The answer is well framed but contains a space and a line break, so it has to be refused as
    // a host name before it is used for a connection.
    peer_process relay("relay.py", relay_args("answer", "bad host\r\nX: y"));
    source_harness h(loopback_relay(relay.port()));
    ASSERT_TRUE(h.open(1, 0, L"cam7.localhost"));
    ASSERT_TRUE(h.wait_status(STATUS_FAILURE, 0));
    EXPECT_EQ(h.source().get_state(), SOURCE_CLOSED);
}

TEST(TalvexRelay, RefusedRelaySendsNoStatus) {
    // A relay that refuses the connection is treated like a recorder that does: the state becomes
    // closed and no status is sent. A relay that accepts but answers badly does give a failure
    // status.
    source_harness h(loopback_relay(closed_port()));
    ASSERT_TRUE(h.open(1, 0, L"cam7.localhost"));
    EXPECT_TRUE(h.wait([&] { return h.source().get_state() == SOURCE_CLOSED; }));
    h.source().stop();
    h.source().release();  // joins the I/O thread: every status it would give is given
    EXPECT_TRUE(h.statuses().empty());
}

// ---------------------------------------------------------------- keep-alive

TEST(TalvexKeepAlive, SilentRecorderIsLostOnThe32ndTick) {
    // Login and camera information, then nothing more.
    auto recorder = start_recorder(R"({"fault": "silent", "fault_after": 2})");
    source_harness h;
    ASSERT_TRUE(h.logged_in(recorder->port()));
    // Each tick without an answer raises the count, and 31 of them are still tolerated. The calls
    // are made directly, so the test does not wait for a timer.
    for (int tick = 1; tick <= 31; ++tick) h.source().keep_alive();
    EXPECT_EQ(h.count_status(STATUS_KEEP_ALIVE, 0), 0);
    EXPECT_EQ(h.source().get_state(), SOURCE_LOGGED_IN);
    h.source().keep_alive();
    EXPECT_EQ(h.count_status(STATUS_KEEP_ALIVE, 0), 1);
    EXPECT_EQ(h.source().get_state(), SOURCE_CLOSED);
    // The loss ends the connection but does not stop the source, so the owner still has to call
    // stop().
    EXPECT_FALSE(h.source().is_closed());
    // Keep-alive requests went out while connected.
    EXPECT_TRUE(recorder->wait_for_request("alive", 31));
}

TEST(TalvexKeepAlive, AnsweredKeepAliveIsReported) {
    auto recorder = start_recorder();
    source_harness h;
    ASSERT_TRUE(h.logged_in(recorder->port()));
    h.source().keep_alive();
    // The same status type serves both outcomes: code 1 for an answered keep-alive, code 0 for a
    // lost recorder.
    EXPECT_TRUE(h.wait_status(STATUS_KEEP_ALIVE, 1));
}

TEST(TalvexKeepAlive, StreamDataResetsTheCountAndUnknownAnswersDoNot) {
    // Messages fed on this thread, in step with the ticks, over an adopted socket that never
    // delivers (its I/O context does not run): the count is all that changes. A bad header
    // cannot mark the answer's handling here, since the loop's end is a loss of its own.
    boost::asio::io_context io;
    // Declared before the harness, so the socket outlives the source that is using it.
    boost::asio::ip::tcp::socket idle(io);
    source_harness h({}, false);
    h.source().attach_socket(&idle);
    // The 20 ticks here are wiped out by the video frame, or the loss would come during the next
    // 20. Those and the 11 after the unknown answer make 31, and one more makes 32. Had the
    // unknown answer reset the count, it would stand at 12 and no loss would be reported.
    for (int tick = 0; tick < 20; ++tick) h.source().keep_alive();
    h.receive_in_pieces(golden_named("chunk", "video_frame", 1).bytes, 1000);
    ASSERT_EQ(h.frames().size(), 1u);
    for (int tick = 0; tick < 20; ++tick) h.source().keep_alive();
    // 0xA0000021, header only: not recognised.
    h.receive_in_pieces(golden_unhex(bare_header("00000028", "a0000021", "00000000")), 40);
    for (int tick = 0; tick < 11; ++tick) h.source().keep_alive();
    EXPECT_EQ(h.count_status(STATUS_KEEP_ALIVE, 0), 0);
    h.source().keep_alive();
    EXPECT_EQ(h.count_status(STATUS_KEEP_ALIVE, 0), 1);
    EXPECT_EQ(h.statuses().size(), 1u);
}

// The loop's end after a keep-alive loss, or a keep-alive loss after the loop's end: the
// recorder is lost once.
TEST(TalvexKeepAlive, OneLostConnectionIsReportedLostOnceInEitherOrder) {
    // The 32nd tick without an answer reports the loss.
    expect_one_loss_in_either_order<source_harness>(
        [] { return std::make_unique<source_harness>(talvex_source_settings{}, false); }, 32);
}

TEST(TalvexKeepAlive, NoSocketNoTick) {
    source_harness h;
    // 40 ticks are more than the 32 that would report a loss, yet without a socket they must not
    // count.
    for (int tick = 0; tick < 40; ++tick) h.source().keep_alive();
    EXPECT_TRUE(h.statuses().empty());
}

// ---------------------------------------------------------------- hostile input

TEST(TalvexHostile, OversizedBodyLengthIsABadHeader) {
    // The first two answers, login and camera information, arrive intact, so the source is logged
    // in before the fault begins.
    auto recorder = start_recorder(R"({"fault": "hostile_length", "fault_after": 2})");
    source_harness h;
    ASSERT_TRUE(h.logged_in(recorder->port()));
    h.source().request_dvr_info();  // its answer becomes the hostile header
    ASSERT_TRUE(h.wait_status(STATUS_FAILURE, 0));
    EXPECT_FALSE(h.status_of(STATUS_FAILURE).has_detail);
    // The loop has ended, and with it the connection: the loss is reported after the
    // failure, once; the keep-alive does not report it again.
    ASSERT_TRUE(h.wait_status(STATUS_KEEP_ALIVE, 0));
    EXPECT_EQ(h.source().get_state(), SOURCE_CLOSED);
    // 64 ticks are twice the number that reports a loss, so a second report would have shown up by
    // then.
    for (int tick = 0; tick < 64; ++tick) h.source().keep_alive();
    EXPECT_EQ(h.count_status(STATUS_KEEP_ALIVE, 0), 1);
    // The last status has to be the loss, which fixes the order: first the failure, then the lost
    // connection.
    EXPECT_EQ(h.statuses().back().type, STATUS_KEEP_ALIVE);
}

TEST(TalvexHostile, MessageCutInTheMiddle) {
    auto recorder = start_recorder(R"({"fault": "cut", "fault_after": 2})");
    source_harness h;
    ASSERT_TRUE(h.logged_in(recorder->port()));
    h.source().request_dvr_info();
    ASSERT_TRUE(h.wait_status(STATUS_FAILURE, 0));
    // The part that did arrive must not be handed on as DVR information.
    EXPECT_EQ(h.count_status(STATUS_DVR_INFO, -1), 0);
}

TEST(TalvexHostile, BadHeadersAndNegativeLengths) {
    // Through the receive path with no socket: once reading has ended, a frame fed after
    // the header is never read, whatever the split.
    struct row {
        const char* name;
        const char* header_length;
        const char* body_length;
        bool status;
    };
    const std::vector<uint8_t> good_frame = golden_named("chunk", "video_frame", 1).bytes;
    // Both headers end reading, but only the reversed length is reported as a failure. The flag
    // makes numbers big-endian, so fffffff0 is -16, which stops reading without that status.
    for (const row& r : {row{"header length reversed", "28000000", "00000000", true},
                         row{"negative body", "00000028", "fffffff0", false}}) {
        SCOPED_TRACE(r.name);
        std::vector<uint8_t> bytes = golden_unhex("01000000" + std::string(r.header_length) +
                                                  "545850524f544f434f4c000000000000" + "a0000041" +
                                                  r.body_length + "0000000000000000");
        // A valid frame follows directly, so any frame that is delivered shows that reading went
        // on after the header.
        bytes.insert(bytes.end(), good_frame.begin(), good_frame.end());
        for (size_t split : {size_t(1), size_t(40), bytes.size()}) {
            // A new source for each split, because one whose reading has ended takes no further
            // input.
            source_harness h({}, false);
            h.receive_in_pieces(bytes, split);
            EXPECT_EQ(h.count_status(STATUS_FAILURE, 0), r.status ? 1 : 0);
            // Either way the loop's end is the recorder's loss.
            EXPECT_EQ(h.count_status(STATUS_KEEP_ALIVE, 0), 1);
            EXPECT_EQ(h.source().get_state(), SOURCE_CLOSED);
            EXPECT_TRUE(h.frames().empty());
        }
    }
    // The same frame alone is read: the feed itself is sound.
    source_harness h({}, false);
    h.receive_in_pieces(good_frame, 7);
    EXPECT_EQ(h.frames().size(), 1u);
}

// ---------------------------------------------------------------- receive path

TEST(TalvexReceive, EventNoticeReachesTheEventCallbackAtAnySplit) {
    for (int flag : {0, 1}) {
        const golden_message& g = golden_named("answer", "event", flag);
        for (size_t split : {size_t(1), size_t(13), size_t(40), g.bytes.size()}) {
            // Puts both values into one number: flag 1 with a split of 13 shows as 1013.
            SCOPED_TRACE(flag * 1000 + split);
            source_harness h({}, false);
            h.receive_in_pieces(g.bytes, split);
            const auto events = h.events();
            ASSERT_EQ(events.size(), 1u);
            EXPECT_EQ(events[0].kind, std::stoi(g.fields.at("kind")));
            EXPECT_EQ(events[0].date, std::stoi(g.fields.at("date")));
            EXPECT_EQ(events[0].time, std::stoi(g.fields.at("clock")));
            EXPECT_EQ(events[0].value_1, std::stoi(g.fields.at("value_1")));
            // The golden file gives this value unsigned, so it can exceed what stoi accepts. Read
            // as unsigned and then cast, 4294967295 becomes -1, as in the event.
            EXPECT_EQ(events[0].value_2, static_cast<int32_t>(std::stoul(g.fields.at("value_2"))));
        }
    }
}

TEST(TalvexReceive, SiteStatusRecordsCarryTheAddressWhereTheyShould) {
    source_harness h({}, false);
    // No connection is opened here, so the address that the records should carry is set by hand.
    h.source().get_connect_info()->address = L"10.1.2.3";
    for (const char* name : {"login_ok", "dvr_info", "alive", "upgrade"})
        h.receive_in_pieces(golden_named("answer", name, 1).bytes, 64);
    using record = std::tuple<int, int, std::wstring>;
    // The records are compared in the order in which the answers were fed. Login and DVR
    // information carry the address; the keep-alive and the upgrade failure leave it empty.
    const std::vector<record> expected = {
        {STATUS_LOGGED_IN, 1, L"10.1.2.3"},
        {STATUS_DVR_INFO, 1, L"10.1.2.3"},
        {STATUS_KEEP_ALIVE, 1, L""},
        {STATUS_FAILURE, 0, L""},  // the upgrade answer's result 4660 is a failure
    };
    EXPECT_EQ(h.site_statuses(), expected);
}

TEST(TalvexHostile, RandomSplitsAndJoinsDeliverWholeMessages) {
    auto recorder = start_recorder(R"({"fault": "split", "rate": 50, "codecs": {"1": "mjpeg"}})");
    source_harness h;
    ASSERT_TRUE(h.logged_in(recorder->port()));
    h.source().request_dvr_info();
    // The mask 0x3 opens channels 0 and 1, of which the recorder sends channel 1 as JPEG, so two
    // codecs are mixed in one stream.
    h.source().open_video(0x3);
    ASSERT_TRUE(h.wait_status(STATUS_DVR_INFO, 1));
    ASSERT_TRUE(h.wait_frames(30));
    for (const frame_seen& f : h.frames()) {
        // Checked first, because the next lines read up to the fourth byte.
        ASSERT_GE(f.data.size(), 4u);
        if (f.channel == 0) {
            // The start code is 00 00 01 or 00 00 00 01, so the 1 is the third or the fourth byte.
            // A frame put together from the wrong position would hardly begin this way.
            EXPECT_TRUE(f.data[2] == 1 || f.data[3] == 1);  // an H.264 start code
        } else {
            EXPECT_EQ(f.data[0] << 8 | f.data[1], 0xFFD8);  // a JPEG start
        }
    }
    EXPECT_EQ(h.count_status(STATUS_FAILURE, -1), 0);
}

// ---------------------------------------------------------------- life cycle

TEST(TalvexLifecycle, StopReleaseLeavesNoThreadAndReopenWorks) {
    auto recorder = start_recorder();
    // Counted after the recorder has started and before the source exists, so any difference later
    // comes from the source alone.
    const int before = baseline_thread_count();
    {
        source_harness h;
        ASSERT_TRUE(h.logged_in(recorder->port()));
        EXPECT_GT(thread_count(), before);
        h.source().stop();
        EXPECT_TRUE(h.source().is_closed());
        EXPECT_EQ(h.source().get_state(), SOURCE_CLOSED);
        EXPECT_TRUE(h.source().is_logged_in());  // never cleared
        // Forgets the statuses of the first connection, which would otherwise satisfy the wait for
        // the second login at once.
        h.clear();
        // Opened again: the earlier service is stopped and released first.
        ASSERT_TRUE(h.logged_in(recorder->port()));
        EXPECT_TRUE(recorder->wait_for_request("login", 2));
        h.source().stop();
        h.source().release();
        // The count is back to its start after release(), before the harness is destroyed; the
        // check after the block shows that destruction leaves nothing running either.
        EXPECT_EQ(thread_count(), before);
    }
    EXPECT_EQ(thread_count(), before);
}

// A failure found as the source is stopped, its I/O thread held between the check that the
// read was the connection's and the report: a refused header is still reported, a read error
// is not, and neither reaches a connection adopted after the stop.
TEST(TalvexLifecycle, AFailureFoundWhileStoppingIsReportedOnlyForARefusedHeaderOfItsOwn) {
    struct row {
        const char* what;
        std::string recorder_sends;
        bool next_connection;
        int failures;  // {2, 0} after the stop
    };
    const std::string refused_header =
        R"({"op": "raw", "hex": ")" + bare_header("28000000", "a0000041", "00000000") + "\"}";
    const std::string end_of_stream = R"({"op": "fault", "mode": "close"})";
    // Stopping silences a read error but not a refused header. Once another connection has been
    // adopted, the old one's refused header is dropped too, so it is not blamed on the new one.
    for (const row& r : {row{"refused header", refused_header, false, 1},
                         row{"read error", end_of_stream, false, 0},
                         row{"refused header, another connection", refused_header, true, 0},
                         row{"read error, another connection", end_of_stream, true, 0}}) {
        SCOPED_TRACE(r.what);
        auto recorder = start_recorder();
        adopted_connection next;
        failure_hold hold;
        source_harness h;
        // Declared after the harness and the hold, so it is destroyed before them. If an ASSERT
        // leaves the loop early, the gate is dealt with before the source is torn down with its
        // thread still held.
        opener release{hold.gate};
        h.source().set_seams(hold.seams());
        ASSERT_TRUE(h.logged_in(recorder->port()));
        recorder->control(r.recorder_sends);
        // Only when the I/O thread is held has the failure been found but not reported. Stopping
        // earlier would test a different order of events.
        ASSERT_TRUE(h.wait([&] { return hold.held(); }));
        h.source().stop();
        // Drops the statuses of the login, so the counts below cover only what is reported after
        // the stop.
        h.clear();
        // Must happen before the gate opens, so that the held thread finds another connection in
        // place when it goes on.
        if (r.next_connection) h.source().attach_socket(&next.client);
        hold.gate.open();
        // Joins the I/O thread: what the held failure reports has been reported.
        h.source().release();
        EXPECT_EQ(h.count_status(STATUS_FAILURE, 0), r.failures);
        EXPECT_FALSE(h.status_of(STATUS_FAILURE).has_detail);
        // Stopped, the connection is not reported lost.
        EXPECT_EQ(h.count_status(STATUS_KEEP_ALIVE, 0), 0);
        // The total equals the expected failures, so no status of another type has slipped in.
        EXPECT_EQ(h.statuses().size(), static_cast<size_t>(r.failures));
    }
}

TEST(TalvexLifecycle, NeverOpenedSourceIsHarmless) {
    source_harness h;
    EXPECT_EQ(h.source().get_state(), SOURCE_CLOSED);
    EXPECT_TRUE(h.source().is_closed());
    h.source().open_video(1);
    h.source().pause_resume(-1, 0);
    h.source().stop();
    h.source().release();
    // A second release() must do no harm, so an owner may call it without keeping track.
    h.source().release();
    // A source that has not been initialised is idle, while the harness's is already closed.
    // Opening it without connect info is refused with false.
    c_talvex_network_source fresh;
    EXPECT_EQ(fresh.get_state(), SOURCE_IDLE);
    EXPECT_FALSE(fresh.open(nullptr));
}
