// IMA ADPCM blocks against FFmpeg's adpcm_ima_wav decoder (mono, 204-byte blocks),
// and by hand where FFmpeg refuses the block.
#include <gtest/gtest.h>

extern "C" {
#include <libavcodec/avcodec.h>
}

#include <vector>

#include "media/ima_adpcm_coder.h"
#include "support/audio_signals.h"

namespace {

// FFmpeg's decoding of one block, or an empty vector when it refuses it.
std::vector<int16_t> ffmpeg_decode(const std::vector<uint8_t>& block) {
    // The level is process-wide and is not put back, so FFmpeg stays quiet for the tests that run
    // afterwards too.
    av_log_set_level(AV_LOG_QUIET);  // the refusals are expected
    const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_ADPCM_IMA_WAV);
    AVCodecContext* ctx = avcodec_alloc_context3(codec);
    av_channel_layout_default(&ctx->ch_layout, 1);
    ctx->sample_rate = 8000;
    // The decoder takes its sample count from the block size: 204 bytes less the 4-byte header
    // leave 200 bytes of two codes each, 400 samples plus the one in the header, 401.
    ctx->block_align = ADPCMCoder::kBlockBytes;
    ctx->bits_per_coded_sample = 4;
    std::vector<int16_t> out;
    if (avcodec_open2(ctx, codec, nullptr) == 0) {
        AVPacket* packet = av_packet_alloc();
        // av_new_packet adds zeroed padding behind the data, which FFmpeg's decoders require
        // because they may read past the end.
        av_new_packet(packet, static_cast<int>(block.size()));
        std::copy(block.begin(), block.end(), packet->data);
        AVFrame* frame = av_frame_alloc();
        // A refusal at either call leaves `out` empty, which callers take as "refused".
        if (avcodec_send_packet(ctx, packet) == 0 && avcodec_receive_frame(ctx, frame) == 0) {
            EXPECT_EQ(frame->format, AV_SAMPLE_FMT_S16P);
            const auto* samples = reinterpret_cast<const int16_t*>(frame->data[0]);
            // Copied out here because the samples belong to the frame, freed just below.
            out.assign(samples, samples + frame->nb_samples);
        }
        av_frame_free(&frame);
        av_packet_free(&packet);
    }
    avcodec_free_context(&ctx);
    return out;
}

// Decodes with a fresh coder, so no state passes between blocks. Decode's count leaves out the
// header's sample: 401 samples give 400.
std::vector<int16_t> ours(const std::vector<uint8_t>& block, int samples = 401) {
    std::vector<int16_t> out(samples);
    EXPECT_EQ(ADPCMCoder().Decode(block.data(), out.data(), samples), samples - 1);
    return out;
}

// Builds a 204-byte block: the first sample low byte first (-1234 is 0xFB2E, stored 2E FB), the
// step index, the reserved byte, then the codes, filled up with zeros or cut to 200 bytes.
std::vector<uint8_t> block_with(int16_t first, uint8_t index, uint8_t reserved,
                                std::vector<uint8_t> codes) {
    std::vector<uint8_t> block = {static_cast<uint8_t>(first & 0xFF),
                                  static_cast<uint8_t>((first >> 8) & 0xFF), index, reserved};
    codes.resize(200, 0);
    block.insert(block.end(), codes.begin(), codes.end());
    return block;
}

}  // namespace

TEST(ImaAdpcm, RandomBlocksMatchFfmpegAtEveryStepIndex) {
    for (int index = 0; index <= 88; ++index) {
        const auto codes = audio_signals::random_bytes(200, 100 + index);
        // Runs from -32000 at index 0 to 32504 at index 88, so the cast never wraps.
        const int16_t first = static_cast<int16_t>(index * 733 - 32000);
        const auto block = block_with(first, static_cast<uint8_t>(index), 0, codes);
        const auto expected = ffmpeg_decode(block);
        ASSERT_EQ(expected.size(), 401u) << index;
        EXPECT_EQ(ours(block), expected) << "step index " << index;
    }
}

TEST(ImaAdpcm, ExtremeCodesSaturateAsFfmpegDoes) {
    // Runs of the largest positive and negative codes drive the predictor to both rails.
    std::vector<uint8_t> codes(200);
    // Each run is 25 bytes, or 50 codes, of one sign. At step 32767 a code moves the predictor by
    // 61438, so two cross the whole range and the rest push against the rail.
    for (size_t i = 0; i < codes.size(); ++i) codes[i] = (i / 25) % 2 ? 0xFF : 0x77;
    for (int16_t first : {int16_t{32767}, int16_t{-32768}, int16_t{0}}) {
        const auto block = block_with(first, 88, 0, codes);
        EXPECT_EQ(ours(block), ffmpeg_decode(block)) << first;
    }
}

TEST(ImaAdpcm, ReservedByteIsIgnored) {
    // FFmpeg reads the reserved byte as the high half of the index and refuses the block.
    const auto codes = audio_signals::random_bytes(200, 200);
    const auto plain = block_with(-1234, 40, 0, codes);
    const auto marked = block_with(-1234, 40, 0x9C, codes);
    ASSERT_TRUE(ffmpeg_decode(marked).empty());
    EXPECT_EQ(ours(marked), ffmpeg_decode(plain));
}

TEST(ImaAdpcm, StepIndexAbove88IsClampedTo88) {
    const auto codes = audio_signals::random_bytes(200, 201);
    // 89 is the first index past the table; 255 would be -1 if read as a signed byte.
    for (uint8_t index : {uint8_t{89}, uint8_t{200}, uint8_t{255}}) {
        const auto block = block_with(500, index, 0, codes);
        ASSERT_TRUE(ffmpeg_decode(block).empty());
        EXPECT_EQ(ours(block), ffmpeg_decode(block_with(500, 88, 0, codes))) << int{index};
    }
    // By hand, from index 255 read as 88 (step 32767):
    //   code 7: 0 + (15 x 32767) >> 3 = 61438, held at 32767; index stays 88
    //   code 8: 32767 - (32767 >> 3) = 28672; index 87 (step 29794)
    //   code 0: 28672 + (29794 >> 3) = 32396
    EXPECT_EQ(ours(block_with(0, 255, 0, {0x87, 0x00}), 4),
              (std::vector<int16_t>{0, 32767, 28672, 32396}));
}

// Code 0 lowers the index by one, so this also needs the index held at 0.
TEST(ImaAdpcm, ZeroCodesAtIndexZeroHoldTheFirstSample) {
    const auto out = ours(block_with(-321, 0, 0, {}));
    EXPECT_EQ(out, std::vector<int16_t>(401, -321));  // step 7: (7 × 1) >> 3 = 0
}

TEST(ImaAdpcm, FewerSamplesDecodeTheBlockPrefix) {
    const auto block = block_with(77, 30, 0, audio_signals::random_bytes(200, 202));
    const auto whole = ours(block);
    // 1 takes the header alone, 2 and 200 stop after the low half of a byte, 3 uses both halves.
    for (int samples : {1, 2, 3, 200}) {
        const auto part = ours(block, samples);
        EXPECT_EQ(part, std::vector<int16_t>(whole.begin(), whole.begin() + samples)) << samples;
    }
}
