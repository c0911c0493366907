#!/usr/bin/env python3
"""Writes raw recording areas for the tests: a sparse file whose packets begin at byte
2,056,320,000 (standard library only; random payloads).

    raw_area_writer.py --out DIR --spec JSON

The spec (every key optional):
    "size": bytes of the area (default 4 GiB + 64 MiB), "seed": 1,
    "packets": [{"at": offset (default: where the last packet ended, first the data start),
                 "channel": 0, "key": true, "time": [y, m, d, h, mi, s, ms], "bytes": 300,
                 (a time that is no calendar date, such as [0, 0, 0, 0, 0, 0, 0], is written
                 as it stands; its manifest time is -1)
                 "video_start": 0, "video_base": 0, "vendor": 0, "magic": "WEXL",
                 "audio": bytes of audio after the video (default 0: none), "audio_channel": 0,
                 "to_end": false (the packet's length reaches the area's end),
                 "packet_length": override, "previous_length": override}]

    "clip": {"codec": "h264"|"mpeg4", "colour": "red", "frames": 10, "gop": 5}: payloads
            are that solid ffmpeg clip's frames (packet "frame": index, default the packet's
            number), key flags and coding from the clip unless the packet gives "key".

DIR/area.raw is the area; DIR/manifest.jsonl has one line per payload ("kind": "video" or
"audio") with its packet's offset, the channel, key flag, local time in microseconds since
1970, payload length and SHA-1.
"""

import argparse
import hashlib
import json
import os
import random
import struct
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from txf_writer import BLOCK, header, micros, packed  # noqa: E402

import datetime  # noqa: E402

DATA_START = 2056320000
DEFAULT_SIZE = 4 * 1024 ** 3 + 64 * 1024 ** 2


def solid_clip(c):
    import tempfile
    import clips
    with tempfile.TemporaryDirectory() as folder:
        return clips.solid_clips({"clip": (c.get("colour", "red"), c.get("codec", "h264"))},
                                 folder, count=c.get("frames", 10), gop=c.get("gop", 5))["clip"]


def write(spec, out_dir):
    size = spec.get("size", DEFAULT_SIZE)
    rand = random.Random(spec.get("seed", 1))
    path = os.path.join(out_dir, "area.raw")
    lines = []
    clip = solid_clip(spec["clip"]) if "clip" in spec else None
    with open(path, "wb") as f:
        f.truncate(size)
        at = DATA_START
        previous = 0
        for n, p in enumerate(spec.get("packets", [])):
            at = p.get("at", at)
            coding, key = 1, p.get("key", True)
            if clip is not None:
                data, clip_key = clip[p.get("frame", n) % len(clip)]
                coding, key = (1 if spec["clip"].get("codec", "h264") == "h264" else 2,
                               p.get("key", clip_key))
            else:
                data = bytes(rand.getrandbits(8) for _ in range(p.get("bytes", 300)))
            vstart, vbase = p.get("video_start", 0), p.get("video_base", 0)
            audio = bytes(rand.getrandbits(8) for _ in range(p.get("audio", 0)))
            abase = vbase + vstart + len(data)  # the audio follows the video
            extent = (abase + len(audio) + BLOCK - 1) // BLOCK * BLOCK
            length = BLOCK + extent
            if p.get("to_end"):
                length = size - at
            length = p.get("packet_length", length)
            t = p.get("time", [2024, 3, 1, 0, 0, n, 0])
            try:
                clock = datetime.datetime(*t[:6]) + datetime.timedelta(milliseconds=t[6])
            except ValueError:
                clock = None  # no calendar date (year 0, month 13, ...): written as it is
            fields = {"magic": p.get("magic", "WEXL").encode(), "vendor": p.get("vendor", 0),
                      "time": struct.unpack("<Q", packed(*t[:7]))[0],
                      "previous_length": p.get("previous_length", previous),
                      "packet_length": length, "video_coding": coding, "channel": p.get("channel", 0),
                      "video_start": vstart, "video_end": vstart + len(data),
                      "video_base": vbase, "picture_size": 120 << 16 | 160,
                      "key_flag": 0 if key else 1, "title": b"area",
                      "audio_channel": p.get("audio_channel", 0), "audio_end": len(audio),
                      "audio_base": abase if audio else 0, "audio_start": 0}
            body = bytearray(header(fields)) + bytes(vbase + vstart) + data + audio
            f.seek(at)
            f.write(body)
            lines.append({"kind": "video", "packet": n, "offset": at,
                          "channel": fields["channel"], "key": bool(key),
                          "local_us": micros(clock) if clock else -1, "length": len(data),
                          "sha1": hashlib.sha1(data).hexdigest()})
            if audio:
                lines.append({"kind": "audio", "packet": n, "offset": at,
                              "channel": fields["audio_channel"], "key": False,
                              "local_us": -1, "length": len(audio),
                              "sha1": hashlib.sha1(audio).hexdigest()})
            previous = length
            at += length
    with open(os.path.join(out_dir, "manifest.jsonl"), "w") as m:
        for line in lines:
            m.write(json.dumps(line) + "\n")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--spec", default="{}")
    parser.add_argument("--out", required=True)
    args = parser.parse_args()
    write(json.loads(args.spec), args.out)


if __name__ == "__main__":
    main()
