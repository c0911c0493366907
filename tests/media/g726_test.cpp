// G.726 at 24 kbit/s (CG723Coder) and at 16 kbit/s (g7xxcodec type 5), checked
// sample for sample against spandsp from reset.
#include <gtest/gtest.h>
#include <spandsp.h>

#include <memory>
#include <vector>

#include "media/g723_coder.h"
#include "media/g7xxcodec.h"
#include "support/audio_signals.h"

namespace {

// Both G.726 rates are compared with spandsp, at 24 kbit/s as a bare bit stream and at 16 kbit/s
// with a 4-byte header before every 40 payload bytes. The codec adapts with each sample, so both
// sides must start at reset and see the same samples in the same order, and one early difference
// would spread to later output. A spandsp wrapper therefore serves one stream in one direction.
// For the framed codec, spandsp's payload is given the same headers, so that whole buffers can be
// compared.
struct spandsp_g726 {
    explicit spandsp_g726(int bit_rate, int packing = G726_PACKING_RIGHT)
        : state(g726_init(nullptr, bit_rate, G726_ENCODING_LINEAR, packing)) {}
    ~spandsp_g726() { g726_free(state); }
    std::vector<int16_t> decode(const std::vector<uint8_t>& in) {
        // Eight samples a byte is more than the packings used here yield (at most four, at 2 bits
        // a code); the vector is then cut to the returned count.
        std::vector<int16_t> out(in.size() * 8 + 8);
        out.resize(g726_decode(state, out.data(), in.data(), static_cast<int>(in.size())));
        return out;
    }
    std::vector<uint8_t> encode(const std::vector<int16_t>& in) {
        std::vector<uint8_t> out(in.size() + 8);
        out.resize(g726_encode(state, out.data(), in.data(), static_cast<int>(in.size())));
        return out;
    }
    // Owned here: g726_init allocates it because it is passed null, and the destructor frees it.
    g726_state_t* state;
};

// The output has room for exactly the whole 3-bit codes, so 5 bytes give 40 / 3 = 13 samples, and
// the call must fill it all. EXPECT is used because gtest's ASSERT macros work only in functions
// returning void.
std::vector<int16_t> decode24(CG723Coder& coder, const std::vector<uint8_t>& in) {
    std::vector<int16_t> out(in.size() * 8 / 3);
    EXPECT_EQ(coder.Decode(in.data(), static_cast<int>(in.size()), out.data(),
                           static_cast<int>(out.size())),
              static_cast<int>(out.size()));
    return out;
}

std::vector<uint8_t> encode24(CG723Coder& coder, const std::vector<int16_t>& in) {
    std::vector<uint8_t> out(in.size() * 3 / 8);
    EXPECT_EQ(coder.Encode(in.data(), static_cast<int>(in.size()), out.data(),
                           static_cast<int>(out.size())),
              static_cast<int>(out.size()));
    return out;
}

// Frames of 160 samples: 4-byte header and 40 payload bytes each.
std::vector<uint8_t> frame16(const std::vector<uint8_t>& payload) {
    std::vector<uint8_t> framed;
    for (size_t at = 0; at < payload.size(); at += 40) {
        framed.insert(framed.end(), {0x00, 0x01, 20, 0});
        // The payload must be a multiple of 40 bytes, or the last copy would run past its end.
        framed.insert(framed.end(), payload.begin() + at, payload.begin() + at + 40);
    }
    return framed;
}

struct signal_case {
    const char* name;
    std::vector<int16_t> pcm;
};

// Each length is a multiple of 160, so no signal ends inside a 3-byte group at 24 kbit/s or inside
// a frame at 16 kbit/s.
std::vector<signal_case> signals() {
    return {
        {"speech", audio_signals::speech_like(8000, 1)},
        {"quiet speech", audio_signals::speech_like(8000, 2, 600.0)},
        {"random samples", audio_signals::random_samples(4000, 3)},
        {"silence", std::vector<int16_t>(1600, 0)},
        {"full scale square",
         [] {
             std::vector<int16_t> v(1600);
             // Twenty samples at each extreme in turn, so the adaptation meets the largest jumps
             // that 16 bits allow.
             for (size_t i = 0; i < v.size(); ++i) v[i] = (i / 20) % 2 ? 32767 : -32768;
             return v;
         }()},
    };
}

}  // namespace

TEST(G726At24k, DecodeMatchesSpandspOnRandomCodeStreams) {
    for (uint32_t seed : {11u, 12u, 13u}) {
        const auto coded = audio_signals::random_bytes(3 * 2000, seed);
        CG723Coder coder;
        spandsp_g726 oracle(24000);
        EXPECT_EQ(decode24(coder, coded), oracle.decode(coded)) << seed;
    }
}

TEST(G726At24k, EncodeAndDecodeMatchSpandspOnSignals) {
    for (const auto& c : signals()) {
        CG723Coder coder;
        spandsp_g726 oracle_encoder(24000);
        const auto ours = encode24(coder, c.pcm);
        EXPECT_EQ(ours, oracle_encoder.encode(c.pcm)) << c.name;
        spandsp_g726 oracle_decoder(24000);
        // The coder that just encoded now decodes and must match a fresh spandsp decoder, so its
        // encoding and decoding states must be separate.
        EXPECT_EQ(decode24(coder, ours), oracle_decoder.decode(ours)) << c.name;
    }
}

TEST(G726At24k, ConsecutiveCallsContinueOneStream) {
    const auto pcm = audio_signals::speech_like(1600, 4);
    CG723Coder coder;
    std::vector<uint8_t> ours;
    // Each block is 20 whole groups, so no bits are left between calls and only the adaptive state
    // has to carry over.
    for (size_t at = 0; at < pcm.size(); at += 160) {
        const auto part = encode24(coder, {pcm.begin() + at, pcm.begin() + at + 160});
        ASSERT_EQ(part.size(), 60u);  // 160 samples give 60 bytes
        ours.insert(ours.end(), part.begin(), part.end());
    }
    spandsp_g726 oracle(24000);
    EXPECT_EQ(ours, oracle.encode(pcm));

    std::vector<int16_t> decoded;
    for (size_t at = 0; at < ours.size(); at += 60) {
        const auto part = decode24(coder, {ours.begin() + at, ours.begin() + at + 60});
        decoded.insert(decoded.end(), part.begin(), part.end());
    }
    spandsp_g726 oracle_decoder(24000);
    EXPECT_EQ(decoded, oracle_decoder.decode(ours));
}

TEST(G726At24k, GroupBitOrderIsLowestBitsFirst) {
    // 0x88 0xC6 0xFA hold the codes 0 to 7 in time order.
    const std::vector<uint8_t> group = {0x88, 0xC6, 0xFA};
    const std::vector<uint8_t> codes = {0, 1, 2, 3, 4, 5, 6, 7};
    CG723Coder coder;
    // Without packing, spandsp takes one code per byte, so the expected samples do not depend on
    // bit order. In the group, 0x88 is 10001000: the low three bits are code 0, the next three
    // code 1, and the top two are the low bits of code 2, whose high bit is the lowest bit of
    // 0xC6.
    spandsp_g726 unpacked(24000, G726_PACKING_NONE);
    EXPECT_EQ(decode24(coder, group), unpacked.decode(codes));
}

TEST(G726At24k, TrailingBytesGiveTwoOrFiveCodes) {
    struct row {
        int bytes;
        int samples;
    };
    const auto coded = audio_signals::random_bytes(5, 21);
    // Samples are whole 3-bit codes: 4 bytes hold 32 bits, so 10 codes, and the 2 bits over give
    // nothing.
    for (const row r : {row{3, 8}, row{4, 10}, row{5, 13}, row{1, 2}, row{2, 5}, row{0, 0}}) {
        CG723Coder coder;
        std::vector<int16_t> out(16, 0x5555);
        ASSERT_EQ(coder.Decode(coded.data(), r.bytes, out.data(), 16), r.samples) << r.bytes;
        spandsp_g726 oracle(24000);
        const auto expected = oracle.decode({coded.begin(), coded.begin() + r.bytes});
        ASSERT_GE(expected.size(), static_cast<size_t>(r.samples));
        EXPECT_EQ(std::vector<int16_t>(out.begin(), out.begin() + r.samples),
                  std::vector<int16_t>(expected.begin(), expected.begin() + r.samples))
            << r.bytes;
        EXPECT_EQ(out[r.samples], 0x5555) << "wrote past the samples of " << r.bytes;
    }
}

TEST(G726At24k, TooSmallCapacityIsRefusedWithoutTouchingOutputOrState) {
    const auto coded = audio_signals::random_bytes(5, 22);
    CG723Coder coder;
    std::vector<int16_t> out(13, 0x1234);
    // 5 bytes need 13 samples, so a capacity of 12 is refused as a whole, not filled in part.
    EXPECT_EQ(coder.Decode(coded.data(), 5, out.data(), 12), -1);
    EXPECT_EQ(out, std::vector<int16_t>(13, 0x1234));
    // The refused call left the decoder at reset.
    spandsp_g726 oracle(24000);
    EXPECT_EQ(decode24(coder, coded), oracle.decode(coded));

    const auto pcm = audio_signals::speech_like(160, 5);
    std::vector<uint8_t> bytes(60, 0xAB);
    EXPECT_EQ(coder.Encode(pcm.data(), 160, bytes.data(), 59), -1);
    EXPECT_EQ(bytes, std::vector<uint8_t>(60, 0xAB));
    spandsp_g726 oracle_encoder(24000);
    // The encoder side must also still be at reset: neither the refused call nor the decoding
    // above may move it.
    EXPECT_EQ(encode24(coder, pcm), oracle_encoder.encode(pcm));
}

TEST(G726At24k, PartialFinalGroupFillsTheCountedBytes) {
    const auto pcm = audio_signals::speech_like(163, 6);  // 20 groups and 3 codes
    CG723Coder coder;
    std::vector<uint8_t> out(61);
    // 163 codes are 489 bits: 61 bytes and one bit, which is not written.
    ASSERT_EQ(coder.Encode(pcm.data(), 163, out.data(), 61), 61);
    spandsp_g726 oracle(24000);
    const auto expected = oracle.encode(pcm);  // the same bit stream, cut at whole bytes
    EXPECT_EQ(out, expected);
}

TEST(G726At16k, FramedEncodeMatchesSpandsp) {
    for (const auto& c : signals()) {
        g7xxcodec codec;
        codec.init(G7XX_G726_16, false);
        std::vector<uint8_t> framed(c.pcm.size());
        const int frames = static_cast<int>(c.pcm.size()) / 160;
        ASSERT_EQ(codec.encode(c.pcm.data(), static_cast<int>(c.pcm.size()), framed.data()),
                  44 * frames)
            << c.name;
        framed.resize(44 * frames);
        spandsp_g726 oracle(16000);
        const auto payload = oracle.encode({c.pcm.begin(), c.pcm.begin() + 160 * frames});
        EXPECT_EQ(framed, frame16(payload)) << c.name;
    }
}

TEST(G726At16k, FourHundredSamplesGiveTwoFramesAndDropTheRest) {
    const auto pcm = audio_signals::speech_like(560, 7);
    g7xxcodec codec;
    codec.init(G7XX_G726_16, false);
    std::vector<uint8_t> out(132);
    ASSERT_EQ(codec.encode(pcm.data(), 400, out.data()), 88);
    // The 80 samples left over are not kept for this call; were they buffered, it would start with
    // sample 320 and the third frame would differ.
    ASSERT_EQ(codec.encode(pcm.data() + 400, 160, out.data() + 88), 44);
    // Samples 320 to 399 never reached the encoder.
    std::vector<int16_t> stream(pcm.begin(), pcm.begin() + 320);
    stream.insert(stream.end(), pcm.begin() + 400, pcm.end());
    spandsp_g726 oracle(16000);
    EXPECT_EQ(out, frame16(oracle.encode(stream)));
}

TEST(G726At16k, FramedDecodeMatchesSpandspOnRandomCodeStreams) {
    for (uint32_t seed : {31u, 32u}) {
        const auto payload = audio_signals::random_bytes(40 * 50, seed);
        const auto framed = frame16(payload);
        g7xxcodec codec;
        codec.init(G7XX_G726_16, true);
        // Two-bit codes give 4 samples a byte; decode counts capacity in bytes, hence the doubling
        // below.
        std::vector<int16_t> out(payload.size() * 4);
        ASSERT_EQ(codec.decode(framed.data(), static_cast<int>(framed.size()), out.data(),
                               static_cast<int>(out.size() * 2)),
                  static_cast<int>(out.size() * 2));
        spandsp_g726 oracle(16000);
        EXPECT_EQ(out, oracle.decode(payload)) << seed;
    }
}

TEST(G726At16k, EncodeThenDecodeMatchesSpandspAndInitResetsOneSide) {
    const auto pcm = audio_signals::speech_like(1600, 8);
    g7xxcodec codec;
    codec.init(G7XX_G726_16, true);
    // This second init sets up the encoder and must leave the decoder ready, so one codec serves
    // both directions.
    codec.init(G7XX_G726_16, false);
    std::vector<uint8_t> framed(1600);
    const int bytes = codec.encode(pcm.data(), 1600, framed.data());
    ASSERT_EQ(bytes, 440);
    std::vector<int16_t> out(1600);
    ASSERT_EQ(codec.decode(framed.data(), bytes, out.data(), 3200), 3200);
    spandsp_g726 enc(16000), dec(16000);
    const auto payload = enc.encode(pcm);
    framed.resize(440);
    EXPECT_EQ(framed, frame16(payload));
    EXPECT_EQ(out, dec.decode(payload));

    // Decoder-side init resets the decoder only: the same frames decode to the
    // same samples again, and the encoder goes on where it was.
    codec.init(G7XX_G726_16, true);
    std::vector<int16_t> again(1600);
    ASSERT_EQ(codec.decode(framed.data(), bytes, again.data(), 3200), 3200);
    EXPECT_EQ(again, out);
    const auto more = audio_signals::speech_like(160, 9);
    std::vector<uint8_t> continued(44);
    ASSERT_EQ(codec.encode(more.data(), 160, continued.data()), 44);
    // enc has already coded pcm and is not reset, so equal bytes show that the decoder init left
    // the encoder's state alone.
    EXPECT_EQ(continued, frame16(enc.encode(more)));
}
