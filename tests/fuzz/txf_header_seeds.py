#!/usr/bin/env python3
"""Seeds of txf_header_fuzz: written packet headers, and file tails with their trailers.

Usage: txf_header_seeds.py DIR
"""
import sys

import txf_seeds_common as common


def pick(name, data):
    if not name.endswith(".TXF"):
        return []
    seeds = [data[at:at + 512] for at in range(0, len(data) - 511, 512) if data[at:at + 4] == b"WEXL"]
    return seeds[:6] + [data[-1024:]]


common.write_seeds(sys.argv[1], pick)
