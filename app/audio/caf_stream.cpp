/*
 * Builds the CAF header for a mono 16-bit stream and parses such a stream back into sample
 * packets, whatever the size of the pieces it arrives in. The parser is a state machine: gather
 * collects each fixed-size field across calls, a handler checks it and picks the next state, and
 * sample bytes go on to feed_samples. The format must be accepted before a data chunk, the ready
 * callback runs before the first packet, and a malformed field leaves the parser failed for good.
 */
#include "app/audio/caf_stream.h"

#include <cstring>
#include <limits>

namespace {

constexpr size_t kFileHeaderSize = 8;
constexpr size_t kChunkHeaderSize = 12;
constexpr size_t kDescSize = 32;
constexpr size_t kEditCountSize = 4;
constexpr uint16_t kFileVersion = 1;
constexpr int64_t kOpenEndedSize = -1;
constexpr uint32_t kFlagLittleEndian = 2;  // the only flag our samples carry
constexpr uint32_t kBytesPerPacket = 2;
constexpr uint32_t kBitsPerChannel = 16;

uint32_t fourcc(const char (&code)[5]) {
    return uint32_t(uint8_t(code[0])) << 24 | uint32_t(uint8_t(code[1])) << 16 |
           uint32_t(uint8_t(code[2])) << 8 | uint32_t(uint8_t(code[3]));
}

// The first byte ends up highest: 00 00 00 20 reads as 32. More than 8 bytes would push the first
// ones out of the result.
uint64_t read_be(const uint8_t* p, size_t n) {
    uint64_t v = 0;
    for (size_t i = 0; i < n; ++i) v = v << 8 | p[i];
    return v;
}

void write_be(uint8_t*& p, uint64_t v, size_t n) {
    for (size_t i = 0; i < n; ++i) *p++ = uint8_t(v >> (8 * (n - 1 - i)));
}

}  // namespace

int caf_rate_hz(int32_t rate_code) {
    return rate_code == kCafRateCode16k || rate_code == 16000 ? 16000 : 8000;
}

// The writes add up to the array's size: 8 bytes of file header, 12 + 32 for the format chunk, 12
// for the data chunk's header and 4 for the edit count make 68. write_be checks no bounds, so a
// field added here needs kCafHeaderSize to grow with it.
std::array<uint8_t, kCafHeaderSize> caf_stream_header(int32_t rate_code) {
    std::array<uint8_t, kCafHeaderSize> h{};
    uint8_t* p = h.data();
    write_be(p, fourcc("caff"), 4);
    write_be(p, kFileVersion, 2);
    write_be(p, 0, 2);
    write_be(p, fourcc("desc"), 4);
    write_be(p, kDescSize, 8);
    const double rate = caf_rate_hz(rate_code);
    uint64_t bits;
    // The double's bit pattern is copied into an integer so that write_be can put it out in
    // big-endian order; on_desc_body does the reverse.
    std::memcpy(&bits, &rate, sizeof bits);
    write_be(p, bits, 8);
    write_be(p, fourcc("lpcm"), 4);
    write_be(p, kFlagLittleEndian, 4);
    write_be(p, kBytesPerPacket, 4);
    write_be(p, 1, 4);  // frames per packet
    write_be(p, 1, 4);  // channels
    write_be(p, kBitsPerChannel, 4);
    write_be(p, fourcc("data"), 4);
    write_be(p, uint64_t(kOpenEndedSize), 8);
    write_be(p, 0, 4);  // edit count
    return h;
}

caf_stream_parser::caf_stream_parser(ready_fn ready, packets_fn packets)
    : ready_(std::move(ready)), packets_(std::move(packets)) {}

// Moves the caller's data and length past what it takes. A 12-byte chunk header arriving as 5 and
// 7 bytes gives false with pendingLength_ at 5, then true. `need` may not exceed the 32 bytes of
// pending_ and must stay the same until the field is complete.
bool caf_stream_parser::gather(const uint8_t*& data, size_t& length, size_t need) {
    const size_t n = std::min(need - pendingLength_, length);
    std::memcpy(pending_.data() + pendingLength_, data, n);
    pendingLength_ += n;
    data += n;
    length -= n;
    position_ += int64_t(n);
    if (pendingLength_ < need) return false;
    pendingLength_ = 0;
    return true;
}

bool caf_stream_parser::fail() {
    state_ = state::failed;
    return false;
}

bool caf_stream_parser::on_file_header() {
    if (read_be(&pending_[0], 4) != fourcc("caff") || read_be(&pending_[4], 2) != kFileVersion ||
        read_be(&pending_[6], 2) != 0)
        return false;
    state_ = state::chunk_header;
    return true;
}

bool caf_stream_parser::on_chunk_header() {
    const uint32_t type = uint32_t(read_be(&pending_[0], 4));
    const int64_t size = int64_t(read_be(&pending_[4], 8));
    // Any size must fit in the stream's 64-bit positions; only "data" may be open-ended.
    const bool openEnded = type == fourcc("data") && size == kOpenEndedSize;
    // position_ already includes this chunk header. Subtracting it from the maximum avoids the
    // overflow that adding `size` to it could cause.
    if (!openEnded && (size < 0 || size > std::numeric_limits<int64_t>::max() - position_))
        return false;
    if (type == fourcc("desc")) {
        if (haveDesc_ || size != int64_t(kDescSize)) return false;
        state_ = state::desc_body;
    } else if (!haveDesc_) {
        return false;  // the format comes first
    } else if (type == fourcc("data")) {
        if (reported_ || (!openEnded && size < int64_t(kEditCountSize))) return false;
        openEnded_ = openEnded;
        // The chunk's size counts the edit count too: a size of 1004 leaves 1000 bytes of samples.
        chunkLeft_ = openEnded ? 0 : size - int64_t(kEditCountSize);
        state_ = state::edit_count;
    } else {
        // Other chunk types are accepted and passed over by their size.
        chunkLeft_ = size;
        state_ = size > 0 ? state::skipping : state::chunk_header;
    }
    return true;
}

// The offsets follow the order in which caf_stream_header writes the fields. The rate can be
// compared exactly because 8000 and 16000 have exact double values.
bool caf_stream_parser::on_desc_body() {
    uint64_t bits = read_be(&pending_[0], 8);
    std::memcpy(&format_.sample_rate, &bits, sizeof bits);
    format_.format_flags = uint32_t(read_be(&pending_[12], 4));
    format_.bytes_per_packet = uint32_t(read_be(&pending_[16], 4));
    format_.frames_per_packet = uint32_t(read_be(&pending_[20], 4));
    format_.channels_per_frame = uint32_t(read_be(&pending_[24], 4));
    format_.bits_per_channel = uint32_t(read_be(&pending_[28], 4));
    if ((format_.sample_rate != 8000.0 && format_.sample_rate != 16000.0) ||
        read_be(&pending_[8], 4) != fourcc("lpcm") || format_.format_flags != kFlagLittleEndian ||
        format_.bytes_per_packet != kBytesPerPacket || format_.frames_per_packet != 1 ||
        format_.channels_per_frame != 1 || format_.bits_per_channel != kBitsPerChannel)
        return false;
    haveDesc_ = true;
    state_ = state::chunk_header;
    return true;
}

// Keeps packets whole when a piece ends in the middle of a sample. Two pieces of 3 bytes give one
// packet and a carried byte, then a packet joined from the carry and the first new byte, then one
// more packet.
void caf_stream_parser::feed_samples(const uint8_t* data, size_t length) {
    if (length == 0) return;
    if (haveCarry_) {
        const uint8_t packet[kBytesPerPacket] = {carry_, data[0]};
        haveCarry_ = false;
        ++data;
        --length;
        packets_(packet, kBytesPerPacket, 1);
    }
    // Pieces are at most one block long, far below 4 GiB; split anyway rather than wrap.
    constexpr size_t kMaxRun = size_t(std::numeric_limits<uint32_t>::max()) & ~size_t(1);
    while (length >= kBytesPerPacket) {
        // Rounded down to an even length, so a packet is not split between two calls.
        const size_t run = std::min(length & ~size_t(1), kMaxRun);
        packets_(data, uint32_t(run), uint32_t(run / kBytesPerPacket));
        data += run;
        length -= run;
    }
    if (length == 1) {
        carry_ = data[0];
        haveCarry_ = true;
    }
}

// A field that is still incomplete counts as success: gather has used up the input, and the next
// call goes on from there. Null data is ignored and leaves the state as it was.
bool caf_stream_parser::parse(const uint8_t* data, size_t length) {
    if (state_ == state::failed) return false;
    if (!data) return true;
    while (length > 0) {
        switch (state_) {
            case state::file_header:
                if (!gather(data, length, kFileHeaderSize)) return true;
                if (!on_file_header()) return fail();
                break;
            case state::chunk_header:
                if (!gather(data, length, kChunkHeaderSize)) return true;
                if (!on_chunk_header()) return fail();
                break;
            case state::desc_body:
                if (!gather(data, length, kDescSize)) return true;
                if (!on_desc_body()) return fail();
                break;
            case state::edit_count:
                if (!gather(data, length, kEditCountSize)) return true;
                // The state and reported_ are set before the callback, so ready() is already true
                // inside it. A sized chunk with nothing after its edit count goes back to reading
                // chunk headers.
                state_ = openEnded_ || chunkLeft_ > 0 ? state::data : state::chunk_header;
                reported_ = true;
                if (ready_) ready_(format_);
                break;
            case state::skipping: {
                // The minimum is taken in 64 bits, so a chunk size too large for size_t is not cut
                // short.
                const size_t n = size_t(std::min<int64_t>(chunkLeft_, int64_t(length)));
                data += n;
                length -= n;
                position_ += int64_t(n);
                chunkLeft_ -= int64_t(n);
                if (chunkLeft_ == 0) state_ = state::chunk_header;
                break;
            }
            case state::data: {
                const size_t n =
                    openEnded_ ? length : size_t(std::min<int64_t>(chunkLeft_, int64_t(length)));
                feed_samples(data, n);
                data += n;
                length -= n;
                // An open-ended stream has no size check to bound it, so the count stays at the
                // maximum instead of overflowing. For a sized chunk, on_chunk_header has already
                // made sure the sum fits.
                position_ =
                    openEnded_ && position_ > std::numeric_limits<int64_t>::max() - int64_t(n)
                        ? std::numeric_limits<int64_t>::max()
                        : position_ + int64_t(n);
                if (!openEnded_) {
                    chunkLeft_ -= int64_t(n);
                    if (chunkLeft_ == 0) {
                        haveCarry_ = false;  // an odd-sized chunk's last byte is no packet
                        state_ = state::chunk_header;
                    }
                }
                break;
            }
            case state::failed:
                return false;
        }
    }
    return true;
}
