"""Recordings for the segment-format fuzz seeds, written by tests/peers/txf_writer.py."""
import os
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "peers"))
import txf_writer  # noqa: E402

SPECS = [
    {"media": "random", "random_bytes": [100, 900], "channels": [{"channel": 0}, {"channel": 1}],
     "audio": {"audio_channel": 1, "host": 0, "every": 2, "bytes": 40},
     "segments": [{"name": "a_00.TXF", "frames": 4, "audio_only": [1], "empty": [2]},
                  {"name": "b_00.TXF", "frames": 3, "trailer": {"kind": "smaller", "beyond": 1}},
                  {"name": "c_00.TXF", "frames": 3, "trailer": {"kind": "exact"}}],
     "vkt": {"name": "a.vkt", "records": [{"time": [2024, 2, 29, 10, 0], "mask": 3},
                                          {"time": [2024, 2, 29, 10, 1], "mask": 1}]}},
]


def recordings():
    """(name, bytes) of every file the specs write."""
    out = []
    with tempfile.TemporaryDirectory() as folder:
        for spec in SPECS:
            txf_writer.write(spec, folder)
            for name in sorted(os.listdir(folder)):
                if name != "manifest.jsonl":
                    with open(os.path.join(folder, name), "rb") as f:
                        out.append((name, f.read()))
    return out


def write_seeds(folder, pick):
    for name, data in recordings():
        for n, seed in enumerate(pick(name, data)):
            with open(os.path.join(folder, "%s_%d" % (name, n)), "wb") as f:
                f.write(seed)
