// G.726 at 24 kbit/s: eight 3-bit codes per three bytes, the first code in the
// lowest bits of the group read as a 24-bit little-endian number. One encoder
// and one decoder state, reset when the coder is made, carry over between calls.
#pragma once

#include <cstdint>

#include "media/g726_state.h"

class CG723Coder {
  public:
    CG723Coder();
    virtual ~CG723Coder() = default;

    // Decodes ⌊8 × length / 3⌋ samples; -1 and nothing decoded when capacity
    // (in samples) is smaller than that.
    int Decode(const uint8_t* in, int length, int16_t* out, int capacity);
    // Encodes every sample and writes ⌊3 × samples / 8⌋ bytes; -1 and nothing
    // encoded when capacity (in bytes) is smaller than that.
    int Encode(const int16_t* in, int samples, uint8_t* out, int capacity);

  private:
    g726_state encoder_;
    g726_state decoder_;
};
