#include "media/g711.h"

namespace {
constexpr int kMulawBias = 0x84;   // 33 in 14-bit units, moves the segment edges to powers of 2
constexpr int kAlawToggle = 0x55;  // even bits are inverted on the line
constexpr int kMulawMaxCode = 0x7F;

// Segment (0 to 8) of a magnitude: 0 below 256, then one per doubling.
int segment(int mag) {
    int seg = 0;
    for (int v = (mag | 0xFF) >> 8; v > 0; v >>= 1) ++seg;
    return seg;
}
}  // namespace

uint8_t g711_mulaw_encode(int16_t sample) {
    int mag;
    int inverted;
    if (sample >= 0) {
        mag = kMulawBias + sample;
        inverted = 0xFF;
    } else {
        mag = kMulawBias - sample;
        inverted = 0x7F;
    }
    const int seg = segment(mag);
    const int code = seg >= 8 ? kMulawMaxCode : (seg << 4) | ((mag >> (seg + 3)) & 0xF);
    return static_cast<uint8_t>(code ^ inverted);
}

int16_t g711_mulaw_decode(uint8_t code) {
    const int c = ~code & 0xFF;
    const int mag = (((c & 0xF) << 3) + kMulawBias) << ((c & 0x70) >> 4);
    return static_cast<int16_t>((c & 0x80) ? kMulawBias - mag : mag - kMulawBias);
}

uint8_t g711_alaw_encode(int16_t sample) {
    int mag = sample;
    int mask = kAlawToggle | 0x80;
    if (sample < 0) {
        mag = -sample - 1;  // ones' complement: -1 lands in the lowest step
        mask = kAlawToggle;
    }
    const int seg = segment(mag);
    if (seg >= 8) return static_cast<uint8_t>(0x7F ^ mask);
    const int mant = (mag >> (seg ? seg + 3 : 4)) & 0xF;
    return static_cast<uint8_t>(((seg << 4) | mant) ^ mask);
}

int16_t g711_alaw_decode(uint8_t code) {
    const int c = code ^ kAlawToggle;
    const int seg = (c & 0x70) >> 4;
    int mag = (c & 0x0F) << 4;
    mag = seg ? (mag + 0x108) << (seg - 1) : mag + 8;
    return static_cast<int16_t>((c & 0x80) ? mag : -mag);
}
