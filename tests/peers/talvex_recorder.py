#!/usr/bin/env python3
"""A fake talvex recorder for the tests, built on talvex_wire.py (standard library only).

    talvex_recorder.py [--config JSON] [--log PATH] [--lifetime SECONDS]

Listens on 127.0.0.1 at a free port and prints "PORT <n>" on its first output line.
Every request it decodes becomes one JSON line in the log (a login's password is never
written, only whether it matched the configured one). It answers every request that has
an answer, with content from the configuration, sends the camera information unasked
after a successful login, and streams the opened video channels (clips made at start-up
with the ffmpeg command: testsrc, or a solid colour for the channels named in "colours")
and G.711 or G.726 audio blocks of every channel opened for audio, paced by its own
clock at the sample rate ("audio_rate_code" 0x4000 or 16000: 16 kHz, else 8 kHz; G.726
is always coded at 8 kHz); "audio_tones" gives channels a tone of their own (whole Hz), and
every tone goes on without a seam where its clip comes round.

Control lines on standard input (one JSON object each) act on the newest connection:
    {"op": "video", "channel": 5, "frame_type": 1, "time": [2024,2,29,12,0,0,0]}
    {"op": "stream_header", "channel": 0, "codec": 1, "width": 160, "height": 120, "title": "x"}
    {"op": "audio_properties", "codec": 7, "rate_code": 16384, "format_a": 1, "format_b": 2}
    {"op": "audio", "channel": 0, "channel_mask": 1}
    {"op": "answer", "name": "dvr_info"}        an answer sent unasked
    {"op": "raw", "hex": "..."}                  any bytes
    {"op": "fault", "mode": "silent" | "cut" | "hostile_length" | "close" | "reset"}
                                                 close: a FIN; reset: SO_LINGER 0, an RST
    {"op": "mark", "id": 3}                      logged as {"mark": 3} once all before is written
    {"op": "sent", "id": 4}                      logged as {"sent": 4, "bytes": N, "frames": F,
                                                 "seconds": T, "waited": W}: N bytes and F
                                                 streamed video frames sent so far, at
                                                 monotonic time T, having waited W seconds in
                                                 all for the client to take bytes
    {"op": "audio_mark", "id": 5, "channel": 1}  logged as {"audio_mark": 5, "channel": 1,
                                                 "seconds": T, "opened": O} when the next audio
                                                 block of channel 1 is queued, at monotonic time
                                                 T, its audio last opened at O (-1: never)
    {"op": "hold_first_picture", "ms": 2000}     as the configuration's "hold_first_picture_ms"
"hold_first_picture_ms" holds video back for that long after each playback answer (a
search_play, which also carries seeks), as a recorder that is slow to find the new position.
Benchmarks set "size", "clip_frames", "gop", "stamp" and "stagger" (see DEFAULTS).
"ignore_pause" logs the pause request but streams on; "frame_bytes" pads every H.264
frame to that size. "bframes" makes H.264 clips that reorder pictures; "clip_dir" gets a copy
of every video clip, so a test can decode what was sent on its own.
Fault modes by configuration ("fault"): silent, cut, hostile_length, close, reset after
"fault_after" answers, or split (every write cut and joined at random boundaries).

Every loop is bounded in count and time: the process ends by itself after --lifetime, and
accepts at most --connections connections (8 unless a long run asks for more, up to 1000).
"""

import os
import struct
import sys
import threading
import time
import zlib

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import loopback  # noqa: E402
import talvex_wire as w  # noqa: E402
# The clip maker lives in clips.py; its names stay importable from here.
from clips import (clip_folder, is_key, make_clips, pad_frames, read_frames,  # noqa: E402,F401
                   solid_clips, stamp_unit, video_coders)

MAX_FRAMES_PER_CHANNEL = 2000

CODEC_KIND = {"h264": 1, "mpeg4": 2, "mjpeg": 3}
HOSTILE_BODY_LENGTH = 0x7FFFFF00

DEFAULTS = {
    "user": "admin",
    "password": "",
    "login_result": 0,
    "send_camera_info": True,
    "camera_info": "camera information",
    "results": {},  # request name -> result word of its answer
    "range": [[2024, 1, 5, 8, 0, 0], [2024, 1, 20, 18, 0, 0]],
    "month_days": [1, 4],
    "pos_days": [2],
    "day_table": [[0, 0, 10, 1]],  # [channel, first byte, end byte, value]
    # A scripted calendar in place of month_days and day_table when given:
    # "months": {"yyyymm": [days]}, "days": {"yyyymmdd": [[channel, first minute, end minute,
    # kind]]}; months and days not listed have no recordings.
    "months": None,
    "days": None,
    "dvr": {"ptz_mask": 5, "signal_type": 1, "frame_values": [1, 2, 3], "channel_count": 16,
            "model": 2},
    "record_status": [list(range(32)), list(range(100, 132))],
    "bulk": {"flag": 1, "value": 77, "data": "0102030405"},
    "codecs": {},  # channel (text) -> h264, mpeg4, mjpeg; others "codec"
    "codec": "h264",
    "colours": {},  # channel (text) -> an ffmpeg colour: a solid clip in place of testsrc
    "rate": 25,
    "audio": "g711",  # or g726
    "audio_codec": None,  # codec byte; by default 7 for G.711 and 1 for G.726
    "audio_rate_code": 0,
    "audio_block": 320,  # coded bytes per block (G.726: whole groups of 3, so 318)
    "audio_tones": {},  # channel (text) -> tone in Hz; others the 440 Hz tone
    "start_time": [2024, 2, 29, 12, 0, 0],
    "answer_alive": True,
    "unanswered": [],  # request names logged but never answered
    "fault": "none",
    "fault_after": 1,
    "seed": 1,
    "size": "160x120",  # of the video clips and the stream headers
    "clip_frames": 10,
    "gop": 5,
    "bframes": 0,  # H.264 clips that reorder pictures, with up to this many B-frames
    "clip_dir": None,  # a folder to write the video clips to, "<clip>_<nnn>.bin" in sending order
    "stamp": False,  # each streamed frame ends with a stamp NAL unit carrying its send time
    # Benchmarks: of n channels open, the i-th is sent i/n of a frame interval into each tick,
    # as cameras that run on their own clocks arrive, instead of all at once.
    "stagger": False,
    "hold_first_picture_ms": 0,
    "ignore_pause": False,  # a recorder that streams on through a pause request
    "frame_bytes": 0,  # each H.264 frame padded to this size (filler data)
}


# ---------------------------------------------------------------- clips

G711_FRAME_SAMPLES = 160


def g711_frames(codes):
    """G.711 codes in the recorders' framing: per 160 samples 00 01, the payload length in
    16-bit words (little-endian), then the codes; a partial last frame is left out."""
    whole = len(codes) - len(codes) % G711_FRAME_SAMPLES
    return b"".join(b"\x00\x01" + struct.pack("<H", G711_FRAME_SAMPLES // 2) +
                    codes[i:i + G711_FRAME_SAMPLES] for i in range(0, whole, G711_FRAME_SAMPLES))


def audio_sample_rate(config):
    if config["audio"] == "g726":
        return 8000  # FFmpeg's G.726 coder takes 8 kHz only
    return 16000 if int(config["audio_rate_code"]) in (0x4000, 16000) else 8000


def block_bytes(config):
    """Coded bytes of an audio block. G.726-24 packs eight codes in three bytes, and a block
    that cut a group would shift every later code: blocks hold whole groups."""
    n = max(1, int(config["audio_block"]))
    return max(3, n - n % 3) if config["audio"] == "g726" else n


def packed(t):
    t = list(t) + [0] * (7 - len(t))
    return w.packed_datetime(*t[:7])


# ---------------------------------------------------------------- one connection

class Connection(loopback.Connection):
    wire = w

    def __init__(self, server, sock):
        super().__init__(server, sock)
        self.opened = {}  # channel -> frame index
        self.audio_mask = 0  # channels opened for audio
        self.paused = False
        self.backward = False
        self.clock = packed(self.config["start_time"])
        self.clock_seconds = 0.0
        self.pace = 1  # recorded seconds per second: 8 at speed class 10
        self.hold_ms = int(self.config["hold_first_picture_ms"])
        self.held_until = 0.0  # monotonic time: no video before it
        self.position = 0  # counts the playback answers: a tick of an older one sends nothing

    def cut_message(self):
        return w.build_alive_answer()

    def hostile_message(self):
        return w.header(w.answer(w.DVR_INFO), HOSTILE_BODY_LENGTH) + b"\x00" * 64

    def handle(self, message):
        request = self.decode(message)
        if request is None:
            return
        name = request["name"]
        if name == "search_play":
            f = w.unpack_datetime(request["start"])
            request["start_date"] = f["year"] * 10000 + f["month"] * 100 + f["day"]
            request["start_clock"] = f["hour"] * 10000 + f["minute"] * 100 + f["second"]
            request["start_dst"], request["start_bit"] = f["dst"], f["start"]
        if name in ("remote_backup", "pos_backup", "event_search"):
            for key in ("from", "to"):
                f = w.unpack_datetime(request[key])
                request[key + "_date"] = f["year"] * 10000 + f["month"] * 100 + f["day"]
                request[key + "_clock"] = f["hour"] * 10000 + f["minute"] * 100 + f["second"]
                request[key + "_bits"] = f["dst"] * 2 + f["start"]
        if name == "upgrade":
            image = bytes.fromhex(request["image"])  # logged as its CRC-32 and first bytes
            request["image"] = image[:32].hex()
            request["image_crc"] = zlib.crc32(image)
        self.server.log(request)
        if name not in self.config["unanswered"]:
            self.answer(name, request)

    def result(self, name):
        return int(self.config["results"].get(name, 0))

    def answer(self, name, r):
        c = self.config
        if name == "login":
            result = int(c["login_result"])
            self.send(w.build_result_value_answer(w.LOGIN, result, 0), answer=True)
            if result == 0 and c["send_camera_info"]:
                self.send(w.build_camera_info(c["camera_info"].encode()), answer=True)
        elif name in ("open_video", "close_video", "open_audio"):
            code = {"open_video": w.OPEN_VIDEO, "close_video": w.CLOSE_VIDEO,
                    "open_audio": w.OPEN_AUDIO}[name]
            value = r["value"] & 0xFFFF
            with self.cond:
                for ch in range(16):
                    if value >> ch & 1 and name == "open_video":
                        self.opened[ch] = -1  # the stream header goes first
                    if value >> ch & 1 and name == "close_video":
                        self.opened.pop(ch, None)
                if name == "open_audio":
                    self.audio_mask |= value
                    self.audio_opened([ch for ch in range(16) if value >> ch & 1])
            self.send(w.build_result_value_answer(code, self.result(name), r["value"]), answer=True)
        elif name == "close_audio":
            with self.cond:
                value = r.get("value", 0) & 0xFFFF
                self.audio_mask &= ~value if value else 0
            self.send(w.build_result_answer(w.CLOSE_AUDIO, self.result(name)), answer=True)
        elif name == "search_play":
            # The answer is queued under the same lock as the new position, so no frame of
            # the old position follows it.
            with self.cond:
                self.backward = r["mode"] == 2
                self.paused = r["mode"] == 0
                self.clock = r["start"] & ~0xFFFF  # keep the date and time fields
                self.clock_seconds = 0.0
                self.pace = 8 if r["speed_class"] == 10 else 1
                for ch in self.opened:
                    self.opened[ch] = -1
                self.held_until = time.monotonic() + self.hold_ms / 1000.0
                self.position += 1
                self.send(w.build_result_answer(w.SEARCH_PLAY, self.result(name)), answer=True)
        elif name == "pause_continue":
            if not self.config["ignore_pause"]:
                self.paused = r["value"] == 0
        elif name == "alive":
            if self.config["answer_alive"]:
                self.send(w.build_alive_answer(), answer=True)
        else:
            self.request = r
            built = self.build_answer(name)
            if built is not None:
                self.send(built, answer=True)

    def build_answer(self, name):
        c = self.config
        res = self.result(name)
        if name in ("month_records", "month_pos"):
            days = bytearray(31)
            listed = c["month_days" if name == "month_records" else "pos_days"]
            if name == "month_records" and c["months"] is not None:
                listed = c["months"].get("%04d%02d" % (self.request["year"],
                                                       self.request["month"]), [])
            for d in listed:
                if 1 <= d <= 31:
                    days[d - 1] = 1
            code = w.REC_INFO_MONTH if name == "month_records" else w.POS_INFO_MONTH
            return w.build_month_answer(code, res, bytes(days))
        if name == "day_table":
            table = bytearray(12000)
            if c["days"] is not None:
                key = "%04d%02d%02d" % (self.request["year"], self.request["month"],
                                        self.request["day"])
                for ch, first, end, kind in c["days"].get(key, []):
                    # Cells of two minutes, 750 a channel.
                    for k in range(first // 2, min((end + 1) // 2, 750)):
                        table[ch % 16 * 750 + k] = kind
            for ch, first, end, value in c["day_table"] if c["days"] is None else []:
                for k in range(first, min(end, 750)):
                    table[ch * 750 + k] = value
            return w.build_time_table_answer(res, bytes(table))
        if name == "record_range":
            first, last = (packed(t) for t in c["range"])
            return w.build_record_range_answer(res, first, b"\x11" * 16, (1, 2), last,
                                               b"\x22" * 16, (3, 4))
        if name == "dvr_info":
            d = c["dvr"]
            return w.build_dvr_info_answer(res, b"BLOCK-01", b"BLOCK-02", b"\x01\x02",
                                           d["channel_count"], d["model"], 0, d["ptz_mask"],
                                           (7, 8, 9), d["signal_type"], bytes(d["frame_values"]),
                                           10)
        if name == "record_status":
            return w.build_record_status_answer(res, *c["record_status"])
        if name in ("ptz", "two_way", "reboot"):
            code = {"ptz": w.PTZ, "two_way": w.TWO_WAY, "reboot": w.REBOOT}[name]
            return w.build_result_answer(code, res)
        if name == "upgrade":
            return w.build_upgrade_answer(res)
        if name in ("remote_backup", "pos_backup", "event_search"):
            code = {"remote_backup": w.REMOTE_BACKUP, "pos_backup": w.POS_BACKUP,
                    "event_search": w.EVENT_SEARCH}[name]
            b = c["bulk"]
            return w.build_bulk_answer(code, res, b["flag"], b["value"], bytes.fromhex(b["data"]))
        if name == "camera_info":
            return w.build_camera_info(c["camera_info"].encode())
        return None  # relay, panic, channel set, talk audio: no answer

    # ------------------------------------------------------------ streaming
    def codec_of(self, channel):
        return self.config["codecs"].get(str(channel), self.config["codec"])

    def clip_of(self, channel):
        """The channel's own solid clip when it has a colour, else its codec's clip."""
        key = "ch%d" % channel
        return key if key in self.server.clips else self.codec_of(channel)

    def stream_header(self, channel, codec_kind=None, width=None, height=None, title=None):
        size = [int(v) for v in self.config["size"].split("x")]
        width = size[0] if width is None else width
        height = size[1] if height is None else height
        kind = codec_kind if codec_kind is not None else CODEC_KIND[self.codec_of(channel)]
        title = (title if title is not None else "CAM %d" % (channel + 1)).encode()
        chunk = w.build_stream_header_chunk(kind, channel, 0, width, height, 1, 0, 0, title)
        return w.build_data_message(w.CHUNK_STREAM_HEADER, chunk)

    def video(self, channel, frame_type, when, data):
        chunk = w.build_video_chunk(when, channel, frame_type, data,
                                    position_block=bytes(range(16)), position_values=(5, 6))
        return w.build_data_message(w.CHUNK_VIDEO_FRAME, chunk)

    def audio_properties(self, codec=None, rate_code=None, format_a=1, format_b=2):
        c = self.config
        if codec is None:
            codec = c["audio_codec"] if c["audio_codec"] is not None else \
                (1 if c["audio"] == "g726" else 7)
        rate = c["audio_rate_code"] if rate_code is None else rate_code
        chunk = w.build_audio_properties_chunk(codec, 0, 0, rate, format_a, format_b)
        return w.build_data_message(w.CHUNK_AUDIO_PROPERTIES, chunk)

    def audio_block(self, index, channel=0, mask=1):
        data = self.server.clips.get("audio_ch%d" % channel, self.server.clips["audio"])
        payload = data.block(index, block_bytes(self.config))
        if self.config["audio"] != "g726":
            payload = g711_frames(payload)
        chunk = w.build_audio_chunk(self.clock, mask, channel, payload)
        return w.build_data_message(w.CHUNK_AUDIO_BLOCK, chunk)

    def frame_time(self):
        seconds = int(self.clock_seconds)
        ms = int((self.clock_seconds - seconds) * 1000)
        f = w.unpack_datetime(self.clock)
        total = f["hour"] * 3600 + f["minute"] * 60 + f["second"] + (-seconds if self.backward
                                                                       else seconds)
        total %= 86400
        return w.packed_datetime(f["year"], f["month"], f["day"], total // 3600,
                                 total // 60 % 60, total % 60, ms)

    def streamer(self, deadline):
        rate = max(1, int(self.config["rate"]))
        threading.Thread(target=self.audio_streamer, args=(deadline,), daemon=True).start()
        next_tick = time.monotonic()
        # At least the whole lifetime's worth of ticks, so a long-lived recorder keeps streaming.
        for _ in range(max(MAX_FRAMES_PER_CHANNEL, int(rate * self.server.lifetime) + 1)):
            if self.closed or time.monotonic() >= deadline:
                return
            next_tick += 1.0 / rate
            time.sleep(max(0.0, next_tick - time.monotonic()))
            with self.cond:
                if self.paused or time.monotonic() < self.held_until:
                    continue
                channels = sorted(self.opened.items())
                position = self.position
            for i, (ch, index) in enumerate(channels):
                if self.config["stagger"]:
                    at = next_tick + i / (rate * len(channels))
                    time.sleep(max(0.0, at - time.monotonic()))
                frames = self.server.clips[self.clip_of(ch)]
                # Built and queued under the lock the playback answer takes: a frame of the
                # old position never follows the answer to a new one.
                with self.cond:
                    if self.position != position:
                        break
                    if index < 0:
                        self.send(self.stream_header(ch))
                        index = 0
                    data, key = frames[index % len(frames)]
                    if self.config["stamp"]:
                        data += stamp_unit(time.time())
                    self.send(self.video(ch, 0 if key else 1, self.frame_time(), data),
                              frame=True)
                    if ch in self.opened:
                        self.opened[ch] = index + 1
            with self.cond:
                if self.position == position:
                    self.clock_seconds += self.pace / rate

    def audio_streamer(self, deadline):
        """A block of each audio channel every block's length of sound, by its own clock:
        at 8 kHz a video tick would come too seldom."""
        c = self.config
        n = block_bytes(c)
        samples = n * 8 // 3 if c["audio"] == "g726" else n
        period = samples / float(audio_sample_rate(c))
        index = 0
        started = False
        next_at = time.monotonic()
        for _ in range(int(self.server.lifetime / period) + 2):
            if self.closed or time.monotonic() >= deadline:
                return
            next_at += period
            time.sleep(max(0.0, next_at - time.monotonic()))
            with self.cond:
                if self.paused:
                    continue
                mask = self.audio_mask
            if not mask:
                continue
            if not started:
                self.send(self.audio_properties())
                started = True
            for ch in range(16):
                if mask >> ch & 1:
                    self.send(self.audio_block(index, ch, 1 << ch), audio=ch)
            index += 1

    # ------------------------------------------------------------ control lines
    def control(self, op):
        kind = op.get("op")
        if kind == "video":
            ch = int(op.get("channel", 0))
            t = int(op.get("frame_type", 0))
            frames = self.server.clips[op["codec"] if "codec" in op else self.clip_of(ch % 16)]
            data = next((d for d, key in frames if key == (t == 0)), frames[0][0])
            when = packed(op["time"]) if "time" in op else self.frame_time()
            self.send(self.video(ch, t, when, data))
        elif kind == "stream_header":
            self.send(self.stream_header(int(op.get("channel", 0)), op.get("codec"),
                                         *(int(op[k]) if k in op else None
                                           for k in ("width", "height")), op.get("title")))
        elif kind == "audio_properties":
            self.send(self.audio_properties(op.get("codec"), op.get("rate_code"),
                                            int(op.get("format_a", 1)), int(op.get("format_b", 2))))
        elif kind == "audio":
            self.send(self.audio_block(0, int(op.get("channel", 0)), int(op.get("channel_mask", 1))))
        elif kind == "answer":
            built = self.build_answer(op["name"])
            if built is not None:
                self.send(built)
        elif kind == "hold_first_picture":
            with self.cond:
                self.hold_ms = int(op.get("ms", 0))
        else:
            super().control(op)


# ---------------------------------------------------------------- server

class Server(loopback.Server):
    connection_class = Connection

    def __init__(self, config, log_path, lifetime, max_connections=loopback.MAX_CONNECTIONS):
        super().__init__(config, log_path, lifetime, max_connections)
        with clip_folder("talvex_recorder_") as folder:
            codecs = set(config["codecs"].values()) | {config["codec"]}
            sample_rate = audio_sample_rate(config)
            self.clips = make_clips(codecs, folder, config["size"], int(config["clip_frames"]),
                                    int(config["gop"]), config["audio"], config["audio_tones"],
                                    sample_rate, int(config["bframes"]))
            colours = {"ch%d" % int(ch): (c, config["codecs"].get(str(int(ch)), config["codec"]))
                       for ch, c in config["colours"].items()}
            if colours:
                self.clips.update(solid_clips(colours, folder))
        if int(config["frame_bytes"]) > 0 and "h264" in self.clips:
            self.clips["h264"] = pad_frames(self.clips["h264"], int(config["frame_bytes"]))
        if config["clip_dir"]:
            for name, clip in self.clips.items():
                if not isinstance(clip, list):
                    continue  # a tone
                for n, (data, _) in enumerate(clip):
                    with open(os.path.join(config["clip_dir"], "%s_%03d.bin" % (name, n)),
                              "wb") as f:
                        f.write(data)


def main():
    loopback.run(Server, DEFAULTS)


if __name__ == "__main__":
    main()
