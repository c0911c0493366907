"""Talvex wire format: an encoder and decoder written from the wire tables.

Standard library only (struct). Used by the golden-vector generator of the tests
and by the fake recorder: build_* make requests, answers and stream chunks;
parse_request decodes what a client sends into a plain dict (JSON-friendly: bytes
become hex strings); MessageReader frames a byte stream into whole messages.

Byte order: header and body integers are big-endian for flag 1 and little-endian
for any other flag; chunk integers little-endian for flag 0 and big-endian
otherwise. Packed date-times, text and raw fields are never reordered.
"""

import struct

HEADER_SIZE = 40
MAGIC = b"TXPROTOCOL" + b"\x00" * 6
ANSWER_BIT = 0xA0000000

LOGIN = 0x001
OPEN_VIDEO = 0x002
OPEN_AUDIO = 0x003
CLOSE_VIDEO = 0x004
CLOSE_AUDIO = 0x005
STREAM_DATA = 0x010
SEARCH_PLAY = 0x020
REC_TIME_TABLE = 0x022
REC_INFO_MONTH = 0x023
REC_INFO_TIME = 0x024
PTZ = 0x031
DVR_INFO = 0x041
REC_STATUS_INFO = 0x042
CAMERA_INFO = 0x043
TWO_WAY = 0x051
EVENT = 0x061
POS_INFO_MONTH = 0x071
ALIVE = 0x100
UPGRADE = 0x101
REMOTE_BACKUP = 0x111
POS_BACKUP = 0x121
PAUSE_CONTINUE = 0x201
RELAY = 0x203
PANIC = 0x401
CHANNELSET = 0x402
EVENT_SEARCH = 0x500
REBOOT = 0x501

CHUNK_STREAM_HEADER = 0
CHUNK_AUDIO_PROPERTIES = 1
CHUNK_VIDEO_FRAME = 2
CHUNK_AUDIO_BLOCK = 3


def answer(command):
    return ANSWER_BIT | command


def _body_order(flag):
    return ">" if flag == 1 else "<"


def _chunk_order(flag):
    return "<" if flag == 0 else ">"


# ---------------------------------------------------------------- framing

def header(command, body_length, flag=1, magic=MAGIC, header_length=b"\x00\x00\x00\x28"):
    """The 40 header bytes. header_length is raw: peers always send it big-endian."""
    o = _body_order(flag)
    return (struct.pack("<B2sB", flag, b"\x00\x00", 0) + header_length + magic[:16].ljust(16, b"\x00")
            + struct.pack(o + "IiII", command, body_length, 0, 0))


def message(command, body=b"", flag=1):
    return header(command, len(body), flag) + body


def parse_header(data):
    """Dict of the header fields of the first 40 bytes, or None when invalid."""
    if len(data) < HEADER_SIZE:
        return None
    if data[4:8] != b"\x00\x00\x00\x28" or data[8:18] != b"TXPROTOCOL":
        return None
    flag = data[0]
    command, body_length = struct.unpack(_body_order(flag) + "Ii", data[24:32])
    return {"flag": flag, "command": command, "body_length": body_length}


class MessageReader:
    """Frames a byte stream: feed() bytes, then messages() yields whole messages.

    A bad header or a negative body length sets `ended` (the reason in `error`);
    bodies above max_body are refused as bad headers.
    """

    def __init__(self, max_body=16 * 1024 * 1024):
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
            if h is None:
                self.ended, self.error = True, "bad header"
                return
            if h["body_length"] < 0:
                self.ended, self.error = True, "negative body length"
                return
            if h["body_length"] > self.max_body:
                self.ended, self.error = True, "body too large"
                return
            total = HEADER_SIZE + h["body_length"]
            if len(self.buffer) < total:
                return
            msg = bytes(self.buffer[:total])
            del self.buffer[:total]
            yield msg


# ---------------------------------------------------------------- packed date-time

def packed_datetime(year, month, day, hour=0, minute=0, second=0, millisecond=0,
                    zone=0, dst=0, start=0):
    """The 64-bit value; every field is masked to its width."""
    return ((year & 0xFFF) << 52 | (month & 0xF) << 48 | (day & 0x1F) << 43
            | (hour & 0x1F) << 38 | (minute & 0x3F) << 32 | (second & 0x3F) << 26
            | (millisecond & 0x3FF) << 16 | (zone & 0xFF) << 8 | (dst & 1) << 7
            | (start & 1) << 6)


def packed_from_date_time(date, time, dst=0, start=0):
    """From yyyymmdd and hhmmss, as the requests carry them."""
    return packed_datetime(date // 10000, date % 10000 // 100, date % 100,
                           time // 10000, time % 10000 // 100, time % 100,
                           dst=dst, start=start)


def unpack_datetime(value):
    return {
        "year": value >> 52 & 0xFFF, "month": value >> 48 & 0xF, "day": value >> 43 & 0x1F,
        "hour": value >> 38 & 0x1F, "minute": value >> 32 & 0x3F, "second": value >> 26 & 0x3F,
        "millisecond": value >> 16 & 0x3FF, "zone": value >> 8 & 0xFF,
        "dst": value >> 7 & 1, "start": value >> 6 & 1,
    }


def pdt(value):
    """The 8 wire bytes: least significant first, whatever the flag."""
    return struct.pack("<Q", value)


# ---------------------------------------------------------------- requests (client to recorder)

def build_login(user, password, client_code, kind):
    """user, password: bytes without the NUL (UTF-8); kind 1 playback, 0 live."""
    u, p = user + b"\x00", password + b"\x00"
    body = (struct.pack(">H", len(u)) + u + b"\x00" + struct.pack(">H", len(p)) + p
            + struct.pack(">HBI", client_code, kind, 0))
    return message(LOGIN, body)


def build_value_request(command, value):
    """Open/close video or audio, relay: one 32-bit value and the extra length."""
    return message(command, struct.pack(">II", value, 0))


def build_empty_request(command):
    """Record range, recorder information, recording status, reboot."""
    return message(command, struct.pack(">I", 0))


def build_byte_request(command, value):
    """Two-way audio, channel set: one byte and the extra length."""
    return message(command, struct.pack(">BI", value, 0))


def build_bare_byte_request(command, value):
    """Pause/continue, panic: one byte, no extra length."""
    return message(command, struct.pack(">B", value))


def build_alive():
    return message(ALIVE)


def build_month_request(command, date):
    """Month records (0x023) or month POS (0x071) for yyyymmdd."""
    return message(command, struct.pack(">IBI", date // 10000, date % 10000 // 100, 0))


def build_day_table_request(date):
    return message(REC_TIME_TABLE,
                   struct.pack(">IBBI", date // 10000, date % 10000 // 100, date % 100, 0))


def build_search_play(mode, speed_class, start):
    """start: the packed start time value."""
    body = (struct.pack(">BBB", mode, speed_class, 0) + pdt(start) + b"\x00" * 16
            + struct.pack(">QQI", 0, 0, 0))
    return message(SEARCH_PLAY, body)


def build_ptz(command, channel, value):
    return message(PTZ, struct.pack(">IIII", command, channel, value, 0))


def build_backup(command, from_value, to_value, value_64, value_32, value_8):
    """Remote (0x111) or POS (0x121) backup; times are packed values."""
    body = pdt(from_value) + pdt(to_value) + struct.pack(">QIBI", value_64, value_32, value_8, 0)
    return message(command, body)


def build_event_search(from_value, to_value):
    return message(EVENT_SEARCH, pdt(from_value) + pdt(to_value) + struct.pack(">I", 0))


def build_upgrade(kind, version4, value_1, value_2, image):
    body = (struct.pack(">B", kind) + bytes(version4[:4]).ljust(10, b"\x00")
            + struct.pack(">III", value_1, value_2, len(image)) + image + struct.pack(">I", 0))
    return message(UPGRADE, body)


def build_talk_audio(data):
    """The client's talk-audio message: chunk length 0, channel 255, all big-endian."""
    chunk = build_audio_chunk(0, 0, 255, data, flag=1)
    return build_data_message(CHUNK_AUDIO_BLOCK, chunk, flag=1, chunk_length=0)


# ---------------------------------------------------------------- answers (recorder to client)

def _extra(o, extra):
    return struct.pack(o + "I", len(extra)) + extra


def build_result_value_answer(command, result, value, extra=b"", flag=1):
    """Login, open video, open audio, close video answers. command: the request code."""
    o = _body_order(flag)
    return message(answer(command), struct.pack(o + "II", result, value) + _extra(o, extra), flag)


def build_result_answer(command, result, extra=b"", flag=1):
    """Close audio, playback, PTZ, two-way, reboot answers."""
    o = _body_order(flag)
    return message(answer(command), struct.pack(o + "I", result) + _extra(o, extra), flag)


def build_month_answer(command, result, days, extra=b"", flag=1):
    """days: 31 bytes, byte d-1 for day d (1 means records)."""
    o = _body_order(flag)
    body = struct.pack(o + "I", result) + bytes(days).ljust(31, b"\x00")[:31] + _extra(o, extra)
    return message(answer(command), body, flag)


def build_time_table_answer(result, table, extra=b"", flag=1):
    """table: 12000 bytes, 16 rows of 750."""
    o = _body_order(flag)
    body = struct.pack(o + "I", result) + bytes(table).ljust(12000, b"\x00")[:12000] + _extra(o, extra)
    return message(answer(REC_TIME_TABLE), body, flag)


def build_record_range_answer(result, first, first_block, first_values, last, last_block,
                              last_values, extra=b"", flag=1):
    """first, last: packed values; blocks 16 bytes; values two 64-bit integers each."""
    o = _body_order(flag)
    body = (struct.pack(o + "I", result)
            + pdt(first) + bytes(first_block) + struct.pack(o + "QQ", *first_values)
            + pdt(last) + bytes(last_block) + struct.pack(o + "QQ", *last_values)
            + _extra(o, extra))
    return message(answer(REC_INFO_TIME), body, flag)


def build_dvr_info_answer(result, block_1, block_2, value_60, value_62, value_63, value_64,
                          ptz_mask, values_69, signal_type, frame_values, value_85,
                          extra=b"", flag=1):
    """value_60: the 2 raw bytes at offset 60; values_69: three 32-bit values at 69, 73, 77;
    frame_values: the three bytes at 82 to 84."""
    o = _body_order(flag)
    body = (struct.pack(o + "I", result) + bytes(block_1) + bytes(block_2) + bytes(value_60)
            + struct.pack(o + "BBBI", value_62, value_63, value_64, ptz_mask)
            + struct.pack(o + "III", *values_69) + struct.pack(o + "B", signal_type)
            + bytes(frame_values) + struct.pack(o + "I", value_85) + _extra(o, extra))
    return message(answer(DVR_INFO), body, flag)


def build_record_status_answer(result, table_1, table_2, extra=b"", flag=1):
    """Two tables of 32 unsigned 32-bit values."""
    o = _body_order(flag)
    body = struct.pack(o + "I32I32I", result, *table_1, *table_2) + _extra(o, extra)
    return message(answer(REC_STATUS_INFO), body, flag)


def build_camera_info(info, extra=b"", flag=1):
    """0xA0000043, sent unasked: 4096 raw bytes, no result field."""
    o = _body_order(flag)
    return message(answer(CAMERA_INFO), bytes(info).ljust(4096, b"\x00")[:4096] + _extra(o, extra),
                   flag)


def build_event(kind, time, value_1, value_2, extra=b"", flag=1):
    o = _body_order(flag)
    body = struct.pack(o + "I", kind) + pdt(time) + struct.pack(o + "II", value_1, value_2)
    return message(EVENT, body + _extra(o, extra), flag)


def build_bulk_answer(command, result, bulk_flag, bulk_value, data, extra=b"", flag=1,
                      data_length=None):
    """Remote/POS backup and event-search answers. data_length overrides len(data)
    (a negative length is sent with no data bytes)."""
    o = _body_order(flag)
    n = len(data) if data_length is None else data_length
    body = struct.pack(o + "IBQi", result, bulk_flag, bulk_value, n)
    if n > 0:
        body += data
    return message(answer(command), body + _extra(o, extra), flag)


def build_alive_answer(flag=1):
    return message(answer(ALIVE), b"", flag)


def build_upgrade_answer(result, flag=1):
    return message(answer(UPGRADE), struct.pack(_body_order(flag) + "I", result), flag)


# ---------------------------------------------------------------- stream data

def build_data_message(chunk_type, chunk, flag=1, chunk_length=None):
    """0x010: chunk type and length (chunk order), then the chunk bytes."""
    n = len(chunk) if chunk_length is None else chunk_length
    return message(STREAM_DATA, struct.pack(_chunk_order(flag) + "BI", chunk_type, n) + chunk, flag)


def build_stream_header_chunk(codec, channel, stream_value, width, height, stream_flag,
                              value_11, value_12, title, extra=b"", flag=1):
    """Chunk type 0; codec 1 H.264, 2 MPEG-4, 3 Motion JPEG; title up to 128 bytes."""
    o = _chunk_order(flag)
    return (struct.pack(o + "BBIHHBBB", codec, channel, stream_value, width, height, stream_flag,
                        value_11, value_12)
            + bytes(title).ljust(128, b"\x00")[:128] + _extra(o, extra))


def build_audio_properties_chunk(codec, value_1, value_2, rate_code, format_a, format_b,
                                 extra=b"", flag=1):
    o = _chunk_order(flag)
    return struct.pack(o + "BBBIBB", codec, value_1, value_2, rate_code, format_a,
                       format_b) + _extra(o, extra)


def _payload(data, offset, total):
    total = len(data) + offset if total is None else total
    area = b"\x00" * offset + data
    return total, area + b"\x00" * max(0, total - len(area))


def build_video_chunk(time, channel, frame_type, data, position_block=b"\x00" * 16,
                      position_values=(0, 0), value_54=0, value_55=0, extra=b"", flag=1,
                      offset=0, total=None, data_length=None):
    """Chunk type 2. The payload area is `offset` zero bytes, the data, then zeros up
    to `total`; data_length and total may be overridden to make malformed chunks."""
    o = _chunk_order(flag)
    total, area = _payload(data, offset, total)
    n = len(data) if data_length is None else data_length
    return (pdt(time) + struct.pack(o + "BBIII", channel, frame_type, n, total, offset)
            + bytes(position_block) + struct.pack(o + "QQBI", position_values[0],
                                                  position_values[1], value_54, value_55)
            + _extra(o, extra) + area)


def build_audio_chunk(time, channel_mask, channel, data, extra=b"", flag=1, offset=0,
                      total=None, data_length=None):
    """Chunk type 3, laid out like the video chunk's payload."""
    o = _chunk_order(flag)
    total, area = _payload(data, offset, total)
    n = len(data) if data_length is None else data_length
    return (pdt(time) + struct.pack(o + "IBIII", channel_mask, channel, n, total, offset)
            + _extra(o, extra) + area)


# ---------------------------------------------------------------- decoding what a client sends

REQUEST_NAMES = {
    LOGIN: "login", OPEN_VIDEO: "open_video", OPEN_AUDIO: "open_audio",
    CLOSE_VIDEO: "close_video", CLOSE_AUDIO: "close_audio", STREAM_DATA: "stream_data",
    SEARCH_PLAY: "search_play", REC_TIME_TABLE: "day_table", REC_INFO_MONTH: "month_records",
    REC_INFO_TIME: "record_range", PTZ: "ptz", DVR_INFO: "dvr_info",
    REC_STATUS_INFO: "record_status", TWO_WAY: "two_way", POS_INFO_MONTH: "month_pos",
    ALIVE: "alive", UPGRADE: "upgrade", REMOTE_BACKUP: "remote_backup",
    POS_BACKUP: "pos_backup", PAUSE_CONTINUE: "pause_continue", RELAY: "relay",
    PANIC: "panic", CHANNELSET: "channel_set", EVENT_SEARCH: "event_search", REBOOT: "reboot",
}


class _Reader:
    def __init__(self, data, pos, order):
        self.data, self.pos, self.order = data, pos, order

    def take(self, fmt):
        size = struct.calcsize(self.order + fmt)
        if self.pos + size > len(self.data):
            raise ValueError("message too short")
        values = struct.unpack_from(self.order + fmt, self.data, self.pos)
        self.pos += size
        return values if len(values) > 1 else values[0]

    def raw(self, n):
        if n < 0 or self.pos + n > len(self.data):
            raise ValueError("message too short")
        out = self.data[self.pos:self.pos + n]
        self.pos += n
        return out

    def time(self):
        return struct.unpack("<Q", self.raw(8))[0]

    def extra(self):
        return self.raw(self.take("I")).hex()


def _text(raw):
    return raw.rstrip(b"\x00").decode("utf-8", "replace")


def parse_request(msg):
    """Decodes one whole message a client sent into a dict with 'command', 'name',
    'flag', 'body_length' and the body fields (times as packed integers, raw bytes as
    hex). Raises ValueError for a bad header or a body shorter than its layout.
    The login dict holds the password: callers decide what they log."""
    h = parse_header(msg)
    if h is None:
        raise ValueError("bad header")
    if len(msg) != HEADER_SIZE + h["body_length"]:
        raise ValueError("length differs from the header's body length")
    c = h["command"]
    r = _Reader(msg, HEADER_SIZE, _body_order(h["flag"]))
    out = dict(h, name=REQUEST_NAMES.get(c, "unknown"))
    if c == LOGIN:
        u = r.take("H")
        out["user_length"], out["user"] = u, _text(r.raw(u))
        out["reserved"] = r.take("B")
        p = r.take("H")
        out["password_length"], out["password"] = p, _text(r.raw(p))
        out["client_code"], out["kind"] = r.take("HB")
        out["extra"] = r.extra()
    elif c in (OPEN_VIDEO, OPEN_AUDIO, CLOSE_VIDEO, CLOSE_AUDIO, RELAY):
        out["value"] = r.take("I")
        out["extra"] = r.extra()
    elif c in (REC_INFO_TIME, DVR_INFO, REC_STATUS_INFO, REBOOT):
        out["extra"] = r.extra()
    elif c in (TWO_WAY, CHANNELSET):
        out["value"] = r.take("B")
        out["extra"] = r.extra()
    elif c in (PAUSE_CONTINUE, PANIC):
        out["value"] = r.take("B")
    elif c == ALIVE:
        pass
    elif c in (REC_INFO_MONTH, POS_INFO_MONTH):
        out["year"], out["month"] = r.take("IB")
        out["extra"] = r.extra()
    elif c == REC_TIME_TABLE:
        out["year"], out["month"], out["day"] = r.take("IBB")
        out["extra"] = r.extra()
    elif c == SEARCH_PLAY:
        out["mode"], out["speed_class"], out["reserved"] = r.take("BBB")
        out["start"] = r.time()
        out["reserved_block"] = r.raw(16).hex()
        out["reserved_2"], out["reserved_3"] = r.take("QQ")
        out["extra"] = r.extra()
    elif c == PTZ:
        out["ptz_command"], out["channel"], out["value"] = r.take("III")
        out["extra"] = r.extra()
    elif c in (REMOTE_BACKUP, POS_BACKUP, EVENT_SEARCH):
        out["from"], out["to"] = r.time(), r.time()
        if c != EVENT_SEARCH:
            out["value_64"], out["value_32"], out["value_8"] = r.take("QIB")
        out["extra"] = r.extra()
    elif c == UPGRADE:
        out["kind"] = r.take("B")
        out["version"] = r.raw(10).hex()
        out["value_1"], out["value_2"], n = r.take("III")
        out["image_length"] = n
        out["image"] = r.raw(n).hex()
        out["extra"] = r.extra()
    elif c == STREAM_DATA:
        out.update(parse_chunk(msg, h["flag"]))
    return out


def parse_chunk(msg, flag):
    """The chunk of a stream-data message (offset 40 on), as a dict."""
    r = _Reader(msg, HEADER_SIZE, _chunk_order(flag))
    out = {}
    out["chunk_type"], out["chunk_length"] = r.take("BI")
    t = out["chunk_type"]
    if t == CHUNK_STREAM_HEADER:
        (out["codec"], out["channel"], out["stream_value"], out["width"], out["height"],
         out["stream_flag"], out["value_11"], out["value_12"]) = r.take("BBIHHBBB")
        out["title"] = _text(r.raw(128))
        out["extra"] = r.extra()
    elif t == CHUNK_AUDIO_PROPERTIES:
        (out["codec"], out["value_1"], out["value_2"], out["rate_code"], out["format_a"],
         out["format_b"]) = r.take("BBBIBB")
        out["extra"] = r.extra()
    elif t in (CHUNK_VIDEO_FRAME, CHUNK_AUDIO_BLOCK):
        out["time"] = r.time()
        if t == CHUNK_VIDEO_FRAME:
            out["channel"], out["frame_type"] = r.take("BB")
            n, total, offset = r.take("III")
            out["position_block"] = r.raw(16).hex()
            out["position_values"] = list(r.take("QQ"))
            out["value_54"], out["value_55"] = r.take("BI")
        else:
            out["channel_mask"], out["channel"] = r.take("IB")
            n, total, offset = r.take("III")
        out["data_length"], out["total_length"], out["data_offset"] = n, total, offset
        out["extra"] = r.extra()
        if offset + n > total:
            raise ValueError("data outside the payload area")
        area = r.raw(total)
        out["data"] = area[offset:offset + n].hex()
    return out
