#!/usr/bin/env python3
"""Writes seed inputs for caf_stream_fuzz: the player's own headers with samples at both
rates, and malformed variants. The first byte of each seed chooses the split.

Usage: caf_stream_seeds.py DIR.
"""
import math
import os
import struct
import sys

out = sys.argv[1]
os.makedirs(out, exist_ok=True)


def header(rate, flags=2, channels=1, bytes_per_packet=2, data_size=-1):
    return (b"caff" + struct.pack(">HH", 1, 0) + b"desc" + struct.pack(">q", 32) +
            struct.pack(">d", rate) + b"lpcm" +
            struct.pack(">IIIII", flags, bytes_per_packet, 1, channels, 16) +
            b"data" + struct.pack(">q", data_size) + struct.pack(">I", 0))


def tone(n, rate):
    return b"".join(struct.pack("<h", int(12000 * math.sin(2 * math.pi * 440 * i / rate)))
                    for i in range(n))


seeds = {
    "8k": header(8000.0) + tone(321, 8000),
    "16k": header(16000.0) + tone(640, 16000),
    "sized": header(8000.0, data_size=4 + 101) + tone(60, 8000),
    "free_chunk": header(8000.0)[:52] + b"free" + struct.pack(">q", 3) + b"xyz" +
                  header(8000.0)[52:] + tone(20, 8000),
    "flags0": header(8000.0, flags=0) + tone(10, 8000),
    "stereo": header(8000.0, channels=2) + tone(10, 8000),
    "zero_bpp": header(8000.0, bytes_per_packet=0) + tone(10, 8000),
    "huge_chunk": header(8000.0)[:52] + b"free" + struct.pack(">q", 2**63 - 16) + tone(10, 8000),
    "bad_magic": b"cafx" + header(8000.0)[4:] + tone(10, 8000),
    "truncated": header(16000.0)[:41],
}
for i, (name, body) in enumerate(seeds.items()):
    with open(os.path.join(out, name), "wb") as f:
        f.write(bytes([i * 37 % 256]) + body)
