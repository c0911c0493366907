// One decoded audio block as the audio pipeline hands it to its sink. It belongs
// to the pipeline and is valid only during the call.
#pragma once

#include <cstdint>

#include "core/records.h"

struct _S_AUDIO_STREAM {
    const uint8_t* coded_data = nullptr;  // always null
    uint32_t coded_length = 0;            // always 0
    uint8_t codec = 0;                    // the block's audio type byte
    const uint8_t* data = nullptr;        // 16-bit mono PCM, one sample per code
    int32_t length = 0;                   // bytes of PCM
    const frame_time* time = nullptr;     // not_a_date_time when the block had none
    int32_t rate_code = 0;                // the recorder's sample-rate code
    int32_t format_a = 0;
    int32_t format_b = 0;
    int32_t channel = 0;
    void* user = nullptr;  // the user pointer given to start
};
