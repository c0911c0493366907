"""Qev wire format: an encoder and decoder written from the wire tables.

Standard library only (struct). Used by the golden-vector generator of the tests, the
fuzz seeds and the fake qev recorder: build_* make requests, replies, notices and the
media-object container; parse_* decode them into plain dicts (JSON-friendly: bytes
become hex strings); MessageReader frames a byte stream into whole messages.

Byte order: the 12-byte header and every body integer are big-endian, except the fields
marked host order (little-endian here). The media container is little-endian throughout,
except the second word of a dynamic parameter, which is big-endian.

`python3 qev_wire.py --check` runs the worked examples of the wire tables.
"""

import struct
import sys

HEADER_SIZE = 12
REPLY_BIT = 0xA0000000
OK = 1
MAX_BODY = 16 * 1024 * 1024  # what the fake recorder's reader accepts

LOGIN = 0x0A000001
OPEN_CHANNEL = 0x0A000002
CLOSE_CHANNEL = 0x0A090000
PAUSE_CONTINUE = 0x0A020008
PTZ_MOVE = 0x0A030201
PTZ_PRESET_GO = 0x0A030207
PTZ_PRESET = 0x0A030205
DAY_TABLE = 0x0A040004
MONTH_MASK = 0x0A040006
PLAY_FAST = 0x0A060005
PLAY_NORMAL = 0x0A060007
STOP_PLAYBACK = 0x0A060008
SEEK = 0x0A060009
DVR_INFO = 0x0A07000F
FW_INFO = 0x0A07000A
KEEP_ALIVE = 0x0A7F0001

STREAM_DATA = 0xAA020101  # reply only
LOGIN_VARIANTS = [0x00000001] + [0xF00C0001 + i for i in range(5)]
END_OF_DATA = 0xF00A0006

NOTICES = [0xAA050001, 0xAA050002, 0xAA050101, 0xAA050102, 0xAA050103, 0xAA050201,
           0xAA050202, 0xAA050401, 0xAA050701, 0xAA050702, 0xAA050703, 0xAA050704,
           0xAA050705, 0xAA050801, 0xAA050802, 0xAA050803, 0xAA050E01]

UNIT_HEADER = 0
UNIT_DATA = 1

FILE_PROPERTIES = 0xFFF10000
VIDEO_PROPERTIES = 0xFFF20000
AUDIO_PROPERTIES = 0xFFF30000
IFRAME_PROPERTIES = 0xFFF40000
EVENT_PROPERTIES = 0xFFF50000
END_MARKER = 0xFFF60000
GLOBAL_HEADER = 0xFFFF0000

STATUS_TEXTS = {
    0xF0000001: "ERR_NOTENOUGHMEMORY",
    0xF0010001: "ERR_NOTREGISTEREDUSER",
    0xF0010002: "ERR_ALREADYREGISTEREDUSER",
    0xF0010003: "ERR_WRONGPASSWORD",
    0xF0010004: "ERR_CANNOTUSE",
    0xF0020001: "ERR_NOTAUTHENTICATION",
    0xF0020002: "ERR_NOPERMISSIONFUNCTION",
    0xF0020003: "ERR_NOPERMISSIONCAHNNEL",
    0xF0030001: "ERR_INVALIDCAHNNEL",
    0xF0030002: "ERR_NOTRECORDEDCHANNEL",
    0xF0030003: "ERR_SKIPFRAME",
    0xF0030004: "ERR_NOTRECORDINGCHANNEL",
    0xF00A0001: "ERR_CANNOTFINDFILE",
    0xF00A0002: "ERR_FILEERROR",
    0xF00A0003: "ERR_FILEERROR",
    0xF00B0001: "ERR_LOWVERSION",
    0xF00B0002: "ERR_ALREADYUSEDFUNCTION",
    0xF00B0003: "ERR_EXCEEDMAXCHANNEL",
    0xF00F0001: "ERR_UNKNOWNPROTOCOLID",
    0xF00F0002: "ERR_NOTCONNECTEDDATALINE",
    0xF00F0003: "ERR_WRONGPRAMETER",
    0xF00F00FF: "ERR_INTERNALERROR",
    0xF00FFFFF: "ERR_UNKNOWNERROR",
}
UNKNOWN_TEXT = "ERR_UNKNOWNERROR"

# Operation 1-14 -> (start code, stop code); phase 2 and every other operation give 0.
PTZ_CODES = {1: (103, 203), 2: (106, 206), 3: (101, 201), 4: (102, 202), 5: (104, 204),
             6: (105, 205), 7: (107, 207), 8: (108, 208), 9: (0, 0), 10: (0, 0),
             11: (111, 211), 12: (112, 212), 13: (109, 209), 14: (110, 210)}

LOGIN_TEXT_BYTES = 63
DAY_MINUTES = 1440
CHANNELS = 16


def reply(command):
    return (command + REPLY_BIT) & 0xFFFFFFFF


def error_text(word):
    return STATUS_TEXTS.get(word, UNKNOWN_TEXT)


def ptz_code(operation, phase):
    start, stop = PTZ_CODES.get(operation, (0, 0))
    if phase == 1:
        return start
    if phase == 0:
        return stop
    return 0


def cut_text(data, limit=LOGIN_TEXT_BYTES):
    """UTF-8 bytes cut to at most `limit` bytes, never inside a character."""
    if len(data) <= limit:
        return data
    end = limit
    while end > 0 and data[end] & 0xC0 == 0x80:
        end -= 1
    return data[:end]


# ---------------------------------------------------------------- framing

def header(command, status, body_length):
    return struct.pack(">III", command, status, body_length)


def message(command, body=b"", status=0):
    return header(command, status, len(body)) + body


def parse_header(data):
    if len(data) < HEADER_SIZE:
        return None
    command, status, body_length = struct.unpack(">III", data[:HEADER_SIZE])
    return {"command": command, "status": status, "body_length": body_length}


class MessageReader:
    """Frames a byte stream: feed() bytes, then messages() yields whole messages.
    A body above max_body ends the stream (`ended`, the reason in `error`)."""

    def __init__(self, max_body=MAX_BODY):
        self.buffer = bytearray()  # grows in place: feeding is linear in what arrives
        self.ended = False
        self.error = None
        self.max_body = max_body

    def feed(self, data):
        if not self.ended:
            self.buffer += data

    def messages(self):
        while not self.ended and len(self.buffer) >= HEADER_SIZE:
            h = parse_header(self.buffer)
            if h["body_length"] > self.max_body:
                self.ended, self.error = True, "body too large"
                return
            total = HEADER_SIZE + h["body_length"]
            if len(self.buffer) < total:
                return
            msg = bytes(self.buffer[:total])
            del self.buffer[:total]
            yield msg


# ---------------------------------------------------------------- requests (client to recorder)

def build_login(user, password, client_code, cut=True):
    """user, password: UTF-8 bytes; cut to 63 bytes at a character boundary unless cut=False."""
    if cut:
        user, password = cut_text(user), cut_text(password)
    body = (struct.pack(">H", len(user)) + user + struct.pack(">H", len(password)) + password
            + struct.pack(">B", client_code))
    return message(LOGIN, body)


def build_open_channel(playback, channel, date, time, dst):
    return message(OPEN_CHANNEL, struct.pack(">HBBIIBB", 0, playback, channel, date, time, dst, 0))


def build_close_channel(channel):
    return message(CLOSE_CHANNEL, struct.pack(">B", channel))


def build_pause_continue(channel, flag):
    return message(PAUSE_CONTINUE, struct.pack(">BB", channel, flag))


def build_ptz_move(channel, code):
    return message(PTZ_MOVE, struct.pack(">BB", channel, code))


def build_preset(channel, mode, preset):
    if mode == 0:
        return message(PTZ_PRESET_GO, struct.pack(">BBB", channel, preset, 0))
    return message(PTZ_PRESET, struct.pack(">BBH", channel, preset, 0))


def build_day_request(date):
    return message(DAY_TABLE, struct.pack(">I", date) + b"\x00\x00\xFF\xFF")


def build_month_request(date):
    return message(MONTH_MASK, struct.pack(">II", date, 0))


def build_play(command, channel, value, forward):
    """command: PLAY_FAST or PLAY_NORMAL; forward: 1 for play mode 0."""
    return message(command, struct.pack(">BIB", channel, value, forward))


def build_stop_playback(channel):
    return message(STOP_PLAYBACK, struct.pack(">B", channel))


def build_seek(channel, date, time, value, dst):
    return message(SEEK, struct.pack(">BIIBB", channel, date, time, value, dst))


def build_dvr_info_request():
    return message(DVR_INFO)


def build_fw_info_request():
    return message(FW_INFO)


def build_keep_alive():
    return message(KEEP_ALIVE)


REQUEST_NAMES = {
    LOGIN: "login", OPEN_CHANNEL: "open_channel", CLOSE_CHANNEL: "close_channel",
    PAUSE_CONTINUE: "pause_continue", PTZ_MOVE: "ptz_move", PTZ_PRESET_GO: "ptz_preset_go",
    PTZ_PRESET: "ptz_preset", DAY_TABLE: "day_table", MONTH_MASK: "month_mask",
    PLAY_FAST: "play_fast", PLAY_NORMAL: "play_normal", STOP_PLAYBACK: "stop_playback",
    SEEK: "seek", DVR_INFO: "dvr_info", FW_INFO: "fw_info", KEEP_ALIVE: "keep_alive",
}


class _Reader:
    """A cursor that raises ValueError on any read past `end`."""

    def __init__(self, data, pos=0, end=None, order=">"):
        self.data, self.pos, self.order = data, pos, order
        self.end = len(data) if end is None else min(end, len(data))

    def left(self):
        return self.end - self.pos

    def take(self, fmt):
        size = struct.calcsize(self.order + fmt)
        if size > self.left():
            raise ValueError("short")
        values = struct.unpack_from(self.order + fmt, self.data, self.pos)
        self.pos += size
        return values if len(values) > 1 else values[0]

    def raw(self, n):
        if n < 0 or n > self.left():
            raise ValueError("short")
        out = self.data[self.pos:self.pos + n]
        self.pos += n
        return out


def _text(raw):
    return raw.decode("utf-8", "replace")


def parse_request(msg):
    """One whole client message as a dict with 'command', 'status', 'body_length',
    'name' and the body fields. Raises ValueError for a short or overlong message.
    The login dict holds the password: callers decide what they log."""
    h = parse_header(msg)
    if h is None or len(msg) != HEADER_SIZE + h["body_length"]:
        raise ValueError("length differs from the header's body length")
    c = h["command"]
    r = _Reader(msg, HEADER_SIZE)
    out = dict(h, name=REQUEST_NAMES.get(c, "unknown"))
    if c == LOGIN:
        n = r.take("H")
        out["user_length"], out["user"] = n, _text(r.raw(n))
        m = r.take("H")
        out["password_length"], out["password"] = m, _text(r.raw(m))
        out["client_code"] = r.take("B")
    elif c == OPEN_CHANNEL:
        (out["text_length"], out["playback"], out["channel"], out["date"], out["time"],
         out["dst"], out["last"]) = r.take("HBBIIBB")
    elif c in (CLOSE_CHANNEL, STOP_PLAYBACK):
        out["channel"] = r.take("B")
    elif c == PAUSE_CONTINUE:
        out["channel"], out["flag"] = r.take("BB")
    elif c == PTZ_MOVE:
        out["channel"], out["code"] = r.take("BB")
    elif c == PTZ_PRESET_GO:
        out["channel"], out["preset"], out["zero"] = r.take("BBB")
    elif c == PTZ_PRESET:
        out["channel"], out["preset"], out["zero"] = r.take("BBH")
    elif c == DAY_TABLE:
        out["date"] = r.take("I")
        out["tail"] = r.raw(4).hex()
    elif c == MONTH_MASK:
        out["date"], out["zero"] = r.take("II")
    elif c in (PLAY_FAST, PLAY_NORMAL):
        out["channel"], out["value"], out["forward"] = r.take("BIB")
    elif c == SEEK:
        out["channel"], out["date"], out["time"], out["value"], out["dst"] = r.take("BIIBB")
    if c in REQUEST_NAMES and r.left() != 0:
        raise ValueError("body longer than its layout")
    return out


# ---------------------------------------------------------------- replies (recorder to client)

def build_reply(request, status=OK, body=b""):
    """The reply to a request code, with any status word and body."""
    return message(reply(request), body, status)


def build_login_reply(status=OK, command=None):
    """command: one of LOGIN_VARIANTS to answer with a variant code."""
    return message(reply(LOGIN) if command is None else command, b"", status)


def build_channel_reply(request, channel, status=OK):
    """Open, close, pause/continue, stop-playback and seek replies: the channel byte."""
    return build_reply(request, status, struct.pack(">B", channel))


def build_play_reply(request, channel, status=OK, value=0):
    return build_reply(request, status, struct.pack(">BI", channel, value))


def build_month_reply(mask, status=OK, padding=b""):
    return build_reply(MONTH_MASK, status, struct.pack(">I", mask) + padding)


def build_day_reply(entries, status=OK, count=None, padding=b""):
    """entries: [(channel, 1440 bytes)]; count overrides the entry count byte."""
    body = struct.pack(">B", len(entries) if count is None else count)
    for channel, minutes in entries:
        body += struct.pack(">B", channel) + bytes(minutes).ljust(DAY_MINUTES, b"\x00")[:DAY_MINUTES]
    return build_reply(DAY_TABLE, status, body + padding)


def build_version(version):
    return bytes(version).ljust(3, b"\x00")[:3]


def build_network_info(value_0=0, host_values=(0, 0, 0, 0, 0), value_21=0, host_value_23=0,
                       text_a=b"", value_27a=0, text_b=b"", value_30ab=0, block=b""):
    return (struct.pack(">B", value_0) + struct.pack("<5I", *host_values)
            + struct.pack(">H", value_21) + struct.pack("<H", host_value_23)
            + struct.pack(">H", len(text_a)) + text_a + struct.pack(">B", value_27a)
            + struct.pack(">H", len(text_b)) + text_b + struct.pack(">H", value_30ab)
            + bytes(block).ljust(16, b"\x00")[:16])


def build_channel_info(name=b"", block=b"\x00" * 7, host_block=b""):
    """block: the 7 channel bytes (byte 4 state value, byte 5 PTZ)."""
    return (struct.pack(">H", len(name)) + name + bytes(block).ljust(7, b"\x00")[:7]
            + bytes(host_block).ljust(16, b"\x00")[:16])


def channel_block(state=1, ptz=0):
    return bytes([0, 0, 0, 0, state, ptz, 0])


def build_dvr_info_body(signal_type=0, value_1=0, value_5=0, channel_count=None, model=0,
                        value_11=0, value_12=0, value_13=0, value_17=0, value_18=0,
                        value_19=0, host_block=b"", version_1=b"\x01\x02\x03",
                        version_2=b"\x00\x00\x00", network=None, channels=(), trailer=b""):
    """channels: CHANNEL_INFO_EX byte strings; channel_count defaults to their number."""
    count = len(channels) if channel_count is None else channel_count
    return (struct.pack(">BIIBBBBIBBH", signal_type, value_1, value_5, count, model, value_11,
                        value_12, value_13, value_17, value_18, value_19)
            + bytes(host_block).ljust(12, b"\x00")[:12] + build_version(version_1)
            + build_version(version_2) + (build_network_info() if network is None else network)
            + b"".join(channels) + bytes(trailer).ljust(16, b"\x00")[:16])


def build_dvr_info_reply(status=OK, **fields):
    return build_reply(DVR_INFO, status, build_dvr_info_body(**fields))


def build_fw_info_reply(value_0=0, value_2=0, value_3=0, model=21, rest=b"\x00\x00\x00",
                        status=OK):
    body = struct.pack("<H", value_0) + struct.pack(">BBB", value_2, value_3, model)
    return build_reply(FW_INFO, status, body + bytes(rest).ljust(3, b"\x00")[:3])


def build_keep_alive_reply(status=OK):
    return build_reply(KEEP_ALIVE, status)


def build_notice(code, date, time, tail=b"", status=OK):
    """A recorder notification: date, time, then the notification bytes from offset 8."""
    return message(code, struct.pack(">II", date, time) + tail, status)


def build_stream_data(channel, kind, unit, status=OK):
    return message(STREAM_DATA, struct.pack(">BB", channel, kind) + unit, status)


# ---------------------------------------------------------------- reply decoders

def parse_day_reply(msg):
    """{'count', 'rows': {channel: hex}, 'consumed'}: entries decoded while whole, a
    channel above 15 skipped, an overstated count stopping at the body's end."""
    r = _Reader(msg, HEADER_SIZE)
    count = r.take("B")
    rows = {}
    for _ in range(count):
        if r.left() < 1 + DAY_MINUTES:
            break
        channel = r.take("B")
        minutes = r.raw(DAY_MINUTES)
        if channel < CHANNELS:
            rows[channel] = minutes.hex()
    return {"count": count, "rows": rows, "consumed": r.pos}


def parse_network_info(r):
    out = {"value_0": r.take("B")}
    r.order = "<"
    out["host_values"] = list(r.take("5I"))
    r.order = ">"
    out["value_21"] = r.take("H")
    r.order = "<"
    out["host_value_23"] = r.take("H")
    r.order = ">"
    out["text_a"] = r.raw(r.take("H")).hex()
    out["value_27a"] = r.take("B")
    out["text_b"] = r.raw(r.take("H")).hex()
    out["value_30ab"] = r.take("H")
    out["block"] = r.raw(16).hex()
    return out


def parse_channel_info(r):
    start = r.pos
    n = r.take("H")
    if n + 23 > r.left():
        raise ValueError("short")
    name = r.raw(n)
    block = r.raw(7)
    host_block = r.raw(16)
    return {"name": name.hex(), "block": block.hex(), "state": block[4], "ptz": block[5],
            "host_block": host_block.hex(), "size": r.pos - start}


def parse_dvr_info(msg):
    """The recorder information; ValueError when the fixed part or the network object
    does not fit. At most 16 channel entries, each decoded only while whole."""
    r = _Reader(msg, HEADER_SIZE)
    out = {}
    (out["signal_type"], out["value_1"], out["value_5"], out["channel_count"], out["model"],
     out["value_11"], out["value_12"], out["value_13"], out["value_17"], out["value_18"],
     out["value_19"]) = r.take("BIIBBBBIBBH")
    out["host_block"] = r.raw(12).hex()
    out["version_1"] = r.raw(3).hex()
    out["version_2"] = r.raw(3).hex()
    out["network"] = parse_network_info(r)
    channels = []
    for _ in range(min(out["channel_count"], CHANNELS)):
        start = r.pos
        try:
            channels.append(parse_channel_info(r))
        except ValueError:
            r.pos = start  # an entry cut short is not consumed
            break
    out["channels"] = channels
    if len(channels) == min(out["channel_count"], CHANNELS) and r.left() >= 16:
        out["trailer"] = r.raw(16).hex()
    out["consumed"] = r.pos
    return out


def parse_fw_info(msg):
    r = _Reader(msg, HEADER_SIZE)
    r.order = "<"
    out = {"value_0": r.take("H")}
    r.order = ">"
    out["value_2"], out["value_3"], out["model"] = r.take("BBB")
    out["rest"] = r.raw(3).hex()
    return out


def _swap32(value):
    return struct.unpack("<I", struct.pack(">I", value & 0xFFFFFFFF))[0]


def notice_record(msg):
    """The event record {kind, date, time, channel_bits, value} a notification makes, or
    None. A record is made only when the body holds every byte its row reads."""
    h = parse_header(msg)
    body = msg[HEADER_SIZE:HEADER_SIZE + h["body_length"]]
    code = h["command"]
    if h["status"] != OK or len(body) < 8:
        return None
    date, time = struct.unpack(">II", body[:8])

    def word8():
        return struct.unpack(">I", body[8:12])[0] if len(body) >= 12 else None

    def rec(kind, bits, value=0):
        return {"kind": kind, "date": date, "time": time, "channel_bits": bits & 0xFFFFFFFF,
                "value": value}

    if code == 0xAA050001:
        if len(body) < 11:
            return None
        shift = struct.unpack(">H", body[9:11])[0] % 32
        signed = struct.unpack(">b", body[8:9])[0]
        return rec(2, 1 << shift, _swap32(signed))
    if code in (0xAA050701, 0xAA050702, 0xAA050704, 0xAA050705):
        w = word8()
        if w is None:
            return None
        if code == 0xAA050701:
            return rec(512, 1) if w != 0 else None
        if code == 0xAA050702:
            return rec(2048, 1 if w != 0 else 0)
        if code == 0xAA050704:
            return rec(4, 1 << (w % 32))
        if w == 2:
            return None
        return rec({0: 64, 1: 8, 3: 16}.get(w, 0), 1)
    if code == 0xAA050802:
        return rec(4, 1 << (body[8] % 32)) if len(body) >= 9 else None
    if code == 0xAA050803:
        if len(body) < 10 or body[9] != 0:
            return None
        return rec(1, 1 << (body[8] % 32))
    return None


# ---------------------------------------------------------------- media-object container

def build_streamdate(year, month, day, hour=0, minute=0, second=0, zone=0, value_0=0,
                     value_9=0):
    return struct.pack("<HHBBBBBBh", value_0, year, month, day, hour, minute, second, value_9,
                       zone)


def _sized(object_id, fields, size=None, padding=b""):
    """id, size (the whole object's unless overridden), fields, padding."""
    total = 8 + len(fields) + len(padding)
    return struct.pack("<II", object_id, total if size is None else size) + fields + padding


def build_file_properties(date, name=b"", text_2=b"", values=(0, 0, 0, 0, 0, 0, 0, 0),
                          size=None, padding=b""):
    """date: 12 STREAMDATE bytes; values: the eight stored fields after the date."""
    v = values
    fields = (struct.pack("<BQ", 0, 0) + date
              + struct.pack("<BIIIBBHB", v[0], v[1], v[2], v[3], v[4], v[5], v[6], v[7])
              + struct.pack("<B", len(name)) + name + struct.pack("<B", len(text_2)) + text_2)
    return _sized(FILE_PROPERTIES, fields, size, padding)


def build_dynamic_parameter(block_1=b"", block_2=b"", value_0=0, value_1=0, high_word=0,
                            length_1=None, length_2=None, word_2_high=b"\x00\x00\x00"):
    """L1 goes in the low 16 bits of a little-endian word (high_word above it); the second
    word is big-endian with L2 as its fourth byte."""
    l1 = len(block_1) if length_1 is None else length_1
    l2 = len(block_2) if length_2 is None else length_2
    return (struct.pack("<BBHH", value_0, value_1, l1, high_word) + block_1
            + bytes(word_2_high)[:3] + struct.pack(">B", l2) + block_2)


def build_video_properties(stream, parameter=None, text=b"", values=(0, 0, 0, 0, 0, 0),
                           size=None, padding=b""):
    v = values
    fields = (struct.pack("<QQBBHHB", v[0], v[1], stream, v[2], v[3], v[4], v[5])
              + (build_dynamic_parameter() if parameter is None else parameter)
              + struct.pack("<B", len(text)) + text)
    return _sized(VIDEO_PROPERTIES, fields, size, padding)


def build_audio_properties(stream, rate_field, format_a, format_b, text=b"",
                           values=(0, 0, 0), size=None, padding=b""):
    """rate_field: the sample rate in units of 10 Hz."""
    fields = (struct.pack("<QQBHBBH", values[0], values[1], stream, rate_field, format_a,
                          format_b, values[2]) + struct.pack("<B", len(text)) + text)
    return _sized(AUDIO_PROPERTIES, fields, size, padding)


def build_simple_properties(object_id, value=0, text=b"", size=None, padding=b""):
    """Key-frame (IFRAME_PROPERTIES) and event (EVENT_PROPERTIES) objects."""
    return _sized(object_id, struct.pack("<IB", value, len(text)) + text, size, padding)


def build_global_header(size):
    return struct.pack("<II", GLOBAL_HEADER, size)


def build_end_marker(size=8):
    return struct.pack("<II", END_MARKER, size)


def build_header_unit(objects, head=b""):
    """The 32-byte head (four 64-bit values) and the objects, already built."""
    return bytes(head).ljust(32, b"\x00")[:32] + b"".join(objects)


def build_data_unit(flags, ms, payload=b"", value_0=0, extra=(0, 0), parameter=None,
                    text=b""):
    """flags: bits 0-3 stream, bit 6 extra fields, bit 7 key frame; parameter: dynamic
    parameter bytes (present when not None)."""
    out = struct.pack("<IBI", value_0, flags, ms)
    if flags & 0x40:
        out += struct.pack("<BI", extra[0], extra[1])
    if parameter is None:
        out += b"\x00"
    else:
        out += b"\x01" + parameter
    return out + struct.pack("<B", len(text)) + text + payload


def parse_dynamic_parameter(r):
    start = r.pos
    r.order = "<"
    out = {}
    out["value_0"], out["value_1"], word = r.take("BBI")
    out["length_1"] = word & 0xFFFF
    out["block_1"] = r.raw(out["length_1"]).hex()
    r.order = ">"
    out["word_2"] = r.take("I")
    out["length_2"] = out["word_2"] & 0xFF
    out["block_2"] = r.raw(out["length_2"]).hex()
    r.order = "<"
    out["size"] = r.pos - start
    return out


def parse_streamdate(r):
    keys = ("value_0", "year", "month", "day", "hour", "minute", "second", "value_9", "zone")
    return dict(zip(keys, r.take("HHBBBBBBh")))


def _parse_object(data, pos, end):
    """One property object at pos (its size already checked to fit); its fields bounded by
    its size. None when it overruns its size (the object counts as absent)."""
    object_id, size = struct.unpack_from("<II", data, pos)
    r = _Reader(data, pos + 8, pos + size, "<")
    try:
        if object_id == FILE_PROPERTIES:
            out = {"value_8": r.take("B"), "value_9": r.take("Q"), "date": parse_streamdate(r)}
            out["values"] = list(r.take("BIIIBBHB"))
            out["name"] = r.raw(r.take("B")).hex()
            out["text_2"] = r.raw(r.take("B")).hex()
        elif object_id == VIDEO_PROPERTIES:
            out = {"values_8": list(r.take("QQ")), "stream": r.take("B"),
                   "values": list(r.take("BHHB"))}
            out["parameter"] = parse_dynamic_parameter(r)
            out["text"] = r.raw(r.take("B")).hex()
        elif object_id == AUDIO_PROPERTIES:
            out = {"values_8": list(r.take("QQ")), "stream": r.take("B"),
                   "rate_field": r.take("H"), "format_a": r.take("B"), "format_b": r.take("B"),
                   "value_29": r.take("H")}
            out["rate_hz"] = out["rate_field"] * 10
            out["text"] = r.raw(r.take("B")).hex()
        else:
            out = {"value": r.take("I")}
            out["text"] = r.raw(r.take("B")).hex()
    except ValueError:
        return None
    return out


OBJECT_NAMES = {FILE_PROPERTIES: "file", VIDEO_PROPERTIES: "video", AUDIO_PROPERTIES: "audio",
                IFRAME_PROPERTIES: "iframe", EVENT_PROPERTIES: "event"}


def parse_header_unit(unit):
    """{'objects': {name: fields}, 'global': [id, size] or None, 'consumed'}.
    A unit under 32 bytes yields nothing (consumed -1). An object of size >= 8 that
    fits is stepped over by its size whatever its id; any other size, fewer than 8
    bytes left, or the end marker ends the list keeping what was decoded; a global
    container (same size rule) steps 8 bytes in; a later object of a kind replaces the
    earlier one, and one whose fields overrun its size counts as absent."""
    out = {"objects": {}, "global": None, "consumed": -1}
    if len(unit) < 32:
        return out
    pos = 32
    end = len(unit)
    while end - pos >= 8:
        object_id, size = struct.unpack_from("<II", unit, pos)
        if object_id == END_MARKER or size < 8 or size > end - pos:
            break
        if object_id == GLOBAL_HEADER:
            out["global"] = [object_id, size]
            pos += 8
            continue
        if object_id in OBJECT_NAMES:
            fields = _parse_object(unit, pos, end)
            if fields is not None:
                out["objects"][OBJECT_NAMES[object_id]] = fields
        pos += size
    out["consumed"] = pos
    return out


def parse_data_unit(unit):
    """The data unit's fields and payload; ValueError when a fixed field, the extra
    bytes, the parameter or the text do not fit."""
    r = _Reader(unit, 0, None, "<")
    out = {}
    out["value_0"], out["flags"], out["ms"] = r.take("IBI")
    out["stream"] = out["flags"] & 0x0F
    out["key"] = 1 if out["flags"] & 0x80 else 0
    if out["flags"] & 0x40:
        out["extra"] = list(r.take("BI"))
    out["has_parameter"] = r.take("B")
    if out["has_parameter"]:
        out["parameter"] = parse_dynamic_parameter(r)
    out["text"] = r.raw(r.take("B")).hex()
    out["payload_offset"] = r.pos
    out["payload"] = unit[r.pos:].hex()
    return out


# ---------------------------------------------------------------- worked examples

def check():
    ka = build_keep_alive()
    assert ka == bytes.fromhex("0A7F0001" + "00" * 8), ka.hex()
    day = build_day_request(20110302)
    assert day[12:] == bytes.fromhex("0132DBDE0000FFFF") and day[8:12] == b"\x00\x00\x00\x08"
    assert ptz_code(3, 1) == 101 and ptz_code(3, 2) == 0 and ptz_code(3, 0) == 201
    assert all(ptz_code(op, ph) == 0 for op in (9, 10) for ph in range(4))
    assert all(ptz_code(op, 0) == ptz_code(op, 1) + 100 for op in PTZ_CODES if ptz_code(op, 1))
    assert len(build_preset(0, 0, 5)) == 15 and len(build_preset(0, 1, 5)) == 16
    login = build_login(b"u" * 70, b"pw", 0x42)
    assert login[12:14] == b"\x00\x3F" and login[14:77] == b"u" * 63
    assert login[77:79] == b"\x00\x02" and login[79:81] == b"pw" and login[81] == 0x42
    assert len(login) == 82 and parse_request(login)["client_code"] == 0x42
    assert cut_text(("a" * 62 + "\u00e9").encode()) == b"a" * 62
    assert len(build_open_channel(1, 2, 20110302, 0, 1)) == 26
    assert len(build_close_channel(3)) == 13 and len(build_play(PLAY_FAST, 1, 0, 1)) == 18
    assert len(build_seek(1, 20110302, 120000, 1, 0)) == 23
    rows = parse_day_reply(build_day_reply([(5, b"\x01" * DAY_MINUTES), (0, b"\x02" * 10)]))
    assert sorted(rows["rows"]) == [0, 5]
    assert parse_day_reply(build_day_reply([]))["consumed"] == 13
    assert error_text(0xF00A0002) == error_text(0xF00A0003) == "ERR_FILEERROR"
    assert error_text(END_OF_DATA) == error_text(1) == UNKNOWN_TEXT
    assert parse_header_unit(b"\x00" * 32)["consumed"] == 32
    video = build_video_properties(3)
    unit = build_header_unit([build_end_marker(), video])
    assert parse_header_unit(unit)["objects"] == {} and parse_header_unit(unit)["consumed"] == 32
    inner = build_video_properties(4)
    unit = build_header_unit([build_global_header(100), inner, b"\x00" * (92 - len(inner))])
    parsed = parse_header_unit(unit)
    assert parsed["global"] == [GLOBAL_HEADER, 100] and parsed["objects"]["video"]["stream"] == 4
    assert parse_data_unit(build_data_unit(0x81, 7, b"P"))["payload_offset"] == 11
    d = parse_data_unit(build_data_unit(0x81, 7, b"P"))
    assert d["stream"] == 1 and d["key"] == 1 and d["payload"] == "50"
    assert parse_data_unit(build_data_unit(0xC1, 7, b"P"))["payload_offset"] == 16
    p = build_dynamic_parameter(b"\x00" * 5, b"\x00" * 3, high_word=0x3412)
    assert p[2:6] == bytes.fromhex("05001234") and p[11:15] == bytes.fromhex("00000003")
    d = parse_data_unit(build_data_unit(0x01, 0, b"", parameter=p))
    assert d["payload_offset"] == 29 and d["parameter"]["length_1"] == 5
    assert d["parameter"]["word_2"] == 3 and d["parameter"]["length_2"] == 3
    audio = build_header_unit([build_audio_properties(2, 1600, 1, 2)])
    assert parse_header_unit(audio)["objects"]["audio"]["rate_hz"] == 16000
    rec = notice_record(build_notice(0xAA050704, 20110302, 101010, struct.pack(">I", 5)))
    assert rec["kind"] == 4 and rec["channel_bits"] == 32
    assert notice_record(build_notice(0xAA050705, 20110302, 0, struct.pack(">I", 2))) is None
    info = parse_dvr_info(build_dvr_info_reply(channels=[build_channel_info(b"cam", channel_block(0, 1))]))
    assert info["channels"][0]["ptz"] == 1 and info["channels"][0]["size"] == 28
    assert len(build_network_info(text_a=b"ab", text_b=b"c")) == 48 + 3
    return True


if __name__ == "__main__":
    if sys.argv[1:] == ["--check"]:
        check()
        print("ok")
