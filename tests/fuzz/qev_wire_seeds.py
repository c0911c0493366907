#!/usr/bin/env python3
"""Writes the seeds of qev_wire_fuzz: every golden qev request, reply, notice and
stream-data message (tests/qev/golden_vectors.py) and a few streams of them.

Usage: qev_wire_seeds.py DIR
"""
import os
import subprocess
import sys

here = os.path.dirname(os.path.abspath(__file__))
generator = os.path.join(here, "..", "qev", "golden_vectors.py")
sys.exit(subprocess.call([sys.executable, generator, "--corpus", sys.argv[1]]))
