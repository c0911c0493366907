// The picture converter: formats, sizes, refusals and the kept scaler.
#include "media/convert_frame.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

namespace {

// A 4:2:0 picture: left half red, right half blue (limited-range BT.601).
struct yuv_picture {
    int w, h;
    std::vector<uint8_t> y, u, v;
    yuv_picture(int w_, int h_) : w(w_), h(h_) {
        // Chroma sizes round up, so a 63x47 picture has 32x24 chroma samples.
        const int cw = (w + 1) / 2, ch = (h + 1) / 2;
        y.resize(size_t(w) * h);
        u.resize(size_t(cw) * ch);
        v.resize(u.size());
        // Luma 81 with chroma 90/240 is red, and 41 with 240/110 is blue. At odd widths the luma
        // and chroma edges do not quite meet (63 wide: luma changes at column 31, chroma at sample
        // 16, which is column 32), so colour checks must stay away from the middle.
        for (int r = 0; r < h; ++r)
            for (int c = 0; c < w; ++c) y[r * w + c] = c < w / 2 ? 81 : 41;
        for (int r = 0; r < ch; ++r)
            for (int c = 0; c < cw; ++c) {
                u[r * cw + c] = c < cw / 2 ? 90 : 240;
                v[r * cw + c] = c < cw / 2 ? 240 : 110;
            }
    }
    // Sets the source half of a request only; the caller adds the destination. The planes are
    // borrowed, so the picture must outlive the conversion. Rows are tightly packed.
    void fill(_S_CONVERT_FRAME* f) {
        f->src_planes[0] = y.data();
        f->src_planes[1] = u.data();
        f->src_planes[2] = v.data();
        f->src_strides[0] = w;
        f->src_strides[1] = f->src_strides[2] = (w + 1) / 2;
        f->src_format = CONVERT_YUV420P;
        f->src_width = w;
        f->src_height = h;
    }
};

constexpr uint8_t kSentinel = 0xA5;
constexpr int kSlack = 8;  // bytes past each destination row that must stay untouched

// Describes a packed format by where its channels sit, so the same pixel checks serve RGB and BGR
// orders.
struct packed_case {
    int32_t code;
    int bytes;
    int r, g, b;  // channel offsets in a pixel
};

TEST(ConvertFrame, PackedOutputsOfAKnownPicture) {
    const packed_case formats[] = {
        {CONVERT_RGBA, 4, 0, 1, 2},
        {CONVERT_BGRA, 4, 2, 1, 0},
        {CONVERT_RGB24, 3, 0, 1, 2},
        {CONVERT_BGR24, 3, 2, 1, 0},
    };
    // Source and destination sizes: equal and even, equal and odd, an exact halving, and an odd
    // size reduced to another odd size.
    const int sizes[][4] = {
        {64, 48, 64, 48}, {63, 47, 63, 47}, {704, 480, 352, 240}, {65, 33, 31, 17}};
    for (const auto& f : formats) {
        for (const auto& s : sizes) {
            SCOPED_TRACE(::testing::Message() << "code " << f.code << " " << s[0] << "x" << s[1]
                                              << " -> " << s[2] << "x" << s[3]);
            yuv_picture picture(s[0], s[1]);
            const int dw = s[2], dh = s[3];
            // The slack makes the stride wider than the pixels: 31 RGB24 pixels take 93 bytes in a
            // stride of 101.
            const int stride = dw * f.bytes + kSlack;
            // One row more than the picture needs, to catch a write past the last row.
            std::vector<uint8_t> out(size_t(stride) * (dh + 1), kSentinel);
            _S_CONVERT_FRAME req;
            picture.fill(&req);
            req.dst_planes[0] = out.data();
            req.dst_strides[0] = stride;
            req.dst_format = f.code;
            req.dst_width = dw;
            req.dst_height = dh;
            // Goes through the factory and the interface, while the tests below construct
            // c_ffmpeg_swscale directly and convert without calling init().
            i_post_processing* conv = nullptr;
            create_post_processing(&conv, 0);
            ASSERT_TRUE(conv->init());
            ASSERT_TRUE(conv->convert(&req));
            EXPECT_EQ(req.dst_strides[0], stride);
            // Well inside each half: pure red, then pure blue.
            for (int row : {0, dh / 2, dh - 1}) {
                // An eighth of the width in from each side, clear of the blended edge in the
                // middle: columns 44 and 307 of 352, or 3 and 27 of 31.
                const uint8_t* left = &out[size_t(row) * stride + (dw / 8) * f.bytes];
                const uint8_t* right = &out[size_t(row) * stride + (dw - 1 - dw / 8) * f.bytes];
                EXPECT_NEAR(left[f.r], 255, 6);
                EXPECT_NEAR(left[f.g], 0, 6);
                EXPECT_NEAR(left[f.b], 0, 6);
                EXPECT_NEAR(right[f.r], 0, 8);
                EXPECT_NEAR(right[f.b], 255, 8);
                // The source has no alpha, so the fourth byte must come out opaque.
                if (f.bytes == 4) {
                    EXPECT_EQ(left[3], 255);
                }
                for (int k = 0; k < kSlack; ++k)
                    ASSERT_EQ(out[size_t(row) * stride + dw * f.bytes + k], kSentinel);
            }
            // The extra row must be untouched over its full stride.
            for (int k = 0; k < stride; ++k) ASSERT_EQ(out[size_t(dh) * stride + k], kSentinel);
            conv->release();
            release_post_processing(&conv);
        }
    }
}

TEST(ConvertFrame, PlanarOutputsKeepTheirValues) {
    // Destination codes 0, 5 and 6 and any unknown code all give 4:2:0 planar.
    for (int32_t code : {int32_t(CONVERT_YUV420P), int32_t(CONVERT_YUYV422),
                         int32_t(CONVERT_YUVJ422P), int32_t(42)}) {
        // The odd size matters for chroma: 33x17 luma needs 17x9 chroma samples, not 16x8.
        for (const auto& size : {std::pair<int, int>{64, 48}, {33, 17}}) {
            SCOPED_TRACE(::testing::Message() << "code " << code << " " << size.first);
            yuv_picture picture(size.first, size.second);
            const int w = size.first, h = size.second, cw = (w + 1) / 2, ch = (h + 1) / 2;
            std::vector<uint8_t> y(size_t(w + kSlack) * h, kSentinel);
            // `v` starts as a copy of the sentinel-filled `u`, so both chroma planes are guarded
            // alike.
            std::vector<uint8_t> u(size_t(cw + kSlack) * ch, kSentinel), v = u;
            _S_CONVERT_FRAME req;
            picture.fill(&req);
            req.dst_planes[0] = y.data();
            req.dst_planes[1] = u.data();
            req.dst_planes[2] = v.data();
            req.dst_strides[0] = w + kSlack;
            req.dst_strides[1] = req.dst_strides[2] = cw + kSlack;
            req.dst_format = code;
            req.dst_width = w;
            req.dst_height = h;
            c_ffmpeg_swscale conv;
            ASSERT_TRUE(conv.convert(&req));
            // Neither size nor sampling changes, so samples must match exactly, with no tolerance.
            // The same loop runs on into the slack, where the sentinel must remain.
            for (int r = 0; r < h; ++r)
                for (int c = 0; c < w + kSlack; ++c)
                    ASSERT_EQ(y[r * (w + kSlack) + c], c < w ? picture.y[r * w + c] : kSentinel)
                        << r << "," << c;
            for (int r = 0; r < ch; ++r)
                for (int c = 0; c < cw + kSlack; ++c) {
                    ASSERT_EQ(u[r * (cw + kSlack) + c], c < cw ? picture.u[r * cw + c] : kSentinel);
                    ASSERT_EQ(v[r * (cw + kSlack) + c], c < cw ? picture.v[r * cw + c] : kSentinel);
                }
        }
    }
}

TEST(ConvertFrame, FullRange422SourceGives420Planes) {
    const int w = 704, h = 480;
    // Chroma has half the width but the full height, 352x480. Its value 128 is neutral in both
    // full and limited range, so the expected result does not depend on the range conversion.
    std::vector<uint8_t> y(size_t(w) * h, 128), u(size_t(w / 2) * h, 128), v = u;
    _S_CONVERT_FRAME req;
    req.src_planes[0] = y.data();
    req.src_planes[1] = u.data();
    req.src_planes[2] = v.data();
    req.src_strides[0] = w;
    req.src_strides[1] = req.src_strides[2] = w / 2;
    req.src_format = CONVERT_YUVJ422P;
    req.src_width = w;
    req.src_height = h;
    // Room for 352 * 240 = 84480 chroma bytes and the slack. A converter that kept all 480 chroma
    // rows would run into the sentinels.
    std::vector<uint8_t> oy(size_t(w) * h), ou(size_t(w / 2) * (h / 2) + kSlack, kSentinel),
        ov = ou;
    req.dst_planes[0] = oy.data();
    req.dst_planes[1] = ou.data();
    req.dst_planes[2] = ov.data();
    req.dst_strides[0] = w;
    req.dst_strides[1] = req.dst_strides[2] = w / 2;
    req.dst_format = CONVERT_YUV420P;
    req.dst_width = w;
    req.dst_height = h;
    c_ffmpeg_swscale conv;
    ASSERT_TRUE(conv.convert(&req));
    // 240 rows of 352 chroma bytes, nothing after them.
    EXPECT_NEAR(ou[0], 128, 1);
    // The last sample of the last row, which shows that the plane was filled to its end.
    EXPECT_NEAR(ou[size_t(w / 2) * (h / 2) - 1], 128, 1);
    for (int k = 0; k < kSlack; ++k) EXPECT_EQ(ou[size_t(w / 2) * (h / 2) + k], kSentinel);
}

// Each case breaks one requirement. The smallest strides that would do are 16 * 4 = 64 for RGBA,
// 16 * 3 = 48 for RGB24, and 17 for luma with 9 for chroma at width 17.
TEST(ConvertFrame, RefusalsLeaveTheDestinationUntouched) {
    struct refusal {
        const char* name;
        int32_t format;
        int src_w, dst_w, dst_h;
        int strides[3];
        bool y_only;
    };
    const refusal cases[] = {
        {"zero source size", CONVERT_RGBA, 0, 16, 16, {64, 0, 0}, true},
        {"zero destination size", CONVERT_RGBA, 16, 0, 0, {64, 0, 0}, true},
        {"RGBA stride short by one", CONVERT_RGBA, 16, 16, 16, {63, 0, 0}, true},
        {"RGB stride short by one", CONVERT_RGB24, 16, 16, 16, {47, 0, 0}, true},
        {"YUV luma stride short", CONVERT_YUV420P, 17, 17, 17, {16, 9, 9}, false},
        {"YUV chroma stride short at odd width", CONVERT_YUV420P, 17, 17, 17, {17, 8, 9}, false},
        {"YUV chroma plane missing", CONVERT_YUV420P, 16, 16, 16, {16, 8, 8}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A zero source width still gets a real 16x16 picture behind it, so its planes are valid
        // and only the size set in the request is wrong.
        yuv_picture picture(c.src_w > 0 ? c.src_w : 16, 16);
        // Larger than any output asked for here (16 rows of 64 bytes at most), so a conversion
        // that went ahead by mistake would show up as changed sentinels.
        std::vector<uint8_t> out(4096, kSentinel), u(4096, kSentinel), v(4096, kSentinel);
        _S_CONVERT_FRAME req;
        picture.fill(&req);
        req.src_width = c.src_w;
        req.dst_planes[0] = out.data();
        // Packed output needs one plane only. In the last case the same omission is the reason for
        // the refusal.
        if (!c.y_only) {
            req.dst_planes[1] = u.data();
            req.dst_planes[2] = v.data();
        }
        for (int i = 0; i < 3; ++i) req.dst_strides[i] = c.strides[i];
        req.dst_format = c.format;
        req.dst_width = c.dst_w;
        req.dst_height = c.dst_h;
        c_ffmpeg_swscale conv;
        EXPECT_FALSE(conv.convert(&req));
        for (auto* plane : {&out, &u, &v})
            for (uint8_t b : *plane) ASSERT_EQ(b, kSentinel);
    }
}

TEST(ConvertFrame, KeptScalerGivesTheSameOutput) {
    // Builds a new picture and output buffer on each call, so the converter passed in is the only
    // thing that carries state from one run to the next.
    auto run = [](c_ffmpeg_swscale& conv, int w, int h, int dw, int dh) {
        yuv_picture picture(w, h);
        std::vector<uint8_t> out(size_t(dw) * 4 * dh);
        _S_CONVERT_FRAME req;
        picture.fill(&req);
        req.dst_planes[0] = out.data();
        req.dst_strides[0] = dw * 4;
        req.dst_format = CONVERT_RGBA;
        req.dst_width = dw;
        req.dst_height = dh;
        EXPECT_TRUE(conv.convert(&req));
        return out;
    };
    c_ffmpeg_swscale kept;
    // The sizes go A, B, A, A: the kept scaler has to follow a change, come back to the earlier
    // sizes, and then repeat them unchanged.
    const auto first = run(kept, 704, 480, 352, 240);
    const auto other = run(kept, 176, 144, 99, 51);
    EXPECT_EQ(run(kept, 704, 480, 352, 240), first);
    EXPECT_EQ(run(kept, 704, 480, 352, 240), first);
    // The B result is checked against a converter that has never seen other sizes, so nothing of A
    // may have leaked into it.
    c_ffmpeg_swscale fresh;
    EXPECT_EQ(run(fresh, 176, 144, 99, 51), other);
    // A second release is harmless, and the converter still works afterwards with the same output.
    EXPECT_TRUE(kept.release());
    EXPECT_TRUE(kept.release());
    EXPECT_EQ(run(kept, 704, 480, 352, 240), first);
}

TEST(ConvertFrame, FactoryKinds) {
    // Compared but never dereferenced: kind 1 returns true without writing the pointer, so success
    // alone does not mean that an object was made.
    i_post_processing* p = reinterpret_cast<i_post_processing*>(0x1);
    EXPECT_TRUE(create_post_processing(&p, 1));
    EXPECT_EQ(p, reinterpret_cast<i_post_processing*>(0x1));
    // Releasing a null pointer counts as success.
    i_post_processing* none = nullptr;
    EXPECT_TRUE(release_post_processing(&none));
}

}  // namespace
