// Decodes one whole talvex message with the class its command selects, as a
// receiver does, and lists the decoded fields. Shared by the parse tables, the
// truncation sweep and the fuzz target.
#pragma once

#include "support/field_list.h"
#include "talvex/talvex_answers.h"
#include "talvex/talvex_stream.h"

namespace talvex_decode_detail {
namespace tx = NAMESPACE_TALVEX_NETWORK_PACKET;

// Each describe overload lists one packet type, and decode_as picks it by the type of its packet.
// A field left out here goes unseen by everything that checks a packet through this list.
inline void describe(const tx::c_result_value_answer& a, field_list& f) {
    f.unum("result", a.result);
    f.unum("value", a.value);
    f.hex("extra", a.extra);
}
inline void describe(const tx::c_result_answer& a, field_list& f) {
    f.unum("result", a.result);
    f.hex("extra", a.extra);
}
inline void describe(const tx::c_month_answer& a, field_list& f) {
    f.unum("result", a.result);
    f.hex("days", a.days, sizeof a.days);
    f.unum("day_mask", a.day_mask());
    f.hex("extra", a.extra);
}
inline void describe(const tx::c_time_table_answer& a, field_list& f) {
    f.unum("result", a.result);
    f.hex("table", a.table);
    f.hex("extra", a.extra);
}
inline void describe(const tx::c_record_range_answer& a, field_list& f) {
    f.unum("result", a.result);
    f.unum("first", a.first.value);
    // Block lengths are written out here, while the month's days use sizeof, so resizing a block
    // in the packet class means changing the number here as well.
    f.hex("first_block", a.first_block, 16);
    f.unum("first_value_0", a.first_values[0]);
    f.unum("first_value_1", a.first_values[1]);
    f.unum("last", a.last.value);
    f.hex("last_block", a.last_block, 16);
    f.unum("last_value_0", a.last_values[0]);
    f.unum("last_value_1", a.last_values[1]);
    f.hex("extra", a.extra);
}
inline void describe(const tx::c_dvr_info_answer& a, field_list& f) {
    f.unum("result", a.result);
    f.hex("block_1", a.block_1, 8);
    f.hex("block_2", a.block_2, 8);
    f.hex("value_60", a.value_raw, 2);
    f.unum("value_62", a.value_62);
    f.unum("value_63", a.value_63);
    f.unum("value_64", a.value_64);
    f.unum("ptz_mask", a.ptz_mask);
    f.unum("value_69", a.values[0]);
    f.unum("value_73", a.values[1]);
    f.unum("value_77", a.values[2]);
    f.unum("signal_type", a.signal_type);
    f.hex("frame_values", a.frame_values, 3);
    f.unum("value_85", a.value_85);
    f.hex("extra", a.extra);
}
inline void describe(const tx::c_record_status_answer& a, field_list& f) {
    f.unum("result", a.result);
    // Tables are named from 1 but words from 0: t = 1, i = 0 is listed as table_2_0.
    for (size_t t = 0; t < 2; ++t) {
        for (size_t i = 0; i < tx::kStatusTableWords; ++i) {
            f.unum("table_" + std::to_string(t + 1) + "_" + std::to_string(i), a.tables[t][i]);
        }
    }
    f.hex("extra", a.extra);
}
inline void describe(const tx::c_camera_info_answer& a, field_list& f) {
    f.hex("info", a.info);
    f.hex("extra", a.extra);
}
inline void describe(const tx::c_event_notice& a, field_list& f) {
    f.unum("kind", a.kind);
    // One time is listed three ways, raw and then as the date and clock its methods give, so a
    // conversion error can be told from a parse error.
    f.unum("time", a.time.value);
    f.num("date", a.time.date());
    f.num("clock", a.time.time());
    f.unum("value_1", a.value_1);
    f.unum("value_2", a.value_2);
    f.hex("extra", a.extra);
}
inline void describe(const tx::c_bulk_answer& a, field_list& f) {
    f.unum("result", a.result);
    f.unum("bulk_flag", a.bulk_flag);
    f.unum("bulk_value", a.bulk_value);
    f.num("data_length", a.data_length);
    f.hex("data", a.data);
    f.hex("extra", a.extra);
}
inline void describe(const tx::TRANSFERRED_TALVEX_DATA_PACKET& p, field_list& f) {
    f.unum("chunk_type", p.chunk_header.type);
    // The packet has a separate member for each chunk kind; only the one selected by the type is
    // listed, since the others do not belong to this message.
    switch (p.chunk_header.type) {
        case tx::CHUNK_STREAM_HEADER: {
            const auto& c = p.stream_header;
            f.unum("codec", c.codec);
            f.unum("channel", c.channel);
            f.unum("stream_value", c.stream_value);
            f.unum("width", c.width);
            f.unum("height", c.height);
            f.unum("stream_flag", c.stream_flag);
            f.unum("value_11", c.stream_value_11);
            f.unum("value_12", c.stream_value_12);
            // The whole array is listed as hex, so bytes after a terminating zero show too.
            f.hex("title", c.title, sizeof c.title);
            f.hex("extra", c.extra);
            // The verdict is listed as a field and stops nothing: a message with a bad channel
            // still gets its other fields listed.
            f.num("channel_valid", c.channel_valid());
            break;
        }
        case tx::CHUNK_AUDIO_PROPERTIES: {
            const auto& c = p.audio_properties;
            f.unum("codec", c.codec);
            f.unum("value_1", c.audio_value_1);
            f.unum("value_2", c.audio_value_2);
            f.unum("rate_code", c.rate_code);
            f.unum("format_a", c.format_a);
            f.unum("format_b", c.format_b);
            f.hex("extra", c.extra);
            break;
        }
        case tx::CHUNK_VIDEO_FRAME: {
            const auto& c = p.video;
            f.unum("time", c.time.value);
            f.unum("channel", c.channel);
            f.unum("frame_type", c.frame_type);
            f.unum("data_length", c.data_length);
            f.unum("total_length", c.total_length);
            f.unum("data_offset", c.data_offset);
            f.hex("position_block", c.position_block, 16);
            f.unum("position_value_0", c.position_values[0]);
            f.unum("position_value_1", c.position_values[1]);
            f.unum("value_54", c.frame_value_1);
            f.unum("value_55", c.frame_value_2);
            f.hex("extra", c.extra);
            // The size comes from payload_size() and not from the data_length field, which is
            // listed on its own above.
            f.hex("data", c.payload(), c.payload_size());
            f.num("channel_valid", c.channel_valid());
            break;
        }
        case tx::CHUNK_AUDIO_BLOCK: {
            const auto& c = p.audio;
            f.unum("time", c.time.value);
            f.unum("channel_mask", c.channel_mask);
            f.unum("channel", c.channel);
            f.unum("data_length", c.data_length);
            f.unum("total_length", c.total_length);
            f.unum("data_offset", c.data_offset);
            f.hex("extra", c.extra);
            f.hex("data", c.payload(), c.payload_size());
            break;
        }
        // Another type is not an error here: the list gets chunk_type alone, and decode_as still
        // returns what parse consumed.
        default:
            break;
    }
}

// Lists the packet only when parse returns zero or more; a negative result is passed on with f
// untouched. The describe overloads must be declared above this template: they live in this
// namespace and the packet types in another, so argument-dependent lookup would not find a later
// one. The length is cast for parse, so n must fit in an int.
template <class T>
int decode_as(const uint8_t* m, size_t n, field_list& f) {
    T packet;
    const int consumed = packet.parse(m, static_cast<int>(n));
    if (consumed >= 0) describe(packet, f);
    return consumed;
}
}  // namespace talvex_decode_detail

// Differs from -1 so that a command without a case is not taken for a malformed message. Both are
// negative, so a test for consumed >= 0 rejects either.
constexpr int kTalvexUnknownCommand = -2;

// Bytes consumed, -1 for a malformed message, kTalvexUnknownCommand for one no class takes.
inline int talvex_decode(const uint8_t* m, size_t n, field_list& f) {
    namespace tx = NAMESPACE_TALVEX_NETWORK_PACKET;
    using namespace talvex_decode_detail;
    // Checked before the command is looked at, so an empty or cut-off header counts as malformed
    // (-1) and not as an unknown command (-2).
    if (n < tx::kHeaderBytes) return -1;
    // Answers are matched by answer_code of the request's command, while events and stream data
    // are matched by their plain command. The labels must be compile-time constants, and two
    // commands that map to the same value would not compile.
    switch (tx::message_command(m, n)) {
        // These four answers share one class, so a change to the login packet's parsing also
        // changes how the open and close-video answers decode.
        case tx::answer_code(tx::CMD_LOGIN):
        case tx::answer_code(tx::CMD_OPEN_VIDEO):
        case tx::answer_code(tx::CMD_OPEN_AUDIO):
        case tx::answer_code(tx::CMD_CLOSE_VIDEO):
            return decode_as<tx::ANS_TALVEX_LOGIN_PACKET>(m, n, f);
        // Closing audio belongs in this group, not beside closing video: its answer is parsed with
        // the PTZ class.
        case tx::answer_code(tx::CMD_CLOSE_AUDIO):
        case tx::answer_code(tx::CMD_SEARCH_PLAY):
        case tx::answer_code(tx::CMD_PTZ):
        case tx::answer_code(tx::CMD_TWO_WAY):
        case tx::answer_code(tx::CMD_REBOOT):
            return decode_as<tx::ANS_TALVEX_PTZ_CMD>(m, n, f);
        case tx::answer_code(tx::CMD_REC_INFO_MONTH):
        case tx::answer_code(tx::CMD_POS_INFO_MONTH):
            return decode_as<tx::ANS_TALVEX_REC_INFO_MONTH>(m, n, f);
        case tx::answer_code(tx::CMD_REC_TIME_TABLE):
            return decode_as<tx::ANS_TALVEX_REC_TIME_TABLE>(m, n, f);
        case tx::answer_code(tx::CMD_REC_INFO_TIME):
            return decode_as<tx::ANS_TALVEX_REC_INFO_TIME>(m, n, f);
        case tx::answer_code(tx::CMD_DVR_INFO):
            return decode_as<tx::ANS_TALVEX_DVR_INFO>(m, n, f);
        case tx::answer_code(tx::CMD_REC_STATUS_INFO):
            return decode_as<tx::ANS_TALVEX_REC_STATUS_INFO>(m, n, f);
        case tx::answer_code(tx::CMD_CAMERA_INFO):
            return decode_as<tx::ANS_TALVEX_CAMERA_INFO>(m, n, f);
        case tx::CMD_EVENT:
            return decode_as<tx::ANS_TALVEX_EVENT>(m, n, f);
        case tx::answer_code(tx::CMD_REMOTE_BACKUP):
        case tx::answer_code(tx::CMD_POS_BACKUP):
        case tx::answer_code(tx::CMD_EVENT_SEARCH):
            return decode_as<tx::ANS_TALVEX_REMOTE_BACKUP>(m, n, f);
        case tx::CMD_STREAM_DATA:
            return decode_as<tx::TRANSFERRED_TALVEX_DATA_PACKET>(m, n, f);
        // Nothing is parsed or listed for a keep-alive answer; the header alone counts as
        // consumed, even if n is larger.
        case tx::answer_code(tx::CMD_ALIVE):
            return static_cast<int>(tx::kHeaderBytes);
        case tx::answer_code(tx::CMD_UPGRADE): {
            uint32_t result = 0;
            if (!tx::parse_upgrade_result(m, n, result)) return -1;
            f.unum("result", result);
            // The header plus the four bytes of the 32-bit result; any bytes after them are left
            // uncounted.
            return static_cast<int>(tx::kHeaderBytes + 4);
        }
        default:
            return kTalvexUnknownCommand;
    }
}
