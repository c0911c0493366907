// G.711 companding between 16-bit linear PCM and 8-bit A-law or µ-law codes,
// with the usual bit inversions of the transmitted code.
#pragma once

#include <cstdint>

uint8_t g711_alaw_encode(int16_t sample);
int16_t g711_alaw_decode(uint8_t code);
uint8_t g711_mulaw_encode(int16_t sample);
int16_t g711_mulaw_decode(uint8_t code);
