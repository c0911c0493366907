/*
 * Routes coded audio to the coder that open set up for the type, and reports what came out as a
 * byte count. decode and encode both switch on the type_ that open stored, not on the request's
 * codec byte, so a new type needs a close and another open. A coder that is absent gives zero
 * bytes. The object has no lock of its own: the pipeline keeps its calls apart with decoder_lock_,
 * and only the FFmpeg open and close share a process-wide lock.
 */
#include "media/codec_a.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
}

#include "media/codec_open_lock.h"
#include "media/g723_coder.h"
#include "media/g7xxcodec.h"
#include "media/ima_adpcm_coder.h"

namespace {

// Two bytes per sample: 384000 bytes hold 192000 samples.
constexpr int kOutputSamples = kAudioOutputBytes / 2;
constexpr int kMulawBitRate = 640000;
constexpr int kMulawSampleRate = 8000;

class c_codec_a : public i_codec_a {
  public:
    bool open(int type) override;
    bool decode(_S_CODEC_A_DATA* request) override;
    bool encode(_S_CODEC_A_DATA* request) override;
    bool close() override;
    int get_type() override { return type_; }

  private:
    bool open_mulaw();
    int decode_ima(const uint8_t* in, int length);

    const AVCodec* ffmpeg_codec_ = nullptr;
    AVCodecContext* ffmpeg_context_ = nullptr;  // type 0 only
    int16_t output_[kOutputSamples] = {};
    std::unique_ptr<CG723Coder> g723_;
    int type_ = 0;
    std::unique_ptr<g7xxcodec> g7xx_;  // kept across opens until close
    std::unique_ptr<ADPCMCoder> adpcm_;
};

bool c_codec_a::open(int type) {
    type_ = type;
    switch (type) {
        case AUDIO_MULAW_FFMPEG:
            if (!open_mulaw()) {
                // Frees a context that was allocated before the failure; type_ keeps the requested
                // type.
                close();
                return false;
            }
            break;
        case AUDIO_G726_24:
            // A new coder on each open, so no state of an earlier stream carries over.
            g723_ = std::make_unique<CG723Coder>();
            break;
        case AUDIO_G726_16_FRAMED:
        case AUDIO_ALAW_FRAMED:
        case AUDIO_MULAW_FRAMED:
            if (!g7xx_) g7xx_ = std::make_unique<g7xxcodec>();
            g7xx_->init(type, true);
            g7xx_->init(type, false);
            break;
        case AUDIO_IMA_ADPCM:
            adpcm_ = std::make_unique<ADPCMCoder>();
            break;
        default:
            break;
    }
    std::memset(output_, 0, sizeof output_);
    return true;
}

bool c_codec_a::open_mulaw() {
    ffmpeg_codec_ = avcodec_find_decoder(AV_CODEC_ID_PCM_MULAW);
    if (ffmpeg_codec_ == nullptr) return false;
    ffmpeg_context_ = avcodec_alloc_context3(ffmpeg_codec_);
    if (ffmpeg_context_ == nullptr) return false;
    av_channel_layout_default(&ffmpeg_context_->ch_layout, 1);
    ffmpeg_context_->bit_rate = kMulawBitRate;
    ffmpeg_context_->sample_rate = kMulawSampleRate;
    int result;
    {
        std::lock_guard<std::mutex> guard(codec_open_lock());
        result = avcodec_open2(ffmpeg_context_, ffmpeg_codec_, nullptr);
    }
    if (result < 0) return false;
    // Whatever the open left in the context, it ends up mono at 8000 Hz; uninit first releases
    // anything the old layout owned.
    av_channel_layout_uninit(&ffmpeg_context_->ch_layout);
    av_channel_layout_default(&ffmpeg_context_->ch_layout, 1);
    ffmpeg_context_->sample_rate = kMulawSampleRate;
    return true;
}

int c_codec_a::decode_ima(const uint8_t* in, int length) {
    if (!adpcm_ || length <= 0) return 0;
    // Rounds up: kBlockBytes of input make one block, one byte more makes two. The check above
    // keeps zero out, which would also round to one.
    const int blocks = (length - 1) / ADPCMCoder::kBlockBytes + 1;
    for (int b = 0; b < blocks; ++b) {
        // Input past the buffer's room stops at the buffer's end.
        const int room = kOutputSamples - b * ADPCMCoder::kBlockSamples;
        if (room <= 0) break;
        const uint8_t* block = in + b * ADPCMCoder::kBlockBytes;
        const int available =
            std::min(length - b * ADPCMCoder::kBlockBytes, ADPCMCoder::kBlockBytes);
        uint8_t padded[ADPCMCoder::kBlockBytes] = {};
        if (available < ADPCMCoder::kBlockBytes) {
            // A partial block: the missing codes read as zero, never past the input.
            std::memcpy(padded, block, available);
            block = padded;
        }
        // The last block that fits is cut to the samples left in output_.
        adpcm_->Decode(block, output_ + b * ADPCMCoder::kBlockSamples,
                       std::min(room, ADPCMCoder::kBlockSamples));
    }
    // A partial block counts in full, as its padding was decoded too; the cap matches the point
    // where the loop stops.
    return std::min(blocks * ADPCMCoder::kBlockSamples * 2, kAudioOutputBytes);
}

bool c_codec_a::decode(_S_CODEC_A_DATA* request) {
    // A negative length is treated as empty input.
    const int length = std::max(request->input_length, 0);
    bool ok = true;
    int produced = 0;
    switch (type_) {
        case AUDIO_G726_16_FRAMED:
        case AUDIO_ALAW_FRAMED:
        case AUDIO_MULAW_FRAMED:
            if (g7xx_) produced = g7xx_->decode(request->input, length, output_, kAudioOutputBytes);
            break;
        case AUDIO_IMA_ADPCM:
            produced = decode_ima(request->input, length);
            break;
        case AUDIO_G726_24:
            if (g723_) {
                const int samples = g723_->Decode(request->input, length, output_, kOutputSamples);
                // A negative count is the coder's failure and is reported as no output; otherwise
                // 240 samples become 480 bytes.
                ok = samples >= 0;
                produced = ok ? 2 * samples : 0;
            }
            break;
        // A type without a case here succeeds with zero bytes, so the pipeline still queues a
        // block for it, with its time and channel but no PCM.
        default:
            break;
    }
    request->output_length = produced;
    // Points into this object, so the caller must use or copy it before the next decode, open or
    // release.
    request->output = reinterpret_cast<uint8_t*>(output_);
    return ok;
}

bool c_codec_a::encode(_S_CODEC_A_DATA* request) {
    const int length = std::max(request->input_length, 0);
    // The PCM may sit at any byte address.
    std::vector<int16_t> pcm(length / 2);
    // An odd trailing byte is dropped: 5 bytes give 2 samples.
    if (!pcm.empty()) std::memcpy(pcm.data(), request->input, pcm.size() * 2);
    const int samples = static_cast<int>(pcm.size());
    switch (type_) {
        case AUDIO_G726_24:
            request->output_length =
                g723_ ? g723_->Encode(pcm.data(), samples, request->output, length) : 0;
            return true;
        case AUDIO_G726_16_FRAMED:
        case AUDIO_ALAW_FRAMED:
        case AUDIO_MULAW_FRAMED:
            // The framed encoders report false although their output is filled.
            request->output_length =
                g7xx_ ? g7xx_->encode(pcm.data(), samples, request->output) : 0;
            return false;
        default:
            request->output_length = 0;
            return false;
    }
}

bool c_codec_a::close() {
    // Dropping the coders makes a later decode yield nothing until the next open, though type_
    // still names the last type. A second close finds everything null and does nothing.
    g723_.reset();
    g7xx_.reset();
    adpcm_.reset();
    if (ffmpeg_context_ != nullptr) {
        std::lock_guard<std::mutex> guard(codec_open_lock());
        avcodec_free_context(&ffmpeg_context_);
    }
    ffmpeg_codec_ = nullptr;
    return true;
}

}  // namespace

bool create_codec_a(i_codec_a** out, int kind) {
    // For another kind *out keeps its old value, so the caller sets it to null beforehand to tell
    // the difference.
    if (out != nullptr && kind == 0) *out = new c_codec_a();
    return true;
}

bool release_codec_a(i_codec_a** p) {
    // Call close first, as the pipeline's stop does: the FFmpeg context is a raw pointer that only
    // close frees.
    if (p != nullptr && *p != nullptr) delete *p;
    return true;
}
