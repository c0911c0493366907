/*
 * Packs PCM into framed G.726 or G.711 and unpacks it again, with the type stored by init steering
 * both directions. encode cuts the input into 160-sample frames and writes a header and payload
 * for each; decode uses the length in each header to find the next. G.711 bytes stand alone, but
 * G.726 codes depend on the adaptation state left by earlier ones, so frames must be passed in
 * stream order.
 */
#include "media/g7xxcodec.h"

#include "media/g711.h"

namespace {
constexpr int kCodesPerByte16k = 4;
constexpr int kBitsPerCode16k = 2;
constexpr uint8_t kFrameMark0 = 0x00;
constexpr uint8_t kFrameMark1 = 0x01;

int samples_per_payload_byte(int type) {
    return type == G7XX_G726_16 ? kCodesPerByte16k : 1;
}

bool known_type(int type) {
    return type >= G7XX_G726_16 && type <= G7XX_MULAW;
}
}  // namespace

g7xxcodec::g7xxcodec() {
    g726_reset(&encoder_);
    g726_reset(&decoder_);
}

bool g7xxcodec::init(int type, bool decoder_side) {
    type_ = type;
    if (type == G7XX_G726_16) g726_reset(decoder_side ? &decoder_ : &encoder_);
    return true;
}

int g7xxcodec::encode(const int16_t* in, int samples, uint8_t* out) {
    if (!known_type(type_) || samples < kFrameSamples) return 0;
    // 40 bytes for G.726 and 160 for G.711; both are even, so the halved length in the header (20
    // or 80) loses nothing.
    const int payload = kFrameSamples / samples_per_payload_byte(type_);
    int written = 0;
    for (int frame = 0; frame < samples / kFrameSamples; ++frame) {
        const int16_t* pcm = in + frame * kFrameSamples;
        uint8_t* p = out + written;
        p[0] = kFrameMark0;
        p[1] = kFrameMark1;
        p[2] = static_cast<uint8_t>((payload / 2) & 0xFF);
        p[3] = static_cast<uint8_t>((payload / 2) >> 8);
        p += kHeaderBytes;
        for (int i = 0; i < payload; ++i) {
            if (type_ == G7XX_G726_16) {
                uint8_t byte = 0;
                for (int k = 0; k < kCodesPerByte16k; ++k) {
                    const uint8_t code =
                        g726_encode_sample(&encoder_, g726_rate_16k, pcm[i * kCodesPerByte16k + k]);
                    byte = static_cast<uint8_t>(byte | code << (kBitsPerCode16k * k));
                }
                p[i] = byte;
            } else {
                p[i] = type_ == G7XX_ALAW ? g711_alaw_encode(pcm[i]) : g711_mulaw_encode(pcm[i]);
            }
        }
        written += kHeaderBytes + payload;
    }
    return written;
}

int g7xxcodec::decode(const uint8_t* in, int length, int16_t* out, int capacity) {
    if (!known_type(type_)) return 0;
    const int per_byte = samples_per_payload_byte(type_);
    int64_t offset = 0;
    int64_t samples = 0;
    while (offset + kHeaderBytes <= length) {
        const int words = in[offset + 2] | in[offset + 3] << 8;
        const int payload = 2 * words;
        // An incomplete frame is dropped whole, before any of its codes reach decoder_.
        if (offset + kHeaderBytes + payload > length) break;
        if (2 * (samples + int64_t{payload} * per_byte) > capacity) break;
        const uint8_t* p = in + offset + kHeaderBytes;
        for (int i = 0; i < payload; ++i) {
            if (type_ == G7XX_G726_16) {
                for (int k = 0; k < kCodesPerByte16k; ++k) {
                    // Undoes the packing in encode: 0xE4 gives the codes 0, 1, 2, 3.
                    const uint8_t code = (p[i] >> (kBitsPerCode16k * k)) & 0x3;
                    out[samples++] = g726_decode_code(&decoder_, g726_rate_16k, code);
                }
            } else {
                out[samples++] =
                    type_ == G7XX_ALAW ? g711_alaw_decode(p[i]) : g711_mulaw_decode(p[i]);
            }
        }
        offset += kHeaderBytes + payload;
    }
    return static_cast<int>(2 * samples);
}
