#!/usr/bin/env python3
"""Writes seed inputs for audio_decode_fuzz: one well-formed block per audio type.

Usage: audio_decode_seeds.py DIR. The first byte selects the type as the target reads it
(0: G.726-24, 1: framed G.726-16, 2: framed A-law, 3: framed mu-law, 4: IMA ADPCM).
"""
import os
import random
import struct
import sys

out = sys.argv[1]
os.makedirs(out, exist_ok=True)
rng = random.Random(7)


def noise(n):
    return bytes(rng.randrange(256) for _ in range(n))


def frames(payload_bytes, count):
    return b"".join(b"\x00\x01" + struct.pack("<H", payload_bytes // 2) + noise(payload_bytes)
                    for _ in range(count))


seeds = {
    "g726_24": b"\x00" + noise(60),
    "g726_16": b"\x01" + frames(40, 2),
    "alaw": b"\x02" + frames(160, 2),
    "mulaw": b"\x03" + frames(160, 1),
    "ima": b"\x04" + struct.pack("<hBB", -1200, 40, 0) + noise(200) + noise(60),
}
for name, data in seeds.items():
    with open(os.path.join(out, name), "wb") as f:
        f.write(data)
