#!/usr/bin/env python3
"""Writes the seed corpus for keyed_archive_fuzz: the site-list fixtures made with plistlib,
binary and XML (among them deep, many-reference, &#0; and &#xD800; XML lists)."""
import os
import subprocess
import sys

here = os.path.dirname(os.path.abspath(__file__))
fixtures = os.path.join(here, "..", "app", "fixtures", "site_lists.py")
subprocess.run([sys.executable, fixtures, "make", sys.argv[1]], check=True)
