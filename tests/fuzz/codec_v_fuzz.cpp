// Frame bytes from a recorder through the video decoder: first byte picks the
// decoder type, the next four the announced size, the rest is the frame; then a drain.
#include <cstddef>
#include <cstdint>

#include "media/codec_v.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 5) return 0;
    i_codec_v* codec = nullptr;
    create_codec_v(&codec, 0);
    codec->open(data[0] % 3);
    _S_VIDEO_STREAM s;
    s.width = data[1] | (data[2] << 8);
    s.height = data[3] | (data[4] << 8);
    s.data = data + 5;
    s.length = static_cast<uint32_t>(size - 5);
    codec->decode(&s);
    // What the decoder still holds comes out as at the end of a group.
    for (bool got = codec->drain(&s); got; got = codec->next_picture(&s)) {
    }
    codec->close();
    release_codec_v(&codec);
    return 0;
}
