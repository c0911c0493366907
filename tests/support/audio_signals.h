// Deterministic test signals for the audio coders.
#pragma once

#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

namespace audio_signals {

// Voiced syllables (a gliding pitch with harmonics) under a syllable envelope,
// pauses with faint noise between them, peaks close to full scale.
inline std::vector<int16_t> speech_like(int samples, uint32_t seed, double peak = 30000.0) {
    std::mt19937 rng(seed);
    std::normal_distribution<double> noise(0.0, 1.0);
    std::vector<int16_t> out(samples);
    const double rate = 8000.0;
    double phase = 0.0;
    for (int n = 0; n < samples; ++n) {
        const double t = n / rate;
        const double pitch = 120.0 + 60.0 * std::sin(2 * M_PI * 1.3 * t);
        phase += 2 * M_PI * pitch / rate;
        const double syllable = std::sin(2 * M_PI * 3.0 * t);
        const double envelope = syllable > 0 ? syllable * syllable : 0.0;
        double v = 0.0;
        for (int h = 1; h <= 6; ++h) v += std::sin(h * phase) / h;
        v = peak * 0.55 * envelope * v + 40.0 * noise(rng);
        out[n] = static_cast<int16_t>(std::fmax(-32768.0, std::fmin(32767.0, v)));
    }
    return out;
}

inline std::vector<uint8_t> random_bytes(int count, uint32_t seed) {
    std::mt19937 rng(seed);
    std::vector<uint8_t> out(count);
    for (auto& b : out) b = static_cast<uint8_t>(rng());
    return out;
}

// A tone's pitch in Hz from the zero crossings of the sound at `rate` samples a second;
// 0: silent. A run of zeros longer than any a coded tone has near its crossings is
// silence, not sound; less than a quarter second of sound is silence too.
inline double tone_pitch(const std::vector<int16_t>& samples, int rate) {
    constexpr size_t kSilentRun = 32;
    size_t sound = 0, crossings = 0, zeros = 0;
    int16_t last = 0;
    for (int16_t s : samples) {
        if (s == 0) {
            ++zeros;
            continue;
        }
        if (zeros < kSilentRun) sound += zeros;
        zeros = 0;
        if (last != 0 && (s < 0) != (last < 0)) ++crossings;
        last = s;
        ++sound;
    }
    if (sound < size_t(rate / 4)) return 0;
    return double(crossings) / 2 / (double(sound) / rate);
}

inline std::vector<int16_t> random_samples(int count, uint32_t seed) {
    std::mt19937 rng(seed);
    std::vector<int16_t> out(count);
    for (auto& s : out) s = static_cast<int16_t>(rng());
    return out;
}

}  // namespace audio_signals
