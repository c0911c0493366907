// Decodes one whole qev message the way the client does, by its command, and lists the
// fields in the notation of tests/qev/golden_vectors.py. Shared by the golden tables,
// the truncation sweep and the fuzz target.
#pragma once

#include <string>

#include "qev/qev_container.h"
#include "qev/qev_replies.h"
#include "support/field_list.h"

namespace qev_decode_detail {
namespace qx = NAMESPACE_QEV_NETWORK_PACKET;
namespace qo = NAMESPACE_QEV_OBJECTS;

// Takes the string by its size, not up to a terminator, so an embedded zero or a byte that is no
// valid text still reaches the field.
inline void text(field_list& f, const std::string& key, const std::string& s) {
    f.hex(key, reinterpret_cast<const uint8_t*>(s.data()), s.size());
}

// The six presence flags are listed for every unit, the parts only under their own flag. An absent
// part therefore shows as missing keys, not as default values that could pass for decoded ones.
// The prefix p keeps the keys of a unit inside a reply apart from the reply's own.
inline void describe(const qo::HEADERUNIT& u, field_list& f, const std::string& p) {
    f.num(p + "has_file", u.has_file);
    f.num(p + "has_video", u.has_video);
    f.num(p + "has_audio", u.has_audio);
    f.num(p + "has_iframe", u.has_iframe);
    f.num(p + "has_event", u.has_event);
    f.num(p + "has_global", u.has_global);
    // Of the global part only the size is listed; its contents do not take part in a comparison.
    if (u.has_global) f.unum(p + "global_size", u.global.size);
    if (u.has_file) {
        const qo::STREAMDATE& d = u.file.date;
        f.num(p + "file_year", d.year);
        f.num(p + "file_month", d.month);
        f.num(p + "file_day", d.day);
        f.num(p + "file_hour", d.hour);
        f.num(p + "file_minute", d.minute);
        f.num(p + "file_second", d.second);
        f.num(p + "file_zone", d.zone_minutes);
        text(f, p + "file_name", u.file.stream_name);
        text(f, p + "file_text_2", u.file.text_2);
    }
    if (u.has_video) {
        f.num(p + "video_stream", u.video.stream_number);
        f.hex(p + "video_block_1", u.video.parameter.block_1);
        f.unum(p + "video_word_2", u.video.parameter.word_2);
        f.hex(p + "video_block_2", u.video.parameter.block_2);
        text(f, p + "video_text", u.video.text);
    }
    if (u.has_audio) {
        f.num(p + "audio_stream", u.audio.stream_number);
        f.num(p + "audio_rate_hz", u.audio.sample_rate_hz());
        f.num(p + "audio_format_a", u.audio.format_a);
        f.num(p + "audio_format_b", u.audio.format_b);
        text(f, p + "audio_text", u.audio.text);
    }
    if (u.has_iframe) {
        f.unum(p + "iframe_value", u.iframe.value);
        text(f, p + "iframe_text", u.iframe.text);
    }
    if (u.has_event) {
        f.unum(p + "event_value", u.event.value);
        text(f, p + "event_text", u.event.text);
    }
}

// `unit` must be the pointer that parse() was given, and its buffer must still be alive: the
// payload is read through u.payload, and its place is worked out as a distance from `unit`.
inline void describe(const qo::DATAUNIT& u, const uint8_t* unit, field_list& f,
                     const std::string& p) {
    f.num(p + "flags", u.flags);
    f.unum(p + "ms", u.milliseconds);
    f.num(p + "stream", u.stream_number());
    f.num(p + "key", u.key_frame());
    f.num(p + "has_parameter", u.has_parameter);
    text(f, p + "text", u.text);
    // A distance instead of an address, so the field is the same in every run: a payload starting
    // at unit + 20 gives 20.
    f.num(p + "payload_offset", u.payload - unit);
    f.hex(p + "payload", u.payload, u.payload_length);
    if (u.has_parameter) {
        f.hex(p + "param_block_1", u.parameter.block_1);
        f.unum(p + "param_word_2", u.parameter.word_2);
        f.hex(p + "param_block_2", u.parameter.block_2);
    }
}

// A unit alone (kind 0 header, 1 data): its result, then its fields when it parsed.
inline int decode_unit(int kind, const uint8_t* unit, size_t length, field_list& f,
                       const std::string& prefix = "") {
    int used = -1;
    // Only the header kind is tested for; any other value is parsed as a data unit.
    if (kind == qx::UNIT_HEADER) {
        qo::HEADERUNIT u;
        used = u.parse(unit, length);
        // A negative result means the parse failed, and then no field is added, so a half-filled
        // unit is never listed. Zero counts as parsed.
        if (used >= 0) describe(u, f, prefix);
    } else {
        qo::DATAUNIT u;
        used = u.parse(unit, length);
        if (used >= 0) describe(u, unit, f, prefix);
    }
    return used;
}

inline void describe(const qx::REPLY_QEV_DVR_INFO& r, field_list& f) {
    f.num("signal_type", r.signal_type);
    f.unum("value_1", r.value_1);
    f.unum("value_5", r.value_5);
    f.num("channel_count", r.channel_count);
    f.num("model", r.model);
    f.num("value_11", r.value_11);
    f.num("value_12", r.value_12);
    f.unum("value_13", r.value_13);
    f.num("value_17", r.value_17);
    f.num("value_18", r.value_18);
    f.num("value_19", r.value_19);
    f.hex("host_block", r.host_block, sizeof r.host_block);
    f.hex("version_1", r.version_1.bytes, 3);
    f.hex("version_2", r.version_2.bytes, 3);
    const auto& n = r.network;
    f.num("net_value_0", n.value_0);
    // Gives the keys net_host_value_0 to net_host_value_4.
    for (int i = 0; i < 5; ++i) f.unum("net_host_value_" + std::to_string(i), n.host_values[i]);
    f.num("net_value_21", n.value_21);
    f.num("net_host_value_23", n.host_value_23);
    f.num("net_value_27a", n.value_27a);
    f.num("net_value_30ab", n.value_30ab);
    text(f, "net_text_a", n.text_a);
    text(f, "net_text_b", n.text_b);
    f.hex("net_block", n.block, sizeof n.block);
    f.num("channels_decoded", r.channels_decoded);
    // Bounded by the channels decoded, not by channel_count. Both numbers are fields of their own,
    // so a reply where they differ can be told from one where they agree. Channel 0 gives
    // ch0_name, ch0_block and ch0_host_block.
    for (int i = 0; i < r.channels_decoded; ++i) {
        const std::string p = "ch" + std::to_string(i) + "_";
        text(f, p + "name", r.channels[i].name);
        f.hex(p + "block", r.channels[i].block, sizeof r.channels[i].block);
        f.hex(p + "host_block", r.channels[i].host_block, sizeof r.channels[i].host_block);
    }
    f.hex("trailer", r.trailer, sizeof r.trailer);
}

// The replies from which only a channel is read, whatever their status. Stream data is not among
// them because its treatment depends on the status, which qev_decode checks itself.
inline bool channel_bearing(uint32_t command) {
    switch (command) {
        case qx::REPLY_OPEN_CHANNEL:
        case qx::REPLY_CLOSE_CHANNEL:
        case qx::REPLY_PAUSE_CONTINUE:
        case qx::REPLY_PLAY_FAST:
        case qx::REPLY_PLAY_NORMAL:
        case qx::REPLY_STOP_PLAYBACK:
        case qx::REPLY_SEEK:
            return true;
        default:
            return false;
    }
}
}  // namespace qev_decode_detail

// The header words and what the client reads from the body; -1 for a message shorter
// than a header. The result is the parse result of a class-decoded reply, else 0.
inline int qev_decode(const uint8_t* m, size_t n, field_list& f) {
    using namespace qev_decode_detail;
    qx::qev_header h;
    // Has to come before judge_header, which is given no length and so cannot check it. Nothing
    // has been added to the fields at this point.
    if (m == nullptr || n < qx::kHeaderBytes) return -1;
    qx::judge_header(m, h);
    f.unum("command", h.command);
    f.unum("status", h.status);
    f.unum("body_length", h.body_length);
    // The class parsers get their length as an int. A size of 0x80000000 would turn negative in a
    // plain cast, so larger sizes are cut to 2147483647; the free functions below still get the
    // full n.
    const int length = n > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<int>(n);
    // Stays 0 in the branches without a class parser. A month mask or notice that does not decode
    // also returns 0 and shows only by its "none" field.
    int used = 0;
    // Must stand before the stream data branch further down: a stream reply with a status other
    // than OK ends here with its channel alone, so that later branch sees only OK ones.
    if (channel_bearing(h.command) ||
        (h.command == qx::REPLY_STREAM_DATA && h.status != qx::kStatusOk)) {
        f.num("channel", qx::reply_channel(m, n));
    } else if (h.command == qx::REPLY_MONTH_MASK) {
        uint32_t mask = 0;
        if (qx::decode_month_mask(m, n, mask)) {
            f.unum("mask", mask);
        } else {
            // Keeps a mask that could not be decoded apart from one decoded as 0.
            f.values["mask"] = "none";
        }
    } else if (h.command == qx::REPLY_DAY_TABLE) {
        qx::REPLY_QEV_RECORDEDINFO_DAY r;
        used = r.parse(m, length);
        // Listed before the result is checked, so a failed parse still leaves its negative result
        // in the fields, with nothing after it. The other class-decoded replies do the same.
        f.num("consumed", used);
        if (used >= 0) {
            f.num("count", r.entry_count);
            f.hex("table", r.table);
        }
    } else if (h.command == qx::REPLY_DVR_INFO) {
        qx::REPLY_QEV_DVR_INFO r;
        used = r.parse(m, length);
        f.num("consumed", used);
        if (used >= 0) describe(r, f);
    } else if (h.command == qx::REPLY_FW_INFO) {
        qx::REPLY_QEV_FW_INFO r;
        used = r.parse(m, length);
        f.num("consumed", used);
        if (used >= 0) {
            f.num("value_0", r.value_0);
            f.num("value_2", r.value_2);
            f.num("value_3", r.value_3);
            f.num("model", r.model);
            f.hex("rest", r.rest, sizeof r.rest);
        }
    } else if (h.command == qx::REPLY_STREAM_DATA) {
        qx::REPLY_DATA r;
        used = r.parse(m, length);
        f.num("consumed", used);
        if (used >= 0) {
            f.num("channel", r.channel);
            f.num("kind", r.kind);
            if (r.kind == qx::UNIT_HEADER) describe(r.header_unit, f, "unit_");
            // The unit's offsets count from byte 14 of the message, not from its start: a payload
            // at m + 40 is listed as 26. A kind that is neither header nor data leaves just the
            // channel and kind.
            if (r.kind == qx::UNIT_DATA) describe(r.data_unit, m + 14, f, "unit_");
        }
    } else if (qx::is_notice(h.command)) {
        _S_EVENT_RECORD e;
        if (qx::decode_notice(m, n, e)) {
            f.num("event_kind", e.kind);
            f.num("event_date", e.date);
            f.num("event_time", e.time);
            // The cast makes a negative value its unsigned 32-bit form: -1 becomes 4294967295.
            f.unum("event_value_1", static_cast<uint32_t>(e.value_1));
            f.unum("event_value_2", static_cast<uint32_t>(e.value_2));
        } else {
            f.values["event"] = "none";
        }
    }
    return used;
}
