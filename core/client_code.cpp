/*
 * Converts between a vendor code of 0 to 999 and four characters of six bits each, which together
 * hold the 24 bits of three text bytes with the decimal digits. The file reader passes what it
 * read to the same decoder, and encoding takes the steps in reverse with the same alphabet.
 */
#include "core/client_code.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>

namespace {
// Our own order of the 64 code characters; a character outside it counts as 0.
constexpr char kCodeAlphabet[] = "QWERTYUIOPASDFGHJKLZXCVBNMqwertyuiopasdfghjklzxcvbnm0123456789-_";

int code_index(char c) {
    // strchr would also find the terminating zero, giving index 64, which no longer fits six bits.
    const char* p = c == 0 ? nullptr : std::strchr(kCodeAlphabet, c);
    return p ? static_cast<int>(p - kCodeAlphabet) : 0;
}
}  // namespace

int decode_client_code(const char chars[4]) {
    uint32_t bits = 0;
    for (int i = 0; i < 4; ++i) bits = bits << 6 | static_cast<uint32_t>(code_index(chars[i]));
    const char text[4] = {static_cast<char>(bits >> 16), static_cast<char>(bits >> 8 & 0xFF),
                          static_cast<char>(bits & 0xFF), 0};
    int value = 0;
    for (int i = 0; i < 3 && text[i] >= '0' && text[i] <= '9'; ++i)
        value = value * 10 + (text[i] - '0');
    return value;
}

std::string encode_client_code(int code) {
    char text[4] = {};
    std::snprintf(text, sizeof text, "%d", std::clamp(code, 0, 999));
    // Code 7 gives 0x370000, split into 13, 48, 0 and 0: "FvQQ".
    const uint32_t bits =
        uint32_t(uint8_t(text[0])) << 16 | uint32_t(uint8_t(text[1])) << 8 | uint8_t(text[2]);
    std::string out(4, ' ');
    for (int i = 0; i < 4; ++i) out[i] = kCodeAlphabet[bits >> (6 * (3 - i)) & 0x3F];
    return out;
}

int read_client_code_file(const std::string& path) {
    FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) return -1;
    char chars[4] = {};
    const size_t got = std::fread(chars, 1, sizeof chars, file);
    std::fclose(file);
    (void)got;  // missing bytes stay zero
    return decode_client_code(chars);
}
