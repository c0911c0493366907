// The still-picture writer: one picture as a JPEG (FFmpeg's Motion JPEG encoder),
// into a file or into the caller's buffer. Keeps no state; the encoder opens and
// closes under codec_open_lock().
#pragma once

#include <cstdint>

struct _EXPORT_IMG_PARAM {
    const char* path = nullptr;  // used only when data is null
    int32_t width = 0;
    int32_t height = 0;
    uint8_t* planes[3] = {};
    int32_t linesize[3] = {};
    uint8_t* data = nullptr;   // in: the caller's buffer, or null to write the file
    int32_t length = 0;        // in: capacity of data; out: bytes of JPEG (0 on failure)
    char time_text[512] = {};  // carried for the caller; not read by the writer
    int32_t pixel_format = 0;  // 13 full-range 4:2:2, anything else 4:2:0
};

// False when the picture is unusable, the encoder fails or gives nothing, the JPEG
// does not fit the buffer, or the file cannot be written whole (then no file is left).
bool export_still_image(_EXPORT_IMG_PARAM* param);
