// The audio decoder: one interface over the audio coders, chosen by audio type.
// Decoded PCM (16-bit mono) lands in a buffer inside the decoder object.
#pragma once

#include <cstdint>

// Audio types carried in the block's codec byte.
enum audio_type : int {
    AUDIO_MULAW_FFMPEG = 0,  // the FFmpeg decoder is opened, nothing is decoded
    AUDIO_G726_24 = 1,
    AUDIO_G726_16_FRAMED = 5,
    AUDIO_ALAW_FRAMED = 6,
    AUDIO_MULAW_FRAMED = 7,
    AUDIO_IMA_ADPCM = 8,
};

// One coder request.
struct _S_CODEC_A_DATA {
    const uint8_t* input = nullptr;  // coded bytes (decode) or 16-bit PCM (encode)
    int32_t input_length = 0;        // bytes
    uint8_t codec = 0;
    uint8_t* output = nullptr;  // decode: set to the decoder's buffer; encode: the caller's buffer
    int32_t output_length = 0;  // bytes produced
};

class i_codec_a {
  public:
    virtual ~i_codec_a() = default;
    // Owners close before each new open of the same object.
    virtual bool open(int type) = 0;
    virtual bool decode(_S_CODEC_A_DATA* request) = 0;
    // Encoding writes into request->output, which holds at least input_length bytes.
    virtual bool encode(_S_CODEC_A_DATA* request) = 0;
    virtual bool close() = 0;
    virtual int get_type() = 0;
};

constexpr int kAudioOutputBytes = 384000;  // one decode never yields more

// Kind 0 makes the decoder; other kinds make nothing. Always true.
bool create_codec_a(i_codec_a** out, int kind);
// Destroys *p when not null (closing nothing). Always true.
bool release_codec_a(i_codec_a** p);
