/*
 * Decodes the body of a stream-data reply into one of two units: a stream description or a media
 * block. REPLY_DATA reads the message header, then hands the rest to HEADERUNIT or DATAUNIT
 * according to the kind byte. HEADERUNIT walks a list of sized objects, while DATAUNIT reads its
 * fields in order and leaves the payload where it lies. Parsers report the bytes they used or a
 * negative value, and the caller moves its own cursor by that result, so a wrong count would shift
 * everything read after it.
 */
#include "qev/qev_container.h"

#include <boost/date_time/posix_time/posix_time.hpp>
#include <exception>

namespace NAMESPACE_QEV_OBJECTS {

namespace {
uint32_t le32(const uint8_t* p) {
    return uint32_t(p[3]) << 24 | uint32_t(p[2]) << 16 | uint32_t(p[1]) << 8 | p[0];
}

// Parses one object from the bytes left at the cursor of `from` and steps over what it used.
bool take_object(c_packet_operation& from, const uint8_t* base, c_qev_object& object) {
    // The nested parser sees no more than the outer object has left, so it cannot read beyond the
    // outer bound. On failure the cursor stays put and the caller must mark itself failed.
    const int used = object.parse(base + from.position(), from.remaining());
    if (used < 0) return false;
    from.skip(static_cast<uint64_t>(used));
    return from.ok();
}

// Parses a property object into a fresh copy and keeps it only when it decoded whole.
template <class Object>
void keep_if_whole(const uint8_t* bytes, size_t length, Object& kept, bool& present) {
    // Decoding into a local keeps an earlier good object of the same kind intact when a later one
    // turns out broken.
    Object fresh;
    if (fresh.parse(bytes, length) < 0) return;
    kept = fresh;
    present = true;
}
}  // namespace

int STREAMDATE::parse(const uint8_t* bytes, size_t length) {
    attach(bytes, length);
    set_big_endian(false);
    value_0 = get_u16();
    year = get_u16();
    month = get_u8();
    day = get_u8();
    hour = get_u8();
    minute = get_u8();
    second = get_u8();
    value_9 = get_u8();
    // The zone is signed: 0xFFC4 on the wire becomes -60 minutes.
    zone_minutes = static_cast<int16_t>(get_u16());
    return finish(position());
}

bool stream_start_time(const STREAMDATE& d, frame_time& out) {
    namespace pt = boost::posix_time;
    try {
        // The date constructor throws on an impossible date, before `out` is assigned, so a false
        // result leaves `out` unchanged.
        const boost::gregorian::date day(d.year, d.month, d.day);
        // Durations carry over instead of being range-checked: 23:50 with a zone of 60 adds 110
        // minutes to 23:00 and gives 00:50 on the next day.
        out = pt::ptime(day) + pt::hours(d.hour) + pt::minutes(int(d.minute) + d.zone_minutes) +
              pt::seconds(d.second);
        return true;
    } catch (const std::exception&) {
        return false;  // the date library's range check refused it
    }
}

int DYNAMICPARAMETER::parse(const uint8_t* bytes, size_t length) {
    attach(bytes, length);
    set_big_endian(false);
    value_0 = get_u8();
    value_1 = get_u8();
    word_1 = get_u32();
    // Only the low half is a length, so 0x00010004 announces 4 bytes; the full word stays in
    // word_1.
    get_owned(block_1, word_1 & 0xFFFF);
    set_big_endian(true);
    word_2 = get_u32();
    get_owned(block_2, word_2 & 0xFF);
    return finish(position());
}

bool c_property_object::begin_object(const uint8_t* bytes, size_t length) {
    attach(bytes, length);
    set_big_endian(false);
    id = get_u32();
    size = get_u32();
    if (!ok() || size < kObjectHeadBytes || size > length) {
        fail();
        return false;
    }
    // The size includes the 8 head bytes and the limit counts from the object's start: size 40
    // leaves 32 bytes for fields.
    limit_ = size;
    return true;
}

// The numbers in the value_ names are byte offsets from the object's start; the 12-byte date fills
// offsets 17 to 28.
int FILE_PROPERTIES_OBJECT::parse(const uint8_t* bytes, size_t length) {
    stream_name.clear();
    text_2.clear();
    if (!begin_object(bytes, length)) return finish(0);
    value_8 = get_u8();
    value_9 = get_u64();
    // A nested failure does not mark this object by itself, hence the explicit fail().
    if (ok() && !take_object(*this, data(), date)) fail();
    value_29 = get_u8();
    value_30 = get_u32();
    value_34 = get_u32();
    value_38 = get_u32();
    value_42 = get_u8();
    value_43 = get_u8();
    value_44 = get_u16();
    value_46 = get_u8();
    get_text(stream_name, get_u8());
    get_text(text_2, get_u8());
    // Returning the size rather than the cursor counts extra bytes behind the last known field as
    // used.
    return finish(size);
}

int VIDEO_PROPERTIES_OBJECT::parse(const uint8_t* bytes, size_t length) {
    if (!begin_object(bytes, length)) return finish(0);
    value_8 = get_u64();
    value_16 = get_u64();
    stream_number = get_u8();
    value_25 = get_u8();
    value_26 = get_u16();
    value_28 = get_u16();
    value_30 = get_u8();
    if (ok() && !take_object(*this, data(), parameter)) fail();
    set_big_endian(false);
    get_text(text, get_u8());
    return finish(size);
}

int AUDIO_PROPERTIES_OBJECT::parse(const uint8_t* bytes, size_t length) {
    if (!begin_object(bytes, length)) return finish(0);
    value_8 = get_u64();
    value_16 = get_u64();
    stream_number = get_u8();
    rate_field = get_u16();
    format_a = get_u8();
    format_b = get_u8();
    value_29 = get_u16();
    get_text(text, get_u8());
    return finish(size);
}

int c_simple_properties::parse(const uint8_t* bytes, size_t length) {
    if (!begin_object(bytes, length)) return finish(0);
    value = get_u32();
    get_text(text, get_u8());
    return finish(size);
}

int GLOBAL_HEADER_OBJECT::parse(const uint8_t* bytes, size_t length) {
    attach(bytes, length);
    set_big_endian(false);
    id = get_u32();
    size = get_u32();
    return finish(position());
}

int HEADERUNIT::parse(const uint8_t* bytes, size_t length) {
    // Only the flags are reset. Objects from an earlier parse keep their contents, so test the
    // flag before reading one.
    has_file = has_video = has_audio = has_iframe = has_event = has_global = false;
    attach(bytes, length);
    set_big_endian(false);
    for (auto& h : head) h = get_u64();
    if (!ok()) return finish(0);
    while (remaining() >= kObjectHeadBytes) {
        // Id and size are peeked without moving the cursor, because each object's parser reads its
        // own head again.
        const uint8_t* at = data() + position();
        const size_t left = remaining();
        const uint32_t id = le32(at);
        const uint32_t size = le32(at + 4);
        if (id == ID_END_MARKER || size < kObjectHeadBytes || size > left) break;
        switch (id) {
            case ID_FILE_PROPERTIES:
                keep_if_whole(at, left, file, has_file);
                break;
            case ID_VIDEO_PROPERTIES:
                keep_if_whole(at, left, video, has_video);
                break;
            case ID_AUDIO_PROPERTIES:
                keep_if_whole(at, left, audio, has_audio);
                break;
            case ID_IFRAME_PROPERTIES:
                keep_if_whole(at, left, iframe, has_iframe);
                break;
            case ID_EVENT_PROPERTIES:
                keep_if_whole(at, left, event, has_event);
                break;
            case ID_GLOBAL_HEADER:
                keep_if_whole(at, left, global, has_global);
                // Entering by 8 bytes instead of by size makes the inner objects ordinary list
                // entries. With skip(size) they would all be passed over.
                skip(kObjectHeadBytes);  // onto the first object inside it
                continue;
            default:
                break;  // unknown: stepped over by its size
        }
        // Runs whether or not the object decoded, so one broken object does not stop the scan. A
        // size of at least 8 guarantees progress.
        skip(size);
    }
    return finish(position());
}

int DATAUNIT::parse(const uint8_t* bytes, size_t length) {
    payload = nullptr;
    payload_length = 0;
    attach(bytes, length);
    set_big_endian(false);
    value_0 = get_u32();
    flags = get_u8();
    milliseconds = get_u32();
    // The extra fields are read only under this bit and otherwise keep their earlier values. Flags
    // 0xC1 mean key frame, extra bytes present, stream 1.
    if (flags & kExtraBit) {
        extra_8 = get_u8();
        extra_32 = get_u32();
    }
    has_parameter = get_u8();
    if (ok() && has_parameter != 0 && !take_object(*this, data(), parameter)) fail();
    set_big_endian(false);
    get_text(text, get_u8());
    if (!ok()) return finish(0);
    // Whatever follows the text is payload: a 100-byte unit without extra bytes, parameter or text
    // has 11 bytes of fields and 89 of payload.
    payload = bytes + position();
    payload_length = length - position();
    return finish(length);
}

}  // namespace NAMESPACE_QEV_OBJECTS

namespace NAMESPACE_QEV_NETWORK_PACKET {

int REPLY_DATA::parse(const uint8_t* bytes, int length) {
    // Parsed as a view, so the payload pointer refers to the caller's bytes and not to a copy held
    // here.
    if (!begin_parse(bytes, length, true)) return -1;
    channel = get_u8();
    kind = get_u8();
    if (!ok()) return -1;
    const uint8_t* unit = data() + position();
    const size_t unit_length = remaining();
    // Stays 0 for an unknown kind, which leaves the cursor at 14, behind the header and the two
    // leading bytes.
    int used = 0;
    if (kind == UNIT_HEADER) {
        used = header_unit.parse(unit, unit_length);
    } else if (kind == UNIT_DATA) {
        used = data_unit.parse(unit, unit_length);
    }
    if (used < 0) return -1;
    skip(static_cast<uint64_t>(used));
    return end_parse();
}

}  // namespace NAMESPACE_QEV_NETWORK_PACKET
