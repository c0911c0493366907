// The document's audio: Audio On and Off, the audio that follows the focus, Audio On while
// connecting and after a silent focus move, and the player stopped before the records that
// feed it close.
#include <QRadioButton>

#include "app/document/notifications.h"
#include "support/document_fixture.h"

namespace {

using Calls = std::vector<std::string>;

// Records play and stop; at each stop it keeps what the watched site had been asked so far,
// which shows what came before the stop.
class FakePlayer : public AudioPlayerHook {
  public:
    void play() override {
        events.push_back("play");
        playing = true;
    }
    void stop() override {
        events.push_back("stop");
        playing = false;
        if (watched) callsAtStop.push_back(watched->calls());
    }
    bool isPlaying() const override { return playing; }
    void receiveData(const _S_AUDIO_STREAM*) override {}

    std::vector<std::string> events;
    bool playing = false;
    FakeSite* watched = nullptr;
    std::vector<Calls> callsAtStop;
};

bool has(const Calls& calls, const std::string& call) {
    return std::find(calls.begin(), calls.end(), call) != calls.end();
}

bool hasPrefix(const Calls& calls, const std::string& prefix) {
    return std::any_of(calls.begin(), calls.end(),
                       [&](const std::string& c) { return c.rfind(prefix, 0) == 0; });
}

struct DocumentAudio : DocumentFixture {
    FakePlayer player;
    SiteInfoPtr shop = entry("shop", "127.0.0.1", 9000, "1-4");
    // The document goes first: closing it stops the player.
    ~DocumentAudio() override { doc.reset(); }

    FakeSite* connectShop() {
        open({shop}, &player);
        connectFrom(0, shop);
        FakeSite* fake = siteOf(0);
        fake->logIn();
        player.watched = fake;
        return fake;
    }
    void focusByClick(int slot) {
        grid().setFocusNo(slot);
        doc->notify_selchanged(&grid());
    }
    QRadioButton* cell(const char* text) {
        for (QRadioButton* b : doc->audioOnOff()->findChildren<QRadioButton*>())
            if (b->text() == text) return b;
        return nullptr;
    }
};

}  // namespace

TEST_F(DocumentAudio, TheCellsSwitchTheFocusedChannelOnAndCloseItBeforeTheStop) {
    FakeSite* fake = connectShop();
    grid().setFocusNo(2);
    cell("On")->click();
    EXPECT_TRUE(doc->isAudioOn());
    EXPECT_EQ(player.events, Calls{"play"});
    EXPECT_EQ(fake->callsStartingWith("open_audio"), Calls{"open_audio(0x4)"});
    EXPECT_TRUE(has(fake->calls(), "set_audio_channel(2)"));
    EXPECT_EQ(doc->audioSite(), slot(2).site);
    EXPECT_EQ(doc->audioChannel(), 2);

    cell("Off")->click();
    EXPECT_FALSE(doc->isAudioOn());
    EXPECT_EQ(player.events, (Calls{"play", "stop"}));
    ASSERT_EQ(player.callsAtStop.size(), 1u);
    EXPECT_TRUE(has(player.callsAtStop[0], "close_audio(0x4)"));
    EXPECT_EQ(doc->audioSite(), nullptr);
    EXPECT_EQ(doc->audioChannel(), -1);
}

TEST_F(DocumentAudio, TheAudioFollowsTheFocus) {
    FakeSite* fake = connectShop();
    doc->clcikAudioOn();
    fake->clearCalls();

    // Another tile: the old channel closes before the stop, the new one opens, then play.
    focusByClick(3);
    EXPECT_EQ(player.events, (Calls{"play", "stop", "play"}));
    EXPECT_TRUE(has(player.callsAtStop.back(), "close_audio(0x1)"));
    EXPECT_FALSE(has(player.callsAtStop.back(), "open_audio(0x8)"));
    EXPECT_EQ(fake->callsStartingWith("open_audio"), Calls{"open_audio(0x8)"});
    EXPECT_EQ(doc->audioChannel(), 3);

    // The same tile again: the audio restarts on its own channel.
    focusByClick(3);
    EXPECT_EQ(player.events, (Calls{"play", "stop", "play", "stop", "play"}));
    EXPECT_EQ(fake->callsStartingWith("open_audio"), (Calls{"open_audio(0x8)", "open_audio(0x8)"}));

    // An empty tile: silence, and the last record and channel stay named.
    focusByClick(9);
    EXPECT_EQ(player.events.back(), "stop");
    EXPECT_FALSE(player.playing);
    EXPECT_EQ(doc->audioSite(), slot(0).site);
    EXPECT_EQ(doc->audioChannel(), 3);

    // Back on a record the audio comes back.
    focusByClick(1);
    EXPECT_TRUE(player.playing);
    EXPECT_EQ(doc->audioChannel(), 1);

    // With audio off the focus moves alone.
    doc->clcikAudioOff();
    const size_t events = player.events.size();
    focusByClick(2);
    EXPECT_EQ(player.events.size(), events);
}

TEST_F(DocumentAudio, AudioOnWhileConnectingOpensAtTheLogin) {
    open({shop}, &player);
    connectFrom(0, shop);
    FakeSite* fake = siteOf(0);
    doc->clcikAudioOn();
    EXPECT_TRUE(player.playing);
    EXPECT_TRUE(fake->callsStartingWith("open_audio").empty());
    fake->logIn();
    EXPECT_EQ(fake->callsStartingWith("open_audio"), Calls{"open_audio(0x1)"});
}

TEST_F(DocumentAudio, AudioOnAfterASilentFocusMoveFeedsFromOneRecorderOnly) {
    auto yard = entry("yard", "127.0.0.2", 9000, "1");
    open({shop, yard}, &player);
    connectFrom(0, shop);
    FakeSite* first = siteOf(0);
    first->logIn();
    doc->clcikAudioOn();
    // The connect moves the focus without a notification; the audio stays with the shop.
    connectFrom(6, yard);
    FakeSite* second = siteOf(6);
    second->logIn();
    EXPECT_EQ(doc->audioSite(), slot(0).site);
    player.watched = first;

    doc->clcikAudioOn();
    EXPECT_TRUE(has(player.callsAtStop.back(), "close_audio(0x1)"));
    EXPECT_EQ(second->callsStartingWith("open_audio"), Calls{"open_audio(0x1)"});
    EXPECT_EQ(doc->audioSite(), slot(6).site);
    EXPECT_TRUE(player.playing);
}

TEST_F(DocumentAudio, ThePlayerStopsBeforeTheRecordsThatFeedItClose) {
    struct Case {
        const char* name;
        std::function<void(DocumentAudio&, FakeSite*)> act;
        bool playsAfter;  // a connect starts the audio again on the new focused record
    };
    const Case cases[] = {
        {"stopAll", [](DocumentAudio& t, FakeSite*) { t.doc->stopAll(); }, false},
        {"stop", [](DocumentAudio& t, FakeSite*) { t.doc->stop(); }, false},
        {"keep-alive close",
         [](DocumentAudio& t, FakeSite* fake) {
             fake->deliverStatus(STATUS_KEEP_ALIVE, 0);
             t.doc->checkUI();
         },
         false},
        {"connect over the slots",
         [](DocumentAudio& t, FakeSite*) {
             t.connectFrom(0, entry("other", "127.0.0.3", 9000, "1-4"));
         },
         true},
        {"closing the document", [](DocumentAudio& t, FakeSite*) { t.doc->closeDocument(); },
         false},
    };
    for (const Case& c : cases) {
        player = FakePlayer();
        FakeSite* fake = connectShop();
        doc->clcikAudioOn();
        player.callsAtStop.clear();
        c.act(*this, fake);
        ASSERT_FALSE(player.callsAtStop.empty()) << c.name;
        const Calls& before = player.callsAtStop.front();
        EXPECT_TRUE(has(before, "close_audio(0x1)")) << c.name;
        EXPECT_FALSE(hasPrefix(before, "close_video")) << c.name;
        EXPECT_FALSE(has(before, "close")) << c.name;
        // And the records did close after it.
        EXPECT_TRUE(hasPrefix(fake->calls(), "close_video") || has(fake->calls(), "close"))
            << c.name;
        EXPECT_EQ(player.playing, c.playsAfter) << c.name;
        doc.reset();
    }
}
