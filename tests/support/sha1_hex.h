// The SHA-1 of some bytes as 40 lower-case hex digits (FFmpeg's own hash, no other library).
#pragma once

extern "C" {
#include <libavutil/mem.h>
#include <libavutil/sha.h>
}

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

inline std::string sha1_hex(const uint8_t* data, size_t length) {
    AVSHA* sha = av_sha_alloc();
    av_sha_init(sha, 160);
    av_sha_update(sha, data, length);
    uint8_t digest[20];
    av_sha_final(sha, digest);
    av_free(sha);
    char text[41];
    for (int i = 0; i < 20; ++i) std::snprintf(text + 2 * i, 3, "%02x", digest[i]);
    return std::string(text, 40);
}
