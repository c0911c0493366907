#!/usr/bin/env python3
"""Golden talvex messages from the independent encoder (tests/peers/talvex_wire.py).

Without arguments, prints one vector per line for the C++ tests:
    request <name> <hex>
    answer <name> <flag> <hex> <field>=<value> ...
    chunk <name> <flag> <hex> <field>=<value> ...
    date <packed value, hex> <date> <time> <valid by Python's datetime: 0/1>
Values are decimal integers or hex:<bytes>.

With --corpus DIR, writes every golden message (and a few message streams) as one
file each: the fuzz seed corpus.
"""

import datetime
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "peers"))
import talvex_wire as w  # noqa: E402


def pattern(n, seed):
    return bytes((seed + 7 * i) & 0xFF for i in range(n))


def requests():
    start = w.packed_from_date_time(20240229, 123456, dst=1, start=1)
    frm = w.packed_from_date_time(20231231, 235959, start=1)
    to = w.packed_from_date_time(20240101, 10203)
    return [
        ("login", w.build_login(b"admin", b"", 0x1234, 0)),
        ("login_playback", w.build_login(b"operator", b"s3cret!", 7, 1)),
        # "jose" with an acute e, and a password of 63 bytes: the longest allowed.
        ("login_utf8", w.build_login("jos\u00e9".encode(), b"p" * 63, 0xFFFF, 0)),
        ("open_video", w.build_value_request(w.OPEN_VIDEO, 0x0000000F)),
        ("open_video_ip", w.build_value_request(w.OPEN_VIDEO, 0x00050005)),
        ("open_audio", w.build_value_request(w.OPEN_AUDIO, 0x80000001)),
        ("close_video", w.build_value_request(w.CLOSE_VIDEO, 0x0000FFFF)),
        ("close_audio", w.build_value_request(w.CLOSE_AUDIO, 2)),
        ("relay_on", w.build_value_request(w.RELAY, 516)),
        ("relay_off", w.build_value_request(w.RELAY, 517)),
        ("relay_other", w.build_value_request(w.RELAY, 0)),
        ("record_range", w.build_empty_request(w.REC_INFO_TIME)),
        ("dvr_info", w.build_empty_request(w.DVR_INFO)),
        ("record_status", w.build_empty_request(w.REC_STATUS_INFO)),
        ("reboot", w.build_empty_request(w.REBOOT)),
        ("two_way", w.build_byte_request(w.TWO_WAY, 1)),
        ("channel_set", w.build_byte_request(w.CHANNELSET, 0xA5)),
        ("pause", w.build_bare_byte_request(w.PAUSE_CONTINUE, 0)),
        ("continue", w.build_bare_byte_request(w.PAUSE_CONTINUE, 1)),
        ("panic", w.build_bare_byte_request(w.PANIC, 1)),
        ("alive", w.build_alive()),
        ("month_records", w.build_month_request(w.REC_INFO_MONTH, 20240229)),
        ("month_pos", w.build_month_request(w.POS_INFO_MONTH, 19991231)),
        ("day_table", w.build_day_table_request(20240229)),
        ("play_forward", w.build_search_play(1, 1, start)),
        ("play_backward_fast", w.build_search_play(2, 10, start)),
        ("play_halt", w.build_search_play(0, 1, w.packed_from_date_time(20240229, 123456, start=1))),
        ("ptz_move", w.build_ptz(7, 3, 0)),
        ("ptz_stop", w.build_ptz(0, 0, 0)),
        ("ptz_preset", w.build_ptz(15, 2, 9)),
        ("remote_backup", w.build_backup(w.REMOTE_BACKUP, frm, to, 0x0102030405060708,
                                         0xA1B2C3D4, 0x5A)),
        ("pos_backup", w.build_backup(w.POS_BACKUP, frm, to, 1, 2, 3)),
        ("event_search", w.build_event_search(frm, to)),
        ("upgrade", w.build_upgrade(4, b"\x01\x02\x03\x04", 0xDEADBEEF, 17, pattern(300, 1))),
        ("upgrade_empty", w.build_upgrade(0, b"\x00\x00\x00\x00", 0, 0, b"")),
        ("talk_audio", w.build_talk_audio(pattern(1024, 3))),
        ("talk_audio_small", w.build_talk_audio(pattern(5, 9))),
    ]


def hx(b):
    return "hex:" + bytes(b).hex()


def answers(flag):
    """(name, message, fields) for every answer and the event notice."""
    out = []
    for name, cmd in (("login", w.LOGIN), ("open_video", w.OPEN_VIDEO),
                      ("open_audio", w.OPEN_AUDIO), ("close_video", w.CLOSE_VIDEO)):
        out.append((name, w.build_result_value_answer(cmd, 3, 0x01020304, b"ex", flag),
                    {"result": 3, "value": 0x01020304, "extra": hx(b"ex")}))
    out.append(("login_ok", w.build_result_value_answer(w.LOGIN, 0, 0, b"", flag),
                {"result": 0, "value": 0, "extra": hx(b"")}))
    for name, cmd in (("close_audio", w.CLOSE_AUDIO), ("search_play", w.SEARCH_PLAY),
                      ("ptz", w.PTZ), ("two_way", w.TWO_WAY), ("reboot", w.REBOOT)):
        out.append((name, w.build_result_answer(cmd, 0x80000001, b"", flag),
                    {"result": 0x80000001, "extra": hx(b"")}))
    days = bytes([1, 2, 0, 1] + [0] * 26 + [1])
    for name, cmd in (("month_records", w.REC_INFO_MONTH), ("month_pos", w.POS_INFO_MONTH)):
        out.append((name, w.build_month_answer(cmd, 0, days, b"\x09", flag),
                    {"result": 0, "days": hx(days), "day_mask": (1 << 0) | (1 << 3) | (1 << 30),
                     "extra": hx(b"\x09")}))
    table = pattern(12000, 5)
    out.append(("day_table", w.build_time_table_answer(1, table, b"", flag),
                {"result": 1, "table": hx(table), "extra": hx(b"")}))
    first = w.packed_datetime(2023, 1, 2, 3, 4, 5, 678)
    last = w.packed_datetime(2024, 2, 29, 23, 59, 58, 999)
    out.append(("record_range",
                w.build_record_range_answer(0, first, pattern(16, 1), (1, 0x1122334455667788),
                                            last, pattern(16, 2), (0xFFFFFFFFFFFFFFFF, 5),
                                            b"xyz", flag),
                {"result": 0, "first": first, "first_block": hx(pattern(16, 1)),
                 "first_value_0": 1, "first_value_1": 0x1122334455667788, "last": last,
                 "last_block": hx(pattern(16, 2)), "last_value_0": 0xFFFFFFFFFFFFFFFF,
                 "last_value_1": 5, "extra": hx(b"xyz")}))
    out.append(("dvr_info",
                w.build_dvr_info_answer(0, pattern(8, 10), pattern(8, 20), b"\x12\x34", 16, 0x42,
                                        0x99, 0x0000F00F, (1, 0x10000, 0xCAFEBABE), 1,
                                        b"\x07\x08\x09", 0x55667788, b"", flag),
                {"result": 0, "block_1": hx(pattern(8, 10)), "block_2": hx(pattern(8, 20)),
                 "value_60": hx(b"\x12\x34"), "value_62": 16, "value_63": 0x42, "value_64": 0x99,
                 "ptz_mask": 0x0000F00F, "value_69": 1, "value_73": 0x10000,
                 "value_77": 0xCAFEBABE, "signal_type": 1, "frame_values": hx(b"\x07\x08\x09"),
                 "value_85": 0x55667788, "extra": hx(b"")}))
    t1 = [i * 0x01010101 for i in range(32)]
    t2 = [0xFFFFFFFF - i for i in range(32)]
    fields = {"result": 0, "extra": hx(b"")}
    fields.update({"table_1_%d" % i: v for i, v in enumerate(t1)})
    fields.update({"table_2_%d" % i: v for i, v in enumerate(t2)})
    out.append(("record_status", w.build_record_status_answer(0, t1, t2, b"", flag), fields))
    info = pattern(4096, 77)
    out.append(("camera_info", w.build_camera_info(info, b"\x01\x02", flag),
                {"info": hx(info), "extra": hx(b"\x01\x02")}))
    ev_time = w.packed_datetime(2024, 7, 14, 8, 9, 10)
    out.append(("event", w.build_event(5, ev_time, 0x0000000C, 0xFFFFFFFE, b"", flag),
                {"kind": 5, "time": ev_time, "date": 20240714, "clock": 80910,
                 "value_1": 0x0C, "value_2": 0xFFFFFFFE, "extra": hx(b"")}))
    data = pattern(33, 4)
    for name, cmd in (("remote_backup", w.REMOTE_BACKUP), ("pos_backup", w.POS_BACKUP),
                      ("event_search", w.EVENT_SEARCH)):
        out.append((name, w.build_bulk_answer(cmd, 0, 1, 0x0102030405060708, data, b"e", flag),
                    {"result": 0, "bulk_flag": 1, "bulk_value": 0x0102030405060708,
                     "data_length": 33, "data": hx(data), "extra": hx(b"e")}))
    out.append(("bulk_empty", w.build_bulk_answer(w.REMOTE_BACKUP, 2, 0, 0, b"", b"\x77", flag),
                {"result": 2, "bulk_flag": 0, "bulk_value": 0, "data_length": 0,
                 "data": hx(b""), "extra": hx(b"\x77")}))
    out.append(("bulk_negative",
                w.build_bulk_answer(w.EVENT_SEARCH, 0, 0, 0, b"", b"", flag, data_length=-5),
                {"result": 0, "bulk_flag": 0, "bulk_value": 0, "data_length": -5,
                 "data": hx(b""), "extra": hx(b"")}))
    out.append(("upgrade", w.build_upgrade_answer(0x1234, flag), {"result": 0x1234}))
    out.append(("alive", w.build_alive_answer(flag), {}))
    return out


def chunks(flag):
    title = b"Front door".ljust(128, b"\x00")
    t = w.packed_datetime(2024, 2, 29, 12, 34, 56, 789)
    pic = pattern(100, 11)
    out = [
        ("stream_header",
         w.build_data_message(0, w.build_stream_header_chunk(1, 3, 0xA0B0C0D0, 704, 480, 2, 8,
                                                              9, title, b"", flag), flag),
         {"chunk_type": 0, "codec": 1, "channel": 3, "stream_value": 0xA0B0C0D0, "width": 704,
          "height": 480, "stream_flag": 2, "value_11": 8, "value_12": 9, "title": hx(title),
          "extra": hx(b""), "channel_valid": 1}),
        ("stream_header_channel_16",
         w.build_data_message(0, w.build_stream_header_chunk(3, 16, 0, 320, 240, 0, 0, 0, b"",
                                                              b"q", flag), flag),
         {"chunk_type": 0, "codec": 3, "channel": 16, "stream_value": 0, "width": 320,
          "height": 240, "stream_flag": 0, "value_11": 0, "value_12": 0,
          "title": hx(b"\x00" * 128), "extra": hx(b"q"), "channel_valid": 0}),
        ("audio_properties",
         w.build_data_message(1, w.build_audio_properties_chunk(2, 5, 6, 0x4000, 1, 16,
                                                                 b"ab", flag), flag),
         {"chunk_type": 1, "codec": 2, "value_1": 5, "value_2": 6, "rate_code": 0x4000,
          "format_a": 1, "format_b": 16, "extra": hx(b"ab")}),
        # The worked example: O = 4, L = 100, T = 112.
        ("video_frame",
         w.build_data_message(2, w.build_video_chunk(t, 2, 0, pic, pattern(16, 3),
                                                     (0x1000, 0x2000000000), 0x7F, 0x12345678,
                                                     b"XY", flag, offset=4, total=112), flag),
         {"chunk_type": 2, "time": t, "channel": 2, "frame_type": 0, "data_length": 100,
          "total_length": 112, "data_offset": 4, "position_block": hx(pattern(16, 3)),
          "position_value_0": 0x1000, "position_value_1": 0x2000000000, "value_54": 0x7F,
          "value_55": 0x12345678, "extra": hx(b"XY"), "data": hx(pic), "channel_valid": 1,
          "consumed": 45 + 63 + 2 + 112}),
        ("video_frame_channel_20",
         w.build_data_message(2, w.build_video_chunk(t, 20, 1, b"\x01\x02", flag=flag), flag),
         {"chunk_type": 2, "time": t, "channel": 20, "frame_type": 1, "data_length": 2,
          "total_length": 2, "data_offset": 0, "position_block": hx(b"\x00" * 16),
          "position_value_0": 0, "position_value_1": 0, "value_54": 0, "value_55": 0,
          "extra": hx(b""), "data": hx(b"\x01\x02"), "channel_valid": 0,
          "consumed": 45 + 63 + 2}),
        ("audio_block",
         w.build_data_message(3, w.build_audio_chunk(t, 0x00000004, 2, pattern(80, 8), b"",
                                                     flag, offset=3, total=90), flag),
         {"chunk_type": 3, "time": t, "channel_mask": 4, "channel": 2, "data_length": 80,
          "total_length": 90, "data_offset": 3, "extra": hx(b""), "data": hx(pattern(80, 8)),
          "consumed": 45 + 29 + 90}),
        ("unknown_chunk", w.build_data_message(9, b"\x01\x02\x03", flag),
         {"chunk_type": 9, "consumed": 45}),
    ]
    return out


def dates():
    """(packed value, date, time, Python's verdict on the calendar date)."""
    cases = [(2024, 2, 29), (2023, 2, 29), (2000, 2, 29), (1900, 2, 29), (2100, 2, 29),
             (1399, 1, 1), (1399, 12, 31), (1400, 1, 1), (1400, 2, 29), (1600, 2, 29),
             (2024, 0, 1), (2024, 13, 1), (2024, 15, 1), (2024, 1, 0), (2024, 4, 31),
             (2024, 4, 30), (2024, 12, 31), (2024, 1, 31), (2023, 6, 31), (4095, 12, 31),
             (4095, 1, 1), (1, 1, 1), (0, 0, 0)]
    out = []
    for i, (y, m, d) in enumerate(cases):
        try:
            datetime.date(y, m, d)
            valid = 1
        except ValueError:
            valid = 0
        # Hour, minute and second are out of their ranges on purpose in some rows.
        hour, minute, second = (i % 32, (i * 7) % 64, (i * 11) % 64)
        value = w.packed_datetime(y, m, d, hour, minute, second, millisecond=(i * 37) % 1000)
        out.append((value, y * 10000 + m * 100 + d, hour * 10000 + minute * 100 + second, valid))
    return out


def fmt(fields):
    return " ".join("%s=%s" % (k, v) for k, v in fields.items())


def main():
    if len(sys.argv) == 3 and sys.argv[1] == "--corpus":
        os.makedirs(sys.argv[2], exist_ok=True)
        seeds = [m for _, m in requests()]
        for flag in (0, 1):
            seeds += [m for _, m, _ in answers(flag)]
        for flag in (0, 1, 2):
            seeds += [m for _, m, _ in chunks(flag)]
        # Streams: several messages back to back, as the framer sees them.
        seeds.append(b"".join(m for _, m, _ in chunks(1)))
        seeds.append(b"".join(m for _, m, _ in answers(0)[:6]))
        for i, seed in enumerate(seeds):
            with open(os.path.join(sys.argv[2], "seed_%03d" % i), "wb") as f:
                f.write(seed)
        return
    for name, msg in requests():
        print("request", name, msg.hex())
    for flag in (0, 1):
        for name, msg, fields in answers(flag):
            print("answer", name, flag, msg.hex(), fmt(fields))
    for flag in (0, 1, 2):
        for name, msg, fields in chunks(flag):
            print("chunk", name, flag, msg.hex(), fmt(fields))
    for value, date, time, valid in dates():
        print("date", "%x" % value, date, time, valid)


if __name__ == "__main__":
    main()
