// Stream data (0x010): the chunk header and one chunk of four kinds. Chunk integers
// are little-endian for byte-order flag 0 and big-endian for any other flag.
// parse_chunk() returns the chunk's size, or -1 when its fixed fields, its extra
// bytes or its payload area reach past the bytes available, or when the data does
// not lie inside the payload area (O + L > T).
#pragma once

#include <vector>

#include "talvex/packed_datetime.h"
#include "talvex/talvex_header.h"

namespace NAMESPACE_TALVEX_NETWORK_PACKET {

class c_chunk : public i_packet {
  public:
    // Decodes the chunk at `position` (`available` bytes readable there) in place,
    // copying its variable parts unless in_place is set.
    virtual int parse_chunk(const uint8_t* position, size_t available, bool big_endian) = 0;
    // Encodes the chunk into this object's buffer; false when it does not fit or its
    // lengths disagree.
    virtual bool build_chunk(bool big_endian) = 0;

    // While set, a parse copies nothing: the payload is only pointed at and the extra block
    // is skipped (left empty).
    bool in_place = false;

  protected:
    // Starts reading a chunk in place; forgets the payload of an earlier parse.
    void begin_chunk_read(const uint8_t* position, size_t available, bool big_endian);
    void begin_chunk(size_t capacity, bool big_endian);
    int end_chunk() const { return ok() ? static_cast<int>(position()) : -1; }
    PACKED_DATETIME get_time();
    void put_time(const PACKED_DATETIME& t);
    void read_extra(std::vector<uint8_t>& extra);
    void write_extra(const std::vector<uint8_t>& extra);
    // The payload area: O bytes skipped, L bytes of data (copied to `data`, or in place only
    // pointed at), T - O - L bytes skipped.
    void read_payload(std::vector<uint8_t>& data, uint32_t length, uint32_t total, uint32_t offset);
    void write_payload(const std::vector<uint8_t>& data, uint32_t length, uint32_t total,
                       uint32_t offset);
    // The payload read in place; null otherwise.
    const uint8_t* viewed_ = nullptr;
    size_t viewed_size_ = 0;
};

// A chunk that carries L data bytes (a video frame, an audio block).
class c_payload_chunk : public c_chunk {
  public:
    std::vector<uint8_t> data;  // the L bytes, when copied (or to build)
    // The L bytes: `data`, or the parsed bytes themselves after an in-place parse.
    const uint8_t* payload() const { return viewed_ ? viewed_ : data.data(); }
    size_t payload_size() const { return viewed_ ? viewed_size_ : data.size(); }
};

enum chunk_type : uint8_t {
    CHUNK_STREAM_HEADER = 0,
    CHUNK_AUDIO_PROPERTIES = 1,
    CHUNK_VIDEO_FRAME = 2,
    CHUNK_AUDIO_BLOCK = 3,
};

class CHUNKHEADER : public c_chunk {
  public:
    int parse_chunk(const uint8_t* position, size_t available, bool big_endian) override;
    bool build_chunk(bool big_endian) override;
    uint8_t type = 0;
    uint32_t length = 0;  // the client sends 0 and never reads it
};

constexpr size_t kTitleBlockBytes = 128;

class GOP_VIDEO_HEADER : public c_chunk {
  public:
    int parse_chunk(const uint8_t* position, size_t available, bool big_endian) override;
    bool build_chunk(bool big_endian) override;
    // Channels 16 and up do not exist: the receiver ignores such a chunk.
    bool channel_valid() const { return channel < kMaxChannels; }
    uint8_t codec = 0;  // 1 H.264, 2 MPEG-4 part 2, 3 Motion JPEG
    uint8_t channel = 0;
    uint32_t stream_value = 0;
    uint16_t width = 0;
    uint16_t height = 0;
    uint8_t stream_flag = 0;
    uint8_t stream_value_11 = 0;
    uint8_t stream_value_12 = 0;
    uint8_t title[kTitleBlockBytes] = {};
    std::vector<uint8_t> extra;
};

class AUDIO_PROP_HEADER : public c_chunk {
  public:
    int parse_chunk(const uint8_t* position, size_t available, bool big_endian) override;
    bool build_chunk(bool big_endian) override;
    uint8_t codec = 0;
    uint8_t audio_value_1 = 0;
    uint8_t audio_value_2 = 0;
    uint32_t rate_code = 0;
    uint8_t format_a = 0;
    uint8_t format_b = 0;
    std::vector<uint8_t> extra;
};

class VIDEO_HEADER : public c_payload_chunk {
  public:
    int parse_chunk(const uint8_t* position, size_t available, bool big_endian) override;
    bool build_chunk(bool big_endian) override;
    bool channel_valid() const { return channel < kMaxChannels; }
    PACKED_DATETIME time;
    uint8_t channel = 0;
    uint8_t frame_type = 0;  // 0 key frame
    uint32_t data_length = 0;
    uint32_t total_length = 0;
    uint32_t data_offset = 0;
    uint8_t position_block[16] = {};
    uint64_t position_values[2] = {};
    uint8_t frame_value_1 = 0;
    uint32_t frame_value_2 = 0;
    std::vector<uint8_t> extra;
};

class AUDIO_HEADER : public c_payload_chunk {
  public:
    int parse_chunk(const uint8_t* position, size_t available, bool big_endian) override;
    bool build_chunk(bool big_endian) override;
    PACKED_DATETIME time;
    uint32_t channel_mask = 0;
    uint8_t channel = 0;
    uint32_t data_length = 0;
    uint32_t total_length = 0;
    uint32_t data_offset = 0;
    std::vector<uint8_t> extra;
};

// Chunk type and length follow the header at offset 40; the chunk starts at 45.
constexpr size_t kChunkOffset = kHeaderBytes + 5;
// The talk-audio block's channel.
constexpr uint8_t kTalkChannel = 255;

class TRANSFERRED_TALVEX_DATA_PACKET : public TALVEX_HDR_PACKET {
  public:
    TRANSFERRED_TALVEX_DATA_PACKET() : TALVEX_HDR_PACKET(CMD_STREAM_DATA) {}
    // Decodes one chunk; bytes after it are ignored. A chunk type above 3 decodes
    // nothing past offset 45 and returns 45.
    int parse(const uint8_t* bytes, int length) override;
    // The same, copying nothing: the header and the payload are read where they lie, valid
    // only while `bytes` is, and extra blocks are skipped. For a receiver that is done with
    // the message before its bytes change.
    int parse_in_place(const uint8_t* bytes, int length);
    // Writes the chunk of chunk_header.type.
    bool build() override;
    // Fills the message the client sends to carry `length` bytes of encoded talk audio.
    void set_talk_audio(const uint8_t* bytes, uint32_t length);

    CHUNKHEADER chunk_header;
    GOP_VIDEO_HEADER stream_header;
    AUDIO_PROP_HEADER audio_properties;
    VIDEO_HEADER video;
    AUDIO_HEADER audio;

  private:
    c_chunk* chunk_of(uint8_t type);
    int parse_message(const uint8_t* bytes, int length, bool in_place);
};

}  // namespace NAMESPACE_TALVEX_NETWORK_PACKET
