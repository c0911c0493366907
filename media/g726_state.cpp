/*
 * Codes speech as in G.726: each sample is predicted from the state, and only the quantised
 * logarithm of the difference, relative to an adaptive step, is sent. Encoder and decoder run the
 * same predict, step_size, reconstruct and update on the same codes, so their states stay equal if
 * both start from g726_reset and no code is lost or reordered. The encoder therefore updates from
 * its own reconstruction, not from the input. Prediction and step must be read before update
 * changes the state.
 */
#include "media/g726_state.h"

#include <cstdlib>

// The per-code tables are indexed by the whole code, sign bit included, so they are mirrored: at
// 24 kbit/s codes 1 and 6 share 135. Thresholds must ascend, as quantize stops at the first one
// not reached.
struct g726_rate {
    int sign_bit;
    int code_mask;
    int thresholds;            // positive quantiser decision levels
    const int16_t* threshold;  // log2 of |d| minus y, in 1/128
    const int16_t* dqln;       // inverse quantiser output per code, log domain
    const int16_t* w;          // scale-factor multiplier per code
    const int16_t* f;          // transition value per code
    bool avoid_zero_code;      // 24 kbit/s: code 0 is never sent, small positive d is coded as 7
};

namespace {
const int16_t q24[] = {8, 218, 331};
const int16_t dqln24[] = {-2048, 135, 273, 373, 373, 273, 135, -2048};
const int16_t w24[] = {-128, 960, 4384, 18624, 18624, 4384, 960, -128};
const int16_t f24[] = {0, 0x200, 0x400, 0xE00, 0xE00, 0x400, 0x200, 0};

const int16_t q16[] = {261};
const int16_t dqln16[] = {116, 365, 365, 116};
const int16_t w16[] = {-704, 14048, 14048, -704};
const int16_t f16[] = {0, 0xE00, 0xE00, 0};

// yl has six more fraction bits than yu: 544 * 64 = 34816, so both scales start equal.
constexpr int32_t kResetYl = 34816;
constexpr int16_t kResetYu = 544;
constexpr int16_t kFloatZero = 0x20;          // +0 in the 4.6 floating form
constexpr int16_t kFloatNegativeZero = -992;  // 0xFC20: -0 in that form
constexpr int kYuMin = 544;
constexpr int kYuMax = 5120;

int bit_length(int v) {
    int n = 0;
    while (v > 0) {
        ++n;
        v >>= 1;
    }
    return n;
}

// Predictor coefficient times a value in the 4.6 floating form.
int float_mult(int coef, int value) {
    const int mag = coef > 0 ? coef : (-coef) & 0x1FFF;
    const int exp = bit_length(mag) - 6;
    // The coefficient is normalised to a six-bit mantissa, 32 to 63. For 4096 (1.0 here) times
    // 498, the float of 100: mant 32, wexp 1, wmant 103, product 206, about twice 100; hence
    // callers halve the sums.
    const int mant = mag == 0 ? 32 : exp >= 0 ? mag >> exp : mag << -exp;
    const int wexp = exp + ((value >> 6) & 0xF) - 13;
    const int wmant = (mant * (value & 0x3F) + 0x30) >> 4;
    const int product = wexp >= 0 ? (wmant << wexp) & 0x7FFF : wmant >> -wexp;
    return (coef ^ value) < 0 ? -product : product;
}

int16_t to_float(int mag, bool negative) {
    const int exp = bit_length(mag);
    // 100 has exponent 7 and mantissa 50, giving 448 + 50 = 498. Subtracting 0x400 for a negative
    // keeps the low ten bits, so float_mult reads the same exponent and mantissa for either sign.
    const int v = (exp << 6) + ((mag << 6) >> exp);
    return static_cast<int16_t>(negative ? v - 0x400 : v);
}

struct prediction {
    int sezi;  // zero section, twice the estimate
    int sei;   // whole estimate, twice the estimate
};

prediction predict(const g726_state& s) {
    int16_t sezi = 0;
    for (int i = 0; i < 6; ++i)
        sezi = static_cast<int16_t>(sezi + float_mult(s.b[i] >> 2, s.dq[i]));
    int16_t sei = sezi;
    for (int i = 0; i < 2; ++i) sei = static_cast<int16_t>(sei + float_mult(s.a[i] >> 2, s.sr[i]));
    return {sezi, sei};
}

int step_size(const g726_state& s) {
    // ap weighs the fast scale yu against the slow yl, and from 256 yu counts alone. With yu 1000,
    // yl >> 6 at 800 and ap 128, y is 800 + (200 * 32 >> 6) = 900.
    if (s.ap >= 256) return s.yu;
    int y = s.yl >> 6;
    const int dif = s.yu - y;
    const int al = s.ap >> 2;
    if (dif > 0) {
        y += (dif * al) >> 6;
    } else if (dif < 0) {
        // The added 0x3F makes the shift round towards zero, as it does for positive differences.
        y += (dif * al + 0x3F) >> 6;
    }
    return y;
}

int quantize(int d, int y, const g726_rate& rate) {
    const int mag = std::abs(d);
    // Approximate log2 in 1/128 steps: 100 gives exp 6 and mant 72, so 840. At y 544, dln is 704,
    // above all three 24 kbit/s thresholds: code 3, or 4 for -100.
    const int exp = bit_length(mag >> 1);
    const int mant = ((mag << 7) >> exp) & 0x7F;
    const int dln = (exp << 7) + mant - (y >> 2);
    int i = 0;
    while (i < rate.thresholds && dln >= rate.threshold[i]) ++i;
    const int all_ones = 2 * rate.thresholds + 1;
    if (d < 0) return all_ones - i;
    if (i == 0 && rate.avoid_zero_code) return all_ones;
    return i;
}

// Quantised difference in sign-magnitude form (negative values are mag - 0x8000).
int reconstruct(bool negative, int dqln, int y) {
    const int dql = dqln + (y >> 2);
    // Too small to rebuild: the magnitude is zero but the sign survives as -0x8000, which update
    // stores as negative zero.
    if (dql < 0) return negative ? -0x8000 : 0;
    const int dex = (dql >> 7) & 15;
    const int dqt = 128 + (dql & 127);
    const int dq = (dqt << 7) >> (14 - dex);
    return negative ? dq - 0x8000 : dq;
}

// Coefficients adapt against the old signs, differences and signals, so those histories shift only
// afterwards.
void update(g726_state& s, int y, int wi, int fi, int dq, int sr, int dqsez) {
    const int pk0 = dqsez < 0 ? 1 : 0;
    const int mag = dq & 0x7FFF;

    // Transition detector: a large difference while a tone was seen means data.
    const int ylint = s.yl >> 15;
    const int ylfrac = (s.yl >> 10) & 0x1F;
    // An approximate antilog of yl; the limit is three quarters of it. For yl 34816, thr1 is 34 <<
    // 1 = 68 and dqthr 51.
    const int thr1 = (32 + ylfrac) << ylint;
    const int thr2 = ylint > 9 ? 31 << 10 : thr1;
    const int dqthr = (thr2 + (thr2 >> 1)) >> 1;
    const bool tr = s.td != 0 && mag > dqthr;

    int yu = y + ((wi - y) >> 5);
    if (yu < kYuMin) yu = kYuMin;
    if (yu > kYuMax) yu = kYuMax;
    s.yu = static_cast<int16_t>(yu);
    // yl follows yu by 1/64 per sample and rests where yl is 64 * yu.
    s.yl += s.yu + ((-s.yl) >> 6);

    int a2p = 0;
    if (tr) {
        // The predictor restarts from zero, and a2p staying 0 also clears the tone flag below.
        for (auto& v : s.a) v = 0;
        for (auto& v : s.b) v = 0;
    } else {
        const int pks1 = pk0 ^ s.pk[0];
        a2p = s.a[1] - (s.a[1] >> 7);
        if (dqsez != 0) {
            const int fa1 = pks1 ? s.a[0] : -s.a[0];
            if (fa1 < -8191) {
                a2p -= 0x100;
            } else if (fa1 > 8191) {
                a2p += 0xFF;
            } else {
                a2p += fa1 >> 5;
            }
            if (pk0 ^ s.pk[1]) {
                // The tests allow for the coming step of 128: -12160 - 128 is exactly -12288, so
                // a2p stays within ±12288.
                if (a2p <= -12160) {
                    a2p = -12288;
                } else if (a2p >= 12416) {
                    a2p = 12288;
                } else {
                    a2p -= 0x80;
                }
            } else if (a2p <= -12416) {
                a2p = -12288;
            } else if (a2p >= 12160) {
                a2p = 12288;
            } else {
                a2p += 0x80;
            }
        }
        s.a[1] = static_cast<int16_t>(a2p);

        int a1 = s.a[0] - (s.a[0] >> 8);
        if (dqsez != 0) a1 += pks1 == 0 ? 192 : -192;
        // The first coefficient's limit depends on the new second one, which is why that is
        // computed first; together they keep the predictor stable. An a2p of 12288 leaves a1 only
        // ±3072.
        const int a1ul = 15360 - a2p;
        if (a1 < -a1ul) a1 = -a1ul;
        if (a1 > a1ul) a1 = a1ul;
        s.a[0] = static_cast<int16_t>(a1);

        for (int i = 0; i < 6; ++i) {
            int b = s.b[i] - (s.b[i] >> 8);
            // Each coefficient grows when the new difference has the sign of the old one it
            // weighs, and shrinks otherwise; a zero difference only lets it decay.
            if (mag != 0) b += (dq ^ s.dq[i]) >= 0 ? 128 : -128;
            s.b[i] = static_cast<int16_t>(b);
        }
    }

    // Runs from the oldest end, so no value is overwritten before it is copied.
    for (int i = 5; i > 0; --i) s.dq[i] = s.dq[i - 1];
    if (mag == 0) {
        s.dq[0] = dq >= 0 ? kFloatZero : kFloatNegativeZero;
    } else {
        s.dq[0] = to_float(mag, dq < 0);
    }

    s.sr[1] = s.sr[0];
    if (sr == 0) {
        s.sr[0] = kFloatZero;
    } else if (sr > 0) {
        s.sr[0] = to_float(sr, false);
    } else if (sr > -32768) {
        s.sr[0] = to_float(-sr, true);
    } else {
        // The magnitude 32768 would need exponent 16, which the four exponent bits cannot hold.
        s.sr[0] = kFloatNegativeZero;
    }

    s.pk[1] = s.pk[0];
    s.pk[0] = static_cast<int16_t>(pk0);

    // Tone detector: a strongly negative second pole means a narrow-band tone.
    s.td = !tr && a2p < -11776 ? 1 : 0;

    // Short and long averages of fi; dml is kept at four times the scale, hence the shift of dms
    // when they are compared.
    s.dms = static_cast<int16_t>(s.dms + ((fi - s.dms) >> 5));
    s.dml = static_cast<int16_t>(s.dml + (((fi << 2) - s.dml) >> 7));

    if (tr) {
        s.ap = 256;
    } else if (y < 1536 || s.td == 1 || std::abs((s.dms << 2) - s.dml) >= (s.dml >> 3)) {
        // A quiet, tonal or changing signal pulls ap towards 0x200 by 1/16 per sample (0, 32, 62),
        // favouring the fast scale; a steady one lets it fall to 0.
        s.ap = static_cast<int16_t>(s.ap + ((0x200 - s.ap) >> 4));
    } else {
        s.ap = static_cast<int16_t>(s.ap + ((-s.ap) >> 4));
    }
}

int reconstructed_signal(int se, int dq) {
    // Masking strips the sign offset: -0x8000 + 100 gives 100, and negative zero gives 0.
    return dq < 0 ? se - (dq & 0x3FFF) : se + dq;
}
}  // namespace

const g726_rate g726_rate_24k = {4, 7, 3, q24, dqln24, w24, f24, true};
const g726_rate g726_rate_16k = {2, 3, 1, q16, dqln16, w16, f16, false};

void g726_reset(g726_state* state) {
    g726_state& s = *state;
    s.yl = kResetYl;
    s.yu = kResetYu;
    s.dms = s.dml = s.ap = 0;
    for (auto& v : s.a) v = 0;
    for (auto& v : s.b) v = 0;
    for (auto& v : s.pk) v = 0;
    for (auto& v : s.dq) v = kFloatZero;
    for (auto& v : s.sr) v = kFloatZero;
    s.td = 0;
}

uint8_t g726_encode_sample(g726_state* state, const g726_rate& rate, int16_t sample) {
    const prediction p = predict(*state);
    const int sez = p.sezi >> 1;
    const int se = p.sei >> 1;
    const int d = (sample >> 2) - se;
    const int y = step_size(*state);
    const int code = quantize(d, y, rate);
    const int dq = reconstruct((code & rate.sign_bit) != 0, rate.dqln[code], y);
    const int sr = reconstructed_signal(se, dq);
    // The last argument is the difference plus the zero section's estimate, without the pole
    // section; its sign drives the pole adaptation.
    update(*state, y, rate.w[code], rate.f[code], dq, sr, sr + sez - se);
    return static_cast<uint8_t>(code);
}

int16_t g726_decode_code(g726_state* state, const g726_rate& rate, uint8_t code) {
    // Stray high bits would index past the rate's tables.
    code &= rate.code_mask;
    const prediction p = predict(*state);
    const int se = p.sei >> 1;
    const int y = step_size(*state);
    const int dq = reconstruct((code & rate.sign_bit) != 0, rate.dqln[code], y);
    const int sr = reconstructed_signal(se, dq);
    update(*state, y, rate.w[code], rate.f[code], dq, sr, sr + (p.sezi >> 1) - se);
    return static_cast<int16_t>(sr * 4);  // back to 16-bit: the 14-bit signal times 4
}
