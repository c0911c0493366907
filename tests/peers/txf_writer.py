#!/usr/bin/env python3
"""Writes recordings of the recorders' segment-file format for the tests (standard library
only; frames from the ffmpeg command through the fake recorders' clip helpers).

    txf_writer.py --spec JSON --out DIR      writes the files and DIR/manifest.jsonl
    txf_writer.py --self-test                checks the encoders against hand-made bytes

The spec (a JSON object; every key optional):
    "media": "clips" | "random"    clips: ffmpeg H.264/MPEG-4; random: random payloads
    "channels": [{"channel": 0, "codec": "h264"|"mpeg4"|"mjpeg", "size": "160x120",
                  "colour": "red", "gop": 12, "clip_frames": 24, "bframes": 2}]
                                         colour: a solid clip; mjpeg is labelled MPEG-4 (2);
                                         gop, clip_frames: the channel's own; bframes: H.264
                                         that reorders pictures (see clips.video_coders)
    "gop": 5, "clip_frames": 10, "random_bytes": [200, 2000], "seed": 1
    "zone": -20 (quarter hours), "dst": 1
    "audio": {"audio_channel": 0, "host": 0, "every": 2, "bytes": 60, "rate": 0,
              "bits": 0, "channels": 0, "tone": 1000}   audio riding on the host channel's
                                         packets; tone: a g726le 24 kbit/s sine, in order
    "segments": [{"name": "cam_00.TXF", "start": [y, m, d, h, mi, s, ms], "frames": 6,
                  "interval_ms": 100, "vendor": 0, "first_frame": 0,
                  "audio_only": [slot, ...], "empty": [slot, ...], "only_first_key": false,
                  "codecs": {"0": "mpeg4"}  (the channel's coding in this segment),
                  "trailer": {"kind": "none"|"exact"|"smaller"|"bad_marker"|"too_big"|"huge",
                              "beyond": 2}}]
    "vkt": {"name": "cam.vkt", "marker": true, "length": null, "terminator": true,
            "records": [{"time": [y, m, d, h, mi], "mask": 1, "values": [1, 2],
                         "kinds": [..16 bytes..]}]}
    "changes": [{"op": "set", "segment": 0, "packet": 3, "field": "packet_length", "value": 0},
                {"op": "cut", "segment": 0, "at": 1000}, {"op": "zero", "segment": 0, "block": 2},  (blocks of a packet with "packet")
                {"op": "plant", "segment": 0, "at": 1536},  (or "packet": 3, "block": 1)
                {"op": "trailer", "segment": 0, "marker": "SIZE", "value": 100},
                {"op": "payload", "segment": 0, "packet": 3, "bytes": "hex"}]

The manifest has one JSON object per line: per segment {"kind": "segment", ...}, then per
payload {"kind": "video" | "audio" | "empty", ...} with the local time by datetime, the
payload offset, length and SHA-1, and whether forward and backward play deliver it when
every channel is open (forward: from the channel's first key frame in each segment;
backward: key frames only; packets past the valid length never). Changes are applied
after the manifest is written: it describes the recording before them.
"""

import argparse
import datetime
import hashlib
import json
import os
import random
import struct
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

BLOCK = 512
POISON = b"\x00\x00\x00\x01\x65" + b"\xff" * 11
UNUSED = 0xA5
EPOCH = datetime.datetime(1970, 1, 1)

# Header fields: name -> (offset, struct format).
FIELDS = {
    "magic": (0, "4s"), "vendor": (9, "B"), "time": (44, "<Q"), "previous_length": (56, "<i"),
    "packet_length": (60, "<i"), "video_coding": (64, "B"), "channel": (65, "B"),
    "video_start": (68, "<i"), "video_end": (72, "<i"), "video_base": (76, "<i"),
    "picture_size": (80, "<I"), "stream_flag": (85, "B"), "key_flag": (88, "B"),
    "title": (92, "20s"), "audio_channel": (112, "<I"), "audio_end": (116, "<i"),
    "audio_base": (120, "<i"), "audio_start": (124, "<i"), "audio_rate": (129, "b"),
    "audio_bits": (130, "b"), "audio_channels": (131, "b"),
}


def packed(year, month, day, hour=0, minute=0, second=0, ms=0, zone=0, dst=0, start=0):
    """The packed date-time: year 63-52, month 51-48, day 47-43, hour 42-38, minute 37-32,
    second 31-26, millisecond 25-16, zone quarters 15-8 (signed byte), daylight bit 7,
    start bit 6; stored least significant byte first."""
    value = (year << 52 | month << 48 | day << 43 | hour << 38 | minute << 32 | second << 26
             | ms << 16 | (zone & 0xFF) << 8 | dst << 7 | start << 6)
    return struct.pack("<Q", value)


def local_time(clock, zone, dst):
    return clock + datetime.timedelta(minutes=15 * zone, hours=1 if dst else 0)


def micros(t):
    delta = t - EPOCH
    return (delta.days * 86400 + delta.seconds) * 1000000 + delta.microseconds


def header(fields):
    block = bytearray([UNUSED]) * BLOCK
    for name, value in fields.items():
        offset, fmt = FIELDS[name]
        struct.pack_into(fmt, block, offset, value)
    return block


def trailer(value, marker=b"SIZE"):
    t = bytearray([UNUSED]) * 56
    t[0:4] = marker
    struct.pack_into("<Q", t, 8, value)
    return bytes(t)


def vkt_header(length, marker=True):
    h = bytearray([UNUSED]) * 84
    if marker:
        h[8:12] = b"SIZE"
    struct.pack_into("<Q", h, 16, length)
    return bytes(h)


def vkt_record(time, mask, values, kinds):
    r = bytearray([UNUSED]) * 128
    t = list(time) + [0] * (5 - len(time))
    r[0:8] = packed(*t[:5])
    struct.pack_into("<I", r, 16, mask)
    struct.pack_into("<QQ", r, 20, values[0], values[1])
    r[52:68] = bytes(kinds)
    return bytes(r)


def poison(n):
    return (POISON * (n // len(POISON) + 1))[:n]


# ---------------------------------------------------------------- media

def channel_codecs(spec, ch):
    """Every coding a channel is written with: its own, then those the segments switch to."""
    codecs = [ch.get("codec", "h264")]
    for seg in spec.get("segments", []):
        c = seg.get("codecs", {}).get(str(ch["channel"]))
        if c is not None and c not in codecs:
            codecs.append(c)
    return codecs


def coding_byte(codec):
    return 1 if codec == "h264" else 2  # the format labels every other coding MPEG-4


def clip_frames(spec, folder):
    """Per channel, and per (channel, codec), a list of (bytes, key, coding byte, width,
    height); spec["audio"]["tone"] adds key "tone" with the coded tone."""
    channels = spec.get("channels", [{"channel": 0, "codec": "h264", "size": "160x120"}])
    count = spec.get("clip_frames", 10)
    gop = spec.get("gop", 5)
    out = {}
    if spec.get("media", "clips") == "random":
        rand = random.Random(spec.get("seed", 1))
        low, high = spec.get("random_bytes", [200, 2000])
        for ch in channels:
            w, h = (int(x) for x in ch.get("size", "160x120").split("x"))
            frames = [(rand.randbytes(rand.randint(low, high)),
                       i % gop == 0) for i in range(count)]
            out[ch["channel"]] = [(d, k, 1 if ch.get("codec") == "h264" else 2, w, h)
                                  for d, k in frames]
        return out
    import clips as rec  # ffmpeg clips with their key-frame flags
    by_kind = {}  # (size, clip frames, gop, B-frames) -> codecs
    solid = {}

    def kind_of(ch):
        return (ch.get("size", "160x120"), ch.get("clip_frames", count), ch.get("gop", gop),
                ch.get("bframes", 0))
    for ch in channels:
        for codec in channel_codecs(spec, ch):
            if "colour" in ch:
                solid[(ch["channel"], codec)] = (ch["colour"], codec, ch.get("size", "160x120"))
            else:
                by_kind.setdefault(kind_of(ch), set()).add(codec)
    clips = {}
    for kind, codecs in sorted(by_kind.items()):
        size, frames, group, bframes = kind
        sub = os.path.join(folder, "%s_%d_%d_%d" % kind)
        os.makedirs(sub, exist_ok=True)
        clips[kind] = rec.make_clips(sorted(codecs), sub, size=size, count=frames, gop=group,
                                     bframes=bframes)
    for size in sorted({v[2] for v in solid.values()}):
        sub = os.path.join(folder, "solid" + size)
        os.makedirs(sub, exist_ok=True)
        for k, v in sorted(solid.items()):
            if v[2] != size:
                continue
            # One ffmpeg run per clip: many endless colour inputs in one run crawl.
            name = "%d_%s" % k
            one = os.path.join(sub, name)
            os.makedirs(one, exist_ok=True)
            clips[(k, size)] = rec.solid_clips({name: (v[0], v[1])}, one, size=size,
                                               count=count, gop=gop)[name]
    for ch in channels:
        size = ch.get("size", "160x120")
        w, h = (int(x) for x in size.split("x"))
        for n, codec in enumerate(channel_codecs(spec, ch)):
            key = (ch["channel"], codec)
            clip = clips[(key, size)] if key in solid else clips[kind_of(ch)][codec]
            out[key] = [(d, k, coding_byte(codec), w, h) for d, k in clip]
            if n == 0:
                out[ch["channel"]] = out[key]
    tone = spec.get("audio", {}).get("tone") if spec.get("audio") else None
    if tone is not None:
        # Ten seconds of G.726 at 24 kbit/s, packed as the "g726le" coder packs it.
        path = os.path.join(folder, "tone.g726")
        subprocess.run(["ffmpeg", "-hide_banner", "-loglevel", "error", "-nostdin", "-f", "lavfi",
                        "-i", "sine=frequency=%s:sample_rate=8000" % float(tone), "-t", "10",
                        "-ac", "1", "-c:a", "g726le", "-b:a", "24k", "-f", "g726le", path],
                       check=True, timeout=30)
        with open(path, "rb") as f:
            out["tone"] = f.read()
    return out


# ---------------------------------------------------------------- segments

def write_segment(spec, seg, index, frames, out_dir, manifest):
    channels = [c["channel"] for c in spec.get("channels", [{"channel": 0}])]
    zone, dst = spec.get("zone", 0), spec.get("dst", 0)
    audio = spec.get("audio")
    audio_rand = random.Random(spec.get("seed", 1) * 7 + index)
    start = datetime.datetime(*seg.get("start", [2024, 2, 29, 10, 0, 0, 0])[:6]) + \
        datetime.timedelta(milliseconds=(seg.get("start", [0] * 7) + [0] * 7)[6])
    interval = seg.get("interval_ms", 100)
    data = bytearray()
    entries = []
    previous = 0
    packets = []  # (offset, length)

    def add_packet(clock, ch, video, key, audio_bytes, title, mark=0):
        nonlocal previous
        offset = len(data)
        n = len(packets)
        vbase, vstart = (64, 32) if n % 3 == 1 else (0, 0)
        abase, astart = 0, (24 if n % 2 else 0)
        body = bytearray()
        fields = {"magic": b"WEXL", "vendor": seg.get("vendor", 0),
                  "time": struct.unpack("<Q", packed(
                      clock.year, clock.month, clock.day, clock.hour, clock.minute,
                      clock.second, clock.microsecond // 1000, zone, dst,
                      1 if n % 4 == 3 else 0))[0],
                  "previous_length": previous, "channel": ch, "title": title.encode()[:20],
                  "key_flag": 0 if key else 1, "stream_flag": 1 + n % 3}
        video_at = audio_at = None
        if video is not None:
            data_bytes, _, coding, w, h = video
            body += poison(vbase + vstart)
            video_at = BLOCK + len(body)
            body += data_bytes
            fields.update({"video_coding": coding, "video_start": vstart,
                           "video_end": vstart + len(data_bytes), "video_base": vbase,
                           "picture_size": h << 16 | w})
        else:
            fields.update({"video_end": 0, "video_start": 0, "video_base": 0})
        if audio_bytes is not None:
            body += poison(16)
            abase = len(body)
            body += poison(astart)
            audio_at = BLOCK + len(body)
            body += audio_bytes
            fields.update({"audio_channel": audio["audio_channel"], "audio_base": abase,
                           "audio_start": astart, "audio_end": astart + len(audio_bytes),
                           "audio_rate": audio.get("rate", 0), "audio_bits": audio.get("bits", 0),
                           "audio_channels": audio.get("channels", 0)})
        else:
            fields.update({"audio_end": 0, "audio_base": 0, "audio_start": 0})
        length = (BLOCK + len(body) + 100 + BLOCK - 1) // BLOCK * BLOCK
        fields["packet_length"] = length
        body += poison(length - BLOCK - len(body))
        data.extend(header(fields))
        data.extend(body)
        previous = length
        packets.append((offset, length))
        local = local_time(clock, zone, dst)
        common = {"segment": index, "file": seg["name"], "packet": n, "offset": offset,
                  "local": local.isoformat(sep=" "), "local_us": micros(local),
                  "title": title, "channel": ch}
        if video is not None:
            entries.append(dict(common, kind="video", key=bool(key), coding=video[2],
                                width=video[3], height=video[4], payload_offset=offset + video_at,
                                length=len(video[0]), sha1=hashlib.sha1(video[0]).hexdigest()))
        if audio_bytes is not None:
            entries.append(dict(common, kind="audio", key=False,
                                audio_channel=audio["audio_channel"],
                                payload_offset=offset + audio_at, length=len(audio_bytes),
                                sha1=hashlib.sha1(audio_bytes).hexdigest()))
        if video is None and audio_bytes is None:
            entries.append(dict(common, kind="empty", key=False, length=0))

    def next_audio(n):
        if "tone" not in frames:
            return audio_rand.randbytes(n)
        # The tone goes on where the previous packet (of any segment) left it.
        tone = frames["tone"]
        at = frames.setdefault("tone_at", 0)
        frames["tone_at"] = at + n
        return bytes(tone[(at + i) % len(tone)] for i in range(n))

    first_frame = seg.get("first_frame", 0)
    for slot in range(seg.get("frames", 6)):
        clock = start + datetime.timedelta(milliseconds=interval * slot)
        for k, ch in enumerate(channels):
            codec = seg.get("codecs", {}).get(str(ch))
            clip = frames[(ch, codec)] if codec is not None else frames[ch]
            frame = clip[(first_frame + slot) % len(clip)]
            key = frame[1]
            if seg.get("only_first_key"):
                key = slot == 0 and k == 0
            carries = audio is not None and audio.get("host", channels[0]) == ch and \
                slot % audio.get("every", 2) == 0
            abytes = next_audio(audio.get("bytes", 60)) if carries else None
            add_packet(clock + datetime.timedelta(milliseconds=k), ch, frame, key, abytes,
                       "CH%02d-S%02d-F%03d" % (ch, index, slot))
        if slot in seg.get("audio_only", []) and audio is not None:
            abytes = next_audio(audio.get("bytes", 60))
            add_packet(clock + datetime.timedelta(milliseconds=50), channels[0], None, False,
                       abytes, "AUDIO")
        if slot in seg.get("empty", []):
            add_packet(clock + datetime.timedelta(milliseconds=60), channels[0], None, False,
                       None, "EMPTY")

    kind = seg.get("trailer", {}).get("kind", "none")
    valid = len(data)
    if kind == "smaller":
        clock = start + datetime.timedelta(milliseconds=interval * seg.get("frames", 6))
        for b in range(seg["trailer"].get("beyond", 2)):
            add_packet(clock + datetime.timedelta(milliseconds=b), channels[0],
                       frames[channels[0]][0], True, None, "BEYOND")
    size_before = len(data)
    if kind == "exact":
        data += trailer(valid)
    elif kind == "smaller":
        data += trailer(valid)
    elif kind == "bad_marker":
        data += trailer(BLOCK, b"SIZX")
    elif kind == "too_big":
        data += trailer(size_before + 1)
    elif kind == "huge":
        data += trailer(1 << 63)
    if kind in ("bad_marker", "too_big", "huge"):
        valid = len(data)

    # Delivery when every channel is open: forward from each channel's first key frame of
    # the segment, backward key frames only; nothing at or past the valid length.
    seen_key = set()
    for e in entries:
        inside = e["offset"] + BLOCK <= valid and \
            e.get("payload_offset", e["offset"]) + e["length"] <= valid
        if e["kind"] == "video":
            if e["key"] and inside:
                seen_key.add(e["channel"])
            e["forward"] = inside and e["channel"] in seen_key
            e["backward"] = inside and e["key"]
        else:
            e["forward"] = inside and e["kind"] == "audio"
            e["backward"] = False
    path = os.path.join(out_dir, seg["name"])
    with open(path, "wb") as f:
        f.write(data)
    first = entries[0] if entries else None
    inside = [e for e in entries if e["offset"] + BLOCK <= valid]
    manifest.append({"kind": "segment", "segment": index, "file": seg["name"], "path": path,
                     "size": len(data), "valid": valid, "packets": len(packets),
                     "first_local_us": first["local_us"] if first else -1,
                     "last_local_us": inside[-1]["local_us"] if inside else -1})
    manifest.extend(entries)
    return packets


def write_vkt(spec, out_dir):
    v = spec["vkt"]
    records = b"".join(vkt_record(r["time"], r.get("mask", 1), r.get("values", [0, 0]),
                                  (r.get("kinds", [1] * 16) + [0] * 16)[:16])
                       for r in v.get("records", []))
    if v.get("terminator", True):
        records += vkt_record([0, 0, 0, 0, 0], 0, [0, 0], [0] * 16)
    length = v.get("length")
    if length is None:
        length = 84 + len(records)
    with open(os.path.join(out_dir, v.get("name", "cam.vkt")), "wb") as f:
        f.write(vkt_header(length, v.get("marker", True)) + records)


def apply_change(change, paths, packets):
    path = paths[change.get("segment", 0)]
    with open(path, "rb") as f:
        data = bytearray(f.read())
    op = change["op"]
    if op == "set":
        offset, fmt = FIELDS[change["field"]]
        at = packets[change.get("segment", 0)][change["packet"]][0] + offset
        value = change["value"]
        if fmt.endswith("s"):
            value = value.encode()
        struct.pack_into(fmt, data, at, value)
    elif op == "cut":
        del data[change["at"]:]
    elif op == "zero":
        at = change["block"] * BLOCK if "packet" not in change else \
            packets[change.get("segment", 0)][change["packet"]][0] + BLOCK * change["block"]
        data[at:at + BLOCK] = bytes(BLOCK)
    elif op == "plant":
        at = change["at"] if "at" in change else \
            packets[change.get("segment", 0)][change["packet"]][0] + BLOCK * change["block"]
        data[at:at + 4] = b"WEXL"
    elif op == "trailer":
        if len(data) >= 56 and data[-56:-52] == b"SIZE":
            del data[-56:]
        data += trailer(change["value"], change.get("marker", "SIZE").encode())
    elif op == "payload":
        start = packets[change.get("segment", 0)][change["packet"]][0] + BLOCK
        raw = bytes.fromhex(change["bytes"])
        data[start:start + len(raw)] = raw
    with open(path, "wb") as f:
        f.write(data)


def write(spec, out_dir):
    manifest = []
    with tempfile.TemporaryDirectory() as tmp:
        frames = clip_frames(spec, tmp)
    paths, packets = [], []
    for index, seg in enumerate(spec.get("segments", [])):
        packets.append(write_segment(spec, seg, index, frames, out_dir, manifest))
        paths.append(os.path.join(out_dir, seg["name"]))
    if "vkt" in spec:
        write_vkt(spec, out_dir)
    with open(os.path.join(out_dir, "manifest.jsonl"), "w") as f:
        for line in manifest:
            f.write(json.dumps(line, sort_keys=True) + "\n")
    for change in spec.get("changes", []):
        apply_change(change, paths, packets)


def self_test():
    def check(name, got, want_hex):
        want = bytes.fromhex(want_hex.replace(" ", ""))
        if got != want:
            sys.exit("%s: %s, want %s" % (name, got.hex(" "), want.hex(" ")))
    check("zone +36, daylight", packed(2024, 2, 29, 12, 34, 56, 789, 36, 1),
          "80 24 15 e3 22 eb 82 7e")
    check("zone -20", packed(2024, 2, 29, 12, 34, 56, 789, -20, 0), "00 ec 15 e3 22 eb 82 7e")
    clock = datetime.datetime(2024, 2, 29, 12, 34, 56, 789000)
    assert local_time(clock, 36, 1).isoformat() == "2024-02-29T22:34:56.789000"
    assert local_time(clock, -20, 0).isoformat() == "2024-02-29T07:34:56.789000"
    h = header({"magic": b"WEXL", "vendor": 7, "previous_length": -512, "packet_length": 1024,
                "channel": 3, "video_end": 0x10, "audio_channel": 2, "audio_rate": -1})
    check("header start", bytes(h[0:12]), "57 45 58 4c a5 a5 a5 a5 a5 07 a5 a5")
    check("header lengths", bytes(h[56:68]), "00 fe ff ff 00 04 00 00 a5 03 a5 a5")
    check("header video end", bytes(h[72:76]), "10 00 00 00")
    check("header audio", bytes(h[112:116]) + bytes(h[128:132]), "02 00 00 00 a5 ff a5 a5")
    t = trailer(0x0102030405060708)
    check("trailer", t[0:16], "53 49 5a 45 a5 a5 a5 a5 08 07 06 05 04 03 02 01")
    assert len(t) == 56
    v = vkt_header(84 + 128)
    check("vkt header", v[8:24], "53 49 5a 45 a5 a5 a5 a5 d4 00 00 00 00 00 00 00")
    r = vkt_record([2024, 2, 29, 12, 34], 0x8001, [1, 2], list(range(16)))
    check("vkt record time", r[0:8], "00 00 00 00 22 eb 82 7e")
    check("vkt record mask", r[16:20], "01 80 00 00")
    check("vkt record kinds", r[52:56], "00 01 02 03")
    print("self-test passed")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--spec")
    parser.add_argument("--out")
    parser.add_argument("--self-test", action="store_true")
    args = parser.parse_args()
    if args.self_test:
        self_test()
        return
    write(json.loads(args.spec), args.out)


if __name__ == "__main__":
    main()
