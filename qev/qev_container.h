// The media-object container of qev stream-data replies, parse only. Every integer is
// little-endian (the second word of a dynamic parameter excepted). Every field, text and
// block is bounded by the unit's end and, inside a property object, by its size field.
#pragma once

#include <string>
#include <vector>

#include "core/records.h"
#include "qev/qev_header.h"
#include "qev/qev_object.h"

namespace NAMESPACE_QEV_OBJECTS {

enum object_id : uint32_t {
    ID_FILE_PROPERTIES = 0xFFF10000,
    ID_VIDEO_PROPERTIES = 0xFFF20000,
    ID_AUDIO_PROPERTIES = 0xFFF30000,
    ID_IFRAME_PROPERTIES = 0xFFF40000,
    ID_EVENT_PROPERTIES = 0xFFF50000,
    ID_END_MARKER = 0xFFF60000,
    ID_GLOBAL_HEADER = 0xFFFF0000,
};

constexpr size_t kObjectHeadBytes = 8;  // id and size
constexpr size_t kUnitHeadBytes = 32;   // four 64-bit values ahead of a header unit's list

// The date and time a stream starts at, 12 bytes; the minute is shifted by the zone.
class STREAMDATE : public c_qev_object {
  public:
    int parse(const uint8_t* bytes, size_t length) override;
    uint16_t value_0 = 0;
    uint16_t year = 0;
    uint8_t month = 0;
    uint8_t day = 0;
    uint8_t hour = 0;
    uint8_t minute = 0;
    uint8_t second = 0;
    uint8_t value_9 = 0;
    int16_t zone_minutes = 0;
};

// The stream's start: the date, plus the hours, the minutes shifted by the zone and the
// seconds. False when the date library refuses the date (30 February, month 13, ...).
bool stream_start_time(const STREAMDATE& date, frame_time& out);

// Two blocks behind their lengths, 10 + L1 + L2 bytes: L1 is the low 16 bits of a
// little-endian word, L2 the last byte of a big-endian one.
class DYNAMICPARAMETER : public c_qev_object {
  public:
    int parse(const uint8_t* bytes, size_t length) override;
    uint8_t value_0 = 0;
    uint8_t value_1 = 0;
    uint32_t word_1 = 0;
    std::vector<uint8_t> block_1;
    uint32_t word_2 = 0;  // read big-endian
    std::vector<uint8_t> block_2;
};

// Id and size, the size bounding every later field; parse returns the size field.
class c_property_object : public c_qev_object {
  public:
    uint32_t id = 0;
    uint32_t size = 0;

  protected:
    // Reads id and size; false unless 8 <= size <= length. Later reads stop at size.
    bool begin_object(const uint8_t* bytes, size_t length);
};

class FILE_PROPERTIES_OBJECT : public c_property_object {
  public:
    int parse(const uint8_t* bytes, size_t length) override;
    uint8_t value_8 = 0;
    uint64_t value_9 = 0;
    STREAMDATE date;
    uint8_t value_29 = 0;
    uint32_t value_30 = 0;
    uint32_t value_34 = 0;
    uint32_t value_38 = 0;
    uint8_t value_42 = 0;
    uint8_t value_43 = 0;
    uint16_t value_44 = 0;
    uint8_t value_46 = 0;
    std::string stream_name;  // the channel's title, at most 255 bytes
    std::string text_2;
};

class VIDEO_PROPERTIES_OBJECT : public c_property_object {
  public:
    int parse(const uint8_t* bytes, size_t length) override;
    uint64_t value_8 = 0;
    uint64_t value_16 = 0;
    uint8_t stream_number = 0;  // matched against a data unit's low four flag bits
    uint8_t value_25 = 0;
    uint16_t value_26 = 0;
    uint16_t value_28 = 0;
    uint8_t value_30 = 0;
    DYNAMICPARAMETER parameter;
    std::string text;
};

class AUDIO_PROPERTIES_OBJECT : public c_property_object {
  public:
    int parse(const uint8_t* bytes, size_t length) override;
    int32_t sample_rate_hz() const { return int32_t(rate_field) * 10; }
    uint64_t value_8 = 0;
    uint64_t value_16 = 0;
    uint8_t stream_number = 0;
    uint16_t rate_field = 0;  // units of 10 Hz
    uint8_t format_a = 0;
    uint8_t format_b = 0;
    uint16_t value_29 = 0;
    std::string text;
};

// The key-frame and event objects share one layout.
class c_simple_properties : public c_property_object {
  public:
    int parse(const uint8_t* bytes, size_t length) override;
    uint32_t value = 0;
    std::string text;
};
class IFRAME_PROPERTIES_OBJECT : public c_simple_properties {};
class EVENT_PROPERTIES_OBJECT : public c_simple_properties {};

// A container: only its id and size are read (8 bytes), and the list goes on inside it.
class GLOBAL_HEADER_OBJECT : public c_qev_object {
  public:
    int parse(const uint8_t* bytes, size_t length) override;
    uint32_t id = 0;
    uint32_t size = 0;
};

// A channel's stream description. parse returns the bytes scanned, or -1 for a unit
// under 32 bytes. An object of size >= 8 that fits is stepped over by its size whatever
// its id; any other size, fewer than 8 bytes left or the end marker ends the list,
// keeping what was decoded. A later object of a kind replaces the earlier one; one whose
// fields overrun its size counts as absent. Absence is explicit in the has_ flags.
class HEADERUNIT : public c_qev_object {
  public:
    int parse(const uint8_t* bytes, size_t length) override;
    uint64_t head[4] = {};
    bool has_file = false;
    bool has_video = false;
    bool has_audio = false;
    bool has_iframe = false;
    bool has_event = false;
    bool has_global = false;
    FILE_PROPERTIES_OBJECT file;
    VIDEO_PROPERTIES_OBJECT video;
    AUDIO_PROPERTIES_OBJECT audio;
    IFRAME_PROPERTIES_OBJECT iframe;
    EVENT_PROPERTIES_OBJECT event;
    GLOBAL_HEADER_OBJECT global;  // the last container seen
};

// One encoded frame or audio block. parse returns the unit length, or -1 when the fixed
// fields, the extra bytes, the parameter or the text do not fit. The payload is not
// copied: it points into the parsed bytes, valid only while they are.
class DATAUNIT : public c_qev_object {
  public:
    int parse(const uint8_t* bytes, size_t length) override;
    uint8_t stream_number() const { return flags & kStreamBits; }
    bool key_frame() const { return (flags & kKeyFrameBit) != 0; }

    static constexpr uint8_t kStreamBits = 0x0F;
    static constexpr uint8_t kExtraBit = 0x40;
    static constexpr uint8_t kKeyFrameBit = 0x80;

    uint32_t value_0 = 0;
    uint8_t flags = 0;
    uint32_t milliseconds = 0;  // from the stream's start time
    uint8_t extra_8 = 0;
    uint32_t extra_32 = 0;
    uint8_t has_parameter = 0;
    DYNAMICPARAMETER parameter;
    std::string text;
    const uint8_t* payload = nullptr;
    size_t payload_length = 0;
};

}  // namespace NAMESPACE_QEV_OBJECTS

namespace NAMESPACE_QEV_NETWORK_PACKET {

enum unit_kind : uint8_t {
    UNIT_HEADER = 0,
    UNIT_DATA = 1,
};

// Stream data, 0xAA020101: channel, unit kind and one unit filling the rest of the body.
// Parses in place, copying nothing: the object (and its data unit's payload) is valid
// only while the message bytes are. -1 when the two leading bytes or the unit do not
// fit; a unit of another kind is not read (the result is then 14).
class REPLY_DATA : public QEV_HDR_PACKET {
  public:
    REPLY_DATA() : QEV_HDR_PACKET(REPLY_STREAM_DATA) {}
    int parse(const uint8_t* bytes, int length) override;
    uint8_t channel = 0;  // as sent, even above 15
    uint8_t kind = 0;
    NAMESPACE_QEV_OBJECTS::HEADERUNIT header_unit;
    NAMESPACE_QEV_OBJECTS::DATAUNIT data_unit;
};

}  // namespace NAMESPACE_QEV_NETWORK_PACKET
