// New pictures from the decode workers are repainted together: every tile marked since the
// last repaint in one pass of the window, each once, showing its newest picture.
#include <gtest/gtest.h>

#include <QBackingStore>
#include <QEvent>
#include <QImage>
#include <QTest>
#include <array>
#include <thread>

#include "app/grid/render_frame_view.h"
#include "app/grid/render_view.h"
#include "app/record/site_info.h"
#include "media/video_stream.h"
#include "support/device_pixels.h"
#include "support/qt_app.h"
#include "support/solid_picture.h"

namespace {

// Paints of each tile and passes of the window (one per update request).
struct Repaints : QObject {
    std::array<int, kScreenSlots> paints{};
    int passes = 0;
    explicit Repaints(RenderFrameView& grid) {
        grid.installEventFilter(this);
        for (int i = 0; i < kScreenSlots; ++i) grid.tile(i)->installEventFilter(this);
    }
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::UpdateRequest) ++passes;
        if (event->type() == QEvent::Paint)
            if (auto* tile = qobject_cast<RenderView*>(watched)) ++paints[size_t(tile->m_id())];
        return false;
    }
    void reset() {
        paints = {};
        passes = 0;
    }
    // Processes events until `tile` has been painted `count` times (bounded).
    bool waitPaints(int tile, int count) {
        for (int i = 0; i < 500 && paints[size_t(tile)] < count; ++i) QTest::qWait(10);
        return paints[size_t(tile)] >= count;
    }
    // Processes events until every tile has been painted once (bounded).
    bool waitAllPainted() {
        for (int i = 0; i < kScreenSlots; ++i)
            if (!waitPaints(i, 1)) return false;
        return true;
    }
};

struct Grid {
    SiteInfoPtr site = SiteInfo::create();
    SlotMap map;
    RenderFrameView grid;
    Grid() {
        for (int i = 0; i < kScreenSlots; ++i) map[size_t(i)] = MapInfo{site, i};
        grid.resize(884, 523);
        grid.setMapArray(&map);
    }
    ~Grid() { grid.setMapArray(nullptr); }
    bool shown() {
        grid.show();
        return QTest::qWaitForWindowExposed(&grid);
    }
    void deliver(int channel, uint8_t luma) {
        SolidPicture p(64, 48, 0, luma, 128, 128);
        p.s.user = site.get();
        p.s.channel = channel;
        grid.drawFrame(&p.s);
    }
};

}  // namespace

TEST(PictureRepaint, PicturesArrivingApartArePaintedInOnePass) {
    ensureQtApp();
    Grid g;
    Repaints repaints(g.grid);
    ASSERT_TRUE(g.shown());
    // A merge longer than the deliveries take even on a loaded machine.
    g.grid.setPictureMergeMs(1000);
    // Settled: the first paint of the window, which paints every tile, is behind us.
    ASSERT_TRUE(repaints.waitAllPainted());
    repaints.reset();

    // Pictures one after another, the main thread running in between, as live pictures
    // reach an idle window; channel 2 twice.
    const int channels[] = {0, 2, 5, 2, 9, 15};
    uint8_t luma = 40;
    for (int ch : channels) {
        g.deliver(ch, luma += 30);
        QCoreApplication::processEvents();
    }
    ASSERT_TRUE(repaints.waitPaints(15, 1));
    QCoreApplication::processEvents();
    EXPECT_EQ(repaints.passes, 1);
    for (int i = 0; i < kScreenSlots; ++i) {
        const bool marked = i == 0 || i == 2 || i == 5 || i == 9 || i == 15;
        EXPECT_EQ(repaints.paints[size_t(i)], marked ? 1 : 0) << "tile " << i;
    }
    // The window shows channel 2's newest picture (luma 160: grey 168 in full range).
    const auto* store = dynamic_cast<const QImage*>(g.grid.backingStore()->paintDevice());
    ASSERT_TRUE(store);
    EXPECT_NEAR(pixelAt(*store, g.grid.tile(2)->geometry().center()).lightness(), 168, 6);

    // A picture after the pass starts the next one, which repaints its tile alone.
    g.grid.setPictureMergeMs(RenderFrameView::kPictureMergeMs);
    repaints.reset();
    g.deliver(9, 200);
    ASSERT_TRUE(repaints.waitPaints(9, 1));
    QCoreApplication::processEvents();
    EXPECT_EQ(repaints.passes, 1);
    for (int i = 0; i < kScreenSlots; ++i)
        EXPECT_EQ(repaints.paints[size_t(i)], i == 9 ? 1 : 0) << "tile " << i;
}

// Decode workers of all sixteen channels at once: every tile ends painted with its picture.
TEST(PictureRepaint, PicturesFromWorkerThreadsAllReachTheirTiles) {
    ensureQtApp();
    Grid g;
    ASSERT_TRUE(g.shown());
    Repaints repaints(g.grid);
    std::array<std::thread, kScreenSlots> workers;
    for (int ch = 0; ch < kScreenSlots; ++ch)
        workers[size_t(ch)] = std::thread([&g, ch] {
            for (int i = 0; i < 3; ++i) g.deliver(ch, uint8_t(60 + 10 * i));
        });
    for (auto& w : workers) w.join();
    for (int i = 0; i < kScreenSlots; ++i) {
        EXPECT_TRUE(repaints.waitPaints(i, 1)) << "tile " << i;
        EXPECT_TRUE(g.grid.tile(i)->hasPicture()) << "tile " << i;
    }
}
