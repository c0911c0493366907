// The video grid and its tiles: layout, focus, one-tile toggle, routing by site, channel
// and mode, plane copies, status masks, and what a tile draws (read back as pixels).
#include <QImage>

#include "app/document/notifications.h"
#include "media/video_stream.h"
#include "support/device_pixels.h"
#include "support/document_fixture.h"

namespace {

struct Geometry {
    int x, y, w, h;
    bool operator==(const Geometry& o) const {
        return x == o.x && y == o.y && w == o.w && h == o.h;
    }
};

Geometry geometryOf(RenderView* t) {
    const QRect r = t->geometry();
    return {r.x(), r.y(), r.width(), r.height()};
}

std::vector<int> shownSlots(RenderFrameView& grid) {
    std::vector<int> shown;
    for (int i = 0; i < kScreenSlots; ++i)
        if (!grid.tile(i)->isHidden()) shown.push_back(i);
    return shown;
}

// A picture of a given format with planes of the given line sizes.
struct Picture {
    std::vector<uint8_t> y, u, v;
    _S_VIDEO_STREAM s;
    Picture(int width, int height, int format, uint32_t ly, uint32_t lu, uint32_t lv) {
        const size_t rows = format == 13 ? height : (height + 1) / 2;
        y.assign(ly * height, 80);
        u.assign(lu * rows, 90);
        v.assign(lv * rows, 240);
        s.planes[0] = y.data();
        s.planes[1] = u.data();
        s.planes[2] = v.data();
        s.linesize[0] = ly;
        s.linesize[1] = lu;
        s.linesize[2] = lv;
        s.width = width;
        s.height = height;
        s.pixel_format = format;
    }
};

}  // namespace

TEST(VideoGrid, LayoutHangsTilesFromTheTopLeft) {
    ensureQtApp();
    RenderFrameView grid;
    grid.resize(1000, 700);
    grid.changeScreenModeWithMode(9, 14, 14);
    // Slots 14, 15, 0 / 1, 2, 3 / 4, 5, 6; the rows start 0, 233 and 466 from the top.
    EXPECT_EQ(geometryOf(grid.tile(14)), (Geometry{0, 0, 333, 233}));
    EXPECT_EQ(geometryOf(grid.tile(0)), (Geometry{666, 0, 333, 233}));
    EXPECT_EQ(geometryOf(grid.tile(1)), (Geometry{0, 233, 333, 233}));
    EXPECT_EQ(geometryOf(grid.tile(6)), (Geometry{666, 466, 333, 233}));
    EXPECT_EQ(shownSlots(grid), (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 14, 15}));

    grid.resize(1001, 701);
    grid.changeScreenModeWithMode(16, 0, 0);
    EXPECT_EQ(geometryOf(grid.tile(15)), (Geometry{750, 525, 250, 175}));

    grid.changeScreenModeWithMode(4, 13, 5);
    EXPECT_EQ(geometryOf(grid.tile(13)).y, 0);
    EXPECT_EQ(geometryOf(grid.tile(15)).y, 350);
    EXPECT_EQ(geometryOf(grid.tile(0)).x, 500);
    EXPECT_EQ(shownSlots(grid), (std::vector<int>{0, 13, 14, 15}));
    for (int i = 0; i < kScreenSlots; ++i) EXPECT_FALSE(grid.tile(i)->focused()) << i;

    grid.changeScreenModeWithMode(5, 0, 0);
    EXPECT_TRUE(shownSlots(grid).empty());
}

TEST(VideoGrid, FocusAndOneTileToggle) {
    ensureQtApp();
    RenderFrameView grid;
    grid.resize(900, 900);
    grid.changeScreenModeWithMode(9, 0, 2);
    int toTop = 0;
    auto c = QObject::connect(&NotificationCenter::defaultCenter(),
                              &NotificationCenter::SELCHANGEDTOTOP, [&] { ++toTop; });
    emit NotificationCenter::defaultCenter().SELCHANGED(grid.tile(4));
    EXPECT_EQ(grid.focusNo(), 4);
    EXPECT_TRUE(grid.tile(4)->focused());
    EXPECT_FALSE(grid.tile(2)->focused());
    emit NotificationCenter::defaultCenter().SELCHANGED(grid.tile(4));
    EXPECT_EQ(toTop, 2);
    RenderFrameView other;
    emit NotificationCenter::defaultCenter().SELCHANGED(other.tile(7));
    EXPECT_EQ(grid.focusNo(), 4);
    QObject::disconnect(c);

    emit NotificationCenter::defaultCenter().DBLCLICKED(grid.tile(7));
    EXPECT_EQ(grid.screenMode(), 1);
    EXPECT_EQ(shownSlots(grid), std::vector<int>{7});
    emit NotificationCenter::defaultCenter().DBLCLICKED(grid.tile(7));
    EXPECT_EQ(grid.screenMode(), 9);
    EXPECT_EQ(grid.firstNo(), 0);
    EXPECT_EQ(grid.focusNo(), 4);
}

TEST(VideoGrid, PlaneCopiesFollowThePixelFormat) {
    ensureQtApp();
    struct Case {
        int width, height, format;
        uint32_t ly, lu, lv;
        std::array<size_t, 3> bytes;
    } cases[] = {
        {704, 480, 13, 704, 352, 352, {337920, 168960, 168960}},
        {704, 480, 0, 704, 352, 352, {337920, 84480, 84480}},
        {704, 481, 0, 704, 352, 352, {338624, 84832, 84832}},  // odd height: 241 chroma rows
        {64, 48, 5, 64, 32, 32, {3072, 768, 768}},             // other codes are 4:2:0
    };
    RenderView tile(0);
    for (const Case& c : cases) {
        Picture p(c.width, c.height, c.format, c.ly, c.lu, c.lv);
        tile.drawFrame(&p.s);
        EXPECT_EQ(tile.copiedBytes(), c.bytes) << c.width << "x" << c.height << " " << c.format;
        EXPECT_EQ(tile.curFormat(), c.format);
    }
    Picture bad(64, 48, 0, 64, 32, 32);
    bad.s.planes[2] = nullptr;
    tile.drawFrame(&bad.s);  // ignored
    EXPECT_EQ(tile.curFormat(), 5);
}

TEST(VideoGrid, TimeTextIsTheUsMediumStyle) {
    EXPECT_EQ(RenderView::timeText(20261204, 170709), "Dec 4, 2026 5:07:09 PM");
    EXPECT_EQ(RenderView::timeText(20260101, 5), "Jan 1, 2026 12:00:05 AM");
}

TEST_F(DocumentFixture, PicturesReachTheSlotsOfTheirRecordChannelAndMode) {
    auto site = entry("shop", "127.0.0.1", 9000, "1-4");
    open({site});
    connectFrom(0, site);     // slots 0-3: channels 0-3
    connectFrom(9, site, 1);  // slot 9: channel 1 again
    FakeSite* fake = siteOf(0);
    fake->logIn();
    fake->deliverPicture(1, 80, 90, 240);
    for (int i = 0; i < kScreenSlots; ++i)
        EXPECT_EQ(grid().tile(i)->hasPicture(), i == 1 || i == 9) << i;
    EXPECT_EQ(grid().tile(9)->statusString().value_or(""), "Live");
    EXPECT_EQ(grid().tile(9)->titleString().value_or(""), "CAM 2");
    fake->deliverPicture(2, 80, 90, 240, 64, 48, /*mode=*/1);  // a playback picture: no slot
    EXPECT_FALSE(grid().tile(2)->hasPicture());

    grid().setStatusStringWithObj(slot(0).site.get(), 0x000f, "x", false);
    grid().setStatusStringWithObj(slot(0).site.get(), 0x0002, "two", false);
    EXPECT_EQ(grid().tile(3)->statusString().value_or(""), "x");
    EXPECT_EQ(grid().tile(9)->statusString().value_or(""), "two");
    EXPECT_EQ(grid().tile(5)->statusString().value_or("none"), "Off");

    grid().clearScreenSite(slot(0).site.get(), 1);
    EXPECT_FALSE(grid().tile(1)->hasPicture());
    EXPECT_FALSE(grid().tile(9)->hasPicture());
    EXPECT_FALSE(grid().tile(9)->statusString());
    EXPECT_TRUE(grid().tile(2)->statusString());
}

// The site's status records arrive on its I/O thread; the grid and tiles they reach only
// queue their redraws (the checked builds stop at a widget touched off the GUI thread).
TEST_F(DocumentFixture, StatusRecordsOfEveryTypeFromTheSiteThreadReachTheRealGrid) {
    auto site = entry("shop", "127.0.0.1", 9000, "1-4");
    open({site});
    doc->resize(1200, 800);
    doc->show();
    connectFrom(0, site);
    FakeSite* fake = siteOf(0);
    fake->logIn();
    for (int ch = 0; ch < 4; ++ch) fake->deliverPicture(ch, 80, 90, 240);
    EXPECT_EQ(grid().tile(0)->statusString().value_or(""), "Live");

    fake->deliverStatus(STATUS_LOGGED_IN, 1);
    fake->deliverStatus(STATUS_CHANNEL_CLOSED, 1, nullptr, 1);
    const std::wstring why(L"STATUS_NETWORK_DISCONNECTED");
    fake->deliverStatus(STATUS_FAILURE, 0, &why, 2);
    for (int type : {int{STATUS_PLAY_ACCEPTED}, int{STATUS_SEEK_DONE}, int{STATUS_KEEP_ALIVE},
                     int{STATUS_PLAYBACK_CONFIRMED}, int{STATUS_RECORD_RANGE},
                     int{STATUS_VIDEO_OPENED}, int{STATUS_CONNECTED}, 99})
        fake->deliverStatus(type, 1, nullptr, 0);
    QCoreApplication::processEvents();

    EXPECT_TRUE(grid().tile(0)->hasPicture());
    EXPECT_FALSE(grid().tile(1)->hasPicture());
    EXPECT_FALSE(grid().tile(2)->hasPicture());
    EXPECT_TRUE(grid().tile(3)->hasPicture());
    EXPECT_EQ(grid().tile(2)->statusString().value_or(""), "LIVE : Disconnected");
    EXPECT_EQ(grid().tile(0)->statusString().value_or(""), "LIVE : Connected");
    // The cleared tile draws the logo, not the last picture.
    const QImage image = grid().tile(1)->grab().toImage();
    EXPECT_GT(pixelAt(image, logicalSize(image).width() / 2, 5).blue(), 40);
}

// Off screen, end to end over fake sites: four channels in four tiles, each a solid colour.
TEST_F(DocumentFixture, FourChannelsShowTheirColoursTitlesAndTimes) {
    auto site = entry("shop", "127.0.0.1", 9000, "1-4");
    open({site});
    doc->resize(1200, 800);
    doc->show();
    grid().changeScreenModeWithMode(4, 0, 0);
    connectFrom(0, site);
    FakeSite* fake = siteOf(0);
    fake->logIn();
    struct Colour {
        uint8_t y, u, v;
        QColor rgb;
    } colours[4] = {{81, 90, 240, QColor(255, 0, 0)},
                    {145, 54, 34, QColor(0, 255, 0)},
                    {41, 240, 110, QColor(0, 0, 255)},
                    {210, 16, 146, QColor(255, 255, 0)}};
    for (int ch = 0; ch < 4; ++ch)
        fake->deliverPicture(ch, colours[ch].y, colours[ch].u, colours[ch].v, 64, 48, 0, 20261204,
                             170700 + ch);
    QCoreApplication::processEvents();

    auto check = [&](const char* when) {
        const QImage image = grid().grab().toImage();
        for (int ch = 0; ch < 4; ++ch) {
            RenderView* t = grid().tile(ch);
            const QRect r = t->geometry();
            const QColor got = pixelAt(image, r.center());
            const QColor want = colours[ch].rgb;
            EXPECT_NEAR(got.red(), want.red(), 12) << when << " tile " << ch;
            EXPECT_NEAR(got.green(), want.green(), 12) << when << " tile " << ch;
            EXPECT_NEAR(got.blue(), want.blue(), 12) << when << " tile " << ch;
            EXPECT_EQ(t->titleString().value_or(""), QString("CAM %1").arg(ch + 1)) << when;
            EXPECT_EQ(t->timeString().value_or(""), QString("Dec 4, 2026 5:07:0%1 PM").arg(ch))
                << when;
            // The title and time lines are drawn in white over the picture.
            const int white =
                countPixels(image, QRect(r.left() + 10, r.top() + 5, 110, 22),
                            [](QColor c) { return c.lightness() > 200 && c.saturation() < 40; });
            EXPECT_GT(white, 20) << when << " tile " << ch;
            // Focus border: yellow on tile 0, grey elsewhere.
            const QColor edge = pixelAt(image, r.left(), r.center().y());
            if (ch == 0) {
                EXPECT_EQ(edge, QColor(255, 255, 0)) << when;
            } else {
                EXPECT_NEAR(edge.red(), 77, 2) << when;
            }
        }
    };
    check("live");

    // Keep-alive loss: the next check empties the slots and closes the record; the
    // tiles keep the last picture.
    fake->deliverStatus(STATUS_KEEP_ALIVE, 0);
    doc->checkUI();
    for (int i = 0; i < 4; ++i) EXPECT_FALSE(slot(i).site);
    EXPECT_TRUE(factory.released(fake));
    QCoreApplication::processEvents();
    check("after loss");

    doc->close();
    EXPECT_TRUE(factory.openSites().empty());
}

TEST(VideoGrid, EmptyTileShowsTheLogoAndSmallTilesNoPicture) {
    ensureQtApp();
    RenderView tile(2);
    tile.resize(160, 120);
    QImage image = tile.grab().toImage();
    // The logo's dark background, not black.
    EXPECT_GT(pixelAt(image, 80, 5).blue(), 40);

    Picture p(64, 48, 0, 64, 32, 32);
    std::fill(p.y.begin(), p.y.end(), 235);  // white
    std::fill(p.u.begin(), p.u.end(), 128);
    std::fill(p.v.begin(), p.v.end(), 128);
    tile.drawFrame(&p.s);
    tile.resize(3, 3);
    image = tile.grab().toImage();  // no conversion at 0 x 0; texts and border only
    EXPECT_TRUE(tile.timeString());
    // Inside the border the window shows, not the white picture.
    EXPECT_EQ(pixelAt(image, 1, 1), tile.palette().color(QPalette::Window));
    tile.resize(301, 203);
    image = tile.grab().toImage();
    EXPECT_GT(pixelAt(image, 150, 100).lightness(), 240);
    EXPECT_GT(pixelAt(image, 299, 200).lightness(), 240);  // stretched over the bounds
    tile.clearScreen();
    EXPECT_FALSE(tile.hasPicture());
    EXPECT_FALSE(tile.statusString());
}

TEST(VideoGrid, TitleAndTimeLinesDoNotTouch) {
    // Texts are sized in pixels: at any resolution a blank row parts the two lines.
    ensureQtApp();
    RenderView tile(0);
    tile.resize(320, 240);
    Picture p(64, 48, 0, 64, 32, 32);
    std::fill(p.y.begin(), p.y.end(), 16);  // black
    std::fill(p.u.begin(), p.u.end(), 128);
    std::fill(p.v.begin(), p.v.end(), 128);
    std::snprintf(p.s.title, sizeof p.s.title, "CAM 1 [Jy]");
    p.s.date = 20261204;
    p.s.time = 170709;
    tile.drawFrame(&p.s);
    // The layout is in view units, so it is judged on the tile's own pixels whatever the
    // screen's scale: the gap is about half a view pixel, which at a scale of 1.5 leaves no
    // whole device row dark.
    QImage image(tile.size(), QImage::Format_RGB32);
    tile.render(&image);
    auto inked = [&](int y) {
        for (int x = 4; x < image.width() - 4; ++x)
            if (QColor(image.pixel(x, y)).lightness() > 100) return true;
        return false;
    };
    std::vector<int> rows;
    for (int y = 3; y < 40; ++y)
        if (inked(y)) rows.push_back(y);
    ASSERT_FALSE(rows.empty());
    bool gap = false;
    for (size_t i = 1; i < rows.size(); ++i)
        if (rows[i] - rows[i - 1] > 1) gap = true;
    EXPECT_TRUE(gap) << "rows " << rows.front() << " to " << rows.back() << " all inked";
}
