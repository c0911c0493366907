#!/usr/bin/env python3
"""Seeds of raw_area_fuzz: what tests/peers/raw_area_writer.py writes after the data start.

Usage: raw_area_seeds.py DIR
"""
import os
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "peers"))
import raw_area_writer  # noqa: E402

START = raw_area_writer.DATA_START
SPECS = [
    # Key and delta frames on two channels, one with a payload base and start.
    {"size": START + 8192, "packets": [
        {"channel": 0, "key": False}, {"channel": 0}, {"channel": 1},
        {"channel": 0, "key": False, "video_base": 64, "video_start": 32},
        {"channel": 1, "key": False}]},
    # A gap of empty blocks, then a packet whose length reaches the area's end.
    {"size": START + 16384, "packets": [
        {"channel": 0, "bytes": 100}, {"channel": 1, "at": START + 12288, "to_end": True}]},
    # Times that jump back (the ring's write point), and another maker's packet.
    {"size": START + 8192, "packets": [
        {"time": [2024, 3, 1, 10, 0, 30, 0]}, {"time": [2024, 3, 1, 10, 0, 31, 0]},
        {"time": [2024, 3, 1, 9, 0, 0, 0]}, {"vendor": 7}]},
    # Broken links: a wrong previous length, a bad magic, an overlong packet length.
    {"size": START + 8192, "packets": [
        {}, {"previous_length": 3 * 512}, {"magic": "XXXX"},
        {"packet_length": 1 << 30}]},
]


def main(folder):
    with tempfile.TemporaryDirectory() as work:
        for n, spec in enumerate(SPECS):
            raw_area_writer.write(spec, work)
            with open(os.path.join(work, "area.raw"), "rb") as f:
                f.seek(START)
                data = f.read()
            with open(os.path.join(folder, "area_%d" % n), "wb") as out:
                out.write(data)


if __name__ == "__main__":
    main(sys.argv[1])
