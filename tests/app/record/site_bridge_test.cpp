// The site record's bridge to its site: open order and connection record, channel
// opening around the login, status reactions, audio, closing, and the no-site defaults.
#include <gtest/gtest.h>

#include <atomic>
#include <ctime>
#include <mutex>
#include <thread>

#include "app/record/site_info.h"
#include "support/fake_site.h"

namespace {

using Calls = std::vector<std::string>;

// Records what the record asks of its grid.
class RecordingGrid : public SiteRenderTarget {
  public:
    void setSignalType(int64_t type) override { log("signal(" + std::to_string(type) + ")"); }
    void drawFrame(const _S_VIDEO_STREAM* p) override {
        log("draw(" + std::to_string(p->channel) + ")");
    }
    // The flag at the end is not logged, so no test here depends on it.
    void setStatusStringWithObj(const SiteInfo*, uint64_t mask, const std::string& text,
                                bool) override {
        char b[32];
        std::snprintf(b, sizeof b, "status(0x%llx,", static_cast<unsigned long long>(mask));
        log(b + text + ")");
    }
    void clearScreenSite(const SiteInfo*, int64_t ch) override {
        log("clear(" + std::to_string(ch) + ")");
    }
    // Returns a copy made under the lock, because records may log from a site thread while the
    // test reads.
    Calls calls() {
        std::lock_guard<std::mutex> g(lock_);
        return calls_;
    }
    void reset() {
        std::lock_guard<std::mutex> g(lock_);
        calls_.clear();
    }

  private:
    void log(std::string s) {
        std::lock_guard<std::mutex> g(lock_);
        calls_.push_back(std::move(s));
    }
    std::mutex lock_;
    Calls calls_;
};

// Records are locals of the test body, so they are destroyed before the grid they point to and
// before the factory that made their sites.
struct Bridge : ::testing::Test {
    FakeSiteFactory factory;
    RecordingGrid grid;

    SiteInfoPtr record(const char* model = "Varlo480/960", const char* ch = "1-4") {
        auto r = SiteInfo::create();
        r->setModel(model);
        r->getModelNumber();
        r->setChString(ch);
        r->setRenderFrame(&grid);
        return r;
    }
};

// Widens byte by byte, which is right for ASCII only.
std::wstring W(const char* s) {
    return std::wstring(s, s + std::strlen(s));
}

}  // namespace

TEST_F(Bridge, OpenCallsTheSiteInOrderWithTheConnectionRecord) {
    auto r = record();
    r->setSiteIP("127.0.0.1");
    r->setSitePort(9000);
    r->setUserID("op");
    r->setUserPassword("pw");
    // The mask 0x5 names channels 0 and 2. A date and time of 0 ask for a live connection.
    r->openSiteWithUserData(nullptr, 0x5, 0, 0, true);
    FakeSite* site = FakeSiteFactory::of(*r);
    ASSERT_NE(site, nullptr);
    EXPECT_EQ(site->kind, 2);
    // The calls were not cleared after the record was made, so this is everything the site has
    // seen so far. The callbacks are in place before open, so whatever the site reports while
    // opening finds its receiver.
    EXPECT_EQ(site->calls(), (Calls{"initialize(0)", "set_video_callback", "set_audio_callback",
                                    "set_status_callback", "open"}));
    const _S_CONNECT_INFO& info = site->connectInfo();
    EXPECT_EQ(info.address, L"127.0.0.1");
    EXPECT_EQ(info.user, L"op");
    EXPECT_EQ(info.password, L"pw");
    EXPECT_EQ(info.port, 9000);
    EXPECT_EQ(info.video_channels, 0x5u);
    // One message carries the whole mask instead of one for each channel.
    EXPECT_EQ(grid.calls(), (Calls{"status(0x5,LIVE : Connecting...)"}));
}

TEST_F(Bridge, APortOutsideOneTo65535OpensNothingExceptForARecordedFile) {
    const std::string refused = "status(0x5,LIVE : Port out of range (1\u201365535))";
    // 4294976296 is 9000 in its low 32 bits.
    for (int64_t port :
         {int64_t{0}, int64_t{-1}, int64_t{65536}, int64_t{99999}, int64_t{0x100000000LL + 9000}}) {
        grid.reset();
        auto r = record();
        r->setSitePort(port);
        r->openSiteWithUserData(nullptr, 0x5, 0, 0, true);
        // Not even initialize was called, so the port is checked before the site is touched.
        EXPECT_TRUE(FakeSiteFactory::of(*r)->calls().empty()) << port;
        EXPECT_EQ(grid.calls(), Calls{refused}) << port;
        EXPECT_EQ(r->getNetworkStatus(), 1) << port;
        EXPECT_FALSE(r->loggedIn()) << port;
    }
    // A file's port is not used.
    auto file = SiteInfo::initWithFile();
    file->setSiteIP("/recordings/a.TXF");
    file->setSitePort(99999);
    file->openSiteWithUserData(nullptr, 0xffff, 0, 0, true);
    EXPECT_EQ(FakeSiteFactory::of(*file)->count("open"), 1u);
}

TEST_F(Bridge, ConnectionRecordDateAndDaylightFlag) {
    // The dst byte is the inverse of notDST. The search byte depends on the date alone: any date
    // other than 0 makes it a search connection.
    struct Case {
        int64_t date, time;
        bool notDST;
        uint8_t dst, search;
    } cases[] = {{20261214, 93000, true, 0, 1}, {20261214, 93000, false, 1, 1}, {0, 0, true, 0, 0}};
    for (const Case& c : cases) {
        auto r = record();
        r->openSiteWithUserData(nullptr, 1, c.date, c.time, c.notDST);
        const _S_CONNECT_INFO& info = FakeSiteFactory::of(*r)->connectInfo();
        EXPECT_EQ(info.dst, c.dst);
        EXPECT_EQ(info.search, c.search);
        EXPECT_EQ(info.date, c.date);
        EXPECT_EQ(info.time, c.time);
        EXPECT_EQ(r->isSearchConnect(), c.date != 0);
        if (c.date) {
            EXPECT_EQ(r->searchConnectDate(), c.date);
        }
    }
}

TEST_F(Bridge, LongAndBrokenTextsReachTheSiteBounded) {
    auto r = record();
    r->setSiteIP(std::string(600, 'a'));
    // C3 A9 decodes to U+00E9. The lone E9 at the end opens a three-byte sequence with nothing
    // behind it and becomes one U+FFFD. The E9 expected below is the decoded letter, not that
    // stray byte.
    r->setUserID("\xC3\xA9t\xE9");  // é, t, a stray byte
    r->openSiteWithUserData(nullptr, 1, 0, 0, true);
    const _S_CONNECT_INFO& info = FakeSiteFactory::of(*r)->connectInfo();
    EXPECT_EQ(info.address.size(), 511u);
    EXPECT_EQ(info.user, (std::wstring{0xE9, L't', 0xFFFD}));
    EXPECT_EQ(info.password, L"");
}

TEST_F(Bridge, OpenWithOpenChannelsOnlyForgetsTheRecordRange) {
    auto r = record();
    r->openSiteWithUserData(nullptr, 1, 0, 0, true);
    // There was no login, so the channel is merely noted. That is enough for the next open to find
    // the record in use.
    r->openChannel(1, true);
    FakeSite* site = FakeSiteFactory::of(*r);
    site->deliverStatus(STATUS_RECORD_RANGE, 1);
    ASSERT_TRUE(r->receivedRecDateTime());
    site->clearCalls();
    r->openSiteWithUserData(nullptr, 2, 0, 0, true);
    EXPECT_FALSE(r->receivedRecDateTime());
    // The second open drops the known range but sends nothing to the site, not even a new
    // connection record.
    EXPECT_TRUE(site->calls().empty());
}

TEST_F(Bridge, ChannelsAskedBeforeTheLoginOpenAtTheLoginWithTheIpModelBit) {
    struct Case {
        const char* model;
        std::string openCall;
    } cases[] = {{"NVR", "open_video(0x8000000f)"},
                 {"VarloIP", "open_video(0x8000000f)"},
                 {"Varlo480", "open_video(0xf)"}};
    for (const Case& c : cases) {
        auto r = record(c.model);
        r->openSiteWithUserData(nullptr, 0xf, 0, 0, true);
        r->openChannel(0x3, true);
        r->openChannel(0xc, true);
        FakeSite* site = FakeSiteFactory::of(*r);
        // The two requests, 0x3 and 0xc, are held back and joined, so the login sends a single
        // call for 0xf. The first two models get bit 31 set in that call as well.
        EXPECT_TRUE(site->callsStartingWith("open_video").empty()) << c.model;
        // The record's own mask lists channels from the moment they are asked for, before the site
        // has opened them, and without bit 31.
        EXPECT_EQ(r->openVideoChannels(), 0xfu);
        grid.reset();
        site->logIn();
        EXPECT_EQ(site->callsStartingWith("open_video"), Calls{c.openCall}) << c.model;
        EXPECT_EQ(grid.calls(), (Calls{"status(0xf,LIVE : Connected)"}));
    }
}

TEST_F(Bridge, AnOpenChannelIsNotAskedForTwiceWhicheverThreadAsks) {
    auto r = record();
    r->openSiteWithUserData(nullptr, 0xf, 0, 0, true);
    FakeSite* site = FakeSiteFactory::of(*r);
    // The main thread asks while the login arrives on the I/O thread.
    std::thread main([&] {
        for (int i = 0; i < 50; ++i) r->openChannel(0xf, true);
    });
    site->logIn();
    main.join();
    r->openChannel(0xf, true);
    uint32_t asked = 0;
    for (const std::string& call : site->callsStartingWith("open_video")) {
        // "open_video(" is 11 characters long. stoul accepts the 0x prefix and stops at the
        // closing bracket.
        const uint32_t mask = std::stoul(call.substr(11), nullptr, 16);
        // The race may split the channels over several calls, which is fine as long as no bit is
        // sent twice.
        EXPECT_EQ(asked & mask, 0u) << call;
        asked |= mask;
    }
    EXPECT_EQ(asked, 0xfu);
    // A closed channel may be opened again; the others are not asked again.
    r->closeSiteWithChannel(2);
    site->clearCalls();
    r->openChannel(0xf, true);
    EXPECT_EQ(site->callsStartingWith("open_video"), Calls{"open_video(0x4)"});
}

TEST_F(Bridge, ALoginDuringAChannelCloseDoesNotOpenItAgain) {
    auto r = record();
    r->openSiteWithUserData(nullptr, 0x4, 0, 0, true);
    r->openChannel(0x4, true);
    FakeSite* site = FakeSiteFactory::of(*r);
    // The login runs inside the site's close_video call. It opens whatever the record still lists,
    // so channel 2 has to be off the list before the site is asked to close it.
    site->duringNextCloseVideo([site] { site->logIn(); });
    r->closeSiteWithChannel(2);
    EXPECT_EQ(site->count("close_video(0x4)"), 1u);
    EXPECT_TRUE(site->callsStartingWith("open_video").empty());
    EXPECT_EQ(r->openVideoChannels(), 0u);
}

TEST_F(Bridge, AudioAskedWhileTheLoginArrivesIsOpened) {
    // Judged by outcome: whichever comes first, the channel's audio is opened.
    auto r = record();
    FakeSite* site = nullptr;
    for (int round = 0; round < 1000; ++round) {
        // Takes back the request of the previous round, so each round starts with no audio asked
        // for.
        r->closeAChannel(3);
        r->openSiteWithUserData(nullptr, 0, 0, 0, true);
        site = FakeSiteFactory::of(*r);
        site->clearCalls();
        // The thread spins on this flag so that both sides start close together. Without it the
        // time needed to start a thread would nearly always let the login go first.
        std::atomic<bool> go{false};
        std::thread asker([&] {
            while (!go.load()) {
            }
            r->openAChannel(3);
        });
        go = true;
        site->logIn();
        asker.join();
        // At least once, not exactly once: the login and the asking thread may both send the call.
        ASSERT_GE(site->count("open_audio(0x8)"), 1u) << "round " << round;
    }
}

TEST_F(Bridge, FailureStatusClearsAndLabelsTheNamedChannels) {
    auto r = record();
    r->openSiteWithUserData(nullptr, 1, 0, 0, true);
    FakeSite* site = FakeSiteFactory::of(*r);
    const std::wstring key = W("STATUS_NETWORK_DISCONNECTED");
    grid.reset();
    // Channel -1 means all sixteen. They are handled one after the other, each cleared before it
    // gets its label, and the key is turned into readable text.
    site->deliverStatus(STATUS_FAILURE, 0, &key, -1);
    Calls all;
    for (int n = 0; n < 16; ++n) {
        char b[32];
        std::snprintf(b, sizeof b, "status(0x%x,", 1u << n);
        all.push_back("clear(" + std::to_string(n) + ")");
        all.push_back(std::string(b) + "LIVE : Disconnected)");
    }
    EXPECT_EQ(grid.calls(), all);

    // A key without a translation is shown as it came.
    const std::wstring unknown = W("no such key");
    struct Case {
        int channel;
        Calls expected;
    } cases[] = {{3, {"clear(3)", "status(0x8,LIVE : no such key)"}},
                 // Out of range: taken as all channels, never as a shift.
                 {40, all}};
    // The list copied from above carries the text of the known key, so it is built again with the
    // unknown one.
    cases[1].expected.clear();
    for (int n = 0; n < 16; ++n) {
        char b[32];
        std::snprintf(b, sizeof b, "status(0x%x,", 1u << n);
        cases[1].expected.push_back("clear(" + std::to_string(n) + ")");
        cases[1].expected.push_back(std::string(b) + "LIVE : no such key)");
    }
    for (const Case& c : cases) {
        grid.reset();
        site->deliverStatus(STATUS_FAILURE, 0, &unknown, c.channel);
        EXPECT_EQ(grid.calls(), c.expected) << c.channel;
    }
    grid.reset();
    site->deliverStatus(STATUS_FAILURE, 0);  // no detail: nothing
    EXPECT_TRUE(grid.calls().empty());
}

TEST_F(Bridge, FailureTextIsCutAt199BytesBetweenCharacters) {
    auto r = record();
    r->openSiteWithUserData(nullptr, 1, 0, 0, true);
    // 198 + 3 = 201 bytes exceeds 199, and a cut at 199 would split the last character, so the
    // text ends at 198. The limit covers the site's text only; the "LIVE : " prefix comes on top.
    std::wstring text(198, L'x');
    text += wchar_t(0x20AC);  // three bytes: does not fit after 198
    grid.reset();
    FakeSiteFactory::of(*r)->deliverStatus(STATUS_FAILURE, 0, &text, 0);
    const Calls calls = grid.calls();
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[1], "status(0x1,LIVE : " + std::string(198, 'x') + ")");
    // The last character takes bytes 3 to 5: a limit of 4 drops it whole, a limit of 5 keeps it.
    EXPECT_EQ(utf8Prefix("ab\xE2\x82\xAC", 4), "ab");
    EXPECT_EQ(utf8Prefix("ab\xE2\x82\xAC", 5), "ab\xE2\x82\xAC");
}

TEST_F(Bridge, StatusReactions) {
    // A channel outside 0 to 15 is treated by type: a closed channel 16 is ignored, while a seek
    // on 99 is widened to -1, all channels. A login status with code 0 is no login and causes
    // nothing.
    struct Case {
        int type, code, channel;
        bool search;
        Calls site;
        Calls grid;
    } cases[] = {
        {STATUS_CHANNEL_CLOSED, 1, 2, false, {}, {"clear(2)"}},
        {STATUS_CHANNEL_CLOSED, 1, 16, false, {}, {}},
        {STATUS_PLAY_ACCEPTED, 1, 5, true, {"clear_buffer(5)", "pause_display(0,5,1)"}, {}},
        {STATUS_PLAY_ACCEPTED, 1, -1, true, {"clear_buffer(-1)", "pause_display(0,-1,1)"}, {}},
        {STATUS_SEEK_DONE, 1, 99, true, {"clear_buffer(-1)", "pause_display(0,-1,1)"}, {}},
        {STATUS_PLAYBACK_CONFIRMED, 1, -1, true, {"clear_buffer(-1)", "pause_display(0,-1,1)"}, {}},
        {STATUS_VIDEO_OPENED, 1, -1, false, {}, {}},
        {STATUS_CONNECTED, 1, -1, false, {}, {}},
        {STATUS_LAG_REPORT, 1, 3, false, {}, {}},
        {STATUS_LOGGED_IN, 0, -1, false, {}, {}},
    };
    for (const Case& c : cases) {
        auto r = record();
        r->openSiteWithUserData(nullptr, 0, 0, 0, true);
        FakeSite* site = FakeSiteFactory::of(*r);
        site->setSearch(c.search);
        // Opening has logged calls of its own; only the reaction to the status is compared.
        site->clearCalls();
        grid.reset();
        site->deliverStatus(c.type, c.code, nullptr, c.channel);
        EXPECT_EQ(site->calls(), c.site) << c.type;
        EXPECT_EQ(grid.calls(), c.grid) << c.type;
    }
}

TEST_F(Bridge, KeepAliveLossOnlyMarksTheRecord) {
    auto r = record();
    r->openSiteWithUserData(nullptr, 1, 0, 0, true);
    FakeSite* site = FakeSiteFactory::of(*r);
    site->deliverStatus(STATUS_KEEP_ALIVE, 1);
    EXPECT_FALSE(r->needClose());
    site->clearCalls();
    // Code 0 reports the loss, code 1 does not. The record just sets its mark and leaves the site
    // alone; closing it is left to the document's next check.
    site->deliverStatus(STATUS_KEEP_ALIVE, 0);
    EXPECT_TRUE(r->needClose());
    EXPECT_TRUE(site->calls().empty());
    r->closeSite();
    // A new connection starts without the old mark, or the next check would close it at once.
    r->openSiteWithUserData(nullptr, 1, 0, 0, true);
    EXPECT_FALSE(r->needClose());
}

TEST_F(Bridge, OnlyALoggedInRecordWithNoLossReportedTakesCommands) {
    auto r = record();
    EXPECT_FALSE(r->takesCommands());  // not opened
    r->openSiteWithUserData(nullptr, 1, 0, 0, true);
    FakeSite* site = FakeSiteFactory::of(*r);
    EXPECT_FALSE(r->takesCommands());  // connecting
    site->logIn();
    EXPECT_TRUE(r->takesCommands());
    site->deliverStatus(STATUS_KEEP_ALIVE, 0);
    EXPECT_FALSE(r->takesCommands());  // lost, the site still open until the check
    r->closeSite();
    EXPECT_FALSE(r->takesCommands());
    r->openSiteWithUserData(nullptr, 1, 0, 0, true);
    site->logIn();
    EXPECT_TRUE(r->takesCommands());  // connected again
    site->close();                    // closed by the site itself, its state left as it was
    // The state number on its own must not be enough: a site that has closed takes no commands
    // whatever its state says.
    site->setState(3);
    EXPECT_FALSE(r->takesCommands());
}

TEST_F(Bridge, SearchLoginAsksTheRangeAndVideoOpenedStartsPlayback) {
    std::tm now{};
    const std::time_t t = std::time(nullptr);
    localtime_r(&t, &now);
    // tm_year counts from 1900 and tm_mon from 0, so 1 March 2026 gives 2026 * 10000 + 3 * 100 + 1
    // = 20260301.
    const int today = (now.tm_year + 1900) * 10000 + (now.tm_mon + 1) * 100 + now.tm_mday;
    // With a recorded range, playback starts at the date asked for; without one it falls back to
    // today. With no date at all the first argument changes from 0 to 2 and the date stays 0.
    struct Case {
        int64_t date;
        bool range;
        std::string play;
    } cases[] = {{20260301, true, "search_play(0,1,20260301,0,0)"},
                 {20260301, false, "search_play(0,1," + std::to_string(today) + ",0,0)"},
                 {0, true, "search_play(2,1,0,0,0)"}};
    for (const Case& c : cases) {
        auto r = record();
        r->setMode(1);
        r->openSiteWithUserData(nullptr, 0x3, c.date, 0, true);
        r->openChannel(0x3, true);
        FakeSite* site = FakeSiteFactory::of(*r);
        site->setSearch(true);
        site->logIn();
        EXPECT_EQ(site->count("request_record_range"), 1u);
        // The range has to arrive before the video is opened, because the start date is chosen at
        // that moment.
        if (c.range) site->deliverStatus(STATUS_RECORD_RANGE, 1);
        site->clearCalls();
        site->deliverStatus(STATUS_VIDEO_OPENED, 1);
        // Each open channel gets its own pause_display call first, then one search_play serves
        // them all.
        EXPECT_EQ(site->calls(), (Calls{"pause_display(1,0,1)", "pause_display(1,1,1)", c.play}));
    }
}

TEST_F(Bridge, AudioAskedBeforeTheLogin) {
    // Only one channel is heard at a time: asking for 5 and then 2 leaves just 2, mask 0x4, for
    // the login.
    struct Case {
        std::vector<std::pair<int, bool>> asks;  // channel, on
        Calls atLogin;
    } cases[] = {
        {{{5, true}, {2, true}}, {"open_audio(0x4)", "set_audio_channel(2)"}},
        // Switched off again before the login: not opened.
        {{{5, true}, {5, false}}, {}},
    };
    for (const Case& c : cases) {
        auto r = record();
        r->openSiteWithUserData(nullptr, 0, 0, 0, true);
        FakeSite* site = FakeSiteFactory::of(*r);
        for (auto [ch, on] : c.asks) on ? r->openAChannel(ch) : r->closeAChannel(ch);
        site->clearCalls();
        site->logIn();
        // The login may cause other calls too, so only those that mention audio are compared.
        Calls audio;
        for (const std::string& call : site->calls())
            if (call.find("audio") != std::string::npos) audio.push_back(call);
        EXPECT_EQ(audio, c.atLogin);
    }
    auto r = record();
    r->openSiteWithUserData(nullptr, 0, 0, 0, true);
    FakeSite* site = FakeSiteFactory::of(*r);
    site->logIn();
    site->clearCalls();
    r->openAChannel(3);
    r->closeAChannel(3);
    // After the login each request goes straight to the site. Closing empties the buffer before
    // the audio is closed, and then selects channel -1, none.
    EXPECT_EQ(site->calls(), (Calls{"open_audio(0x8)", "set_audio_channel(3)", "clear_buffer(-1)",
                                    "close_audio(0x8)", "set_audio_channel(-1)"}));
}

TEST_F(Bridge, CloseSiteClosesChannelsInOrderThenTheSite) {
    auto r = record();
    r->openSiteWithUserData(nullptr, 0, 0, 0, true);
    r->openChannel(0x9, true);
    FakeSite* site = FakeSiteFactory::of(*r);
    site->logIn();
    site->clearCalls();
    grid.reset();
    r->closeSite();
    // 0x9 stands for channels 0 and 3. Each is closed with a call of its own in rising order, and
    // the site is closed and released only after the last of them.
    EXPECT_EQ(site->calls(), (Calls{"close_video(0x1)", "close_video(0x8)", "close", "release"}));
    // An empty text wipes the label of each closed channel.
    EXPECT_EQ(grid.calls(), (Calls{"status(0x1,)", "status(0x8,)"}));
    EXPECT_TRUE(r->allDisconnected());
    EXPECT_FALSE(r->loggedIn());
    // closeSite ends the connection but keeps the site object, which goes when the record is
    // destroyed or gets another site.
    EXPECT_FALSE(factory.released(site));
}

TEST_F(Bridge, DestroyingARecordClosesReleasesThenFreesItsSite) {
    FakeSite* site = nullptr;
    {
        auto r = record();
        site = FakeSiteFactory::of(*r);
        site->clearCalls();
    }
    // The record was never opened, yet its site is still closed and then released before it is
    // freed.
    EXPECT_EQ(site->calls(), (Calls{"close", "release"}));
    EXPECT_TRUE(factory.released(site));
}

TEST_F(Bridge, SiteKindsFollowTheModelGroup) {
    auto list = record("Varlo");  // group 0
    auto copy = SiteInfo::create();
    copy->setRenderFrame(&grid);
    FakeSite* first = FakeSiteFactory::of(*copy);
    // The new record already owns a site. Taking over another model replaces it with one of the
    // kind that model needs and frees the first.
    copy->copyWith(*list);
    EXPECT_TRUE(factory.released(first));
    EXPECT_EQ(FakeSiteFactory::of(*copy)->kind, 0);
    // The grid is not taken over, and the one set before the copy is dropped, so the caller has to
    // set it again.
    EXPECT_EQ(copy->renderFrame(), nullptr);
    EXPECT_EQ(FakeSiteFactory::of(*SiteInfo::initWithFile())->kind, 1);
}

TEST_F(Bridge, PicturesGoToTheGridWithTheSignalType) {
    auto r = record();
    r->openSiteWithUserData(nullptr, 1, 0, 0, true);
    grid.reset();
    FakeSiteFactory::of(*r)->deliverPicture(2, 100, 128, 128);
    // The signal type goes first, so the grid knows it by the time the picture arrives.
    EXPECT_EQ(grid.calls(), (Calls{"signal(0)", "draw(2)"}));
    // With no grid attached a picture is dropped without a call.
    r->setRenderFrame(nullptr);
    grid.reset();
    FakeSiteFactory::of(*r)->deliverPicture(2, 100, 128, 128);
    EXPECT_TRUE(grid.calls().empty());
}

TEST_F(Bridge, PtzHoldRepeatsUntilRelease) {
    std::function<void()> tick;
    int timers = 0;
    SiteInfo::setRepeatTimerFactory([&](int ms, std::function<void()> t) {
        EXPECT_EQ(ms, 300);
        tick = std::move(t);
        ++timers;
        return std::make_unique<RepeatTimer>();
    });
    auto r = record();
    FakeSite* site = FakeSiteFactory::of(*r);
    site->clearCalls();
    r->requestPTZonCh(2, 5, true);
    for (int i = 0; i < 3; ++i) tick();
    r->requestPTZonCh(2, 5, false);
    // The last number follows the key: 1 when pressed, 2 for each repeat, 0 on release. Three
    // ticks therefore give three repeats between the other two.
    EXPECT_EQ(site->calls(),
              (Calls{"ptz_command(2,5,1)", "ptz_command(2,5,2)", "ptz_command(2,5,2)",
                     "ptz_command(2,5,2)", "ptz_command(2,5,0)"}));
    EXPECT_EQ(timers, 1);
    r->requestPresetonCh(1, 7);
    EXPECT_EQ(site->calls().back(), "ptz_preset(1,0,7)");
    // The factory is shared by all records and the lambda refers to locals of this test, so it
    // must be taken out before they go.
    SiteInfo::setRepeatTimerFactory({});
}

TEST(BridgeWithoutSite, DefaultsWhenNoSiteIsMade) {
    // No site is made for the three kinds listed, so the record runs on its own defaults.
    FakeSiteFactory factory({0, 1, 2});
    auto r = SiteInfo::create();
    EXPECT_EQ(r->iSite(), nullptr);
    EXPECT_EQ(r->getNetworkStatus(), 1);
    EXPECT_EQ(r->getPlayMode(), -1);
    EXPECT_EQ(r->getSpeed(), 255);
    EXPECT_TRUE(r->isWaitingPacket());
    EXPECT_TRUE(r->isEnabledPTZWithCh(0));
    EXPECT_EQ(r->getRecordedInfoCalendar(20260101), 0);
    EXPECT_FALSE(r->isSearch());
    EXPECT_TRUE(r->isSiteClosed());
    // With no site to answer, output arguments keep what the caller put in: the 7 here, and the
    // date 5 below.
    uint8_t table[1] = {7};
    EXPECT_FALSE(r->getTimeTable(table));
    EXPECT_EQ(table[0], 7);
    int64_t date = 5, time = 6;
    r->getCurPlayDate(&date, &time);
    EXPECT_EQ(date, 5);
    // Opening and closing without a site must pass quietly and leave the record disconnected.
    r->openSiteWithUserData(nullptr, 1, 0, 0, true);
    r->openChannel(1, true);
    r->closeSiteWithChannel(0);
    EXPECT_TRUE(r->allDisconnected());
    r->setMode(1);
    // The text needs no site: the record translates the key itself and takes the prefix from its
    // mode, "Search" for mode 1 where the other tests see "LIVE".
    EXPECT_EQ(r->getStatusString("STATUS_NETWORK_CONNECTED"), "Search : Connected");
}
