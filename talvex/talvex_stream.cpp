/*
 * Decodes and encodes stream messages: a message header, a five-byte chunk header, then one chunk
 * whose layout depends on its type. The packet class reads the chunk header, selects one of its
 * own chunk members by type and hands it the remaining bytes. Each chunk reads its fields in
 * sequence and checks for failure once at the end, so a negative result means its fields must not
 * be used. Building runs the other way: chunks encode into their own buffers, which are then
 * copied behind the message header. Parse and build functions of a chunk must keep the same field
 * order.
 */
#include "talvex/talvex_stream.h"

namespace NAMESPACE_TALVEX_NETWORK_PACKET {

void c_chunk::begin_chunk_read(const uint8_t* position, size_t available, bool big_endian) {
    begin_view(position, available);
    set_big_endian(big_endian);
    // Without this reset, payload() would keep returning the bytes of an earlier in-place parse
    // after a copying one.
    viewed_ = nullptr;
    viewed_size_ = 0;
}

// The block is a 32-bit length followed by that many bytes.
void c_chunk::read_extra(std::vector<uint8_t>& extra) {
    if (!in_place) {
        get_owned(extra, get_u32());
        return;
    }
    extra.clear();
    // Skipping still moves the read position, so the payload behind the block is found and the
    // chunk's size includes it.
    skip(get_u32());
}

void c_chunk::begin_chunk(size_t capacity, bool big_endian) {
    begin_write(capacity, 64);
    set_big_endian(big_endian);
}

// Packed times are taken as eight raw bytes, so the chunk's byte order has no effect on them.
PACKED_DATETIME c_chunk::get_time() {
    uint8_t bytes[8];
    get_bytes(bytes, sizeof bytes);
    return PACKED_DATETIME::from_bytes(bytes);
}

void c_chunk::put_time(const PACKED_DATETIME& t) {
    uint8_t bytes[8];
    t.to_bytes(bytes);
    put_bytes(bytes, sizeof bytes);
}

// An empty block still writes its length, four zero bytes, because the reader expects the field.
void c_chunk::write_extra(const std::vector<uint8_t>& extra) {
    put_u32(static_cast<uint32_t>(extra.size()));
    put_bytes(extra.data(), extra.size());
}

void c_chunk::read_payload(std::vector<uint8_t>& data, uint32_t length, uint32_t total,
                           uint32_t offset) {
    data.clear();
    // The sum is made in 64 bits because it can wrap in 32: offset 0xFFFFFFF0 plus length 0x20
    // would become 0x10 and pass the check.
    if (uint64_t(offset) + length > total) {
        fail();
        return;
    }
    // With total 100, offset 10 and length 60, this skips 10 bytes, the data takes 60 and the last
    // skip passes 30.
    skip(offset);
    if (in_place) {
        const uint8_t* at = take(length);
        // An empty payload leaves viewed_ null, so payload_size() falls back to the cleared vector
        // and gives 0.
        if (at != nullptr && length > 0) {
            viewed_ = at;
            viewed_size_ = length;
        }
    } else {
        get_owned(data, length);
    }
    skip(uint64_t(total) - offset - length);
}

void c_chunk::write_payload(const std::vector<uint8_t>& data, uint32_t length, uint32_t total,
                            uint32_t offset) {
    // The size comparison keeps put_bytes() from reading past the vector when data_length was set
    // without matching data.
    if (uint64_t(offset) + length > total || data.size() != length) {
        fail();
        return;
    }
    // The parts of the area around the data are filled with zeros, so the written area is exactly
    // `total` bytes long.
    put_zeros(offset);
    put_bytes(data.data(), length);
    put_zeros(uint64_t(total) - offset - length);
}

// The length is decoded but does not limit the chunk that follows; that chunk is bounded by the
// bytes available.
int CHUNKHEADER::parse_chunk(const uint8_t* position, size_t available, bool big_endian) {
    begin_chunk_read(position, available, big_endian);
    type = get_u8();
    length = get_u32();
    return end_chunk();
}

bool CHUNKHEADER::build_chunk(bool big_endian) {
    begin_chunk(kBuildBytes, big_endian);
    put_u8(type);
    put_u32(length);
    return ok();
}

// The fixed fields take 141 bytes and the extra length 4, so fewer than 145 bytes fail. The
// channel is stored unchecked; callers use channel_valid().
int GOP_VIDEO_HEADER::parse_chunk(const uint8_t* position, size_t available, bool big_endian) {
    begin_chunk_read(position, available, big_endian);
    codec = get_u8();
    channel = get_u8();
    stream_value = get_u32();
    width = get_u16();
    height = get_u16();
    stream_flag = get_u8();
    stream_value_11 = get_u8();
    stream_value_12 = get_u8();
    get_bytes(title, sizeof title);
    read_extra(extra);
    return end_chunk();
}

bool GOP_VIDEO_HEADER::build_chunk(bool big_endian) {
    begin_chunk(kBuildBytes, big_endian);
    put_u8(codec);
    put_u8(channel);
    put_u32(stream_value);
    put_u16(width);
    put_u16(height);
    put_u8(stream_flag);
    put_u8(stream_value_11);
    put_u8(stream_value_12);
    put_bytes(title, sizeof title);
    write_extra(extra);
    return ok();
}

// The smallest chunk is 13 bytes: 9 of fixed fields and an empty extra block.
int AUDIO_PROP_HEADER::parse_chunk(const uint8_t* position, size_t available, bool big_endian) {
    begin_chunk_read(position, available, big_endian);
    codec = get_u8();
    audio_value_1 = get_u8();
    audio_value_2 = get_u8();
    rate_code = get_u32();
    format_a = get_u8();
    format_b = get_u8();
    read_extra(extra);
    return end_chunk();
}

bool AUDIO_PROP_HEADER::build_chunk(bool big_endian) {
    begin_chunk(kBuildBytes, big_endian);
    put_u8(codec);
    put_u8(audio_value_1);
    put_u8(audio_value_2);
    put_u32(rate_code);
    put_u8(format_a);
    put_u8(format_b);
    write_extra(extra);
    return ok();
}

// The fixed fields take 59 bytes. The extra block lies between them and the payload, so it must be
// read or skipped before read_payload() runs.
int VIDEO_HEADER::parse_chunk(const uint8_t* position, size_t available, bool big_endian) {
    begin_chunk_read(position, available, big_endian);
    time = get_time();
    channel = get_u8();
    frame_type = get_u8();
    data_length = get_u32();
    total_length = get_u32();
    data_offset = get_u32();
    get_bytes(position_block, sizeof position_block);
    position_values[0] = get_u64();
    position_values[1] = get_u64();
    frame_value_1 = get_u8();
    frame_value_2 = get_u32();
    read_extra(extra);
    read_payload(data, data_length, total_length, data_offset);
    return end_chunk();
}

// The three length fields are written as they stand and not derived from `data`; the caller must
// set them to agree, or the build fails.
bool VIDEO_HEADER::build_chunk(bool big_endian) {
    begin_chunk(kLargeBuildBytes, big_endian);
    put_time(time);
    put_u8(channel);
    put_u8(frame_type);
    put_u32(data_length);
    put_u32(total_length);
    put_u32(data_offset);
    put_bytes(position_block, sizeof position_block);
    put_u64(position_values[0]);
    put_u64(position_values[1]);
    put_u8(frame_value_1);
    put_u32(frame_value_2);
    write_extra(extra);
    write_payload(data, data_length, total_length, data_offset);
    return ok();
}

// Fixed fields take 25 bytes, so a block with an empty extra block and a payload area of 320 bytes
// consumes 349.
int AUDIO_HEADER::parse_chunk(const uint8_t* position, size_t available, bool big_endian) {
    begin_chunk_read(position, available, big_endian);
    time = get_time();
    channel_mask = get_u32();
    channel = get_u8();
    data_length = get_u32();
    total_length = get_u32();
    data_offset = get_u32();
    read_extra(extra);
    read_payload(data, data_length, total_length, data_offset);
    return end_chunk();
}

bool AUDIO_HEADER::build_chunk(bool big_endian) {
    begin_chunk(kLargeBuildBytes, big_endian);
    put_time(time);
    put_u32(channel_mask);
    put_u8(channel);
    put_u32(data_length);
    put_u32(total_length);
    put_u32(data_offset);
    write_extra(extra);
    write_payload(data, data_length, total_length, data_offset);
    return ok();
}

// The result points to a member of this packet, which is reused by later parses of the same type.
// Null means the type has no layout here.
c_chunk* TRANSFERRED_TALVEX_DATA_PACKET::chunk_of(uint8_t type) {
    switch (type) {
        case CHUNK_STREAM_HEADER:
            return &stream_header;
        case CHUNK_AUDIO_PROPERTIES:
            return &audio_properties;
        case CHUNK_VIDEO_FRAME:
            return &video;
        case CHUNK_AUDIO_BLOCK:
            return &audio;
        default:
            return nullptr;
    }
}

int TRANSFERRED_TALVEX_DATA_PACKET::parse(const uint8_t* bytes, int length) {
    return parse_message(bytes, length, false);
}

int TRANSFERRED_TALVEX_DATA_PACKET::parse_in_place(const uint8_t* bytes, int length) {
    return parse_message(bytes, length, true);
}

int TRANSFERRED_TALVEX_DATA_PACKET::parse_message(const uint8_t* bytes, int length, bool in_place) {
    if (!begin_parse(bytes, length, in_place)) return -1;
    // The flag comes from the header just parsed, so the byte order is known only after
    // begin_parse().
    const bool big = chunk_big_endian(flag);
    if (chunk_header.parse_chunk(data() + kHeaderBytes, size() - kHeaderBytes, big) < 0) {
        return -1;
    }
    c_chunk* chunk = chunk_of(chunk_header.type);
    // An unknown type is not an error: the caller gets the offset 45 and can look at
    // chunk_header.type.
    if (chunk == nullptr) return static_cast<int>(kChunkOffset);
    // Set on every parse, since the same member may have served the other mode before.
    chunk->in_place = in_place;
    const int consumed = chunk->parse_chunk(data() + kChunkOffset, size() - kChunkOffset, big);
    if (consumed < 0) return -1;
    return static_cast<int>(kChunkOffset) + consumed;
}

bool TRANSFERRED_TALVEX_DATA_PACKET::build() {
    const bool big = chunk_big_endian(flag);
    c_chunk* chunk = chunk_of(chunk_header.type);
    // Both parts are encoded before the message begins, because its size depends on the chunk's.
    // An unknown type yields a message with only the chunk header.
    if (!chunk_header.build_chunk(big) || (chunk && !chunk->build_chunk(big))) {
        begin_write(0);
        return false;
    }
    const size_t chunk_bytes = chunk ? chunk->size() : 0;
    begin_message(kLargeBuildBytes, kChunkOffset + chunk_bytes);
    put_bytes(chunk_header.data(), chunk_header.size());
    if (chunk) put_bytes(chunk->data(), chunk_bytes);
    return end_message();
}

void TRANSFERRED_TALVEX_DATA_PACKET::set_talk_audio(const uint8_t* bytes, uint32_t length) {
    flag = kClientFlag;
    chunk_header.type = CHUNK_AUDIO_BLOCK;
    chunk_header.length = 0;
    audio.time = PACKED_DATETIME{};
    audio.channel_mask = 0;
    audio.channel = kTalkChannel;
    audio.data_length = length;
    // Total equal to length with offset 0 makes a payload area without padding.
    audio.total_length = length;
    audio.data_offset = 0;
    audio.extra.clear();
    // The audio is copied, so the caller's buffer is not needed afterwards. Null bytes with a
    // nonzero length leave `data` empty, and build() then returns false on the size mismatch.
    audio.data.assign(bytes, bytes + (bytes ? length : 0));
}

}  // namespace NAMESPACE_TALVEX_NETWORK_PACKET
