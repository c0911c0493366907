#!/usr/bin/env python3
"""Seeds of txf_timetable_fuzz: the written time-table files.

Usage: txf_timetable_seeds.py DIR
"""
import sys

import txf_seeds_common as common

common.write_seeds(sys.argv[1], lambda name, data: [data] if name.endswith(".vkt") else [])
