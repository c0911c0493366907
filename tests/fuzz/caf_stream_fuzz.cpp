// The CAF stream parser over any bytes: the first byte seeds how the rest is split into
// pieces. Packets come only after "ready", in whole 2-byte packets, never more than fed.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "app/audio/caf_stream.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    uint32_t seed = data[0];
    ++data;
    --size;
    int ready = 0;
    size_t packetBytes = 0;
    caf_stream_parser parser([&](const caf_format&) { ++ready; },
                             [&](const uint8_t* d, uint32_t bytes, uint32_t packets) {
                                 if (ready != 1 || bytes != 2 * packets || packets == 0) abort();
                                 volatile uint8_t sink = d[bytes - 1];  // readable to the end
                                 (void)sink;
                                 packetBytes += bytes;
                             });
    for (size_t at = 0; at < size;) {
        seed = seed * 1103515245u + 12345u;
        const size_t n = std::min<size_t>(1 + (seed >> 16) % 97, size - at);
        // A copy of exactly the piece, so a read past it is caught.
        std::vector<uint8_t> piece(data + at, data + at + n);
        parser.parse(piece.data(), piece.size());
        at += n;
    }
    if (ready > 1 || packetBytes > size) abort();
    return 0;
}
