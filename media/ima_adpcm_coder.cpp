/*
 * Decodes one ADPCM block from the start values in its header, so blocks can be decoded in any
 * order. Each code moves the predictor by an amount scaled by the current step, then selects the
 * step for the next code.
 */
#include "media/ima_adpcm_coder.h"

#include <algorithm>

namespace {
constexpr int kHeaderBytes = 4;
constexpr int kMaxStepIndex = 88;

const int16_t kStep[kMaxStepIndex + 1] = {
    7,     8,     9,     10,    11,    12,    13,    14,    16,    17,    19,   21,    23,
    25,    28,    31,    34,    37,    41,    45,    50,    55,    60,    66,   73,    80,
    88,    97,    107,   118,   130,   143,   157,   173,   190,   209,   230,  253,   279,
    307,   337,   371,   408,   449,   494,   544,   598,   658,   724,   796,  876,   963,
    1060,  1166,  1282,  1411,  1552,  1707,  1878,  2066,  2272,  2499,  2749, 3024,  3327,
    3660,  4026,  4428,  4871,  5358,  5894,  6484,  7132,  7845,  8630,  9493, 10442, 11487,
    12635, 13899, 15289, 16818, 18500, 20350, 22385, 24623, 27086, 29794, 32767};

const int kIndexAdjust[8] = {-1, -1, -1, -1, 2, 4, 6, 8};
}  // namespace

int ADPCMCoder::Decode(const uint8_t* block, int16_t* out, int samples) {
    const int count = std::min(samples, kBlockSamples);
    if (count <= 0) return samples - 1;
    int predictor = static_cast<int16_t>(block[0] | block[1] << 8);
    // The header byte can be as large as 255, past the end of the 89-entry step table.
    int index = std::min<int>(block[2], kMaxStepIndex);
    out[0] = static_cast<int16_t>(predictor);
    for (int k = 1; k < count; ++k) {
        const uint8_t byte = block[kHeaderBytes + (k - 1) / 2];
        const int code = (k - 1) % 2 == 0 ? byte & 0xF : byte >> 4;
        const int magnitude = code & 7;
        const int step = kStep[index];
        // step is already read, so this change takes effect from the next code on.
        index = std::clamp(index + kIndexAdjust[magnitude], 0, kMaxStepIndex);
        // The multiplying form: it differs from shift-and-add for some steps.
        const int diff = (step * (2 * magnitude + 1)) >> 3;
        // Bit 3 is the sign. At step 7, code 15 gives 7 * 15 >> 3 = 13, so a predictor of 100
        // falls to 87.
        predictor = std::clamp(code & 8 ? predictor - diff : predictor + diff, -32768, 32767);
        out[k] = static_cast<int16_t>(predictor);
    }
    return samples - 1;
}
