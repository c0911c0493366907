// Framed G.711 A-law and µ-law (g7xxcodec types 6 and 7) against spandsp, and
// the frame walk of the decoder.
#include <gtest/gtest.h>
#include <spandsp.h>

#include <algorithm>
#include <vector>

#include "media/g7xxcodec.h"
#include "support/audio_signals.h"

namespace {

// Codec results are compared with the spandsp function for the same law, or with byte counts
// worked out by hand. Tests that cover both laws loop over one table, and hand-built frames feed
// the decoder, so decoding is checked without relying on the encoder. A codec needs init with a
// type and a direction flag before use. Encode takes a sample count and returns bytes, while
// decode counts input, capacity and result in bytes.
struct law {
    const char* name;
    int type;
    uint8_t (*oracle_encode)(int);
    int16_t (*oracle_decode)(uint8_t);
};

const law kLaws[] = {
    {"A-law", G7XX_ALAW, linear_to_alaw, alaw_to_linear},
    {"mu-law", G7XX_MULAW, linear_to_ulaw, ulaw_to_linear},
};

// Bytes 2 and 3 hold the payload length in 16-bit words, low byte first: 160 bytes give 80, stored
// as 0x50 0x00. An odd size would lose its last byte from the count, so callers pass even sizes.
std::vector<uint8_t> one_frame(const std::vector<uint8_t>& payload) {
    std::vector<uint8_t> framed(4 + payload.size());
    framed[0] = 0x00;
    framed[1] = 0x01;
    framed[2] = static_cast<uint8_t>(payload.size() / 2 & 0xFF);
    framed[3] = static_cast<uint8_t>(payload.size() / 2 >> 8);
    std::copy(payload.begin(), payload.end(), framed.begin() + 4);
    return framed;
}

}  // namespace

TEST(G711, EncodesEverySixteenBitInputAsSpandspDoes) {
    std::vector<int16_t> pcm;
    for (int v = -32768; v <= 32767; ++v) pcm.push_back(static_cast<int16_t>(v));
    // 65536 samples are 409 frames and 96 samples over. The encoder drops an unfinished frame, so
    // without the 64 zeros added here the last 96 inputs would go unchecked.
    pcm.resize((pcm.size() / 160 + 1) * 160, 0);  // whole frames
    const int frames = static_cast<int>(pcm.size() / 160);
    for (const law& l : kLaws) {
        g7xxcodec codec;
        codec.init(l.type, false);
        std::vector<uint8_t> out(frames * 164);
        ASSERT_EQ(codec.encode(pcm.data(), static_cast<int>(pcm.size()), out.data()), frames * 164)
            << l.name;
        int mismatches = 0;
        for (int f = 0; f < frames; ++f) {
            const uint8_t* frame = out.data() + f * 164;
            ASSERT_EQ(frame[0], 0x00);
            ASSERT_EQ(frame[1], 0x01);
            ASSERT_EQ(frame[2] | frame[3] << 8, 80);
            for (int i = 0; i < 160; ++i) {
                const int16_t in = pcm[f * 160 + i];
                if (frame[4 + i] != l.oracle_encode(in)) {
                    if (++mismatches < 5) ADD_FAILURE() << l.name << " input " << in;
                }
            }
        }
        EXPECT_EQ(mismatches, 0) << l.name;
    }
}

TEST(G711, DecodesAllCodesAsSpandspDoes) {
    std::vector<uint8_t> codes(256);
    for (int c = 0; c < 256; ++c) codes[c] = static_cast<uint8_t>(c);
    // All 256 codes fit one frame, since the decoder takes the length from the header (128 words)
    // and is not tied to 160.
    const auto framed = one_frame(codes);
    for (const law& l : kLaws) {
        g7xxcodec codec;
        codec.init(l.type, true);
        std::vector<int16_t> out(256);
        ASSERT_EQ(codec.decode(framed.data(), static_cast<int>(framed.size()), out.data(), 512),
                  512);
        for (int c = 0; c < 256; ++c) EXPECT_EQ(out[c], l.oracle_decode(c)) << l.name << " " << c;
    }
}

TEST(G711, EncodeFramesOnlyWholeBlocksOf160) {
    const auto pcm = audio_signals::speech_like(400, 41);
    struct row {
        int samples;
        int bytes;
    };
    for (const law& l : kLaws) {
        for (const row r : {row{159, 0}, row{160, 164}, row{320, 328}, row{400, 328}}) {
            g7xxcodec codec;
            codec.init(l.type, false);
            std::vector<uint8_t> out(400, 0xEE);
            EXPECT_EQ(codec.encode(pcm.data(), r.samples, out.data()), r.bytes) << r.samples;
            // The fill byte just after the last frame must survive; for 400 samples that is
            // out[328], with the 80 leftover samples not coded.
            EXPECT_EQ(out[r.bytes], 0xEE) << "wrote past the frames of " << r.samples;
        }
    }
}

TEST(G711, DecodeWalksFramesAndIgnoresTheFirstTwoHeaderBytes) {
    const auto codes = audio_signals::random_bytes(160, 42);
    auto framed = one_frame(codes);
    framed[0] = 0x7A;  // not checked
    framed[1] = 0x00;
    auto second = one_frame({codes.begin(), codes.begin() + 20});
    framed.insert(framed.end(), second.begin(), second.end());
    g7xxcodec codec;
    codec.init(G7XX_MULAW, true);
    std::vector<int16_t> out(180);
    ASSERT_EQ(codec.decode(framed.data(), static_cast<int>(framed.size()), out.data(), 360), 360);
    // Samples 160 to 179 come from the short second frame, which repeats codes 0 to 19. They match
    // only if the walk steps by the first header's length to byte 164.
    for (int i = 0; i < 180; ++i) EXPECT_EQ(out[i], ulaw_to_linear(codes[i % 160])) << i;
}

TEST(G711, DecodeStopsAtTruncatedInputOrFullOutput) {
    const auto codes = audio_signals::random_bytes(160, 43);
    auto two = one_frame(codes);
    const auto frame = two;
    two.insert(two.end(), frame.begin(), frame.end());  // 328 bytes, 640 PCM bytes
    struct row {
        const char* what;
        int length;
        int capacity;
        int written;
    };
    // Frames are written whole or not at all: 327 bytes leave the second payload one byte short,
    // and a capacity of 639 is one byte short of two frames, so both stop at 320.
    const row rows[] = {
        {"both frames", 328, 640, 640},
        {"second payload cut short", 327, 640, 320},
        {"second header cut short", 166, 640, 320},
        {"shorter than a header", 3, 640, 0},
        {"empty", 0, 640, 0},
        {"room for one frame", 328, 639, 320},
        {"room for none", 328, 319, 0},
    };
    for (const row& r : rows) {
        g7xxcodec codec;
        codec.init(G7XX_ALAW, true);
        std::vector<int16_t> out(321, 0x2222);
        // The input lives in a buffer of exactly `length` bytes so reads past it are caught.
        std::vector<uint8_t> in(two.begin(), two.begin() + r.length);
        EXPECT_EQ(codec.decode(in.data(), r.length, out.data(), r.capacity), r.written) << r.what;
        if (r.written <= 320) {
            EXPECT_EQ(out[r.written / 2], 0x2222) << r.what;
        }
    }
}

TEST(G711, UnknownTypeCodesNothing) {
    g7xxcodec codec;
    codec.init(9, true);
    const auto pcm = audio_signals::speech_like(160, 44);
    std::vector<uint8_t> out(164);
    EXPECT_EQ(codec.encode(pcm.data(), 160, out.data()), 0);
    // A well-formed frame with enough room for its samples, so a result of 0 comes from the type
    // and not from the input.
    const auto framed = one_frame(std::vector<uint8_t>(160, 0x55));
    std::vector<int16_t> decoded(160);
    EXPECT_EQ(codec.decode(framed.data(), 164, decoded.data(), 320), 0);
}
