#!/usr/bin/env python3
"""Writes the seeds of talvex_wire_fuzz: every golden talvex message, and a few streams.

Usage: talvex_wire_seeds.py DIR
"""
import os
import subprocess
import sys

generator = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "talvex",
                         "golden_vectors.py")
sys.exit(subprocess.call([sys.executable, generator, "--corpus", sys.argv[1]]))
