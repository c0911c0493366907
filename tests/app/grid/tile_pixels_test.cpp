// What a tile shows, pixel for pixel: every paint is compared exactly with the tile drawn by
// the straightforward routine kept below (a new RGBA buffer converted per paint, every text
// outlined from the font per paint, the time formatted per paint), over sequences of pictures,
// texts, sizes, focus and exports that each change one input the tile may keep from one paint to
// the next.
#include <gtest/gtest.h>

#include <QBackingStore>
#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <QTest>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/grid/render_frame_view.h"
#include "app/grid/render_view.h"
#include "media/convert_frame.h"
#include "media/movie_writer.h"
#include "media/video_stream.h"
#include "support/device_pixels.h"
#include "support/qt_app.h"

namespace {

// The tile as drawn before it kept anything between paints.
namespace straightforward {

constexpr char kLogo[] = ":/images/logo_std.png";

struct Tile {
    int64_t id = 0;
    bool focused = false;
    bool exporting = false;
    bool hasPicture = false;
    std::array<std::vector<uint8_t>, 3> planes;
    std::array<int32_t, 3> lineSize{};
    int32_t width = 0, height = 0, format = 0;
    int64_t date = 0, time = 0;
    std::optional<QString> title, timeText, status;
};

QString numbered(int64_t id) {
    return QString::asprintf("[%02lld]", static_cast<long long>(id + 1));
}

void drawText(QPainter& painter, const Tile& t, qreal dpi, const QString& text, qreal x,
              qreal baseline) {
    if (text.isEmpty()) return;
    QFont font(QStringLiteral("Helvetica"));
    font.setPointSizeF(10.1 * 72.0 / dpi);
    font.setLetterSpacing(QFont::AbsoluteSpacing, 0.1);
    QPainterPath path;
    path.addText(QPointF(x, baseline), font, text);
    painter.setRenderHint(QPainter::Antialiasing, true);
    painter.fillPath(path, t.exporting ? Qt::red : Qt::white);
    painter.strokePath(path, QPen(Qt::black, 0.1));
    painter.setRenderHint(QPainter::Antialiasing, false);
}

// Paints a tile of `size` with its top-left corner at the painter's origin, over what lies
// under it.
void paint(Tile& t, QPainter& painter, QSize size, qreal dpi) {
    const QRectF bounds(QPointF(0, 0), size);
    if (!t.hasPicture) {
        static const QPixmap logo(kLogo);
        painter.drawPixmap(bounds, logo, QRectF(logo.rect()));
    } else {
        const int w4 = size.width() / 4 * 4;
        const int h4 = size.height() / 4 * 4;
        t.timeText = RenderView::timeText(t.date, t.time);
        if (w4 > 0 && h4 > 0) {
            std::vector<uint8_t> rgba(static_cast<size_t>(w4) * h4 * 4, 0);
            _S_CONVERT_FRAME frame;
            for (int i = 0; i < 3; ++i) {
                frame.src_planes[i] = t.planes[i].data();
                frame.src_strides[i] = t.lineSize[i];
            }
            frame.src_format =
                t.format == RenderView::kFormatYuvj422p ? CONVERT_YUVJ422P : CONVERT_YUV420P;
            frame.src_width = t.width;
            frame.src_height = t.height;
            frame.dst_planes[0] = rgba.data();
            frame.dst_strides[0] = w4 * 4;
            frame.dst_format = CONVERT_BGRA;
            frame.dst_width = w4;
            frame.dst_height = h4;
            c_ffmpeg_swscale converter;
            converter.convert(&frame);
            const QImage picture(rgba.data(), w4, h4, w4 * 4, QImage::Format_RGB32);
            painter.drawImage(bounds, picture);
        }
    }
    const qreal h = size.height();
    const QString number = numbered(t.id);
    if (t.timeText) {
        drawText(painter, t, dpi, number + " " + t.title.value_or(QString()), 10, 15);
        drawText(painter, t, dpi, *t.timeText, 10, 25);
    } else {
        drawText(painter, t, dpi, number, 10, 15);
    }
    if (t.status) drawText(painter, t, dpi, *t.status, 10, h - 10);
    painter.setBrush(Qt::NoBrush);
    painter.setPen(
        QPen(t.focused ? QColor::fromRgbF(1, 1, 0) : QColor::fromRgbF(0.3, 0.3, 0.3), 2));
    painter.drawRect(bounds);
}

}  // namespace straightforward

// A decoded picture with fine detail everywhere (so a misplaced or stale row shows),
// different for every seed.
struct Picture {
    std::array<std::vector<uint8_t>, 3> planes;
    _S_VIDEO_STREAM s;
    Picture(int width, int height, int format, int seed, const char* title, int32_t time,
            int32_t mode = 0) {
        const int cw = (width + 1) / 2;
        const int rows = format == RenderView::kFormatYuvj422p ? height : (height + 1) / 2;
        const int widths[3] = {width, cw, cw};
        const int heights[3] = {height, rows, rows};
        for (int p = 0; p < 3; ++p) {
            planes[size_t(p)].resize(size_t(widths[p]) * heights[p]);
            for (int y = 0; y < heights[p]; ++y)
                for (int x = 0; x < widths[p]; ++x)
                    planes[size_t(p)][size_t(y) * widths[p] + x] =
                        uint8_t((x * (3 + p) + y * (5 + seed) + seed * 37) ^ ((x / 7) * (y / 5)));
            s.planes[p] = planes[size_t(p)].data();
            s.linesize[p] = uint32_t(widths[p]);
        }
        s.width = width;
        s.height = height;
        s.pixel_format = format;
        s.date = 20261204;
        s.time = time;
        s.mode = mode;
        std::snprintf(s.title, sizeof s.title, "%s", title);
    }
};

// Opens and takes every picture; the tile's texts turn red while it is open.
class OpenWriter : public i_export_movie {
  public:
    bool open(_EXPORT_MOV_PARAM*) override { return open_ = true; }
    bool close() override {
        open_ = false;
        return true;
    }
    bool write(_EXPORT_MOV_FRAME*) override { return open_; }
    bool hold(int64_t) override { return open_; }
    bool is_open() override { return open_; }

  private:
    bool open_ = false;
};

// The tile under test and the straightforward model of it, changed together.
struct Pair {
    RenderView tile;
    straightforward::Tile model;
    explicit Pair(int64_t id) : tile(id) {
        model.id = id;
        model.title = straightforward::numbered(id);
        model.status = QStringLiteral("Off");
        tile.setExportWriterFactory([] { return std::make_unique<OpenWriter>(); });
    }
    void picture(const Picture& p) {
        tile.drawFrame(&p.s);
        model.status = p.s.mode == 0 ? QStringLiteral("Live") : QStringLiteral("Search");
        model.format = p.s.pixel_format;
        for (int i = 0; i < 3; ++i) {
            model.planes[size_t(i)] = p.planes[size_t(i)];
            model.lineSize[size_t(i)] = int32_t(p.s.linesize[i]);
        }
        model.width = p.s.width;
        model.height = p.s.height;
        model.date = p.s.date;
        model.time = p.s.time;
        model.hasPicture = true;
        model.title = QString::fromUtf8(p.s.title);
    }
    void status(std::optional<QString> text) {
        tile.setStatusString(text);
        model.status = text;
    }
    void clear() {
        tile.clearScreen();
        model.hasPicture = false;
        model.title.reset();
        model.timeText.reset();
        model.status.reset();
    }
    void focus(bool on) {
        tile.set_focused(on);
        model.focused = on;
    }
    void exporting(bool on) {
        if (on)
            tile.startExportMovingImage("/nonexistent/movie.mov");
        else
            tile.stopExportMovingImage();
        model.exporting = on;
    }
};

// What lies under a tile: a colour no picture, text or border uses.
const QColor kUnder(12, 200, 90);

QImage shown(RenderView& tile) {
    QImage image(tile.size(), QImage::Format_RGB32);
    image.fill(kUnder);
    tile.render(&image, QPoint(), QRegion(), QWidget::RenderFlags());
    return image;
}

QImage expected(Pair& pair) {
    QImage image(pair.tile.size(), QImage::Format_RGB32);
    image.fill(kUnder);
    QPainter painter(&image);
    straightforward::paint(pair.model, painter, image.size(), pair.tile.logicalDpiY());
    return image;
}

// The first differing pixel, for the failure message.
std::string firstDifference(const QImage& got, const QImage& want) {
    if (got.size() != want.size()) return "size differs";
    for (int y = 0; y < got.height(); ++y)
        for (int x = 0; x < got.width(); ++x)
            if (got.pixel(x, y) != want.pixel(x, y))
                return "at " + std::to_string(x) + "," + std::to_string(y) + ": " +
                       QColor(got.pixel(x, y)).name().toStdString() + " instead of " +
                       QColor(want.pixel(x, y)).name().toStdString();
    return "none";
}

struct Step {
    const char* what;
    std::function<void(Pair&)> change;
};

void run(int64_t id, QSize size, const std::vector<Step>& steps) {
    ensureQtApp();
    Pair pair(id);
    pair.tile.resize(size);
    for (const Step& step : steps) {
        step.change(pair);
        // Twice: a second paint of unchanged inputs shows the same.
        for (int paint = 0; paint < 2; ++paint) {
            const QImage got = shown(pair.tile);
            const QImage want = expected(pair);
            ASSERT_TRUE(got == want)
                << step.what << " (paint " << paint << ") " << firstDifference(got, want);
        }
    }
}

Step pictureStep(const char* what, int w, int h, int format, int seed, const char* title,
                 int32_t time, int32_t mode = 0) {
    return {what, [=](Pair& p) { p.picture(Picture(w, h, format, seed, title, time, mode)); }};
}

Step resizeStep(const char* what, int w, int h) {
    return {what, [=](Pair& p) { p.tile.resize(w, h); }};
}

}  // namespace

// A live tile of the sixteen-tile grid through every input that changes between paints.
TEST(TilePixels, LiveTileThroughItsChanges) {
    run(4, QSize(221, 130),
        {
            {"empty tile: logo, number, status", [](Pair&) {}},
            pictureStep("first picture", 704, 480, 0, 1, "CAM 5", 170709),
            pictureStep("next picture, same second", 704, 480, 0, 2, "CAM 5", 170709),
            pictureStep("next second", 704, 480, 0, 3, "CAM 5", 170710),
            pictureStep("next minute and hour", 704, 480, 0, 4, "CAM 5", 175959),
            {"same time of the next day",
             [](Pair& p) {
                 Picture next(704, 480, 0, 4, "CAM 5", 175959);
                 next.s.date = 20261205;
                 p.picture(next);
             }},
            {"status text", [](Pair& p) { p.status(QStringLiteral("LIVE : Disconnected")); }},
            {"status cleared", [](Pair& p) { p.status(std::nullopt); }},
            {"status back", [](Pair& p) { p.status(QStringLiteral("Live")); }},
            {"focused", [](Pair& p) { p.focus(true); }},
            {"movie export: red texts", [](Pair& p) { p.exporting(true); }},
            pictureStep("picture while exporting", 704, 480, 0, 5, "CAM 5", 175959),
            {"export stopped: white texts", [](Pair& p) { p.exporting(false); }},
            {"unfocused", [](Pair& p) { p.focus(false); }},
            pictureStep("another title", 704, 480, 0, 6, "Entrance \xc3\xa9 \xe2\x9c\x93", 180000),
            pictureStep("playback picture", 704, 480, 0, 7, "Entrance", 180000, 1),
            resizeStep("wider tile", 318, 130),
            resizeStep("the 1920x1080 window's tile", 477, 243),
            pictureStep("picture at the new size", 704, 480, 0, 8, "Entrance", 180001),
            {"cleared: logo and number", [](Pair& p) { p.clear(); }},
            pictureStep("picture after the clear", 704, 480, 0, 9, "CAM 5", 180002),
        });
}

// Picture formats and sizes against tile sizes, each from a fresh tile.
TEST(TilePixels, FormatsAndSizes) {
    struct Case {
        int tileW, tileH;
        int picW, picH, format;
    } cases[] = {
        {221, 130, 704, 480, 0},   // stretched by 1 and 2
        {300, 200, 704, 480, 0},   // a multiple of 4: no stretch
        {301, 203, 704, 480, 13},  // full-range 4:2:2
        {480, 270, 352, 240, 0},   // enlarged
        {221, 130, 705, 481, 0},   // odd picture sizes
        {3, 3, 704, 480, 0},       // too small to draw the picture: texts and border only
        {4, 7, 704, 480, 0},      {1920, 1080, 704, 480, 13},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.tileW) + "x" + std::to_string(c.tileH) + " from " +
                     std::to_string(c.picW) + "x" + std::to_string(c.picH));
        run(0, QSize(c.tileW, c.tileH),
            {
                pictureStep("picture", c.picW, c.picH, c.format, 1, "CAM 1", 120000),
                pictureStep("next picture", c.picW, c.picH, c.format, 2, "CAM 1", 120001),
            });
    }
}

// Texts larger than the tile, pictures the converter refuses (black), and a picture size
// that changes under a tile.
TEST(TilePixels, ClippedTextsRefusedPicturesAndSizeChanges) {
    const std::string longTitle(200, 'W');
    run(15, QSize(60, 40),
        {
            pictureStep("title far wider than the tile", 704, 480, 0, 1, longTitle.c_str(), 10),
            {"status wider than the tile",
             [](Pair& p) { p.status(QStringLiteral("LIVE : Disconnected from the recorder")); }},
        });
    // libswscale refuses to widen a 2x2 picture to 16384x4: the tile shows black.
    run(1, QSize(16386, 6),
        {
            pictureStep("converted", 704, 480, 0, 1, "CAM 2", 10),
            pictureStep("refused after converted", 2, 2, 0, 2, "CAM 2", 11),
            pictureStep("converted after refused", 704, 480, 0, 3, "CAM 2", 12),
        });
    run(2, QSize(221, 130),
        {
            pictureStep("704x480", 704, 480, 0, 1, "CAM 3", 10),
            pictureStep("352x240", 352, 240, 0, 2, "CAM 3", 10),
            pictureStep("4:2:2 of the same size", 352, 240, 13, 3, "CAM 3", 10),
            pictureStep("1280x720", 1280, 720, 0, 4, "CAM 3", 11),
        });
}

// The sixteen tiles in their places in a shown grid (each painted at its offset), with their
// live texts, the focus on one and two without a picture, through sizes where the tiles cover
// themselves and where they are too small to (what lies under them then shows).
TEST(TilePixels, SixteenTilesInTheirPlaces) {
    ensureQtApp();
    RenderFrameView grid;
    grid.resize(884, 523);
    grid.changeScreenModeWithMode(16, 0, 5);
    std::vector<std::unique_ptr<Pair>> models;
    for (int i = 0; i < kScreenSlots; ++i) {
        models.push_back(std::make_unique<Pair>(i));
        Pair& model = *models.back();
        model.focus(i == 5);
        if (i == 3 || i == 12) continue;  // the logo
        const Picture p(704, 480, 0, i, ("CAM " + std::to_string(i + 1)).c_str(), 170700 + i);
        model.picture(p);
        grid.tile(i)->drawFrame(&p.s);
    }
    grid.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&grid));
    // The 14x14 grid's tiles of 3x3 follow a paint at a larger size.
    for (const QSize size : {QSize(884, 523), QSize(1524, 803), QSize(14, 14), QSize(884, 523)}) {
        grid.resize(size);
        QCoreApplication::processEvents();
        ASSERT_EQ(grid.size(), size);
        // What the window shows: its backing store after a paint, as the screen gets it.
        grid.repaint();
        const QImage* store = dynamic_cast<const QImage*>(grid.backingStore()->paintDevice());
        ASSERT_TRUE(store);
        // In device pixels, at the screen's scale.
        QImage got =
            store->copy(deviceRect(*store, grid.rect())).convertToFormat(QImage::Format_RGB32);
        got.setDevicePixelRatio(store->devicePixelRatio());
        // Each tile drawn the straightforward way at its offset on a layer of its own, then
        // the device pixels of its place put in the window (at a scale of 1.5 a tile may
        // start in the middle of a device pixel: the pixel goes to one tile whole).
        const qreal ratio = got.devicePixelRatio();
        QImage want(got.size(), QImage::Format_RGB32);
        want.setDevicePixelRatio(ratio);
        want.fill(grid.palette().color(QPalette::Window));
        for (int i = 0; i < kScreenSlots; ++i) {
            const QRect place = grid.tile(i)->geometry();
            QImage layer(want.size(), QImage::Format_RGB32);
            layer.setDevicePixelRatio(ratio);
            layer.fill(grid.palette().color(QPalette::Window));
            QPainter painter(&layer);
            painter.translate(place.topLeft());
            straightforward::paint(models[size_t(i)]->model, painter, place.size(),
                                   grid.tile(i)->logicalDpiY());
            painter.end();
            const QRect owned = deviceRect(want, place);
            for (int y = owned.top(); y <= owned.bottom(); ++y)
                std::memcpy(want.scanLine(y) + owned.left() * 4,
                            layer.constScanLine(y) + owned.left() * 4,
                            static_cast<size_t>(owned.width()) * 4);
        }
        ASSERT_TRUE(got == want) << size.width() << "x" << size.height() << " "
                                 << firstDifference(got, want);
    }
}
