/*
 * Decodes recorder messages by reading their fields one after another from the packet base class.
 * Each parser starts with begin_parse, reads the fixed fields, then the extra part, and returns
 * what end_parse reports. The reads advance through the message, so their order is the wire layout
 * and moving one shifts every later field. Two helpers turn parsed fields into a day mask and a
 * device record.
 */
#include "talvex/talvex_answers.h"

#include <cstring>

namespace NAMESPACE_TALVEX_NETWORK_PACKET {

namespace {
// Fetched as raw bytes because the packed time has a fixed byte order, while an integer read would
// follow the header's.
PACKED_DATETIME get_time(c_packet_operation& in) {
    uint8_t bytes[8];
    in.get_bytes(bytes, sizeof bytes);
    return PACKED_DATETIME::from_bytes(bytes);
}
}  // namespace

int c_result_value_answer::parse(const uint8_t* bytes, int length) {
    if (!begin_parse(bytes, length)) return -1;
    result = get_u32();
    value = get_u32();
    read_extra(extra);
    return end_parse();
}

int c_result_answer::parse(const uint8_t* bytes, int length) {
    if (!begin_parse(bytes, length)) return -1;
    result = get_u32();
    read_extra(extra);
    return end_parse();
}

int c_month_answer::parse(const uint8_t* bytes, int length) {
    if (!begin_parse(bytes, length)) return -1;
    result = get_u32();
    get_bytes(days, sizeof days);
    read_extra(extra);
    return end_parse();
}

uint32_t c_month_answer::day_mask() const {
    uint32_t mask = 0;
    for (size_t d = 0; d < sizeof days; ++d) {
        // Index 0 is day 1, so recorded days 1 and 3 give mask 5, and day 31 sets bit 30. Another
        // non-zero byte, such as 2, leaves its bit clear.
        if (days[d] == 1) mask |= 1u << d;
    }
    return mask;
}

int c_time_table_answer::parse(const uint8_t* bytes, int length) {
    if (!begin_parse(bytes, length)) return -1;
    result = get_u32();
    // The size comes from the table allocated with the object, not from the message, so the vector
    // must keep its full length.
    get_bytes(table.data(), table.size());
    read_extra(extra);
    return end_parse();
}

int c_record_range_answer::parse(const uint8_t* bytes, int length) {
    if (!begin_parse(bytes, length)) return -1;
    result = get_u32();
    first = get_time(*this);
    // The block and two values of the first time lie between the two times and must be consumed
    // before the last one.
    get_bytes(first_block, sizeof first_block);
    first_values[0] = get_u64();
    first_values[1] = get_u64();
    last = get_time(*this);
    get_bytes(last_block, sizeof last_block);
    last_values[0] = get_u64();
    last_values[1] = get_u64();
    read_extra(extra);
    return end_parse();
}

int c_dvr_info_answer::parse(const uint8_t* bytes, int length) {
    if (!begin_parse(bytes, length)) return -1;
    result = get_u32();
    get_bytes(block_1, sizeof block_1);
    get_bytes(block_2, sizeof block_2);
    get_bytes(value_raw, sizeof value_raw);
    value_62 = get_u8();
    value_63 = get_u8();
    value_64 = get_u8();
    ptz_mask = get_u32();
    for (uint32_t& v : values) v = get_u32();
    signal_type = get_u8();
    get_bytes(frame_values, sizeof frame_values);
    value_85 = get_u32();
    read_extra(extra);
    return end_parse();
}

// Starts from a zeroed record, so a member not filled here reads as zero. The copies are sized by
// the parsed arrays, so the record's members must be at least that large.
_S_DVR_INFO c_dvr_info_answer::to_record() const {
    _S_DVR_INFO info{};
    std::memcpy(info.block_1, block_1, sizeof block_1);
    std::memcpy(info.block_2, block_2, sizeof block_2);
    std::memcpy(&info.value_1, value_raw, sizeof value_raw);  // in the order received
    info.channel_count = value_62;
    info.model = value_63;
    info.ptz_mask = ptz_mask;
    std::memcpy(info.values, values, sizeof values);
    info.signal_type = signal_type;
    std::memcpy(info.bytes, frame_values, sizeof frame_values);
    info.value_2 = value_85;
    return info;
}

int c_record_status_answer::parse(const uint8_t* bytes, int length) {
    if (!begin_parse(bytes, length)) return -1;
    result = get_u32();
    for (auto& table : tables) {
        // Read word by word, the first table whole before the second; a block copy would leave the
        // words in wire order.
        for (uint32_t& v : table) v = get_u32();
    }
    read_extra(extra);
    return end_parse();
}

int c_camera_info_answer::parse(const uint8_t* bytes, int length) {
    if (!begin_parse(bytes, length)) return -1;
    get_bytes(info.data(), info.size());
    read_extra(extra);
    return end_parse();
}

int c_event_notice::parse(const uint8_t* bytes, int length) {
    if (!begin_parse(bytes, length)) return -1;
    // The first word is the kind of event; this message carries no result.
    kind = get_u32();
    time = get_time(*this);
    value_1 = get_u32();
    value_2 = get_u32();
    read_extra(extra);
    return end_parse();
}

int c_bulk_answer::parse(const uint8_t* bytes, int length) {
    if (!begin_parse(bytes, length)) return -1;
    result = get_u32();
    bulk_flag = get_u8();
    bulk_value = get_u64();
    data_length = get_i32();
    // Empties data from an earlier parse, so a message without data leaves an empty list.
    data.clear();
    // The sign is tested before the cast, since -1 would become a huge unsigned length.
    if (data_length > 0) get_owned(data, static_cast<uint64_t>(data_length));
    read_extra(extra);
    return end_parse();
}

}  // namespace NAMESPACE_TALVEX_NETWORK_PACKET
