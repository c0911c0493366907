#!/usr/bin/env python3
"""A fake qev recorder for the tests, built on qev_wire.py (standard library only).

    qev_recorder.py [--config JSON] [--log PATH] [--lifetime SECONDS] [--connections N]

Listens on 127.0.0.1 at a free port and prints "PORT <n>" on its first output line.
Every request it decodes becomes one JSON line in the log (a login's password is never
written, only whether it matched the configured one). It answers every request from the
configuration and streams each opened channel: a header unit (file, video and audio
objects), then data units of H.264 clips made at start-up with the ffmpeg command
(testsrc, or a solid colour for the channels named in "colours") and G.726-24 audio: a
440 Hz tone, or per channel the tone that "audio_tones" gives it (whole Hz), going on without
a seam where its clip comes round.

Playback channels (opened with playback 1) play a recording of "record_seconds" from
"record_from" on any date: forward at normal speed, key frames only when fast or
backward, repositioned by a seek, stopped by the stop request, paused and continued;
at either end of the recording the channel gets a failed stream reply 0xF00A0006 and
stays stopped until a seek; the stop request stops it the same way.

Answers by request name (see qev_wire.REQUEST_NAMES): "statuses" gives a status word
(a refused login is {"statuses": {"login": word}}; "login_command" answers it with a variant),
"unanswered" leaves it out, "left_out" leaves out only the n-th ones of a connection
({"left_out": {"day_table": [1]}}: the first day request), "late_ms" delays it, "empty" sends
it without a body and "reply_channels" puts another channel byte in it (16 or 255, say).
A day request is answered with the rows "days" gives its date (yyyymmdd as text), else "day";
a month request with the days "months" gives its month (yyyymm as text), else "month_days".

Control lines on standard input (one JSON object each) act on the newest connection:
    {"op": "header_unit", "channel": 0, "zone": -90, "title": "x", "date": [2011,2,30]}
    {"op": "data_unit", "channel": 0, "key": true, "ms": 1000, "stream": 1}
    {"op": "raw_unit", "channel": 0, "kind": 0, "hex": "..."}   a unit as given
    {"op": "stream_failure", "channel": 2, "status": 4027187206}
    {"op": "notice", "code": 2852456196, "date": 20110302, "time": 101112, "tail": "00000005"}
    {"op": "reply", "name": "fw_info"}          an answer sent unasked
    {"op": "reply", "name": "day_table", "date": 20110302}   the answer for that date
    {"op": "raw", "hex": "..."}                  any bytes
    {"op": "fault", "mode": "silent" | "cut" | "hostile_length" | "close" | "reset"}
                                                 close: a FIN; reset: SO_LINGER 0, an RST
    {"op": "hold"} ... {"op": "release"}          what is sent between goes out in one write
    {"op": "mark", "id": 3}                      logged as {"mark": 3} once all before is written
    {"op": "sent", "id": 4}                      logged as {"sent": 4, "bytes": N, "seconds": T,
                                                 "waited": W}: N sent so far, at monotonic time
                                                 T, having waited W seconds in all for the
                                                 client to take bytes
    {"op": "audio_mark", "id": 5, "channel": 1}  logged as {"audio_mark": 5, "channel": 1,
                                                 "seconds": T, "opened": O} when the next audio
                                                 unit of channel 1 is queued, at monotonic time
                                                 T, the channel opened at O (-1: never)
    {"op": "keep_alive_answers", "on": false}    keep-alives logged but (not) answered from now
Benchmarks set "size", "rate", "clip_frames", "gop", "stamp" and "stagger" (see DEFAULTS).
"ignore_pause" logs and answers the pause request but streams on; "frame_bytes" pads
every video frame to that size.
Fault modes by configuration ("fault"): silent, cut, hostile_length, close, reset after
"fault_after" answers; split (writes cut at random boundaries) or bytewise (one byte per write).

Every loop is bounded in count and time: the process ends by itself after --lifetime, and
accepts at most --connections connections (8 unless a long run asks for more, up to 1000).
"""

import os
import sys
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import loopback  # noqa: E402
import qev_wire as w  # noqa: E402
from clips import clip_folder, make_clips, pad_frames, solid_clips, stamp_unit  # noqa: E402

MAX_TICKS = 100000
NO_REPLY = ("ptz_move", "ptz_preset", "ptz_preset_go", "unknown")
HOSTILE_BODY_LENGTH = 0xFFFFFFF0

DEFAULTS = {
    "user": "admin",
    "password": "",
    "login_command": None,  # a variant code (1, 0xF00C0001-5) in place of the login reply
    "answer_keep_alive": True,
    "statuses": {},  # request name -> status word of its reply
    "unanswered": [],
    "late_ms": {},
    "empty": [],
    "reply_channels": {},
    "dvr": {"signal_type": 0, "channel_count": 4, "names": [], "states": [], "ptz": [],
            "model": 2, "value_19": 0x0102, "version": [1, 2, 3], "text_a": "", "text_b": ""},
    "fw": {"value_0": 0x0102, "value_2": 3, "value_3": 0, "model": 21},
    "fw_after_login": False,
    "dvr_info_every_ms": 0,  # the recorder information sent unasked this often
    "left_out": {},  # request name -> the n-th requests of it (from 1) not answered
    "month_days": [1, 15],
    "months": {},  # yyyymm (text) -> the days of that month's answer
    "day": [[0, 0, 60, 1]],  # [channel, first minute, end minute, value]
    "days": {},  # yyyymmdd (text) -> the rows of that date's answer, as in "day"
    "start_time": [2011, 3, 2, 10, 0, 0],  # live streams start here
    "record_from": [10, 0, 0],  # playback: the recording of every date starts here
    "record_seconds": 120,
    "zone": 0,
    "titles": {},  # channel (text) -> stream name
    "global_container": False,
    "reorder": False,
    "pad": 0,  # bytes added to each property object
    "audio_object": True,
    "video_stream": 1,
    "audio_stream": 2,
    "audio_rate_field": 800,
    "format_a": 1,
    "format_b": 2,
    "audio": True,
    "audio_block": 120,  # G.726-24 bytes per video tick at 25 frames per second: 40 ms
    "audio_tones": {},  # channel (text) -> tone in Hz; others the 440 Hz tone
    "colours": {},  # channel (text) -> an ffmpeg colour: a solid clip in place of testsrc
    "rate": 25,
    "size": "160x120",
    "clip_frames": 10,
    "gop": 5,
    "stamp": False,  # each streamed frame ends with a stamp NAL unit carrying its send time
    # Benchmarks: of n channels streaming, the i-th is sent i/n of a frame interval into each
    # tick, as cameras that run on their own clocks arrive, instead of all at once.
    "stagger": False,
    "ignore_pause": False,  # a recorder that answers the pause and streams on
    "frame_bytes": 0,  # each video frame padded to this size (filler data)
    "fault": "none",
    "fault_after": 1,
    "seed": 1,
}


def seconds_of(hms):
    return hms[0] * 3600 + hms[1] * 60 + hms[2]


class Channel:
    """One opened stream: live, or a playback position in frames from the recording start."""

    def __init__(self, playback, date, time_of_day, config):
        self.playback = playback
        self.date = date
        self.rate = max(1, int(config["rate"]))
        self.frame = 0
        if playback and time_of_day:
            t = time_of_day // 10000 * 3600 + time_of_day // 100 % 100 * 60 + time_of_day % 100
            self.frame = max(0, (t - seconds_of(config["record_from"])) * self.rate)
        self.forward = True
        self.keys_only = False
        self.paused = False
        self.running = True
        self.header_due = True
        self.audio_index = 0


class Connection(loopback.Connection):
    wire = w

    def __init__(self, server, sock):
        super().__init__(server, sock)
        self.channels = {}  # channel -> Channel
        self.requests_seen = {}  # request name -> how many came on this connection
        self.answer_keep_alive = bool(self.config["answer_keep_alive"])

    def cut_message(self):
        return w.build_keep_alive_reply()

    def hostile_message(self):
        return w.header(w.reply(w.DVR_INFO), w.OK, HOSTILE_BODY_LENGTH) + b"\x00" * 64

    # ------------------------------------------------------------ requests
    def handle(self, message):
        request = self.decode(message)
        if request is None:
            return
        name = request["name"]
        self.server.log(request)
        late = int(self.config["late_ms"].get(name, 0))
        nth = self.requests_seen[name] = self.requests_seen.get(name, 0) + 1
        answered = name not in self.config["unanswered"] and name not in NO_REPLY \
            and nth not in self.config["left_out"].get(name, [])
        # The request acts and its reply is queued under one lock, so no stream unit of
        # the new state goes out ahead of the reply.
        with self.cond:
            self.act(name, request)
            if answered and late <= 0:
                self.answer(name, request)
        if answered and late > 0:
            timer = threading.Timer(late / 1000.0, self.answer, (name, request))
            timer.daemon = True
            timer.start()

    def status(self, name):
        return int(self.config["statuses"].get(name, w.OK))

    def reply_body(self, name, body):
        if name in self.config["empty"]:
            return b""
        if name in self.config["reply_channels"] and body:
            return bytes([int(self.config["reply_channels"][name]) & 0xFF]) + body[1:]
        return body

    def act(self, name, r):
        """What a request does to the streams, answered or not."""
        ch = r.get("channel")
        with self.cond:
            if name == "open_channel" and self.status(name) == w.OK:
                self.channels[ch] = Channel(r["playback"] == 1, r["date"], r["time"],
                                            self.config)
                self.audio_opened([ch])
            elif name == "close_channel":
                self.channels.pop(ch, None)
            elif name == "stop_playback" and ch in self.channels:
                self.channels[ch].running = False  # until a seek
            elif name == "pause_continue" and ch in self.channels \
                    and not self.config["ignore_pause"]:
                self.channels[ch].paused = r["flag"] == 0
            elif name in ("play_normal", "play_fast") and ch in self.channels:
                c = self.channels[ch]
                c.forward = name == "play_normal" or r["forward"] == 1
                c.keys_only = name == "play_fast"
                c.paused = False
            elif name == "seek" and ch in self.channels:
                c = self.channels[ch]
                t = r["time"]
                t = t // 10000 * 3600 + t // 100 % 100 * 60 + t % 100
                c.date = r["date"]
                c.frame = max(0, (t - seconds_of(self.config["record_from"])) * c.rate)
                c.running = True
                c.header_due = True

    def answer(self, name, r):
        c = self.config
        st = self.status(name)
        ch = r.get("channel", 0)
        if name == "login":
            if c["login_command"] is not None:
                self.send(w.build_login_reply(st, int(c["login_command"])), answer=True)
            else:
                self.send(w.build_login_reply(st), answer=True)
            if st == w.OK and c["fw_after_login"]:
                self.send(self.fw_info())
            if st == w.OK and int(c["dvr_info_every_ms"]) > 0:
                threading.Thread(target=self.dvr_info_loop, daemon=True).start()
        elif name == "keep_alive":
            if self.answer_keep_alive:
                self.send(w.build_keep_alive_reply(st), answer=True)
        elif name in ("open_channel", "close_channel", "pause_continue", "stop_playback", "seek"):
            code = {v: k for k, v in w.REQUEST_NAMES.items()}[name]
            body = self.reply_body(name, bytes([ch]))
            self.send(w.build_reply(code, st, body), answer=True)
        elif name in ("play_fast", "play_normal"):
            code = w.PLAY_FAST if name == "play_fast" else w.PLAY_NORMAL
            body = self.reply_body(name, bytes([ch]) + b"\x00" * 4)
            self.send(w.build_reply(code, st, body), answer=True)
        else:
            built = self.build_reply(name, st, r.get("date"))
            if built is not None:
                self.send(built, answer=True)

    def build_reply(self, name, st=w.OK, date=None):
        c = self.config
        if name == "month_mask":
            mask = 0
            days = c["months"].get(str(date // 100), c["month_days"]) if date else c["month_days"]
            for d in days:
                mask |= 1 << (int(d) - 1)
            body = mask.to_bytes(4, "big")
            return w.build_reply(w.MONTH_MASK, st, self.reply_body(name, body))
        if name == "day_table":
            rows = {}
            for ch, first, end, value in c["days"].get(str(date), c["day"]):
                row = rows.setdefault(int(ch), bytearray(w.DAY_MINUTES))
                for m in range(int(first), min(int(end), w.DAY_MINUTES)):
                    row[m] = int(value)
            msg = w.build_day_reply([(ch, bytes(row)) for ch, row in sorted(rows.items())], st)
            return w.build_reply(w.DAY_TABLE, st, self.reply_body(name, msg[w.HEADER_SIZE:]))
        if name == "dvr_info":
            return w.build_reply(w.DVR_INFO, st, self.reply_body(name, self.dvr_body()))
        if name == "fw_info":
            return self.fw_info(st, name in c["empty"])
        return None

    def dvr_body(self):
        d = dict(DEFAULTS["dvr"], **self.config["dvr"])
        count = int(d["channel_count"])
        channels = []
        for i in range(min(count, 16)):
            names, states, ptz = d["names"], d["states"], d["ptz"]
            name = (names[i] if i < len(names) else "CH%d" % (i + 1)).encode()
            state = int(states[i]) if i < len(states) else 1
            has_ptz = int(ptz[i]) if i < len(ptz) else 0
            channels.append(w.build_channel_info(name, w.channel_block(state, has_ptz)))
        network = w.build_network_info(text_a=d["text_a"].encode(), text_b=d["text_b"].encode())
        return w.build_dvr_info_body(signal_type=int(d["signal_type"]), channel_count=count,
                                     model=int(d["model"]), value_19=int(d["value_19"]),
                                     version_1=bytes(d["version"]), network=network,
                                     channels=channels)

    def fw_info(self, st=w.OK, empty=False):
        f = dict(DEFAULTS["fw"], **self.config["fw"])
        if empty:
            return w.build_reply(w.FW_INFO, st)
        return w.build_fw_info_reply(int(f["value_0"]), int(f["value_2"]), int(f["value_3"]),
                                     int(f["model"]), status=st)

    def dvr_info_loop(self):
        period = int(self.config["dvr_info_every_ms"]) / 1000.0
        for _ in range(MAX_TICKS):
            if self.closed or time.monotonic() >= self.server.deadline:
                return
            self.send(self.build_reply("dvr_info"))
            time.sleep(period)

    # ------------------------------------------------------------ streaming
    def clip_of(self, channel):
        key = "ch%d" % channel
        return self.server.clips[key if key in self.server.clips else "h264"]

    def header_unit(self, channel, c=None, zone=None, title=None, date=None):
        cfg = self.config
        if date is None:
            if c is not None and c.playback:
                date = [c.date // 10000, c.date // 100 % 100, c.date % 100] + \
                    list(cfg["record_from"])
            else:
                date = list(cfg["start_time"])
        date = (list(date) + [0] * 6)[:6]
        zone = int(cfg["zone"] if zone is None else zone)
        name = title if title is not None else cfg["titles"].get(str(channel),
                                                                   "CAM %d" % (channel + 1))
        pad = b"\x00" * int(cfg["pad"])
        objects = [w.build_file_properties(w.build_streamdate(*date, zone=zone), name.encode(),
                                           padding=pad),
                   w.build_video_properties(int(cfg["video_stream"]), padding=pad)]
        if cfg["audio_object"]:
            objects.append(w.build_audio_properties(int(cfg["audio_stream"]),
                                                    int(cfg["audio_rate_field"]),
                                                    int(cfg["format_a"]), int(cfg["format_b"]),
                                                    padding=pad))
        if cfg["reorder"]:
            objects.reverse()
        if cfg["global_container"]:
            inner = b"".join(objects)
            objects = [w.build_global_header(8 + len(inner)), inner]
        objects.append(w.build_end_marker())
        return w.build_stream_data(channel, w.UNIT_HEADER, w.build_header_unit(objects))

    def video_unit(self, channel, data, key, ms, stream=None):
        stream = int(self.config["video_stream"] if stream is None else stream)
        if self.config["stamp"]:
            data += stamp_unit(time.time())
        flags = (stream & 0x0F) | (0x80 if key else 0)
        return w.build_stream_data(channel, w.UNIT_DATA, w.build_data_unit(flags, ms, data))

    def audio_unit(self, channel, index, ms):
        audio = self.server.clips.get("audio_ch%d" % channel, self.server.clips["audio"])
        data = audio.block(index, int(self.config["audio_block"]))
        unit = w.build_data_unit(int(self.config["audio_stream"]) & 0x0F, ms, data)
        return w.build_stream_data(channel, w.UNIT_DATA, unit)

    def next_units(self, ch, c):
        """The units of one tick for one channel (called under the lock), each with the
        channel when it is an audio unit, else None."""
        out = []
        if c.header_due:
            out.append((self.header_unit(ch, c), None))
            c.header_due = False
        frames = self.clip_of(ch)
        end = int(self.config["record_seconds"]) * c.rate
        step = 1 if c.forward else -1
        if c.keys_only:
            # On to the next key frame in the play direction.
            for _ in range(len(frames)):
                if frames[c.frame % len(frames)][1]:
                    break
                c.frame += step
        if c.playback and (c.frame < 0 or c.frame >= end):
            out.append((w.build_reply(w.STREAM_DATA - w.REPLY_BIT, w.END_OF_DATA, bytes([ch])),
                        None))
            c.running = False
            return out
        data, key = frames[c.frame % len(frames)]
        ms = c.frame * 1000 // c.rate
        out.append((self.video_unit(ch, data, key, ms), None))
        if self.config["audio"] and not c.keys_only:
            out.append((self.audio_unit(ch, c.audio_index, ms), ch))
            c.audio_index += 1
        c.frame += step
        return out

    def streamer(self, deadline):
        rate = max(1, int(self.config["rate"]))
        next_tick = time.monotonic()
        for _ in range(max(MAX_TICKS, int(rate * self.server.lifetime) + 1)):
            if self.closed or time.monotonic() >= deadline:
                return
            next_tick += 1.0 / rate
            time.sleep(max(0.0, next_tick - time.monotonic()))
            stagger = self.config["stagger"]
            with self.cond:
                due = [(ch, c) for ch, c in sorted(self.channels.items())
                       if c.running and not c.paused]
                by_channel = [] if stagger else [self.next_units(ch, c) for ch, c in due]
            for i, (ch, c) in enumerate(due):
                if stagger:
                    at = next_tick + i / (rate * len(due))
                    time.sleep(max(0.0, at - time.monotonic()))
                    # Built when it is sent, so a benchmark's stamp is the send time.
                    with self.cond:
                        units = self.next_units(ch, c) if c.running and not c.paused else []
                else:
                    units = by_channel[i]
                for unit, audio in units:
                    self.send(unit, audio=audio)

    # ------------------------------------------------------------ control lines
    def control(self, op):
        kind = op.get("op")
        ch = int(op.get("channel", 0))
        if kind == "header_unit":
            self.send(self.header_unit(ch, None, op.get("zone"), op.get("title"), op.get("date")))
        elif kind == "data_unit":
            frames = self.clip_of(ch % 16)
            key = bool(op.get("key", True))
            data = next((d for d, k in frames if k == key), frames[0][0])
            self.send(self.video_unit(ch, data, key, int(op.get("ms", 0)), op.get("stream")))
        elif kind == "raw_unit":
            self.send(w.build_stream_data(ch, int(op.get("kind", 0)), bytes.fromhex(op["hex"])))
        elif kind == "stream_failure":
            self.send(w.build_reply(w.STREAM_DATA - w.REPLY_BIT, int(op["status"]),
                                    bytes([ch]) if op.get("with_channel", True) else b""))
        elif kind == "notice":
            # "cut" shortens the body to that many bytes: the short notices.
            body = w.build_notice(int(op["code"]), int(op.get("date", 20110302)),
                                  int(op.get("time", 0)), bytes.fromhex(op.get("tail", "")))[12:]
            body = body[:int(op["cut"])] if "cut" in op else body
            self.send(w.message(int(op["code"]), body, int(op.get("status", w.OK))))
        elif kind == "keep_alive_answers":
            with self.cond:
                self.answer_keep_alive = bool(op.get("on", True))
        elif kind == "reply":
            date = op.get("date")
            built = self.build_reply(op["name"], date=int(date) if date is not None else None)
            if built is not None:
                self.send(built)
        else:
            super().control(op)


class Server(loopback.Server):
    connection_class = Connection

    def __init__(self, config, log_path, lifetime, max_connections=loopback.MAX_CONNECTIONS):
        super().__init__(config, log_path, lifetime, max_connections)
        with clip_folder("qev_recorder_") as folder:
            size, count, gop = config["size"], int(config["clip_frames"]), int(config["gop"])
            self.clips = make_clips({"h264"}, folder, size, count, gop, "g726",
                                    config["audio_tones"])
            colours = {"ch%d" % int(ch): (c, "h264") for ch, c in config["colours"].items()}
            if colours:
                self.clips.update(solid_clips(colours, folder, size, count, gop))
        if int(config["frame_bytes"]) > 0:
            for key in [k for k in self.clips if not k.startswith("audio")]:
                self.clips[key] = pad_frames(self.clips[key], int(config["frame_bytes"]))


def main():
    loopback.run(Server, DEFAULTS)


if __name__ == "__main__":
    main()
