#!/usr/bin/env python3
"""Writes the seeds of qev_wire_fuzz: every golden qev request, reply, notice and
stream-data message (tests/qev/golden_vectors.py), a few streams of them, and what the
fake recorder (tests/peers/qev_recorder.py) actually sends: its replies, header units,
video and audio data units and a stream of them joined.

Usage: qev_wire_seeds.py DIR
"""
import os
import subprocess
import sys

here = os.path.dirname(os.path.abspath(__file__))
generator = os.path.join(here, "..", "qev", "golden_vectors.py")
status = subprocess.call([sys.executable, generator, "--corpus", sys.argv[1]])
if status != 0:
    sys.exit(status)

sys.path.insert(0, os.path.join(here, "..", "peers"))
import loopback  # noqa: E402
import qev_recorder as r  # noqa: E402
import qev_wire as w  # noqa: E402

config = dict(r.DEFAULTS, global_container=True, reorder=True, pad=3, zone=-90)
server = r.Server(config, None, 5)
connection = r.Connection(server, loopback.NoSocket())
messages = {}
for name in ("month_mask", "day_table", "dvr_info", "fw_info"):
    messages["recorder_" + name] = connection.build_reply(name)
messages["recorder_login"] = w.build_login_reply()
messages["recorder_header_unit"] = connection.header_unit(0)
frames = connection.clip_of(0)
for i, (data, key) in enumerate(frames[:2]):
    messages["recorder_video_%d" % i] = connection.video_unit(0, data[:2048], key, i * 40)
messages["recorder_audio"] = connection.audio_unit(0, 0, 0)
messages["recorder_notice"] = w.build_notice(0xAA050704, 20110302, 101112, b"\x00\x00\x00\x05")
messages["recorder_stream"] = b"".join(messages[k] for k in sorted(messages))[:65536]
loopback.write_seeds(sys.argv[1], messages)
