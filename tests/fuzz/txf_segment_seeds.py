#!/usr/bin/env python3
"""Seeds of txf_segment_fuzz: the written segment files.

Usage: txf_segment_seeds.py DIR
"""
import sys

import txf_seeds_common as common

common.write_seeds(sys.argv[1], lambda name, data: [data] if name.endswith(".TXF") else [])
