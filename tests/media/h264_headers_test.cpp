// The parameter sets put ahead of bare IDR frames, and decoding through them.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "media/codec_open_lock.h"
#include "media/codec_v.h"
#include "media/h264_stream_header.h"
#include "support/video_clips.h"

namespace {

std::vector<uint8_t> headers_for(int w, int h) {
    uint8_t out[c_h264_stream_header_manager::kMaxHeaderBytes + 8] = {};
    int length = -1;
    c_h264_stream_header_manager manager;
    manager.write_headers(w, h, out, &length);
    return std::vector<uint8_t>(out, out + length);
}

struct header_case {
    int width;
    int height;
    std::vector<uint8_t> bytes;
};

TEST(H264Headers, WorkedSizes) {
    const std::vector<uint8_t> pps = {0x00, 0x00, 0x00, 0x01, 0x68, 0xce, 0x32, 0x28};
    const header_case cases[] = {
        {352, 240, {0x00, 0x00, 0x00, 0x01, 0x67, 0x42, 0x00, 0x1e, 0x9a, 0x74, 0x0b, 0x0f, 0xc8}},
        {704,
         480,
         {0x00, 0x00, 0x00, 0x01, 0x67, 0x42, 0x00, 0x1e, 0x9a, 0x74, 0x05, 0x81, 0xec, 0x80}},
        // 120 x 67 macroblocks: 1080 rounds down to 1072, no cropping.
        {1920,
         1080,
         {0x00, 0x00, 0x00, 0x01, 0x67, 0x42, 0x00, 0x1e, 0x9a, 0x74, 0x03, 0xc0, 0x10, 0xf2}},
        {1920,
         1072,
         {0x00, 0x00, 0x00, 0x01, 0x67, 0x42, 0x00, 0x1e, 0x9a, 0x74, 0x03, 0xc0, 0x10, 0xf2}},
        {65535,
         65535,
         {0x00, 0x00, 0x00, 0x01, 0x67, 0x42, 0x00, 0x1e, 0x9a, 0x74, 0x00, 0x1f, 0xfe, 0x00, 0x3f,
          0xff, 0x20}},
        {16, 16, {0x00, 0x00, 0x00, 0x01, 0x67, 0x42, 0x00, 0x1e, 0x9a, 0x74, 0xf2}},
    };
    for (const auto& c : cases) {
        std::vector<uint8_t> expected = c.bytes;
        expected.insert(expected.end(), pps.begin(), pps.end());
        const auto got = headers_for(c.width, c.height);
        EXPECT_EQ(got, expected) << c.width << "x" << c.height;
        EXPECT_LE(got.size(), size_t(c_h264_stream_header_manager::kMaxHeaderBytes));
    }
}

TEST(H264Headers, SizesWithoutAMacroblockOrTooLargeWriteNothing) {
    const int sizes[][2] = {{0, 0}, {15, 240}, {352, 15}, {-16, 16}, {65536, 16}, {16, 65536}};
    for (const auto& s : sizes) {
        uint8_t out[64] = {};
        int length = -1;
        EXPECT_FALSE(c_h264_stream_header_manager().write_headers(s[0], s[1], out, &length));
        EXPECT_EQ(length, 0);
    }
}

TEST(H264Bitstream, BitsComeOutBigEndianAcrossWords) {
    c_h264_bitstream bits;
    bits.reset();
    bits.put_bits(4, 0xA);
    bits.put_bits(32, 0x12345678);  // straddles the first word
    bits.put_bits(3, 0x5);
    bits.put_trailing_bits();  // 1 then 0s to the byte boundary
    uint8_t out[16] = {};
    int length = 0;
    bits.flush(out, &length);
    const uint8_t expected[] = {0xA1, 0x23, 0x45, 0x67, 0x8B};
    ASSERT_EQ(length, 5);
    EXPECT_EQ(std::vector<uint8_t>(out, out + 5), std::vector<uint8_t>(expected, expected + 5));
}

// An IDR slice of I_PCM macroblocks written from the syntax tables, matching
// the injected parameter sets (frame_num 9 bits, POC lsb 10 bits, CAVLC).
class slice_writer {
  public:
    void bits(int n, uint32_t v) {
        for (int i = n - 1; i >= 0; --i) bit((v >> i) & 1);
    }
    void ue(uint32_t v) {
        const uint64_t code = uint64_t{v} + 1;
        int n = 0;
        while ((code >> n) > 1) ++n;
        bits(n, 0);
        bits(n + 1, static_cast<uint32_t>(code));
    }
    void align_zero() {
        while (used_ != 0) bit(0);
    }
    void trailing() {
        bit(1);
        align_zero();
    }
    // The NAL payload with emulation prevention bytes.
    std::vector<uint8_t> escaped() const {
        std::vector<uint8_t> out;
        int zeros = 0;
        for (uint8_t b : bytes_) {
            if (zeros >= 2 && b <= 3) {
                out.push_back(3);
                zeros = 0;
            }
            out.push_back(b);
            zeros = b == 0 ? zeros + 1 : 0;
        }
        return out;
    }

  private:
    void bit(int b) {
        if (used_ == 0) bytes_.push_back(0);
        if (b) bytes_.back() |= static_cast<uint8_t>(0x80 >> used_);
        used_ = (used_ + 1) % 8;
    }
    std::vector<uint8_t> bytes_;
    int used_ = 0;
};

struct pcm_picture {
    int width, height;
    std::vector<uint8_t> y, u, v;
};

pcm_picture make_picture(int w, int h) {
    pcm_picture p{w, h, {}, {}, {}};
    p.y.resize(size_t(w) * h);
    p.u.resize(size_t(w / 2) * (h / 2));
    p.v.resize(p.u.size());
    for (int r = 0; r < h; ++r)
        for (int c = 0; c < w; ++c)
            p.y[r * w + c] = static_cast<uint8_t>(1 + (r * 7 + c * 3) % 254);
    for (size_t i = 0; i < p.u.size(); ++i) {
        p.u[i] = static_cast<uint8_t>(1 + (i * 5) % 254);
        p.v[i] = static_cast<uint8_t>(254 - (i * 11) % 253);
    }
    return p;
}

std::vector<uint8_t> bare_pcm_idr(const pcm_picture& p) {
    constexpr uint32_t kIPcm = 25;
    slice_writer s;
    s.ue(0);        // first_mb_in_slice
    s.ue(7);        // slice_type: I, all slices
    s.ue(0);        // pic_parameter_set_id
    s.bits(9, 0);   // frame_num
    s.ue(0);        // idr_pic_id
    s.bits(10, 0);  // pic_order_cnt_lsb
    s.bits(1, 0);   // no_output_of_prior_pics_flag
    s.bits(1, 0);   // long_term_reference_flag
    s.ue(0);        // slice_qp_delta (se 0)
    const int mbw = p.width / 16, mbh = p.height / 16;
    for (int my = 0; my < mbh; ++my)
        for (int mx = 0; mx < mbw; ++mx) {
            s.ue(kIPcm);
            s.align_zero();
            for (int r = 0; r < 16; ++r)
                for (int c = 0; c < 16; ++c) s.bits(8, p.y[(my * 16 + r) * p.width + mx * 16 + c]);
            for (const auto* plane : {&p.u, &p.v})
                for (int r = 0; r < 8; ++r)
                    for (int c = 0; c < 8; ++c)
                        s.bits(8, (*plane)[(my * 8 + r) * (p.width / 2) + mx * 8 + c]);
        }
    s.trailing();
    std::vector<uint8_t> frame = {0x00, 0x00, 0x00, 0x01, 0x65};
    const auto payload = s.escaped();
    frame.insert(frame.end(), payload.begin(), payload.end());
    return frame;
}

bool same_plane(const uint8_t* plane, uint32_t stride, const std::vector<uint8_t>& want, int w,
                int h) {
    for (int r = 0; r < h; ++r)
        for (int c = 0; c < w; ++c)
            if (plane[r * stride + c] != want[r * w + c]) return false;
    return true;
}

TEST(H264Injection, BareIdrDecodesToItsSamples) {
    const pcm_picture picture = make_picture(352, 240);
    const std::vector<uint8_t> frame = bare_pcm_idr(picture);
    i_codec_v* codec = nullptr;
    create_codec_v(&codec, 0);
    ASSERT_TRUE(codec->open(VIDEO_DECODER_H264));
    // Twice: the second frame must not depend on anything the first left behind.
    for (int round = 0; round < 2; ++round) {
        _S_VIDEO_STREAM s;
        s.data = frame.data();
        s.length = static_cast<uint32_t>(frame.size());
        s.width = 352;
        s.height = 240;
        ASSERT_TRUE(codec->decode(&s)) << round;
        EXPECT_EQ(s.got_picture, 1);
        EXPECT_EQ(s.width, 352);
        EXPECT_EQ(s.height, 240);
        EXPECT_EQ(s.pixel_format, 0);
        EXPECT_TRUE(same_plane(s.planes[0], s.linesize[0], picture.y, 352, 240));
        EXPECT_TRUE(same_plane(s.planes[1], s.linesize[1], picture.u, 176, 120));
        EXPECT_TRUE(same_plane(s.planes[2], s.linesize[2], picture.v, 176, 120));
    }
    codec->close();
    release_codec_v(&codec);
}

TEST(H264Injection, NoInjectionBelowOneMacroblock) {
    const pcm_picture picture = make_picture(32, 32);
    const std::vector<uint8_t> frame = bare_pcm_idr(picture);
    const int sizes[][2] = {{0, 0}, {8, 32}, {32, 15}};
    for (const auto& size : sizes) {
        i_codec_v* codec = nullptr;
        create_codec_v(&codec, 0);
        ASSERT_TRUE(codec->open(VIDEO_DECODER_H264));
        _S_VIDEO_STREAM s;
        s.data = frame.data();
        s.length = static_cast<uint32_t>(frame.size());
        s.width = size[0];
        s.height = size[1];
        // Without parameter sets the slice cannot be decoded: no picture, no crash.
        EXPECT_FALSE(codec->decode(&s));
        EXPECT_EQ(s.got_picture, 0);
        codec->close();
        release_codec_v(&codec);
    }
}

// FFmpeg's own MPEG-4 part 2 decoder on the frame alone: the picture's three planes, tightly
// packed.
struct plain_mpeg4 {
    AVCodecContext* ctx = nullptr;
    AVFrame* frame = av_frame_alloc();
    AVPacket* packet = av_packet_alloc();
    plain_mpeg4() {
        const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_MPEG4);
        ctx = avcodec_alloc_context3(codec);
        ctx->flags |= AV_CODEC_FLAG_LOW_DELAY;
        std::lock_guard<std::mutex> hold(codec_open_lock());
        avcodec_open2(ctx, codec, nullptr);
    }
    ~plain_mpeg4() {
        av_packet_free(&packet);
        av_frame_free(&frame);
        std::lock_guard<std::mutex> hold(codec_open_lock());
        avcodec_free_context(&ctx);
    }
    std::vector<uint8_t> decode(std::vector<uint8_t> bytes, int w, int h) {
        bytes.resize(bytes.size() + AV_INPUT_BUFFER_PADDING_SIZE, 0);
        packet->data = bytes.data();
        packet->size = static_cast<int>(bytes.size() - AV_INPUT_BUFFER_PADDING_SIZE);
        std::vector<uint8_t> planes;
        if (avcodec_send_packet(ctx, packet) < 0 || avcodec_receive_frame(ctx, frame) < 0)
            return planes;
        packed(frame->data, frame->linesize, w, h, planes);
        av_frame_unref(frame);
        return planes;
    }
    template <class Stride>
    static void packed(uint8_t* const* data, const Stride* stride, int w, int h,
                       std::vector<uint8_t>& out) {
        for (int p = 0; p < 3; ++p) {
            const int pw = p == 0 ? w : w / 2, ph = p == 0 ? h : h / 2;
            for (int r = 0; r < ph; ++r)
                out.insert(out.end(), data[p] + r * int(stride[p]),
                           data[p] + r * int(stride[p]) + pw);
        }
    }
};

TEST(H264Injection, Mpeg4FramesThatPassTheIdrTestDecodeWholeBehindTheHeaders) {
    // The test is made on the bytes alone, so an MPEG-4 key frame whose fifth byte (here the
    // profile and level of its sequence header, simple profile level 5) has the low bits 5
    // travels behind H.264 parameter sets. Key frames of changing sizes through one decoder:
    // each must come out as FFmpeg decodes the frame alone, so the packet holds the headers and
    // the whole frame, with no byte of an earlier, larger one.
    constexpr int kW = 176, kH = 144;
    const auto clip = video_clips::encode({"mpeg4", AV_PIX_FMT_YUV420P, kW, kH, 8, 1, 1});
    ASSERT_EQ(clip.packets.size(), 8u);
    i_codec_v* codec = nullptr;
    create_codec_v(&codec, 0);
    ASSERT_TRUE(codec->open(VIDEO_DECODER_MPEG4));
    plain_mpeg4 plain;
    size_t smallest = SIZE_MAX, largest = 0;
    for (size_t i = 0; i < clip.packets.size(); ++i) {
        SCOPED_TRACE(i);
        std::vector<uint8_t> frame = clip.packets[i];
        ASSERT_GT(frame.size(), 5u);
        ASSERT_EQ(std::vector<uint8_t>(frame.begin(), frame.begin() + 4),
                  (std::vector<uint8_t>{0x00, 0x00, 0x01, 0xB0}));  // its sequence header
        frame[4] = 0x05;
        ASSERT_EQ(frame[4] & 0x1f, 5);
        // Alternate a cut-down frame (its first half, which still starts the picture) with a
        // whole one, so a longer frame always comes before a shorter one.
        if (i % 2 == 1) frame.resize(frame.size() / 2);
        smallest = std::min(smallest, frame.size());
        largest = std::max(largest, frame.size());
        const std::vector<uint8_t> expected = plain.decode(frame, kW, kH);
        _S_VIDEO_STREAM s;
        s.data = frame.data();
        s.length = static_cast<uint32_t>(frame.size());
        s.width = kW;
        s.height = kH;
        const bool got = codec->decode(&s);
        ASSERT_EQ(got, !expected.empty());
        if (!got) continue;
        ASSERT_EQ(s.width, kW);
        ASSERT_EQ(s.height, kH);
        std::vector<uint8_t> decoded;
        plain_mpeg4::packed(s.planes, s.linesize, kW, kH, decoded);
        EXPECT_TRUE(decoded == expected);
    }
    EXPECT_LT(smallest * 3 / 2, largest);
    codec->close();
    release_codec_v(&codec);
}

}  // namespace
