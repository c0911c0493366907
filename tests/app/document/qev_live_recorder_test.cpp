// End to end on the offscreen platform: the document over real qev sites, connected to the
// fake qev recorder streaming a solid colour and a stream name per channel; the grid is read
// back as pixels and texts. The one-second check is run by the test, and the keep-alive loss
// is driven through the source's keep-alive call instead of waiting for the timer.
#include <mutex>

#include "app/document/localizable.h"
#include "core/factories.h"
#include "support/channel_colours.h"
#include "support/device_pixels.h"
#include "support/document_fixture.h"
#include "support/peer_process.h"
#include "support/qev_site_factory.h"
#include "support/thread_count.h"

namespace {

// A record that is gone needs no closing; checked so a destroyed record fails the test
// instead of being dereferenced.
bool needsClose(const std::weak_ptr<SiteInfo>& record) {
    const std::shared_ptr<SiteInfo> held = record.lock();
    return held && held->needClose();
}

// Channels 1 to 4 each have a stream name of their own; the recorder's clock starts at
// 10:00 on 2 March 2011.
const char* const kTitles[4] = {"Gate", "Yard", "Hall", "Dock"};
constexpr char kRecorderConfig[] =
    R"({"colours": {"0": "0xff0000", "1": "0x00ff00", "2": "0x0000ff", "3": "0xffff00"},
        "titles": {"0": "Gate", "1": "Yard", "2": "Hall", "3": "Dock"},
        "start_time": [2011, 3, 2, 10, 0, 0]})";
constexpr int kWaitSteps = 500;  // of 20 ms: pictures arrive within 10 s even under ASan
// The recorder's seventh unanswered keep-alive is the loss; a reply still on its way when the
// answers stop may put it off by a few calls.
constexpr int kKeepAliveCalls = 14;

struct QevLiveRecorder : ::testing::Test {
    QevSiteFactory sites;  // real qev sites whose sources the test can reach
    std::unique_ptr<MainDocument> doc;
    int threadsBefore = 0;

    void SetUp() override {
        ensureQtApp();
        threadsBefore = baseline_thread_count();
    }
    void TearDown() override { doc.reset(); }

    // A site-list record of the group-0 model.
    static SiteInfoPtr entry(const peer_process& recorder, const char* channels) {
        return DocumentFixture::entry("qev recorder", "127.0.0.1", recorder.port(), channels,
                                      "Varlo");
    }
    void open(std::vector<SiteInfoPtr> sites) {
        MainDocument::Options options;
        options.sites = std::move(sites);
        options.startTimer = false;
        doc = std::make_unique<MainDocument>(std::move(options));
        doc->resize(1200, 800);
        doc->show();
        grid().changeScreenModeWithMode(4, 0, 0);
    }
    void connect(const SiteInfoPtr& site) {
        doc->connectMenuButton()->setEnabled(true);
        doc->tryConnect(DropTarget{site, nullptr});
    }
    RenderFrameView& grid() { return *doc->renderFrame(); }
    const MapInfo& slot(int i) const { return doc->mapArray()[static_cast<size_t>(i)]; }

    QColor centreOf(const QImage& image, int tile) {
        return pixelAt(image, grid().tile(tile)->geometry().center());
    }
    // Runs the event loop until tiles 0-3 show channels 1-4's colours.
    bool waitForColours() {
        for (int step = 0; step < kWaitSteps; ++step) {
            QCoreApplication::processEvents();
            const QImage image = grid().grab().toImage();
            bool all = true;
            for (int t = 0; t < 4; ++t) all = all && near(centreOf(image, t), kColours[t]);
            if (all) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return false;
    }
    // Light, unsaturated pixels in the title and time lines of a tile.
    static int textPixels(const QImage& image, const QRect& r) {
        return countPixels(image, QRect(r.left() + 10, r.top() + 5, 110, 22),
                           [](QColor c) { return c.lightness() > 200 && c.saturation() < 40; });
    }
    void expectTiles(const char* when) {
        const QImage image = grid().grab().toImage();
        for (int t = 0; t < 4; ++t) {
            RenderView* tile = grid().tile(t);
            EXPECT_TRUE(near(centreOf(image, t), kColours[t]))
                << when << " tile " << t << " " << centreOf(image, t).name().toStdString();
            EXPECT_EQ(tile->titleString().value_or(""), QString(kTitles[t])) << when;
            EXPECT_TRUE(tile->timeString().value_or("").startsWith("Mar 2, 2011 10:0"))
                << when << " " << tile->timeString().value_or("none").toStdString();
            EXPECT_GT(textPixels(image, tile->geometry()), 20) << when << " tile " << t;
        }
    }
    c_qev_network_source* onlySource() {
        const auto sources = sites.sources();
        return sources.size() == 1 ? sources[0] : nullptr;
    }
    // Closes the window and checks every thread the connection made has been joined.
    void closeAndCountThreads() {
        doc->close();
        doc.reset();
        EXPECT_EQ(thread_count(), threadsBefore);
    }
};

}  // namespace

TEST_F(QevLiveRecorder, FourChannelsLiveThenKeepAliveLossEmptiesTheSlots) {
    peer_process recorder("qev_recorder.py", qev_recorder_args(kRecorderConfig));
    auto site = entry(recorder, "1-4");
    open({site});
    connect(site);
    ASSERT_TRUE(waitForColours());
    expectTiles("live");
    EXPECT_GT(thread_count(), threadsBefore);  // the site's I/O, timer and decode threads
    ASSERT_TRUE(recorder.wait_for_request("open_channel", 4));

    // The audio control is off on a qev recorder's tiles (audio that is on still follows
    // the focus to them: the audio recorder test plays their tones).
    for (int t = 0; t < 4; ++t) {
        grid().setFocusNo(t);
        doc->audioOnOff()->setEnabled(true);
        doc->checkUI();
        EXPECT_FALSE(doc->audioOnOff()->isEnabled()) << t;
    }

    std::weak_ptr<SiteInfo> record = slot(0).site;
    for (int i = 1; i < 4; ++i) EXPECT_EQ(slot(i).site, record.lock());
    c_qev_network_source* source = onlySource();
    ASSERT_NE(source, nullptr);

    // The recorder keeps streaming but stops answering keep-alives.
    recorder.control(R"({"op": "keep_alive_answers", "on": false})");
    ASSERT_TRUE(recorder.sync());
    int calls = 0;
    while (calls < kKeepAliveCalls && !needsClose(record)) {
        source->keep_alive();
        ++calls;
    }
    ASSERT_TRUE(needsClose(record));
    doc->checkUI();
    for (int i = 0; i < kScreenSlots; ++i) EXPECT_FALSE(slot(i).site) << i;
    EXPECT_TRUE(record.expired());  // closed and destroyed
    QCoreApplication::processEvents();
    for (int t = 0; t < 4; ++t) EXPECT_TRUE(grid().tile(t)->hasPicture()) << t;
    expectTiles("after the loss");
    closeAndCountThreads();
}

// A refused login shows the words of the recorder's status, not its key, on the tiles.
TEST_F(QevLiveRecorder, ARefusedLoginShowsItsTextOnTheTiles) {
    // 0xF0010001: the user is not registered at the recorder.
    peer_process recorder("qev_recorder.py",
                          qev_recorder_args(R"({"statuses": {"login": 4026597377}})"));
    auto site = entry(recorder, "1-4");
    open({site});
    connect(site);
    ASSERT_TRUE(recorder.wait_for_request("login"));
    const QString expected =
        QString::fromStdString("LIVE : " + localizedString("ERR_NOTREGISTEREDUSER"));
    bool shown = false;
    for (int step = 0; step < kWaitSteps && !shown; ++step) {
        QCoreApplication::processEvents();
        shown = grid().tile(0)->statusString().value_or("") == expected;
        if (!shown) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ASSERT_TRUE(shown) << grid().tile(0)->statusString().value_or("none").toStdString();
    for (int t = 1; t < 4; ++t) EXPECT_EQ(grid().tile(t)->statusString().value_or(""), expected);
    closeAndCountThreads();
}

// Every key a qev recorder's status words give has words of its own; the keys of recordings
// that cannot be played say so plainly.
TEST(QevErrorTexts, EveryKeyHasPlainText) {
    const char* const keys[] = {"ERR_NOTENOUGHMEMORY",
                                "ERR_NOTREGISTEREDUSER",
                                "ERR_ALREADYREGISTEREDUSER",
                                "ERR_WRONGPASSWORD",
                                "ERR_CANNOTUSE",
                                "ERR_NOTAUTHENTICATION",
                                "ERR_NOPERMISSIONFUNCTION",
                                "ERR_NOPERMISSIONCAHNNEL",
                                "ERR_INVALIDCAHNNEL",
                                "ERR_NOTRECORDEDCHANNEL",
                                "ERR_SKIPFRAME",
                                "ERR_NOTRECORDINGCHANNEL",
                                "ERR_CANNOTFINDFILE",
                                "ERR_FILEERROR",
                                "ERR_LOWVERSION",
                                "ERR_ALREADYUSEDFUNCTION",
                                "ERR_EXCEEDMAXCHANNEL",
                                "ERR_UNKNOWNPROTOCOLID",
                                "ERR_NOTCONNECTEDDATALINE",
                                "ERR_WRONGPRAMETER",
                                "ERR_INTERNALERROR",
                                "ERR_UNKNOWNERROR",
                                "STATUS_NETWORK_DISCONNECTED"};
    for (const char* key : keys) {
        const std::string text = localizedString(key);
        EXPECT_FALSE(text.empty()) << key;
        EXPECT_EQ(text.find('_'), std::string::npos) << key << ": " << text;
    }
    EXPECT_EQ(localizedString("ERR_CANNOTFINDFILE"), "Recording not found");
    EXPECT_EQ(localizedString("ERR_FILEERROR"), "Not a playable recording");
    EXPECT_EQ(localizedString("ERR_WRONGPRAMETER"), "No recording there");
    EXPECT_EQ(localizedString("ERR_WRONGPASSWORD"), "Wrong user or password");
}
