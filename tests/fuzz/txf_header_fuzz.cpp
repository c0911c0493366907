// The segment header decode on any 512 bytes and the trailer rule on the last 56: every
// payload called usable lies inside its packet and fits the buffer, and the valid
// length never exceeds the file.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "recordings/txf_format.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    uint8_t block[txf::kBlock] = {};
    std::memcpy(block, data, size < sizeof block ? size : sizeof block);
    const txf::packet_header h = txf::decode_header(block);
    for (const txf::payload& p : {h.video, h.audio}) {
        if (!p.usable) continue;
        if (p.length() <= 0 || p.length() > txf::kMaxPayload) std::abort();
        if (p.offset() < txf::kBlock || p.offset() + p.length() > h.packet_length) std::abort();
    }
    if (h.length_usable && (h.packet_length < txf::kBlock || h.packet_length % txf::kBlock))
        std::abort();
    if (h.width < 0 || h.height < 0) std::abort();
    if (h.dated) (void)h.time.to_frame_time();  // must not throw
    (void)h.time.to_local_time();

    const int64_t file_size = int64_t(size);
    const uint8_t* tail = size >= 56 ? data + size - 56 : nullptr;
    const int64_t valid = txf::valid_length(file_size, tail);
    if (valid < 0 || valid > file_size) std::abort();
    const int64_t last = txf::last_block_offset(valid);
    if (last >= 0 && (last % txf::kBlock != 0 || last + txf::kBlock > valid)) std::abort();
    return 0;
}
