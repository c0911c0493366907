#!/usr/bin/env python3
"""Writes the seeds of talvex_receive_fuzz: what the fake recorder sends (the seeds of
talvex_wire_fuzz), each behind the byte that chooses live or playback and the read sizes,
and one login-first session of them.

Usage: talvex_receive_seeds.py DIR
"""
import os
import subprocess
import sys

here = os.path.dirname(os.path.abspath(__file__))
out = sys.argv[1]
status = subprocess.call([sys.executable, os.path.join(here, "talvex_wire_seeds.py"), out])
if status != 0:
    sys.exit(status)

names = sorted(os.listdir(out))
for i, name in enumerate(names):
    path = os.path.join(out, name)
    with open(path, "rb") as f:
        data = f.read()
    with open(path, "wb") as f:
        f.write(bytes([(i * 37) & 0xFF]) + data)

recorder = sorted(n for n in names if n.startswith("recorder_") and n != "recorder_stream")
session = b""
for name in ["recorder_login"] + [n for n in recorder if n != "recorder_login"]:
    with open(os.path.join(out, name), "rb") as f:
        session += f.read()[1:]
for seed in (0x00, 0x01, 0x0E, 0x81):
    with open(os.path.join(out, "session_%02x" % seed), "wb") as f:
        f.write(bytes([seed]) + session[:262144])
