// A still and the print page show the tile's blacks and whites. Pictures are encoded at
// test time (black left half, white right half), decoded by the client's decoder and drawn
// by a tile; the JPEGs are read back with QImage, which takes every JPEG as full range
// whatever it is labelled, as most viewers do.
#include <gtest/gtest.h>

#include <QImage>
#include <QPainter>
#include <QSettings>
#include <filesystem>
#include <vector>

#include "app/grid/print_info.h"
#include "app/print/print_view.h"
#include "media/codec_v.h"
#include "media/video_stream.h"
#include "support/device_pixels.h"
#include "support/grid_export.h"
#include "support/video_clips.h"

namespace {

constexpr int kW = 160, kH = 120;

struct Stream {
    const char* name;
    const char* encoder;
    AVPixelFormat format;
    int decoder;
    int code;  // the decoder's pixel-format code the tile holds
    uint8_t black, white;
};

// A limited-range camera (H.264), the recorders' Motion JPEG and an H.264 stream flagged
// full range.
const Stream kStreams[] = {
    {"h264, limited range", "libx264", AV_PIX_FMT_YUV420P, VIDEO_DECODER_H264, 0, 16, 235},
    {"h264, full range", "libx264", AV_PIX_FMT_YUVJ420P, VIDEO_DECODER_H264, 12, 0, 255},
    {"mjpeg 4:2:0", "mjpeg", AV_PIX_FMT_YUVJ420P, VIDEO_DECODER_MJPEG, 12, 0, 255},
    {"mjpeg 4:2:2", "mjpeg", AV_PIX_FMT_YUVJ422P, VIDEO_DECODER_MJPEG, 13, 0, 255},
};

// Grey levels at the middle of the left (black) and right (white) halves.
struct Halves {
    int black = -1, white = -1;
};

Halves halves(const QImage& image, const QRect& picture) {
    auto grey = [&](int x) {
        const QColor c = pixelAt(image, picture.left() + x, picture.top() + picture.height() / 2);
        return (c.red() + c.green() + c.blue()) / 3;
    };
    return {grey(picture.width() / 4), grey(picture.width() * 3 / 4)};
}

// Tile 2 alone, at 640 x 480.
struct ExportRange : GridExport {
    void SetUp() override {
        GridExport::SetUp();
        grid->resize(640, 480);
        grid->changeScreenModeWithMode(1, 2, 2);
    }

    // Encodes, decodes and routes one picture of the stream to tile 2.
    void show(const Stream& s) {
        video_clips::clip_spec spec{s.encoder, s.format, kW, kH, 1, 1};
        spec.paint = [&](AVFrame* f, int) {
            const bool full422 = s.format == AV_PIX_FMT_YUVJ422P;
            for (int y = 0; y < kH; ++y)
                for (int x = 0; x < kW; ++x)
                    f->data[0][y * f->linesize[0] + x] = x < kW / 2 ? s.black : s.white;
            for (int p = 1; p < 3; ++p)
                for (int y = 0; y < (full422 ? kH : kH / 2); ++y)
                    for (int x = 0; x < kW / 2; ++x) f->data[p][y * f->linesize[p] + x] = 128;
        };
        const auto clip = video_clips::encode(spec);
        ASSERT_EQ(clip.packets.size(), 1u);
        i_codec_v* codec = nullptr;
        create_codec_v(&codec, 0);
        ASSERT_TRUE(codec->open(s.decoder));
        _S_VIDEO_STREAM pic;
        pic.data = clip.packets[0].data();
        pic.length = static_cast<uint32_t>(clip.packets[0].size());
        pic.width = kW;
        pic.height = kH;
        const bool decoded = codec->decode(&pic);
        if (decoded) {
            EXPECT_EQ(pic.pixel_format, s.code);
            pic.user = site.get();
            pic.channel = 5;
            pic.date = 20261204;
            pic.time = 170709;
            grid->drawFrame(&pic);
        }
        codec->close();
        release_codec_v(&codec);
        ASSERT_TRUE(decoded);
    }

    // What the tile shows, away from its texts.
    Halves onScreen() {
        RenderView* tile = grid->tile(2);
        return halves(tile->grab().toImage(), tile->rect());
    }
};

TEST_F(ExportRange, StillAndPrintPageShowTheTilesBlackAndWhite) {
    for (const Stream& s : kStreams) {
        SCOPED_TRACE(s.name);
        std::filesystem::remove_all(desktop());
        show(s);
        const Halves screen = onScreen();
        // The screen itself shows full contrast.
        EXPECT_LE(screen.black, 8);
        EXPECT_GE(screen.white, 247);

        ASSERT_TRUE(grid->exportStillImage());
        const QImage still(
            QString::fromStdString(desktop() + "/Sh_op_10.0.0.7[6]_Dec 4, 2026 5:07:09 PM.jpg"));
        ASSERT_FALSE(still.isNull());
        const Halves file = halves(still, still.rect());
        EXPECT_NEAR(file.black, screen.black, 6);
        EXPECT_NEAR(file.white, screen.white, 6);

        std::vector<uint8_t> buffer(720 * 576 * 4);
        _PRINTINFO info;
        info.data = buffer.data();
        info.len = static_cast<int32_t>(buffer.size());
        info.width = 720;  // as the document's print action makes the record
        info.height = 576;
        ASSERT_TRUE(grid->getPrintInfo(&info));
        PrintView view(QRectF(0, 0, PrintView::kBoxWidth, PrintView::kBoxHeight));
        view.setPrintData(info);
        QImage page(640, 712, QImage::Format_RGB32);
        page.fill(Qt::gray);
        QPainter painter(&page);
        QSettings settings(QString::fromStdString(home.file("settings.ini")), QSettings::IniFormat);
        view.paintPage(painter, QRectF(0, 0, 640, 712), settings);
        painter.end();
        // A picture smaller than the box sits unscaled at its centre.
        const Halves printed = halves(page, QRect((640 - kW) / 2, (480 - kH) / 2, kW, kH));
        EXPECT_NEAR(printed.black, screen.black, 6);
        EXPECT_NEAR(printed.white, screen.white, 6);
    }
}

}  // namespace
