#!/usr/bin/env python3
"""Writes the seeds of relay_reply_fuzz: every reply the fake relay (tests/peers/relay.py) sends.

Usage: relay_reply_seeds.py DIR
"""
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "peers"))
import relay  # noqa: E402

for mode in ("answer", "no_end", "junk"):
    for address in ("127.0.0.1", " cam7.example ", "::1", "bad host"):
        name = "%s_%s" % (mode, address.strip().replace(" ", "_").replace(":", "c"))
        with open(os.path.join(sys.argv[1], name), "wb") as f:
            f.write(relay.reply(mode, address)[:512])
