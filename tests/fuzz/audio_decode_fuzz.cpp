// Audio blocks from a recorder or a file, through the decoder of every type.
// The first byte picks the audio type; the rest is the block.
#include <cstddef>
#include <cstdint>

#include "media/codec_a.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    static const int kTypes[] = {1, 5, 6, 7, 8};
    const int type = kTypes[data[0] % 5];
    i_codec_a* decoder = nullptr;
    create_codec_a(&decoder, 0);
    decoder->open(type);
    _S_CODEC_A_DATA request;
    request.input = data + 1;
    request.input_length = static_cast<int32_t>(size - 1);
    request.codec = static_cast<uint8_t>(type);
    decoder->decode(&request);
    // Touch every byte reported, so a length past the buffer shows up.
    volatile uint8_t sum = 0;
    for (int32_t i = 0; i < request.output_length; ++i) sum = sum + request.output[i];
    decoder->close();
    release_codec_a(&decoder);
    return 0;
}
