#!/usr/bin/env python3
"""Writes the seeds of talvex_wire_fuzz: every golden talvex message, a few streams, and
what the fake recorder (tests/peers/talvex_recorder.py) actually sends: each answer, the
stream chunks of its clips and a stream of them joined.

Usage: talvex_wire_seeds.py DIR
"""
import os
import subprocess
import sys

here = os.path.dirname(os.path.abspath(__file__))
generator = os.path.join(here, "..", "talvex", "golden_vectors.py")
status = subprocess.call([sys.executable, generator, "--corpus", sys.argv[1]])
if status != 0:
    sys.exit(status)

sys.path.insert(0, os.path.join(here, "..", "peers"))
import loopback  # noqa: E402
import talvex_recorder as r  # noqa: E402
import talvex_wire as w  # noqa: E402

config = dict(r.DEFAULTS, codecs={"1": "mpeg4", "2": "mjpeg"})
server = r.Server(config, None, 5)
connection = r.Connection(server, loopback.NoSocket())
messages = {}
for name in ("month_records", "month_pos", "day_table", "record_range", "dvr_info",
             "record_status", "ptz", "two_way", "reboot", "upgrade", "remote_backup",
             "pos_backup", "event_search", "camera_info"):
    messages["recorder_" + name] = connection.build_answer(name)
messages["recorder_login"] = w.build_result_value_answer(w.LOGIN, 0, 0)
messages["recorder_alive"] = w.build_alive_answer()
for channel in range(3):
    codec = connection.codec_of(channel)
    messages["recorder_header_%s" % codec] = connection.stream_header(channel)
    data, key = server.clips[codec][1]
    messages["recorder_frame_%s" % codec] = connection.video(channel, 0 if key else 1,
                                                             connection.frame_time(), data[:2048])
messages["recorder_audio_properties"] = connection.audio_properties()
messages["recorder_audio"] = connection.audio_block(0)
messages["recorder_stream"] = b"".join(messages[k] for k in sorted(messages))[:65536]
loopback.write_seeds(sys.argv[1], messages)
