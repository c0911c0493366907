// G.726 adaptive differential coding, one sample at a time, in the
// recommendation's fixed-point arithmetic. Samples cross as 16-bit linear PCM;
// the algorithm itself runs on 14-bit values (input >> 2, output << 2).
#pragma once

#include <cstdint>

// The adaptation state of one direction (encoder or decoder).
struct g726_state {
    int32_t yl;     // long-term scale factor
    int16_t yu;     // short-term scale factor
    int16_t dms;    // short-term average of F
    int16_t dml;    // long-term average of F
    int16_t ap;     // speed control
    int16_t a[2];   // pole predictor coefficients
    int16_t b[6];   // zero predictor coefficients
    int16_t pk[2];  // signs of previous partial reconstructions
    int16_t dq[6];  // quantised differences, 4-bit exponent and 6-bit mantissa
    int16_t sr[2];  // reconstructed signals, same form
    int16_t td;     // tone detected
};

void g726_reset(g726_state* state);

// Tables of one bit rate.
struct g726_rate;
extern const g726_rate g726_rate_24k;  // 3-bit codes
extern const g726_rate g726_rate_16k;  // 2-bit codes

uint8_t g726_encode_sample(g726_state* state, const g726_rate& rate, int16_t sample);
int16_t g726_decode_code(g726_state* state, const g726_rate& rate, uint8_t code);
