// End to end on the offscreen platform: the document over real talvex sites, connected to
// the fake talvex recorder streaming a solid colour per channel; the grid is read back as
// pixels. The one-second check is run by the test, and the keep-alive loss is driven
// through the source's keep-alive call instead of waiting for the timer.
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QMimeData>
#include <mutex>

#include "app/sitelist/site_list_model.h"
#include "app/sitelist/site_list_outline_view.h"
#include "core/factories.h"
#include "support/channel_colours.h"
#include "support/device_pixels.h"
#include "support/document_fixture.h"
#include "support/peer_process.h"
#include "support/talvex_site_factory.h"
#include "support/thread_count.h"

namespace {

// A record that is gone needs no closing; checked so a destroyed record fails the test
// instead of being dereferenced.
bool needsClose(const std::weak_ptr<SiteInfo>& record) {
    const std::shared_ptr<SiteInfo> held = record.lock();
    return held && held->needClose();
}

constexpr char kRecorderConfig[] =
    R"({"colours": {"0": "0xff0000", "1": "0x00ff00", "2": "0x0000ff", "3": "0xffff00"}})";
constexpr int kWaitSteps = 500;  // of 20 ms: pictures arrive within 10 s even under ASan

struct LiveRecorder : ::testing::Test {
    TalvexSiteFactory sites;  // real talvex sites whose sources the test can reach
    std::unique_ptr<peer_process> recorder;
    std::unique_ptr<MainDocument> doc;
    int threadsBefore = 0;

    void SetUp() override {
        ensureQtApp();
        threadsBefore = baseline_thread_count();
        recorder = std::make_unique<peer_process>("talvex_recorder.py",
                                                  talvex_recorder_args(kRecorderConfig));
    }
    void TearDown() override { doc.reset(); }

    SiteInfoPtr entry(const char* channels) {
        return DocumentFixture::entry("recorder", "127.0.0.1", recorder->port(), channels);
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
    RenderFrameView& grid() { return *doc->renderFrame(); }
    const MapInfo& slot(int i) const { return doc->mapArray()[static_cast<size_t>(i)]; }

    QColor centreOf(const QImage& image, int tile) {
        return pixelAt(image, grid().tile(tile)->geometry().center());
    }
    // Runs the event loop until tiles 0-3 show the given channels' colours.
    bool waitForColours(const std::array<int, 4>& channelOfTile) {
        for (int step = 0; step < kWaitSteps; ++step) {
            QCoreApplication::processEvents();
            const QImage image = grid().grab().toImage();
            bool all = true;
            for (int t = 0; t < 4; ++t)
                all = all && near(centreOf(image, t), kColours[channelOfTile[t]]);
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
    void expectTiles(const std::array<int, 4>& channelOfTile, const char* when) {
        const QImage image = grid().grab().toImage();
        for (int t = 0; t < 4; ++t) {
            RenderView* tile = grid().tile(t);
            const int ch = channelOfTile[t];
            EXPECT_TRUE(near(centreOf(image, t), kColours[ch]))
                << when << " tile " << t << " " << centreOf(image, t).name().toStdString();
            EXPECT_EQ(tile->titleString().value_or(""), QString("CAM %1").arg(ch + 1)) << when;
            // The recorder's clock starts at noon on 29 February 2024.
            EXPECT_TRUE(tile->timeString().value_or("").startsWith("Feb 29, 2024 12:0"))
                << when << " " << tile->timeString().value_or("none").toStdString();
            EXPECT_GT(textPixels(image, tile->geometry()), 20) << when << " tile " << t;
        }
    }
    // Closes the window and checks every thread the connection made has been joined.
    void closeAndCountThreads() {
        doc->close();
        doc.reset();
        EXPECT_EQ(thread_count(), threadsBefore);
    }
};

void sendDrop(RenderView* tile, QMimeData* data) {
    const QPoint at = tile->rect().center();
    QDragEnterEvent enter(at, Qt::CopyAction, data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(tile, &enter);
    QDropEvent drop(QPointF(at), Qt::CopyAction, data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(tile, &drop);
}

}  // namespace

TEST_F(LiveRecorder, FourChannelsLiveThenKeepAliveLossEmptiesTheSlots) {
    auto site = entry("1-4");
    open({site});
    doc->connectMenuButton()->setEnabled(true);
    doc->tryConnect(DropTarget{site, nullptr});
    ASSERT_TRUE(waitForColours({0, 1, 2, 3}));
    expectTiles({0, 1, 2, 3}, "live");
    EXPECT_GT(thread_count(), threadsBefore);  // the site's I/O, timer and decode threads
    ASSERT_TRUE(recorder->wait_for_request("open_video"));

    std::weak_ptr<SiteInfo> record = slot(0).site;
    for (int i = 1; i < 4; ++i) EXPECT_EQ(slot(i).site, record.lock());
    c_talvex_network_source* source = nullptr;
    {
        const auto sources = sites.sources();
        ASSERT_EQ(sources.size(), 1u);
        source = sources[0];
    }

    // The recorder goes silent; every keep-alive call after that is a miss, and the one
    // past the limit reports the loss.
    recorder->control(R"({"op": "fault", "mode": "silent"})");
    ASSERT_TRUE(recorder->sync());
    for (int i = 0; i <= kKeepAliveMissLimit + 1 && !needsClose(record); ++i) source->keep_alive();
    ASSERT_TRUE(needsClose(record));
    doc->checkUI();
    for (int i = 0; i < kScreenSlots; ++i) EXPECT_FALSE(slot(i).site) << i;
    EXPECT_TRUE(record.expired());  // closed and destroyed
    QCoreApplication::processEvents();
    for (int t = 0; t < 4; ++t) EXPECT_TRUE(grid().tile(t)->hasPicture()) << t;
    expectTiles({0, 1, 2, 3}, "after the loss");
    closeAndCountThreads();
}

// A channel item dropped on a tile connects that channel there; the site dropped on
// another tile connects its channels from there on, sharing the record.
TEST_F(LiveRecorder, DroppingAChannelAndASiteOnTilesConnectsThem) {
    auto site = entry("1-3");
    open({site});
    SiteListOutlineView* outline = doc->siteView();
    const QModelIndex siteRow = outline->model()->index(0, 0);

    outline->setCurrentIndex(outline->model()->index(2, 0, siteRow));  // CH. 03
    std::unique_ptr<QMimeData> channel(outline->prepareDrag());
    ASSERT_TRUE(channel && channel->hasFormat(kDragType));
    sendDrop(grid().tile(3), channel.get());
    EXPECT_EQ(grid().focusNo(), 3);
    ASSERT_TRUE(slot(3).site);
    EXPECT_EQ(slot(3).ch, 2);

    // The connect control comes back with the one-second check once the site answered.
    for (int step = 0; step < kWaitSteps && !doc->connectMenuButton()->isEnabled(); ++step) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        doc->checkUI();
    }
    ASSERT_TRUE(doc->connectMenuButton()->isEnabled());

    outline->setCurrentIndex(siteRow);
    std::unique_ptr<QMimeData> whole(outline->prepareDrag());
    ASSERT_TRUE(whole);
    sendDrop(grid().tile(0), whole.get());
    for (int i = 0; i < 3; ++i) EXPECT_EQ(slot(i).ch, i);
    EXPECT_EQ(slot(0).site, slot(3).site);
    ASSERT_TRUE(waitForColours({0, 1, 2, 2}));
    expectTiles({0, 1, 2, 2}, "dropped");
    EXPECT_EQ(recorder->requests("login").size(), 1u);
    closeAndCountThreads();
}

// Two recorders behind one address on two ports: the one refusing the login loses its
// keep-alive and goes at the check; the other stays live.
TEST_F(LiveRecorder, AWrongPasswordOnOneRecorderLeavesTheOtherPortLive) {
    peer_process refusing("talvex_recorder.py", talvex_recorder_args(R"({"login_result": 1})"));
    auto healthy = entry("1-4");
    auto wrong = DocumentFixture::entry("refusing", "127.0.0.1", refusing.port(), "1-4");
    open({healthy, wrong});
    doc->connectMenuButton()->setEnabled(true);
    doc->tryConnect(DropTarget{healthy, nullptr});
    ASSERT_TRUE(waitForColours({0, 1, 2, 3}));
    grid().setFocusNo(8);
    doc->connectMenuButton()->setEnabled(true);
    doc->tryConnect(DropTarget{wrong, nullptr});
    ASSERT_TRUE(refusing.wait_for_request("login"));
    std::weak_ptr<SiteInfo> good = slot(0).site;
    std::weak_ptr<SiteInfo> refused = slot(8).site;
    ASSERT_NE(good.lock(), refused.lock());
    for (int step = 0; step < kWaitSteps && refused.lock()->getNetworkStatus() != 1; ++step)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_EQ(refused.lock()->getNetworkStatus(), 1);

    c_talvex_network_source* source = nullptr;
    {
        const auto sources = sites.sources();
        ASSERT_EQ(sources.size(), 2u);
        source = sources[1];
    }
    for (int i = 0; i <= kKeepAliveMissLimit + 1 && !needsClose(refused); ++i) source->keep_alive();
    ASSERT_TRUE(needsClose(refused));
    doc->checkUI();
    for (int i = 8; i < 12; ++i) EXPECT_FALSE(slot(i).site) << i;
    EXPECT_TRUE(refused.expired());
    for (int i = 0; i < 4; ++i) EXPECT_EQ(slot(i).site, good.lock()) << i;

    // Still live: cleared tiles fill with new pictures, and later checks leave it.
    for (int t = 0; t < 4; ++t) grid().clearScreen(t);
    ASSERT_TRUE(waitForColours({0, 1, 2, 3}));
    doc->checkUI();
    EXPECT_EQ(slot(0).site, good.lock());
    expectTiles({0, 1, 2, 3}, "beside the refused one");
    closeAndCountThreads();
}
