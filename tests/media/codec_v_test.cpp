// The video decoder over streams encoded at test time.
#include "media/codec_v.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "support/ffmpeg_errors.h"
#include "support/video_clips.h"

namespace {

using video_clips::clip_spec;

// Owns one codec for a scope: the constructor creates and opens it, the destructor closes it
// before handing it back. A failed open does not throw, so a test that depends on it checks
// `opened`.
struct decoder_guard {
    i_codec_v* codec = nullptr;
    explicit decoder_guard(int type) {
        create_codec_v(&codec, 0);
        opened = codec->open(type);
    }
    ~decoder_guard() {
        codec->close();
        release_codec_v(&codec);
    }
    // The default is set before the constructor body runs, so the result of open() stored there
    // stays.
    bool opened = false;
};

// With 12 frames in groups of 6, key frames fall at packets 0 and 6, so kGop also serves as the
// index of the second key frame.
constexpr int kW = 176, kH = 144, kFrames = 12, kGop = 6;

// One way to encode a clip, with what the decoder must make of it. to_limited_range comes last and
// has a default, so rows that need no conversion leave it out.
struct stream_case {
    const char* name;
    clip_spec spec;
    int type;
    int pixel_format;  // what the caller sees
    // True when chroma has as many rows as luma (4:2:2). Chroma width is half the luma width
    // either way.
    bool chroma_full_height;
    bool to_limited_range = false;  // converted from a full-range format
};

double expected_luma(const stream_case& c, int i) {
    const double y = video_clips::mean_luma(i, kW, kH);
    // Full range 0..255 is squeezed into 16..235: 0 gives 16, 100 gives about 101.9 and 255 gives
    // 235.
    return c.to_limited_range ? 16 + y * 219 / 255 : y;
}
double expected_chroma(const stream_case& c, double v) {
    // Chroma is scaled around its neutral value, so 128 stays 128, while 240 becomes 128 + 112 *
    // 224 / 255, about 226.4.
    return c.to_limited_range ? 128 + (v - 128) * 224 / 255 : v;
}

// The JPEG rows pass 1 where the others pass kGop, because each JPEG frame stands alone and is a
// key frame.
const stream_case kStreams[] = {
    {"h264", {"libx264", AV_PIX_FMT_YUV420P, kW, kH, kFrames, kGop}, VIDEO_DECODER_H264, 0, false},
    {"mpeg4", {"mpeg4", AV_PIX_FMT_YUV420P, kW, kH, kFrames, kGop}, VIDEO_DECODER_MPEG4, 0, false},
    {"mjpeg420",
     {"mjpeg", AV_PIX_FMT_YUVJ420P, kW, kH, kFrames, 1},
     VIDEO_DECODER_MJPEG,
     12,
     false},
    {"mjpeg422", {"mjpeg", AV_PIX_FMT_YUVJ422P, kW, kH, kFrames, 1}, VIDEO_DECODER_MJPEG, 13, true},
    // 4:4:4 comes out as plain 4:2:0, so no caller meets a layout it cannot draw.
    {"mjpeg444",
     {"mjpeg", AV_PIX_FMT_YUVJ444P, kW, kH, kFrames, 1},
     VIDEO_DECODER_MJPEG,
     0,
     false,
     true},
};

// The record borrows the frame's bytes and does not copy them, so the vector must outlive it; a
// temporary would leave `data` dangling.
_S_VIDEO_STREAM record_for(const std::vector<uint8_t>& frame, int w, int h) {
    _S_VIDEO_STREAM s;
    s.data = frame.data();
    s.length = static_cast<uint32_t>(frame.size());
    s.width = w;
    s.height = h;
    return s;
}

TEST(CodecV, EveryFrameGivesItsPictureInItsOwnCall) {
    for (const auto& c : kStreams) {
        SCOPED_TRACE(c.name);
        const auto clip = video_clips::encode(c.spec);
        // One packet per source frame lets the index i name both the packet and the picture
        // expected from it.
        ASSERT_EQ(clip.packets.size(), size_t(kFrames));
        decoder_guard d(c.type);
        ASSERT_TRUE(d.opened);
        EXPECT_EQ(d.codec->get_type(), c.type);
        EXPECT_EQ(d.codec->reorder_depth(), 0);
        for (int i = 0; i < kFrames; ++i) {
            auto s = record_for(clip.packets[i], kW, kH);
            ASSERT_TRUE(d.codec->decode(&s)) << "frame " << i;
            EXPECT_EQ(s.got_picture, 1);
            EXPECT_EQ(s.refused, 0);
            EXPECT_EQ(s.width, kW);
            EXPECT_EQ(s.height, kH);
            EXPECT_EQ(s.pixel_format, c.pixel_format);
            EXPECT_EQ(s.consumed, clip.packets[i].size());
            // An ASSERT, because the means below read through these pointers.
            for (int p = 0; p < 3; ++p) ASSERT_NE(s.planes[p], nullptr);
            EXPECT_NEAR(video_clips::mean_plane(s.planes[0], s.linesize[0], kW, kH),
                        expected_luma(c, i), 3.0)
                << "frame " << i;
            // 144 chroma rows for 4:2:2 and 72 for 4:2:0, each 88 samples wide.
            const int ch = c.chroma_full_height ? kH : kH / 2;
            EXPECT_NEAR(video_clips::mean_plane(s.planes[1], s.linesize[1], kW / 2, ch),
                        expected_chroma(c, video_clips::chroma_u(i)), 3.0);
            EXPECT_NEAR(video_clips::mean_plane(s.planes[2], s.linesize[2], kW / 2, ch),
                        expected_chroma(c, video_clips::chroma_v(i)), 3.0);
            // One packet gives one picture, so nothing may be queued behind it.
            EXPECT_FALSE(d.codec->next_picture(&s));
        }
        // Nothing is held back, and the next group decodes after the drain.
        EXPECT_EQ(d.codec->reorder_depth(), 0);
        // With no picture held, drain() has nothing to give and returns false. The same record
        // then goes back in with packet 0, a key frame, which needs no earlier picture.
        auto s = record_for(clip.packets[0], kW, kH);
        EXPECT_FALSE(d.codec->drain(&s));
        EXPECT_TRUE(d.codec->decode(&s));
    }
}

// A fixed seed gives the same bytes on every run, so a failure can be repeated. Unsigned
// arithmetic wraps by definition, and each byte comes from bits 16 to 23, as the low bits of such
// a generator repeat after short periods.
std::vector<uint8_t> garbage(size_t n) {
    std::vector<uint8_t> out(n);
    uint32_t x = 12345;
    for (auto& b : out) {
        x = x * 1103515245u + 12345u;
        b = static_cast<uint8_t>(x >> 16);
    }
    return out;
}

TEST(CodecV, CorruptFrameFailsAndTheNextKeyFrameDecodes) {
    for (const auto& c : kStreams) {
        SCOPED_TRACE(c.name);
        const auto clip = video_clips::encode(c.spec);
        const std::vector<uint8_t>& key = clip.packets[kGop];
        ASSERT_TRUE(clip.key[kGop]);
        const std::vector<std::vector<uint8_t>> corrupt = {
            std::vector<uint8_t>(key.begin(), key.begin() + 10),  // cut short
            garbage(600),
        };
        // One decoder takes both corruptions in turn, so the second meets a decoder that has
        // already failed once and recovered.
        decoder_guard d(c.type);
        for (size_t k = 0; k < corrupt.size(); ++k) {
            auto bad = record_for(corrupt[k], kW, kH);
            EXPECT_FALSE(d.codec->decode(&bad)) << "corruption " << k;
            EXPECT_EQ(bad.got_picture, 0);
            // A refused packet still counts as consumed in full, 10 bytes and then 600, so a
            // caller moves past it instead of offering it again.
            EXPECT_EQ(bad.consumed, corrupt[k].size());
            auto good = record_for(key, kW, kH);
            ASSERT_TRUE(d.codec->decode(&good)) << "corruption " << k;
            EXPECT_NEAR(video_clips::mean_plane(good.planes[0], good.linesize[0], kW, kH),
                        expected_luma(c, kGop), 3.0);
        }
    }
}

// The visible planes of two pictures hold the same bytes.
bool same_picture(const _S_VIDEO_STREAM& a, const _S_VIDEO_STREAM& b, bool chroma_full_height) {
    // Size and format are compared first, since the loops below use the size of `a` for both
    // pictures.
    if (a.width != b.width || a.height != b.height || a.pixel_format != b.pixel_format)
        return false;
    // Rows are compared one at a time, each picture with its own linesize, so different padding
    // does not count as a difference.
    for (int p = 0; p < 3; ++p) {
        // Half sizes round up: a width of 17 has 9 chroma samples in a row.
        const int w = p == 0 ? a.width : (a.width + 1) / 2;
        const int h = p == 0 || chroma_full_height ? a.height : (a.height + 1) / 2;
        for (int y = 0; y < h; ++y)
            if (std::memcmp(a.planes[p] + y * a.linesize[p], b.planes[p] + y * b.linesize[p], w))
                return false;
    }
    return true;
}

// After a flush nothing of the group before is left: the frames up to the next group start
// give no picture (and FFmpeg no error), and from it on each picture is the one a fresh
// decoder makes of that group.
TEST(CodecV, AfterAFlushPicturesStartAtTheNextGroupAsAFreshDecodersDo) {
    for (const auto& c : kStreams) {
        SCOPED_TRACE(c.name);
        const auto clip = video_clips::encode(c.spec);
        ffmpeg_errors errors;
        decoder_guard d(c.type);
        // Stopping after packet 2 leaves the decoder in the middle of the first group when it is
        // flushed.
        for (int i = 0; i < 3; ++i) {
            auto s = record_for(clip.packets[i], kW, kH);
            ASSERT_TRUE(d.codec->decode(&s)) << "frame " << i;
        }
        d.codec->flush();
        decoder_guard fresh(c.type);
        bool group = false;
        for (int i = 3; i < kFrames; ++i) {
            // Stays true from the first key frame on. For H.264 and MPEG-4, packets 3 to 5 are
            // refused and 6 starts the group; for the JPEG streams packet 3 is already a key
            // frame.
            group = group || clip.key[i];
            auto s = record_for(clip.packets[i], kW, kH);
            EXPECT_EQ(d.codec->decode(&s), group) << "frame " << i;
            EXPECT_EQ(s.got_picture, group ? 1 : 0) << "frame " << i;
            EXPECT_EQ(s.refused, group ? 0 : 1) << "frame " << i;
            EXPECT_EQ(s.consumed, clip.packets[i].size());
            // The fresh decoder is given nothing before the group start, so the first packet it
            // sees is a key frame.
            if (!group) continue;
            auto f = record_for(clip.packets[i], kW, kH);
            ASSERT_TRUE(fresh.codec->decode(&f)) << "frame " << i;
            EXPECT_TRUE(same_picture(s, f, c.chroma_full_height)) << "frame " << i;
        }
        // Without a key frame after the flush, the loop would have compared no pictures at all.
        EXPECT_TRUE(group);
        EXPECT_EQ(errors.count(), 0);
    }
}

// H.264 that reorders pictures: the decoder takes every frame and holds some pictures back,
// they come out in the order they are shown (the order FFmpeg's encoder took them), the held
// ones at a drain, and the group after the drain decodes as a fresh decoder decodes it; FFmpeg
// reports no error.
TEST(CodecV, AReorderingStreamGivesItsPicturesInTheirOrderAndTheRestAtADrain) {
    constexpr int kReorderFrames = 18;
    const auto clip = video_clips::encode(
        {"libx264", AV_PIX_FMT_YUV420P, kW, kH, kReorderFrames, kGop, 0, {}, 2});
    ASSERT_EQ(clip.packets.size(), size_t(kReorderFrames));
    bool reordered = false;
    // clip.picture[i] is the number of the picture in packet i; any mismatch means that packets
    // are not in display order.
    for (int i = 0; i < kReorderFrames; ++i) reordered = reordered || clip.picture[i] != i;
    ASSERT_TRUE(reordered);  // the fixture holds B-frames
    ffmpeg_errors errors;
    decoder_guard d(VIDEO_DECODER_H264);
    // Also the number of the next picture due, so one that comes out of order fails the luma check
    // in take().
    int out = 0;  // the pictures that came
    // Starts with the picture that decode() or drain() has just put into `s`, then asks
    // next_picture() for more until it returns false.
    auto take = [&](_S_VIDEO_STREAM& s, bool got) {
        for (; got; got = d.codec->next_picture(&s)) {
            EXPECT_NEAR(video_clips::mean_plane(s.planes[0], s.linesize[0], kW, kH),
                        video_clips::mean_luma(out, kW, kH), 3.0)
                << "picture " << out;
            ++out;
        }
    };
    for (int i = 0; i < kReorderFrames; ++i) {
        auto s = record_for(clip.packets[i], kW, kH);
        take(s, d.codec->decode(&s));
        EXPECT_EQ(s.refused, 0) << "frame " << i;
        EXPECT_EQ(s.consumed, clip.packets[i].size());
    }
    // Pictures still inside the decoder after the last packet: at least one, or the drain below
    // would prove nothing, and no more than reorder_depth() allows.
    const int held = kReorderFrames - out;
    EXPECT_GT(held, 0);
    EXPECT_LE(held, d.codec->reorder_depth());
    auto s = record_for(clip.packets[0], kW, kH);
    take(s, d.codec->drain(&s));
    EXPECT_EQ(out, kReorderFrames);

    // The first group again, beside a fresh decoder: the same pictures at the same calls.
    ASSERT_TRUE(clip.key[0] && clip.key[kGop]);
    decoder_guard fresh(VIDEO_DECODER_H264);
    // Calls 0 to 5 decode the group and call 6 drains it, which is why the loop includes kGop.
    for (int i = 0; i <= kGop; ++i) {
        auto a = record_for(clip.packets[i], kW, kH);
        auto b = record_for(clip.packets[i], kW, kH);
        bool got_a = i < kGop ? d.codec->decode(&a) : d.codec->drain(&a);
        bool got_b = i < kGop ? fresh.codec->decode(&b) : fresh.codec->drain(&b);
        // Runs while either decoder has a picture, so a picture that only one of them gives fails
        // the comparison of the flags.
        while (got_a || got_b) {
            ASSERT_EQ(got_a, got_b) << "call " << i;
            EXPECT_TRUE(same_picture(a, b, false)) << "call " << i;
            got_a = d.codec->next_picture(&a);
            got_b = fresh.codec->next_picture(&b);
        }
    }
    EXPECT_EQ(errors.count(), 0);
}

// A baseline grayscale JPEG of one flat 16x16 picture, with an application
// segment long enough that its fifth byte reads as an IDR NAL type.
std::vector<uint8_t> grayscale_jpeg() {
    std::vector<uint8_t> j = {0xFF, 0xD8};
    // The length counts its own two bytes, so 1283 filler bytes follow. Its high byte lands at
    // index 4 of the file, after two markers of two bytes each.
    const size_t app_length = 0x0505;  // byte 4 = 0x05
    j.insert(j.end(), {0xFF, 0xEF, 0x05, 0x05});
    j.insert(j.end(), app_length - 2, 0x20);
    // Length 0x43 is 67: two length bytes, one table number and 64 values.
    j.insert(j.end(), {0xFF, 0xDB, 0x00, 0x43, 0x00});  // quantiser: all 1
    j.insert(j.end(), 64, 0x01);
    j.insert(j.end(), {0xFF, 0xC0, 0x00, 0x0B, 0x08, 0x00, 0x10, 0x00, 0x10, 0x01, 0x01, 0x11,
                       0x00});            // 16x16, one component
    // Length 0x14 is 20: two length bytes, the table byte, 16 code counts (one code of 1 bit, then
    // fifteen zeros) and one symbol.
    for (uint8_t table : {0x00, 0x10}) {  // DC and AC: one 1-bit code, symbol 0
        j.insert(j.end(), {0xFF, 0xC4, 0x00, 0x14, table, 0x01});
        j.insert(j.end(), 15, 0x00);
        j.push_back(0x00);
    }
    j.insert(j.end(), {0xFF, 0xDA, 0x00, 0x08, 0x01, 0x01, 0x00, 0x00, 0x3F, 0x00});
    // Each 8x8 block takes two 1-bit codes, so four blocks fill exactly one zero byte.
    j.push_back(0x00);  // four blocks: DC difference 0, end of block
    j.insert(j.end(), {0xFF, 0xD9});
    return j;
}

TEST(CodecV, GrayscaleJpegComesOutAsPlanar420) {
    const auto jpeg = grayscale_jpeg();
    // Guards the fixture: the low five bits of this byte must read as 5, or the JPEG no longer
    // resembles an H.264 key frame.
    ASSERT_EQ(jpeg[4] & 0x1f, 5);
    decoder_guard d(VIDEO_DECODER_MJPEG);
    // The second round repeats the picture on a decoder that has already handled it once.
    for (int round = 0; round < 2; ++round) {
        auto s = record_for(jpeg, 16, 16);
        ASSERT_TRUE(d.codec->decode(&s));
        EXPECT_EQ(s.pixel_format, 0);
        ASSERT_NE(s.planes[1], nullptr);
        ASSERT_NE(s.planes[2], nullptr);
        EXPECT_EQ(s.width, 16);
        // The JPEG has no chroma, so the planes must hold the neutral 128.
        EXPECT_NEAR(video_clips::mean_plane(s.planes[1], s.linesize[1], 8, 8), 128, 2);
        EXPECT_NEAR(video_clips::mean_plane(s.planes[2], s.linesize[2], 8, 8), 128, 2);
    }
}

TEST(CodecV, Lifecycle) {
    // A marker that is compared but never dereferenced: kind 1 reports success and leaves the
    // pointer alone.
    i_codec_v* untouched = reinterpret_cast<i_codec_v*>(0x1);
    EXPECT_TRUE(create_codec_v(&untouched, 1));
    EXPECT_EQ(untouched, reinterpret_cast<i_codec_v*>(0x1));

    i_codec_v* codec = nullptr;
    ASSERT_TRUE(create_codec_v(&codec, 0));
    EXPECT_EQ(codec->get_type(), -1);

    const std::vector<uint8_t> bytes = {0, 0, 0, 1, 0x65, 0x88, 0x80};
    _S_VIDEO_STREAM before = record_for(bytes, 352, 240);
    // 7 and 9 are unlike the 0 or 1 a decode reports, so the memcmp below shows any write to the
    // record.
    before.got_picture = 7;
    before.consumed = 9;
    _S_VIDEO_STREAM s = before;
    EXPECT_FALSE(codec->decode(&s));  // never opened
    EXPECT_EQ(std::memcmp(&s, &before, sizeof s), 0);

    // A failed open still changes what get_type() reports, so the type alone does not tell that
    // the codec is open.
    EXPECT_FALSE(codec->open(5));
    EXPECT_EQ(codec->get_type(), 5);
    EXPECT_FALSE(codec->decode(&s));
    EXPECT_EQ(std::memcmp(&s, &before, sizeof s), 0);

    ASSERT_TRUE(codec->open(VIDEO_DECODER_H264));
    // A start code with no NAL unit after it.
    const std::vector<uint8_t> tiny = {0, 0, 1};
    auto t = record_for(tiny, 352, 240);
    EXPECT_FALSE(codec->decode(&t));
    EXPECT_TRUE(codec->close());
    // Closing twice is allowed, and decoding after it leaves the record as it was.
    EXPECT_TRUE(codec->close());
    s = before;
    EXPECT_FALSE(codec->decode(&s));
    EXPECT_EQ(std::memcmp(&s, &before, sizeof s), 0);
    EXPECT_TRUE(release_codec_v(&codec));
    i_codec_v* none = nullptr;
    EXPECT_TRUE(release_codec_v(&none));
}

}  // namespace
