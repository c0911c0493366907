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
is always coded at 8 kHz); "audio_tones" gives channels a tone of their own.

Control lines on standard input (one JSON object each) act on the newest connection:
    {"op": "video", "channel": 5, "frame_type": 1, "time": [2024,2,29,12,0,0,0]}
    {"op": "stream_header", "channel": 0, "codec": 1, "width": 160, "height": 120, "title": "x"}
    {"op": "audio_properties", "codec": 7, "rate_code": 16384, "format_a": 1, "format_b": 2}
    {"op": "audio", "channel": 0, "channel_mask": 1}
    {"op": "answer", "name": "dvr_info"}        an answer sent unasked
    {"op": "raw", "hex": "..."}                  any bytes
    {"op": "fault", "mode": "silent" | "cut" | "hostile_length" | "close"}
    {"op": "mark", "id": 3}                      logged as {"mark": 3} once all before is written
Benchmarks set "size", "clip_frames", "gop" and "stamp" (see DEFAULTS).
Fault modes by configuration ("fault"): silent, cut, hostile_length after "fault_after"
answers, or split (every write cut and joined at random boundaries).

Every loop is bounded in count and time: the process ends by itself after --lifetime.
"""

import argparse
import json
import os
import random
import select
import shutil
import socket
import struct
import subprocess
import sys
import tempfile
import threading
import time
import zlib

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import loopback  # noqa: E402
import talvex_wire as w  # noqa: E402

MAX_CONNECTIONS = 8
MAX_MESSAGES = 20000
MAX_CONTROL_LINES = 5000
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
    "audio_block": 320,  # coded bytes per block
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
    "stamp": False,  # each streamed frame ends with a stamp NAL unit carrying its send time
}


# ---------------------------------------------------------------- clips

def video_coders(gop=5):
    gop = str(gop)
    return {
        "h264": (["-c:v", "libx264", "-pix_fmt", "yuv420p", "-g", gop, "-bf", "0",
                  "-profile:v", "baseline", "-x264-params", "repeat-headers=1"], "h264"),
        "mpeg4": (["-c:v", "mpeg4", "-pix_fmt", "yuv420p", "-g", gop, "-bf", "0",
                   "-bsf:v", "dump_extra=freq=keyframe"], "m4v"),  # key frames carry the VOL
        "mjpeg": (["-c:v", "mjpeg", "-pix_fmt", "yuvj420p"], "jpg"),
    }


def audio_sample_rate(config):
    if config["audio"] == "g726":
        return 8000  # FFmpeg's G.726 coder takes 8 kHz only
    return 16000 if int(config["audio_rate_code"]) in (0x4000, 16000) else 8000


def audio_coder(audio):
    return ["-c:a", "g726", "-b:a", "24k", "-f", "g726"] if audio == "g726" else \
        ["-c:a", "pcm_mulaw", "-f", "mulaw"]


def tone_clips(tones, audio, sample_rate, folder):
    """One second of each channel's tone: clip key "audio_ch<n>" -> coded bytes."""
    clips = {}
    for ch, hz in sorted(tones.items()):
        path = os.path.join(folder, "tone%d.raw" % int(ch))
        subprocess.run(["ffmpeg", "-hide_banner", "-loglevel", "error", "-nostdin", "-f", "lavfi",
                        "-i", "sine=frequency=%s:sample_rate=%d" % (float(hz), sample_rate),
                        "-t", "1", "-ac", "1"] + audio_coder(audio) + [path],
                       check=True, timeout=30)
        with open(path, "rb") as f:
            clips["audio_ch%d" % int(ch)] = f.read()
    return clips


def make_clips(codecs, audio, folder, size="160x120", count=10, gop=5, sample_rate=8000):
    """Encodes testsrc clips in one ffmpeg run: per codec a list of (bytes, key), and
    one second of audio bytes."""
    coders = video_coders(gop)
    command = ["ffmpeg", "-hide_banner", "-loglevel", "error", "-nostdin",
               "-f", "lavfi", "-i", "testsrc=size=%s:rate=10" % size,
               "-f", "lavfi", "-i", "sine=frequency=440:sample_rate=%d" % sample_rate]
    patterns = {}
    for codec in sorted(codecs):
        extra, ext = coders[codec]
        patterns[codec] = os.path.join(folder, codec + "%03d." + ext)
        command += ["-map", "0:v", "-frames:v", str(count)] + extra + ["-f", "image2", patterns[codec]]
    audio_path = os.path.join(folder, "audio.raw")
    command += ["-map", "1:a", "-t", "1", "-ac", "1"] + audio_coder(audio) + [audio_path]
    subprocess.run(command, check=True, timeout=30)
    clips = {codec: read_frames(codec, pattern, count) for codec, pattern in patterns.items()}
    with open(audio_path, "rb") as f:
        clips["audio"] = f.read()
    return clips


def solid_clips(colours, folder):
    """Solid-colour clips in a run of their own: clip key -> (colour, codec) gives per key a
    list of (bytes, key)."""
    command = ["ffmpeg", "-hide_banner", "-loglevel", "error", "-nostdin"]
    for key in sorted(colours):
        command += ["-f", "lavfi", "-i", "color=c=%s:size=160x120:rate=10" % colours[key][0]]
    patterns = {}
    for n, key in enumerate(sorted(colours)):
        codec = colours[key][1]
        extra, ext = video_coders()[codec]
        patterns[key] = (codec, os.path.join(folder, "solid%d_%%03d.%s" % (n, ext)))
        command += ["-map", "%d:v" % n, "-frames:v", "10"] + extra + \
            ["-f", "image2", patterns[key][1]]
    subprocess.run(command, check=True, timeout=30)
    return {key: read_frames(codec, pattern) for key, (codec, pattern) in patterns.items()}


def read_frames(codec, pattern, count=10):
    """The frames an image2 output wrote, as (bytes, key)."""
    frames = []
    for i in range(1, count + 1):
        with open(pattern % i, "rb") as f:
            data = f.read()
        frames.append((data, is_key(codec, data)))
    return frames


G711_FRAME_SAMPLES = 160


def g711_frames(codes):
    """G.711 codes in the recorders' framing: per 160 samples 00 01, the payload length in
    16-bit words (little-endian), then the codes; a partial last frame is left out."""
    whole = len(codes) - len(codes) % G711_FRAME_SAMPLES
    return b"".join(b"\x00\x01" + struct.pack("<H", G711_FRAME_SAMPLES // 2) +
                    codes[i:i + G711_FRAME_SAMPLES] for i in range(0, whole, G711_FRAME_SAMPLES))


def is_key(codec, data):
    if codec == "mjpeg":
        return True
    if codec == "h264":
        i = data.find(b"\x00\x00\x01")
        while i >= 0 and i + 3 < len(data):
            if data[i + 3] & 0x1F == 5:
                return True
            i = data.find(b"\x00\x00\x01", i + 3)
        return False
    i = data.find(b"\x00\x00\x01\xb6")  # MPEG-4: the VOP coding type, 0 for intra
    return i >= 0 and i + 4 < len(data) and data[i + 4] >> 6 == 0


def stamp_unit(seconds):
    """A NAL unit of an unspecified type (decoders skip it): the wall-clock send time as
    text, which holds no zero bytes."""
    return b"\x00\x00\x01\x1e" + (b"%.6f" % seconds)


def packed(t):
    t = list(t) + [0] * (7 - len(t))
    return w.packed_datetime(*t[:7])


# ---------------------------------------------------------------- one connection

class Connection:
    def __init__(self, server, sock):
        self.server, self.sock, self.config = server, sock, server.config
        self.rand = random.Random(self.config["seed"])
        self.cond = threading.Condition()
        self.queue = []
        self.closed = False
        self.silent = False
        self.answers_sent = 0
        self.opened = {}  # channel -> frame index
        self.audio_mask = 0  # channels opened for audio
        self.paused = False
        self.backward = False
        self.clock = packed(self.config["start_time"])
        self.clock_seconds = 0.0
        self.frames_sent = 0

    # ------------------------------------------------------------ writing
    def send(self, data, answer=False):
        with self.cond:
            if self.closed or self.silent:
                return
            fault = self.config["fault"]
            if answer and fault in ("silent", "cut", "hostile_length") \
                    and self.answers_sent >= self.config["fault_after"]:
                self.apply_fault(fault, data)
                return
            if answer:
                self.answers_sent += 1
            self.queue.append(data)
            self.cond.notify_all()

    def apply_fault(self, mode, data=b""):
        if mode == "silent":
            self.silent = True
        elif mode == "cut":
            message = data or w.build_alive_answer()
            self.queue.append(message[:len(message) // 2])
            self.queue.append(None)  # close after it
        elif mode == "hostile_length":
            self.queue.append(w.header(w.answer(w.DVR_INFO), HOSTILE_BODY_LENGTH) + b"\x00" * 64)
            self.silent = True
        elif mode == "close":
            self.queue.append(None)
        self.cond.notify_all()

    def mark(self, ident):
        with self.cond:
            self.queue.append(("mark", ident))
            self.cond.notify_all()

    def writer(self, deadline):
        split = self.config["fault"] == "split"
        for _ in range(MAX_MESSAGES * 4):
            with self.cond:
                while not self.queue and not self.closed and time.monotonic() < deadline:
                    self.cond.wait(0.2)
                if self.closed or time.monotonic() >= deadline:
                    return
                items, self.queue = self.queue, []
            data = b""
            for item in items:
                if isinstance(item, tuple):
                    self.write(data, split)
                    data = b""
                    self.server.log({"mark": item[1]})
                elif item is None:
                    self.write(data, split)
                    self.close()
                    return
                else:
                    data += item  # messages queued together go out joined
            self.write(data, split)

    def write(self, data, split):
        try:
            while data:
                n = self.rand.randint(1, 97) if split else len(data)
                self.sock.sendall(data[:n])
                data = data[n:]
                if split and self.rand.random() < 0.3:
                    time.sleep(0.001)
        except OSError:
            self.close()

    def close(self):
        with self.cond:
            if self.closed:
                return
            self.closed = True
            self.cond.notify_all()
        try:
            self.sock.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass
        self.sock.close()

    # ------------------------------------------------------------ reading
    def reader(self, deadline):
        reader = w.MessageReader()
        count = 0
        self.sock.settimeout(0.2)
        while not self.closed and time.monotonic() < deadline and count < MAX_MESSAGES:
            try:
                data = self.sock.recv(65536)
            except socket.timeout:
                continue
            except OSError:
                break
            if not data:
                break
            reader.feed(data)
            for message in reader.messages():
                count += 1
                self.handle(message)
            if reader.ended:
                self.server.log({"error": reader.error})
                break
        self.close()

    def handle(self, message):
        try:
            request = w.parse_request(message)
        except ValueError as e:
            self.server.log({"error": str(e)})
            return
        name = request["name"]
        if name == "login":
            password = request.pop("password")
            request.pop("password_length", None)
            request["password_matches"] = password == self.config["password"]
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
            self.send(w.build_result_value_answer(code, self.result(name), r["value"]), answer=True)
        elif name == "close_audio":
            with self.cond:
                value = r.get("value", 0) & 0xFFFF
                self.audio_mask &= ~value if value else 0
            self.send(w.build_result_answer(w.CLOSE_AUDIO, self.result(name)), answer=True)
        elif name == "search_play":
            with self.cond:
                self.backward = r["mode"] == 2
                self.paused = r["mode"] == 0
                self.clock = r["start"] & ~0xFFFF  # keep the date and time fields
                self.clock_seconds = 0.0
                for ch in self.opened:
                    self.opened[ch] = -1
            self.send(w.build_result_answer(w.SEARCH_PLAY, self.result(name)), answer=True)
        elif name == "pause_continue":
            self.paused = r["value"] == 0
        elif name == "alive":
            if self.config["answer_alive"]:
                self.send(w.build_alive_answer(), answer=True)
        else:
            built = self.build_answer(name)
            if built is not None:
                self.send(built, answer=True)

    def build_answer(self, name):
        c = self.config
        res = self.result(name)
        if name in ("month_records", "month_pos"):
            days = bytearray(31)
            for d in c["month_days" if name == "month_records" else "pos_days"]:
                days[d - 1] = 1
            code = w.REC_INFO_MONTH if name == "month_records" else w.POS_INFO_MONTH
            return w.build_month_answer(code, res, bytes(days))
        if name == "day_table":
            table = bytearray(12000)
            for ch, first, end, value in c["day_table"]:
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
        n = self.config["audio_block"]
        at = index * n % max(1, len(data) - n)
        payload = data[at:at + n]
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
        next_tick = time.monotonic()
        # At least the whole lifetime's worth of ticks, so a long-lived recorder keeps streaming.
        for _ in range(max(MAX_FRAMES_PER_CHANNEL, int(rate * self.server.lifetime) + 1)):
            if self.closed or time.monotonic() >= deadline:
                return
            next_tick += 1.0 / rate
            time.sleep(max(0.0, next_tick - time.monotonic()))
            with self.cond:
                if self.paused:
                    continue
                channels = sorted(self.opened.items())
            for ch, index in channels:
                frames = self.server.clips[self.clip_of(ch)]
                if index < 0:
                    self.send(self.stream_header(ch))
                    index = 0
                data, key = frames[index % len(frames)]
                if self.config["stamp"]:
                    data += stamp_unit(time.time())
                self.send(self.video(ch, 0 if key else 1, self.frame_time(), data))
                with self.cond:
                    if ch in self.opened:
                        self.opened[ch] = index + 1
            self.clock_seconds += 1.0 / rate

    def audio_streamer(self, deadline):
        """A block of each audio channel every block's length of sound, by its own clock:
        at 8 kHz a video tick would come too seldom."""
        c = self.config
        n = max(1, int(c["audio_block"]))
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
                    self.send(self.audio_block(index, ch, 1 << ch))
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
        elif kind == "raw":
            self.send(bytes.fromhex(op["hex"]))
        elif kind == "fault":
            with self.cond:
                self.apply_fault(op["mode"])
        elif kind == "mark":
            self.mark(op.get("id"))


# ---------------------------------------------------------------- server

class Server:
    def __init__(self, config, log_path, lifetime):
        self.config = config
        self.lifetime = lifetime
        self.deadline = time.monotonic() + lifetime
        self.log_lock = threading.Lock()
        self.log_file = open(log_path, "a", encoding="utf-8") if log_path else None
        self.connections = []
        self.folder = tempfile.mkdtemp(prefix="talvex_recorder_")
        try:
            codecs = set(config["codecs"].values()) | {config["codec"]}
            sample_rate = audio_sample_rate(config)
            self.clips = make_clips(codecs, config["audio"], self.folder, config["size"],
                                    int(config["clip_frames"]), int(config["gop"]), sample_rate)
            self.clips.update(tone_clips(config["audio_tones"], config["audio"], sample_rate,
                                         self.folder))
            colours = {"ch%d" % int(ch): (c, config["codecs"].get(str(int(ch)), config["codec"]))
                       for ch, c in config["colours"].items()}
            if colours:
                self.clips.update(solid_clips(colours, self.folder))
        finally:
            shutil.rmtree(self.folder, ignore_errors=True)

    def log(self, record):
        line = json.dumps(record, sort_keys=True)
        with self.log_lock:
            if self.log_file:
                self.log_file.write(line + "\n")
                self.log_file.flush()

    def newest(self):
        return self.connections[-1] if self.connections else None

    def control_lines(self):
        """Lines of standard input, read unbuffered so select() sees every one."""
        pending = b""
        fd = sys.stdin.fileno()
        for _ in range(MAX_CONTROL_LINES):
            while b"\n" not in pending:
                if time.monotonic() >= self.deadline:
                    return
                ready, _, _ = select.select([fd], [], [], 0.2)
                if not ready:
                    continue
                data = os.read(fd, 65536)
                if not data:
                    return
                pending += data
            line, pending = pending.split(b"\n", 1)
            yield line

    def control_loop(self):
        for line in self.control_lines():
            try:
                op = json.loads(line)
            except ValueError:
                continue
            for _ in range(50):  # a control line may come before the client has connected
                if self.newest() is not None or time.monotonic() >= self.deadline:
                    break
                time.sleep(0.02)
            connection = self.newest()
            if connection is not None:
                try:
                    connection.control(op)
                except (KeyError, ValueError, TypeError) as e:
                    self.log({"error": "control line: %s" % e})

    def serve(self, listener):
        threading.Thread(target=self.control_loop, daemon=True).start()
        for _ in range(MAX_CONNECTIONS):
            sock = loopback.accept(listener, self.deadline)
            if sock is None:
                break
            sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
            connection = Connection(self, sock)
            self.connections.append(connection)
            self.log({"connected": len(self.connections)})
            for target in (connection.reader, connection.writer, connection.streamer,
                           connection.audio_streamer):
                threading.Thread(target=target, args=(self.deadline,), daemon=True).start()
        while time.monotonic() < self.deadline:
            time.sleep(0.2)
        for connection in self.connections:
            connection.close()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--config", default="{}", help="JSON object overriding DEFAULTS")
    parser.add_argument("--log", help="JSON lines of every decoded request")
    parser.add_argument("--lifetime", type=float, default=30.0)
    args = parser.parse_args()
    config = dict(DEFAULTS)
    config.update(json.loads(args.config))
    server = Server(config, args.log, min(args.lifetime, 600.0))
    listener = loopback.listen()
    server.serve(listener)
    listener.close()


if __name__ == "__main__":
    main()
