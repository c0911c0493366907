// The audio decoder wrapper: types, output sizes and the encode results.
#include "media/codec_a.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "media/g723_coder.h"
#include "media/g7xxcodec.h"
#include "media/ima_adpcm_coder.h"
#include "support/audio_signals.h"

namespace {

// Closes before releasing. Tests that closed the decoder themselves rely on a further close being
// harmless.
struct decoder_deleter {
    void operator()(i_codec_a* p) const {
        p->close();
        release_codec_a(&p);
    }
};
using decoder_ptr = std::unique_ptr<i_codec_a, decoder_deleter>;

decoder_ptr make_decoder() {
    i_codec_a* p = nullptr;
    EXPECT_TRUE(create_codec_a(&p, 0));
    EXPECT_NE(p, nullptr);
    return decoder_ptr(p);
}

struct decoded {
    bool ok;
    std::vector<int16_t> pcm;
    int bytes;
};

// Copies the samples out, so results of several decodes on one decoder can be compared. The output
// pointer must be set even when the length is 0 or the decode is refused.
decoded decode(i_codec_a& decoder, const std::vector<uint8_t>& in, int type) {
    _S_CODEC_A_DATA request;
    request.input = in.data();
    request.input_length = static_cast<int32_t>(in.size());
    request.codec = static_cast<uint8_t>(type);
    const bool ok = decoder.decode(&request);
    EXPECT_NE(request.output, nullptr);
    // The output length is in bytes, two to a sample.
    std::vector<int16_t> pcm(request.output_length / 2);
    if (!pcm.empty()) std::memcpy(pcm.data(), request.output, pcm.size() * 2);
    return {ok, pcm, request.output_length};
}

std::vector<uint8_t> framed(int type, const std::vector<int16_t>& pcm) {
    g7xxcodec codec;
    codec.init(type, false);
    // Two bytes per sample is ample for types 5, 6 and 7: 320 samples give 88, 328 and 328 bytes,
    // and the vector is cut to what was written.
    std::vector<uint8_t> out(pcm.size() * 2);
    out.resize(codec.encode(pcm.data(), static_cast<int>(pcm.size()), out.data()));
    return out;
}

}  // namespace

TEST(CodecA, KindsOtherThanZeroMakeNothing) {
    i_codec_a* p = nullptr;
    EXPECT_TRUE(create_codec_a(&p, 1));
    EXPECT_EQ(p, nullptr);
    EXPECT_TRUE(release_codec_a(&p));
    EXPECT_TRUE(release_codec_a(nullptr));
}

TEST(CodecA, OutputSizePerType) {
    const auto speech = audio_signals::speech_like(320, 51);
    // Encoding 320 samples gives 120 bytes. The first 60 hold 160 samples, which decode to 320
    // bytes.
    const auto g723 = [&] {
        CG723Coder coder;
        std::vector<uint8_t> out(120);
        coder.Encode(speech.data(), 320, out.data(), 120);
        return std::vector<uint8_t>(out.begin(), out.begin() + 60);
    }();
    const auto random = audio_signals::random_bytes(ADPCMCoder::kBlockBytes * 2, 52);
    struct row {
        const char* what;
        int type;
        std::vector<uint8_t> in;
        int bytes;
    };
    // An IMA block of 204 bytes gives 401 samples, or 802 bytes. One byte more counts as a second
    // block, so 205 bytes give 1604. Types 0 and 3 open and decode successfully but produce
    // nothing.
    const row rows[] = {
        {"G.726-24, 60 bytes", 1, g723, 320},
        {"G.726-16 frame", 5, framed(5, speech), 640},
        {"A-law frame", 6, framed(6, speech), 640},
        {"mu-law frame", 7, framed(7, speech), 640},
        {"IMA, one block", 8, {random.begin(), random.begin() + 204}, 802},
        {"IMA, two blocks", 8, random, 1604},
        {"IMA, block and a bit", 8, {random.begin(), random.begin() + 205}, 1604},
        {"IMA, empty", 8, {}, 0},
        {"FFmpeg mu-law", 0, random, 0},
        {"unknown type", 3, random, 0},
    };
    for (const row& r : rows) {
        // A new decoder for each row, so no state passes from one type to the next.
        auto decoder = make_decoder();
        ASSERT_TRUE(decoder->open(r.type)) << r.what;
        EXPECT_EQ(decoder->get_type(), r.type);
        const auto out = decode(*decoder, r.in, r.type);
        EXPECT_TRUE(out.ok) << r.what;
        EXPECT_EQ(out.bytes, r.bytes) << r.what;
    }
}

TEST(CodecA, ImaPartialBlockDecodesAZeroPaddedCopy) {
    // One whole block and 50 bytes of a second; the padded copy fills that second block up to 408
    // bytes.
    const auto input = audio_signals::random_bytes(204 + 50, 53);
    std::vector<uint8_t> padded(input);
    padded.resize(408, 0);
    auto decoder = make_decoder();
    decoder->open(8);
    // Heap copy of exactly the input's size: a read past it would be caught.
    const auto partial = decode(*decoder, input, 8);
    // Runs on the same decoder with no reopen, so equality also requires that IMA decoding carries
    // nothing over from the previous call.
    const auto whole = decode(*decoder, padded, 8);
    EXPECT_EQ(partial.pcm, whole.pcm);
}

TEST(CodecA, ImaInputBeyondTheBufferStopsAtItsEnd) {
    // 479 blocks would need 384,158 bytes; the buffer holds 384,000.
    const auto input = audio_signals::random_bytes(204 * 480, 54);
    auto decoder = make_decoder();
    decoder->open(8);
    const auto out = decode(*decoder, input, 8);
    EXPECT_TRUE(out.ok);
    // The decode succeeds with a full buffer: too much IMA input is cut off, not refused.
    ASSERT_EQ(out.bytes, kAudioOutputBytes);
    // The last whole block and the part of the next that fits match a lone decode.
    std::vector<int16_t> expected(401);
    ADPCMCoder coder;
    coder.Decode(input.data() + 204 * 477, expected.data(), 401);
    EXPECT_EQ(std::vector<int16_t>(out.pcm.begin() + 401 * 477, out.pcm.begin() + 401 * 478),
              expected);
    // The first 478 blocks take 383,356 bytes. The 644 left hold 322 of the 401 samples of the
    // next one.
    coder.Decode(input.data() + 204 * 478, expected.data(), 401);
    EXPECT_EQ(std::vector<int16_t>(out.pcm.begin() + 401 * 478, out.pcm.end()),
              std::vector<int16_t>(expected.begin(), expected.begin() + 322));
}

TEST(CodecA, OverlongG726At24kIsRefused) {
    auto decoder = make_decoder();
    decoder->open(1);
    // 72,000 bytes at three bits a sample are 192,000 samples, or 384,000 bytes, which fills the
    // buffer exactly.
    const auto ok = decode(*decoder, std::vector<uint8_t>(72000, 0x5A), 1);
    EXPECT_TRUE(ok.ok);
    EXPECT_EQ(ok.bytes, kAudioOutputBytes);
    // One byte more fails the whole call with no output, where IMA input would be cut to fit.
    const auto refused = decode(*decoder, std::vector<uint8_t>(72001, 0x5A), 1);
    EXPECT_FALSE(refused.ok);
    EXPECT_EQ(refused.bytes, 0);
}

TEST(CodecA, ReopenKeepsTheFramedCoderButResetsItsStates) {
    const auto speech = audio_signals::speech_like(320, 55);
    const auto in = framed(5, speech);
    auto decoder = make_decoder();
    decoder->open(5);
    const auto first = decode(*decoder, in, 5);
    decoder->close();
    decoder->open(5);
    // The first decode moved the coder's state on, so equal samples here mean the close and open
    // reset it.
    EXPECT_EQ(decode(*decoder, in, 5).pcm, first.pcm);
    // Without a reopen the state continues and the same input decodes differently.
    EXPECT_NE(decode(*decoder, in, 5).pcm, first.pcm);
}

TEST(CodecA, EncodeResults) {
    const auto speech = audio_signals::speech_like(320, 56);
    struct row {
        int type;
        bool result;
        int bytes;
    };
    // Only type 1 reports true. Types 5, 6 and 7 report false yet set a length and write their
    // frames, so the result alone does not tell whether there is output. Types 8 and 0 give no
    // bytes. For type 1, 320 samples at three bits make 120 bytes; for type 5, two frames of 44
    // make 88.
    for (const row r : {row{1, true, 120}, row{5, false, 88}, row{6, false, 328},
                        row{7, false, 328}, row{8, false, 0}, row{0, false, 0}}) {
        auto decoder = make_decoder();
        decoder->open(r.type);
        // PCM at an odd address, as a byte pointer allows.
        std::vector<uint8_t> in(1 + 640);
        std::memcpy(in.data() + 1, speech.data(), 640);
        std::vector<uint8_t> out(640, 0xEE);
        _S_CODEC_A_DATA request;
        request.input = in.data() + 1;
        request.input_length = 640;
        request.codec = static_cast<uint8_t>(r.type);
        // For encode the caller supplies the output buffer, whereas decode sets the pointer
        // itself.
        request.output = out.data();
        EXPECT_EQ(decoder->encode(&request), r.result) << r.type;
        EXPECT_EQ(request.output_length, r.bytes) << r.type;
        // Checks the bytes as well as the length, although the call reported false.
        if (r.type == 7) {
            EXPECT_EQ(std::vector<uint8_t>(out.begin(), out.begin() + 328), framed(7, speech));
        }
    }
}

TEST(CodecA, CloseTwiceAndCloseOfUnopenedDoNothing) {
    auto decoder = make_decoder();
    EXPECT_TRUE(decoder->close());
    ASSERT_TRUE(decoder->open(0));
    EXPECT_TRUE(decoder->close());
    EXPECT_TRUE(decoder->close());
    // Decoding on a closed decoder must still set the output pointer, which the helper checks, and
    // report no bytes.
    const auto out = decode(*decoder, {1, 2, 3}, 0);
    EXPECT_EQ(out.bytes, 0);
}
