#include "media/g723_coder.h"

namespace {
constexpr int kBitsPerCode = 3;
constexpr uint32_t kCodeMask = 0x7;
}  // namespace

CG723Coder::CG723Coder() {
    g726_reset(&encoder_);
    g726_reset(&decoder_);
}

int CG723Coder::Decode(const uint8_t* in, int length, int16_t* out, int capacity) {
    if (length < 0) length = 0;
    const int64_t n = int64_t{8} * length / kBitsPerCode;
    if (capacity < n) return -1;
    // Codes run from the lowest bit of the first byte upwards; a trailing byte
    // or two give 2 or 5 codes and their spare top bits are ignored.
    uint32_t bits = 0;
    int held = 0;
    int next = 0;
    for (int64_t k = 0; k < n; ++k) {
        if (held < kBitsPerCode) {
            bits |= uint32_t{in[next++]} << held;
            held += 8;
        }
        out[k] = g726_decode_code(&decoder_, g726_rate_24k, static_cast<uint8_t>(bits & kCodeMask));
        bits >>= kBitsPerCode;
        held -= kBitsPerCode;
    }
    return static_cast<int>(n);
}

int CG723Coder::Encode(const int16_t* in, int samples, uint8_t* out, int capacity) {
    if (samples < 0) samples = 0;
    const int64_t bytes = int64_t{kBitsPerCode} * samples / 8;
    if (capacity < bytes) return -1;
    // The codes of a final partial group fill the counted bytes from the low
    // bit up; bits that do not make a whole byte are dropped.
    uint32_t bits = 0;
    int held = 0;
    int64_t written = 0;
    for (int k = 0; k < samples; ++k) {
        bits |= uint32_t{g726_encode_sample(&encoder_, g726_rate_24k, in[k])} << held;
        held += kBitsPerCode;
        while (held >= 8) {
            out[written++] = static_cast<uint8_t>(bits);
            bits >>= 8;
            held -= 8;
        }
    }
    return static_cast<int>(bytes);
}
