// The still-picture writer: file and buffer modes, 4:2:2 and 4:2:0, refusals, and a
// file cut by the size limit, read back with ffprobe and ffmpeg.
#include "media/export_still.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>

#include "support/media_probe.h"
#include "support/padded_picture.h"

namespace {

using media_probe::scratch_dir;

struct still_picture : padded_picture {
    still_picture(int w_, int h_, bool yuv422)
        : padded_picture(w_, h_, yuv422 ? h_ : (h_ + 1) / 2, 3, 16) {}
    _EXPORT_IMG_PARAM param(const char* path, int32_t format) {
        _EXPORT_IMG_PARAM p;
        p.path = path;
        p.width = w;
        p.height = h;
        for (int i = 0; i < 3; ++i) {
            p.planes[i] = plane(i);
            p.linesize[i] = stride(i);
        }
        p.pixel_format = format;
        return p;
    }
};

// Limited-range samples (luma 16-235, chroma 16-240) stretched to full range, as BT.601
// defines the two ranges; the first `luma` bytes are luma, the rest chroma.
std::vector<uint8_t> full_range(std::vector<uint8_t> samples, size_t luma) {
    for (size_t i = 0; i < samples.size(); ++i) {
        const double v = i < luma ? (samples[i] - 16) * 255.0 / 219.0
                                  : (samples[i] - 128) * 255.0 / 224.0 + 128.0;
        samples[i] = uint8_t(std::lround(std::clamp(v, 0.0, 255.0)));
    }
    return samples;
}

TEST(ExportStill, FileModeWritesTheJpegInItsFormat) {
    struct row {
        int32_t code;
        const char* pix_fmt;
        int w, h;
    };
    const row rows[] = {{13, "yuvj422p", 704, 480},
                        {0, "yuvj420p", 704, 480},
                        {12, "yuvj420p", 352, 240},
                        {13, "yuvj422p", 176, 144}};
    scratch_dir dir;
    for (const row& r : rows) {
        SCOPED_TRACE(::testing::Message() << r.code << " " << r.w << "x" << r.h);
        const std::string path = dir.file("s" + std::to_string(&r - rows) + ".jpg");
        still_picture pic(r.w, r.h, r.code == 13);
        auto p = pic.param(path.c_str(), r.code);
        ASSERT_TRUE(export_still_image(&p));
        EXPECT_GT(p.length, 0);
        EXPECT_EQ(std::filesystem::file_size(path), size_t(p.length));
        EXPECT_EQ(media_probe::stream_entry(path, "codec_name"), "mjpeg");
        EXPECT_EQ(media_probe::stream_entry(path, "pix_fmt"), r.pix_fmt);
        EXPECT_EQ(media_probe::stream_entry(path, "width"), std::to_string(r.w));
        EXPECT_EQ(media_probe::stream_entry(path, "height"), std::to_string(r.h));
        const auto raw = media_probe::decode_raw(path, r.pix_fmt);
        auto want = pic.packed();
        // Code 0 is limited range: the JPEG holds it stretched to full range.
        if (r.code == 0) want = full_range(want, size_t(r.w) * r.h);
        ASSERT_EQ(raw.size(), want.size());
        EXPECT_GE(media_probe::psnr(raw.data(), want.data(), want.size()), 35.0);
    }
}

TEST(ExportStill, BufferModeFillsOnlyWhenTheJpegFits) {
    scratch_dir dir;
    const std::string path = dir.file("never.jpg");
    still_picture pic(352, 240, false);
    std::vector<uint8_t> buffer(352 * 240 * 4, 0);
    auto p = pic.param(path.c_str(), 0);
    p.data = buffer.data();
    p.length = int32_t(buffer.size());
    ASSERT_TRUE(export_still_image(&p));
    EXPECT_FALSE(std::filesystem::exists(path));
    const int32_t size = p.length;
    ASSERT_GT(size, 4);
    EXPECT_EQ(buffer[0], 0xFF);
    EXPECT_EQ(buffer[1], 0xD8);
    EXPECT_EQ(buffer[size - 2], 0xFF);
    EXPECT_EQ(buffer[size - 1], 0xD9);

    // One byte short: nothing is copied and nothing is reported.
    constexpr uint8_t kGuard = 0x5A;
    std::vector<uint8_t> tight(size_t(size) + 64, kGuard);
    auto q = pic.param(path.c_str(), 0);
    q.data = tight.data();
    q.length = size - 1;
    EXPECT_FALSE(export_still_image(&q));
    EXPECT_EQ(q.length, 0);
    for (uint8_t b : tight) ASSERT_EQ(b, kGuard);

    // Exactly the size fits.
    auto exact = pic.param(path.c_str(), 0);
    exact.data = tight.data();
    exact.length = size;
    EXPECT_TRUE(export_still_image(&exact));
    EXPECT_EQ(exact.length, size);
}

TEST(ExportStill, UnusableRequestsAreRefused) {
    scratch_dir dir;
    const std::string path = dir.file("bad.jpg");
    still_picture pic(64, 48, false);
    auto zero = pic.param(path.c_str(), 0);
    zero.width = 0;
    auto short_stride = pic.param(path.c_str(), 0);
    short_stride.linesize[1] = 31;
    auto no_plane = pic.param(path.c_str(), 0);
    no_plane.planes[0] = nullptr;
    auto no_path = pic.param(nullptr, 0);
    const std::string missing_path = dir.file("missing/folder/x.jpg");
    auto missing = pic.param(missing_path.c_str(), 0);
    for (auto* p : {&zero, &short_stride, &no_plane, &no_path, &missing}) {
        EXPECT_FALSE(export_still_image(p));
        EXPECT_EQ(p->length, 0);
    }
    EXPECT_FALSE(std::filesystem::exists(path));
    EXPECT_FALSE(std::filesystem::exists(dir.file("missing")));
}

TEST(ExportStill, CutFileIsRemovedAndReported) {
    scratch_dir dir;
    const std::string path = dir.file("cut.jpg");
    still_picture pic(704, 480, true);
    auto p = pic.param(path.c_str(), 13);
    {
        media_probe::file_size_limit limit(1024);
        EXPECT_FALSE(export_still_image(&p));
    }
    EXPECT_EQ(p.length, 0);
    EXPECT_FALSE(std::filesystem::exists(path));
}

}  // namespace

namespace {

// Pictures of code 0 are limited range: a JPEG is read as full range, so the writer
// stretches them, and black and white come out as 0 and 255. Codes 12 and 13 are full
// range already and keep their samples. The samples stored are read back as they are.
TEST(ExportStill, LimitedRangeIsStretchedToFullRange) {
    struct row {
        int32_t code;
        uint8_t y, c;        // the picture's luma and chroma
        int want_y, want_c;  // stored in the JPEG
    };
    const row rows[] = {
        {0, 16, 128, 0, 128},   {0, 235, 128, 255, 128}, {0, 126, 16, 128, 0},
        {0, 8, 240, 0, 255},    {12, 16, 128, 16, 128},  {12, 235, 240, 235, 240},
        {13, 16, 128, 16, 128}, {13, 235, 16, 235, 16},
    };
    scratch_dir dir;
    constexpr int w = 64, h = 48;
    for (const row& r : rows) {
        SCOPED_TRACE(::testing::Message() << r.code << ": " << int(r.y) << "/" << int(r.c));
        const int crows = r.code == 13 ? h : h / 2;
        std::vector<uint8_t> y(w * h, r.y), c(size_t(w / 2) * crows, r.c);
        _EXPORT_IMG_PARAM p;
        const std::string path = dir.file("r" + std::to_string(&r - rows) + ".jpg");
        p.path = path.c_str();
        p.width = w;
        p.height = h;
        p.planes[0] = y.data();
        p.planes[1] = p.planes[2] = c.data();
        p.linesize[0] = w;
        p.linesize[1] = p.linesize[2] = w / 2;
        p.pixel_format = r.code;
        ASSERT_TRUE(export_still_image(&p));
        const auto raw = media_probe::decode_raw(path, r.code == 13 ? "yuvj422p" : "yuvj420p");
        ASSERT_EQ(raw.size(), size_t(w) * h + 2 * size_t(w / 2) * crows);
        EXPECT_NEAR(raw[size_t(w) * (h / 2) + w / 2], r.want_y, 2);
        EXPECT_NEAR(raw[size_t(w) * h + 5], r.want_c, 2);
        EXPECT_NEAR(raw.back(), r.want_c, 2);
    }
}

}  // namespace
