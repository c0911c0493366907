// Decoded message fields as text: decimal integers or hex:<bytes>, the notation of
// the golden-vector generator, so whole decoded tables compare in one assertion.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>

inline std::string golden_hex(const uint8_t* p, size_t n) {
    static const char digits[] = "0123456789abcdef";
    // Sized once: the truncation tests render every prefix of large messages.
    std::string out(2 * n, '0');
    for (size_t i = 0; i < n; ++i) {
        out[2 * i] = digits[p[i] >> 4];
        out[2 * i + 1] = digits[p[i] & 15];
    }
    return out;
}

struct field_list {
    std::map<std::string, std::string> values;
    void num(const std::string& key, long long v) { values[key] = std::to_string(v); }
    void unum(const std::string& key, unsigned long long v) { values[key] = std::to_string(v); }
    void hex(const std::string& key, const uint8_t* p, size_t n) {
        values[key] = "hex:" + golden_hex(p, n);
    }
    template <class C>
    void hex(const std::string& key, const C& bytes) {
        hex(key, bytes.data(), bytes.size());
    }
};
