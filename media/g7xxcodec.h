// Framed G.726 at 16 kbit/s (type 5), G.711 A-law (6) and µ-law (7). A frame is
// 0x00 0x01, the payload length in 16-bit words (little-endian), the payload.
// G.726-16 packs four 2-bit codes per byte, the first in bits 0-1. Type 5 keeps
// one encoder and one decoder state in the object, reset by init.
#pragma once

#include <cstdint>

#include "media/g726_state.h"

enum g7xx_type : int { G7XX_G726_16 = 5, G7XX_ALAW = 6, G7XX_MULAW = 7 };

class g7xxcodec {
  public:
    static constexpr int kFrameSamples = 160;
    static constexpr int kHeaderBytes = 4;

    g7xxcodec();
    virtual ~g7xxcodec() = default;

    // Sets the type; for type 5 resets the decoder state (decoder side) or the
    // encoder state. Always true.
    bool init(int type, bool decoder_side);
    // Whole frames of 160 samples only; returns the bytes written (0 under 160
    // samples). `out` holds 164 bytes per frame.
    int encode(const int16_t* in, int samples, uint8_t* out);
    // Walks the frames; stops at a frame that runs past the input or whose PCM
    // would not fit in `capacity` bytes. Returns the PCM bytes written.
    int decode(const uint8_t* in, int length, int16_t* out, int capacity);

  private:
    int type_ = G7XX_G726_16;
    g726_state encoder_;
    g726_state decoder_;
};
