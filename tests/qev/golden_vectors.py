#!/usr/bin/env python3
"""Golden qev messages and container units from the independent encoder and decoder
(tests/peers/qev_wire.py).

Without arguments, prints one vector per line for the C++ tests:
    request <name> <hex>
    reply <name> <hex> <field>=<value> ...      (a whole message and its decoded fields)
    unit <name> <kind> <hex> <field>=<value> ... (a container unit alone, kind 0 or 1)
    ptz <operation> <phase> <code>
    status <word, hex> <text key>
Values are decimal integers or hex:<bytes>; "consumed=-1" marks a message or unit that
must be dropped (its other fields are then not listed).

With --corpus DIR, writes every message (units wrapped as stream data) and a few
message streams as one file each: the fuzz seed corpus.
"""

import os
import struct
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "peers"))
import qev_wire as w  # noqa: E402


def pattern(n, seed):
    return bytes((seed + 7 * i) & 0xFF for i in range(n))


def hx(b):
    return "hex:" + bytes(b).hex()


def fromhex(h):
    return bytes.fromhex(h)


# Login inputs, by name: (user, password, client code). The C++ test holds the same texts.
LOGINS = {
    "login_plain": ("admin", "1234", 0x42),
    "login_long_user": ("u" * 70, "pw", 7),
    "login_multibyte_cut": ("\u00e9" * 40, "x", 0),
    "login_boundary": ("a" * 62 + "\u00e9", "\u20ac" * 21 + "z", 255),
    "login_empty_user": ("", "secret", 1),
}


def requests():
    out = [(name, w.build_login(u.encode(), p.encode(), code))
           for name, (u, p, code) in LOGINS.items()]
    out += [
        ("keep_alive", w.build_keep_alive()),
        ("dvr_info", w.build_dvr_info_request()),
        ("fw_info", w.build_fw_info_request()),
        ("day_table", w.build_day_request(20110302)),
        ("month_mask", w.build_month_request(20110301)),
        ("open_live", w.build_open_channel(0, 2, 0, 0, 0)),
        ("open_playback", w.build_open_channel(1, 3, 20110302, 0, 1)),
        ("open_reopen", w.build_open_channel(1, 15, 20231231, 235959, 0)),
        ("close_channel", w.build_close_channel(5)),
        ("stop_playback", w.build_stop_playback(9)),
        ("pause", w.build_pause_continue(1, 0)),
        ("continue", w.build_pause_continue(14, 1)),
        ("play_normal", w.build_play(w.PLAY_NORMAL, 1, 0, 1)),
        ("play_fast_forward", w.build_play(w.PLAY_FAST, 4, 0, 1)),
        ("play_fast_backward", w.build_play(w.PLAY_FAST, 2, 0x01020304, 0)),
        ("seek", w.build_seek(1, 20110302, 101500, 1, 1)),
        ("ptz_move", w.build_ptz_move(2, w.ptz_code(3, 1))),
        ("preset_go", w.build_preset(2, 0, 7)),
        ("preset", w.build_preset(2, 1, 255)),
    ]
    return out


# ---------------------------------------------------------------- decoded fields

def header_fields(msg):
    h = w.parse_header(msg)
    return {"command": h["command"], "status": h["status"], "body_length": h["body_length"]}


CHANNEL_REPLIES = {w.reply(c) for c in (w.OPEN_CHANNEL, w.CLOSE_CHANNEL, w.PAUSE_CONTINUE,
                                        w.PLAY_FAST, w.PLAY_NORMAL, w.STOP_PLAYBACK, w.SEEK)}


def day_fields(msg):
    d = w.parse_day_reply(msg)
    table = bytearray(16 * w.DAY_MINUTES)
    for channel, row in d["rows"].items():
        table[channel * w.DAY_MINUTES:(channel + 1) * w.DAY_MINUTES] = fromhex(row)
    return {"consumed": d["consumed"], "count": d["count"], "table": hx(table)}


def dvr_fields(msg):
    try:
        d = w.parse_dvr_info(msg)
    except ValueError:
        return {"consumed": -1}
    out = {"consumed": d["consumed"]}
    for key in ("signal_type", "value_1", "value_5", "channel_count", "model", "value_11",
                "value_12", "value_13", "value_17", "value_18", "value_19"):
        out[key] = d[key]
    out["host_block"] = "hex:" + d["host_block"]
    out["version_1"] = "hex:" + d["version_1"]
    out["version_2"] = "hex:" + d["version_2"]
    n = d["network"]
    out["net_value_0"] = n["value_0"]
    for i, v in enumerate(n["host_values"]):
        out["net_host_value_%d" % i] = v
    for key in ("value_21", "host_value_23", "value_27a", "value_30ab"):
        out["net_" + key] = n[key]
    for key in ("text_a", "text_b", "block"):
        out["net_" + key] = "hex:" + n[key]
    out["channels_decoded"] = len(d["channels"])
    for i, c in enumerate(d["channels"]):
        for key in ("name", "block", "host_block"):
            out["ch%d_%s" % (i, key)] = "hex:" + c[key]
    out["trailer"] = "hex:" + d.get("trailer", "00" * 16)
    return out


def fw_fields(msg):
    try:
        f = w.parse_fw_info(msg)
    except ValueError:
        return {"consumed": -1}
    return {"consumed": 20, "value_0": f["value_0"], "value_2": f["value_2"],
            "value_3": f["value_3"], "model": f["model"], "rest": "hex:" + f["rest"]}


def notice_fields(msg):
    r = w.notice_record(msg)
    if r is None:
        return {"event": "none"}
    return {"event_kind": r["kind"], "event_date": r["date"], "event_time": r["time"],
            "event_value_1": r["channel_bits"], "event_value_2": r["value"]}


def header_unit_fields(unit):
    u = w.parse_header_unit(unit)
    out = {"consumed": u["consumed"]}
    if u["consumed"] < 0:
        return out
    o = u["objects"]
    for name in ("file", "video", "audio", "iframe", "event"):
        out["has_" + name] = 1 if name in o else 0
    out["has_global"] = 1 if u["global"] else 0
    if u["global"]:
        out["global_size"] = u["global"][1]
    if "file" in o:
        f = o["file"]
        for key in ("year", "month", "day", "hour", "minute", "second", "zone"):
            out["file_" + key] = f["date"][key]
        out["file_name"] = "hex:" + f["name"]
        out["file_text_2"] = "hex:" + f["text_2"]
    if "video" in o:
        v = o["video"]
        out["video_stream"] = v["stream"]
        out["video_block_1"] = "hex:" + v["parameter"]["block_1"]
        out["video_word_2"] = v["parameter"]["word_2"]
        out["video_block_2"] = "hex:" + v["parameter"]["block_2"]
        out["video_text"] = "hex:" + v["text"]
    if "audio" in o:
        a = o["audio"]
        for key in ("stream", "rate_hz", "format_a", "format_b"):
            out["audio_" + key] = a[key]
        out["audio_text"] = "hex:" + a["text"]
    for name in ("iframe", "event"):
        if name in o:
            out[name + "_value"] = o[name]["value"]
            out[name + "_text"] = "hex:" + o[name]["text"]
    return out


def data_unit_fields(unit):
    try:
        d = w.parse_data_unit(unit)
    except ValueError:
        return {"consumed": -1}
    out = {"consumed": len(unit), "flags": d["flags"], "ms": d["ms"], "stream": d["stream"],
           "key": d["key"], "has_parameter": d["has_parameter"], "text": "hex:" + d["text"],
           "payload_offset": d["payload_offset"], "payload": "hex:" + d["payload"]}
    if d["has_parameter"]:
        p = d["parameter"]
        out["param_block_1"] = "hex:" + p["block_1"]
        out["param_word_2"] = p["word_2"]
        out["param_block_2"] = "hex:" + p["block_2"]
    return out


def stream_fields(msg):
    h = w.parse_header(msg)
    body = msg[w.HEADER_SIZE:w.HEADER_SIZE + h["body_length"]]
    if len(body) < 2:
        return {"consumed": -1}
    out = {"channel": body[0], "kind": body[1]}
    unit = body[2:]
    if body[1] == w.UNIT_HEADER:
        fields = header_unit_fields(unit)
    elif body[1] == w.UNIT_DATA:
        fields = data_unit_fields(unit)
    else:
        return dict(out, consumed=14)
    if fields["consumed"] < 0:
        return {"consumed": -1}
    out.update(("unit_" + k, v) for k, v in fields.items() if k != "consumed")
    out["consumed"] = 14 + fields["consumed"]
    return out


def decoded(msg):
    """The fields the client decodes from one whole message, by its command."""
    out = header_fields(msg)
    c = out["command"]
    body_length = min(out["body_length"], len(msg) - w.HEADER_SIZE)
    if c in CHANNEL_REPLIES:
        body = msg[w.HEADER_SIZE:w.HEADER_SIZE + body_length]
        out["channel"] = body[0] if body and body[0] < 16 else -1
    elif c == w.reply(w.MONTH_MASK):
        out["mask"] = struct.unpack(">I", msg[12:16])[0] if body_length >= 4 else "none"
    elif c == w.reply(w.DAY_TABLE):
        try:
            out.update(day_fields(msg))
        except ValueError:
            out["consumed"] = -1
    elif c == w.reply(w.DVR_INFO):
        out.update(dvr_fields(msg))
    elif c == w.reply(w.FW_INFO):
        out.update(fw_fields(msg))
    elif c == w.STREAM_DATA and out["status"] != w.OK:
        # A failed stream reply carries only the channel it concerns.
        body = msg[w.HEADER_SIZE:w.HEADER_SIZE + body_length]
        out["channel"] = body[0] if body and body[0] < 16 else -1
    elif c == w.STREAM_DATA:
        out.update(stream_fields(msg))
    elif c in w.NOTICES:
        out.update(notice_fields(msg))
    return out


# ---------------------------------------------------------------- replies

def minutes(seed):
    return bytes((seed + i) % 5 for i in range(w.DAY_MINUTES))


def file_object(name=b"Front door", zone=0, date=(2011, 3, 2, 10, 0, 0), **kw):
    return w.build_file_properties(w.build_streamdate(*date, zone=zone, value_0=0x1234,
                                                      value_9=9), name, b"t2", **kw)


PARAM = w.build_dynamic_parameter(pattern(5, 1), pattern(3, 2), high_word=0x3412)


def header_units():
    video = w.build_video_properties(1, PARAM, b"v")
    audio = w.build_audio_properties(2, 800, 1, 2, b"a")
    inner = w.build_video_properties(4)
    return [
        ("exact_32", w.build_header_unit([], pattern(32, 3))),
        ("full", w.build_header_unit([file_object(), video, audio,
                                      w.build_simple_properties(w.IFRAME_PROPERTIES, 77, b"i"),
                                      w.build_simple_properties(w.EVENT_PROPERTIES, 88, b"ev"),
                                      w.build_end_marker()])),
        ("end_marker_then_bytes", w.build_header_unit([w.build_end_marker(), video, audio])),
        ("global_100", w.build_header_unit([w.build_global_header(100), inner,
                                            b"\x00" * (92 - len(inner)), audio])),
        ("second_audio_replaces", w.build_header_unit(
            [audio, w.build_audio_properties(3, 1600, 4, 5)])),
        ("padded_sizes", w.build_header_unit([w.build_video_properties(6, padding=b"\xEE" * 20),
                                              w.build_audio_properties(7, 800, 0, 0,
                                                                       padding=b"\xDD" * 3)])),
        ("zone_minus_90", w.build_header_unit([file_object(zone=-90)])),
        ("rate_1600", w.build_header_unit([w.build_audio_properties(1, 1600, 3, 4)])),
        ("name_255", w.build_header_unit([file_object(name=pattern(255, 40))])),
        ("no_audio", w.build_header_unit([file_object(), video])),
        # Termination: nothing read past the unit, earlier objects kept.
        ("unit_0", b""),
        ("unit_8", pattern(8, 1)),
        ("unit_31", pattern(31, 1)),
        ("unknown_id_valid_size", w.build_header_unit([struct.pack("<II", 0x12345678, 20)
                                                       + b"\x00" * 12, video])),
        ("unknown_id_size_0", w.build_header_unit([file_object(), struct.pack("<II", 0x1, 0),
                                                   video])),
        ("known_id_size_0", w.build_header_unit([file_object(),
                                                 struct.pack("<II", w.VIDEO_PROPERTIES, 0),
                                                 audio])),
        ("known_id_size_4", w.build_header_unit([file_object(),
                                                 struct.pack("<II", w.AUDIO_PROPERTIES, 4),
                                                 audio])),
        ("size_past_unit", w.build_header_unit([file_object(),
                                                w.build_video_properties(1, size=500)])),
        ("five_trailing", w.build_header_unit([video, b"\xFF" * 5])),
        ("global_size_past_unit", w.build_header_unit([w.build_global_header(1000), video])),
        ("object_overruns_its_size", w.build_header_unit([video,
                                                          w.build_video_properties(9, size=24)])),
        ("text_overruns_object", w.build_header_unit([audio, w.build_audio_properties(
            5, 800, 0, 0, text=b"long text", size=8 + 24 + 3)])),
        ("file_name_overruns", w.build_header_unit([file_object(name=b"abc", size=8 + 40)])),
    ]


def data_units():
    text_overrun = struct.pack("<IBI", 0, 0x01, 0) + b"\x00" + struct.pack("<B", 200) + b"x" * 9
    l1_ffff = (struct.pack("<IBI", 0, 0x01, 0) + b"\x01"
               + w.build_dynamic_parameter(length_1=0xFFFF))[:40].ljust(40, b"\x00")
    return [
        ("key_0x81", w.build_data_unit(0x81, 1234, pattern(40, 5))),
        ("extra_0xC1", w.build_data_unit(0xC1, 5, pattern(7, 6), extra=(9, 0xA1B2C3D4))),
        ("parameter_l1_5_l2_3", w.build_data_unit(0x02, 60000, pattern(10, 7), parameter=PARAM)),
        ("text_and_parameter", w.build_data_unit(0xC3, 7, b"P", parameter=PARAM,
                                                 text=b"hello")),
        ("empty_payload", w.build_data_unit(0x01, 0)),
        ("text_overruns", text_overrun),
        ("l1_ffff_in_40", l1_ffff),
        ("under_fixed", struct.pack("<IBI", 1, 0x81, 2)[:8]),
        ("extra_cut", struct.pack("<IBI", 1, 0xC1, 2) + b"\x01\x02"),
        ("no_text_length", struct.pack("<IBI", 1, 0x01, 2) + b"\x00"),
    ]


def dvr_reply(**kw):
    return w.build_dvr_info_reply(**kw)


def replies():
    day_entries = [(5, minutes(1)), (0, minutes(2))]
    three = [w.build_channel_info(b"", w.channel_block(1, 0), pattern(16, 1)),
             w.build_channel_info(b"cam1", w.channel_block(0, 1), pattern(16, 2)),
             w.build_channel_info(pattern(255, 3), w.channel_block(2, 0), pattern(16, 3))]
    net = w.build_network_info(1, (1, 2, 3, 4, 0xFFFFFFFF), 0x1234, 0x5678, b"abcde", 9, b"",
                               0xBEEF, pattern(16, 9))
    seventeen = [w.build_channel_info(b"c%02d" % i, w.channel_block(i % 3, i % 2))
                 for i in range(17)]
    full = dvr_reply(signal_type=1, value_1=0x01020304, value_5=5, model=0x21, value_11=11,
                     value_12=12, value_13=0xA0B0C0D0, value_17=17, value_18=18,
                     value_19=0x0203, host_block=pattern(12, 4), version_1=b"\x03\x02\x01",
                     version_2=b"\x07\x08\x09", network=net, channels=three,
                     trailer=pattern(16, 8))
    fixed_only = full[:12 + 39 + 20]
    cut_third = full[:len(full) - 16 - 100]
    out = [
        ("login_ok", w.build_login_reply()),
        ("login_refused", w.build_login_reply(0xF0010003)),
        ("login_variant_f00c0002", w.build_login_reply(1, 0xF00C0002)),
        ("login_variant_1", w.build_login_reply(1, 0x00000001)),
        ("keep_alive", w.build_keep_alive_reply()),
        ("open_ok", w.build_channel_reply(w.OPEN_CHANNEL, 3)),
        ("open_failed", w.build_channel_reply(w.OPEN_CHANNEL, 3, 0xF0030001)),
        ("open_empty_body", w.build_reply(w.OPEN_CHANNEL, 0xF0030001)),
        ("open_channel_16", w.build_channel_reply(w.OPEN_CHANNEL, 16, 0xF0030001)),
        ("open_channel_255", w.build_channel_reply(w.OPEN_CHANNEL, 255)),
        ("close_ok", w.build_channel_reply(w.CLOSE_CHANNEL, 15)),
        ("pause_reply", w.build_channel_reply(w.PAUSE_CONTINUE, 0)),
        ("play_fast_reply", w.build_play_reply(w.PLAY_FAST, 1, value=0x11223344)),
        ("play_normal_reply", w.build_play_reply(w.PLAY_NORMAL, 2)),
        ("stop_reply", w.build_channel_reply(w.STOP_PLAYBACK, 4)),
        ("seek_reply", w.build_channel_reply(w.SEEK, 6, 0xF00A0001)),
        ("month", w.build_month_reply(0x40004005)),
        ("month_padded", w.build_month_reply(0x80000001, padding=b"\x01\x02\x03")),
        ("month_short", w.build_reply(w.MONTH_MASK, 1, b"\x01\x02")),
        ("day_5_and_0", w.build_day_reply(day_entries)),
        ("day_count_0", w.build_day_reply([])),
        ("day_channel_20", w.build_day_reply([(20, minutes(3)), (2, minutes(4))])),
        ("day_overstated", w.build_day_reply([(7, minutes(5))], count=3,
                                             padding=b"\x08" + minutes(6)[:100])),
        ("day_padded", w.build_day_reply([(1, minutes(7))], padding=b"\x00" * 50)),
        ("day_empty_body", w.build_reply(w.DAY_TABLE, 1)),
        ("dvr_three_channels", full),
        ("dvr_count_17", dvr_reply(channels=seventeen)),
        ("dvr_count_17_only_16_sent", dvr_reply(channel_count=17, channels=seventeen[:16])),
        ("dvr_fixed_only", fixed_only),
        ("dvr_third_channel_cut", cut_third),
        ("dvr_text_a_overruns", dvr_reply(network=w.build_network_info(text_a=b"q" * 10)[:30])),
        ("dvr_name_overruns", dvr_reply(channels=[w.build_channel_info(b"n" * 20)[:15]])),
        ("dvr_no_trailer", full[:-16]),
        ("fw_varlo", w.build_fw_info_reply(0x1234, 3, 7, 21, b"\x01\x02\x03")),
        ("fw_aprenn", w.build_fw_info_reply(1, 2, 255, 20)),
        ("fw_short", w.build_reply(w.FW_INFO, 1, b"\x00" * 7)),
        ("ptz_ok_ignored", w.build_reply(w.PTZ_MOVE, 1)),
        ("ptz_failed", w.build_reply(w.PTZ_MOVE, 0xF00F0002)),
        ("stream_end_of_data", w.build_reply(w.STREAM_DATA - w.REPLY_BIT, w.END_OF_DATA,
                                             b"\x02")),
        ("stream_short_body", w.build_stream_data(1, 0, b"")[:13]),
        ("stream_unknown_kind", w.build_stream_data(1, 7, b"\x01\x02")),
        ("stream_channel_16", w.build_stream_data(16, 1, w.build_data_unit(0x81, 1, b"x"))),
    ]
    for name, unit in header_units():
        out.append(("stream_header_" + name, w.build_stream_data(3, 0, unit)))
    for name, unit in data_units():
        out.append(("stream_data_" + name, w.build_stream_data(3, 1, unit)))
    out += notices()
    return out


def notices():
    d, t = 20110302, 101112
    be32 = lambda v: struct.pack(">I", v)  # noqa: E731
    rows = [
        ("n050001", 0xAA050001, b"\xFE" + struct.pack(">H", 35)),
        ("n050001_positive", 0xAA050001, b"\x05" + struct.pack(">H", 2)),
        ("n050701_on", 0xAA050701, be32(1)),
        ("n050701_off", 0xAA050701, be32(0)),
        ("n050702_on", 0xAA050702, be32(7)),
        ("n050702_off", 0xAA050702, be32(0)),
        ("n050704_5", 0xAA050704, be32(5)),
        ("n050704_40", 0xAA050704, be32(40)),
        ("n050705_0", 0xAA050705, be32(0)),
        ("n050705_1", 0xAA050705, be32(1)),
        ("n050705_2", 0xAA050705, be32(2)),
        ("n050705_3", 0xAA050705, be32(3)),
        ("n050705_9", 0xAA050705, be32(9)),
        ("n050802", 0xAA050802, b"\x21"),
        ("n050803_b9_0", 0xAA050803, b"\x03\x00"),
        ("n050803_b9_1", 0xAA050803, b"\x03\x01"),
    ]
    out = []
    for name, code, tail in rows:
        out.append((name, w.build_notice(code, d, t, tail)))
        # Every shorter body, down to none: a record only while every byte read is there.
        for cut in range(len(tail) + 8):
            body = (struct.pack(">II", d, t) + tail)[:cut]
            out.append(("%s_short_%d" % (name, cut), w.message(code, body, w.OK)))
    for code in w.NOTICES:
        out.append(("notice_%08x" % code, w.build_notice(code, d, t, be32(1) + b"\x00" * 4)))
    out.append(("notice_failed", w.build_notice(0xAA050704, d, t, be32(1), status=0xF0000001)))
    return out


def main():
    reqs = requests()
    reps = replies()
    if len(sys.argv) == 3 and sys.argv[1] == "--corpus":
        os.makedirs(sys.argv[2], exist_ok=True)
        seeds = [m for _, m in reqs] + [m for _, m in reps]
        seeds.append(b"".join(m for _, m in reps[:20]))
        seeds.append(b"".join(m for name, m in reps if name.startswith("stream_")))
        for i, seed in enumerate(seeds):
            with open(os.path.join(sys.argv[2], "seed_%03d" % i), "wb") as f:
                f.write(seed)
        return
    for name, msg in reqs:
        print("request", name, msg.hex())
    for name, msg in reps:
        print("reply", name, msg.hex(), " ".join("%s=%s" % kv for kv in decoded(msg).items()))
    for name, unit in header_units():
        fields = header_unit_fields(unit)
        print("unit", name, 0, unit.hex() or "-", " ".join("%s=%s" % kv for kv in fields.items()))
    for name, unit in data_units():
        fields = data_unit_fields(unit)
        print("unit", name, 1, unit.hex() or "-", " ".join("%s=%s" % kv for kv in fields.items()))
    for operation in range(0, 18):
        for phase in range(0, 4):
            print("ptz", operation, phase, w.ptz_code(operation, phase))
    words = sorted(w.STATUS_TEXTS) + [1, w.END_OF_DATA, 0, 0xF00F0004, 0xFFFFFFFF]
    for word in words:
        print("status", "%x" % word, w.error_text(word))


if __name__ == "__main__":
    main()
