// The print record the grid fills from the focused picture for the print page.
#pragma once

#include <cstdint>

struct _PRINTINFO {
    uint8_t* data = nullptr;  // the caller's buffer
    int32_t len = 0;          // in: capacity of data; out: JPEG length, 0 on every failure
    int32_t width = 0;        // the buffer's nominal picture size; capacity width x height x 4
    int32_t height = 0;
    char name[512] = {};  // zero-terminated UTF-8
    char ip[512] = {};
    int32_t ch = 0;  // 0-based
    char date[512] = {};
};
