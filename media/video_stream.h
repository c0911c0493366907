// One decoded picture as a video pipeline hands it to its sink. The record
// belongs to the pipeline's worker and is valid only during the call; the
// planes point into the decoder and stay valid until its next decode.
#pragma once

#include <cstdint>

#include "core/records.h"

struct _S_VIDEO_STREAM {
    const uint8_t* data = nullptr;  // coded bytes (decoder input)
    uint32_t length = 0;
    uint8_t codec = 0;  // video_codec_kind
    uint8_t* planes[4] = {};
    uint32_t linesize[4] = {};
    // Before decoding the announced size (used for the parameter sets),
    // after a successful decode the decoded size.
    int32_t width = 0;
    int32_t height = 0;
    int32_t reserved = 0;
    int32_t got_picture = 0;
    uint32_t consumed = 0;
    void* user = nullptr;
    int32_t date = 0;  // yyyymmdd, 0 when the frame time is not a valid date-time
    int32_t time = 0;  // hhmmss
    int64_t interval_ms = 0;
    int64_t serial_gap = -1;
    char title[kTitleBytes] = {};
    int32_t mode = 0;  // 0 live, 1 playback
    int32_t channel = 0;
    int32_t dvr_value[3] = {};
    bool reserved_flag = false;
    int32_t pixel_format = -1;  // FFmpeg's: 13 full-range 4:2:2, else 4:2:0
    // The source's flag: the frame starts a group a decoder can begin at.
    uint8_t key_frame = 0;
    // Decoder output: 1 when the frame gives no picture, now or later (skipped up to a group
    // start, or refused); a picture this call gave is then of a frame before.
    uint8_t refused = 0;
};
