// IMA ADPCM blocks of 204 bytes: first sample (16-bit little-endian), step
// index, a reserved byte, then 400 4-bit codes, low nibble first. No state:
// every block carries its own predictor and step index.
#pragma once

#include <cstdint>

class ADPCMCoder {
  public:
    static constexpr int kBlockBytes = 204;
    static constexpr int kBlockSamples = 401;

    virtual ~ADPCMCoder() = default;

    // Decodes `samples` values (at most 401) of one whole block; returns samples - 1.
    int Decode(const uint8_t* block, int16_t* out, int samples);
};
