#!/usr/bin/env python3
"""A fake dynamic-DNS relay for the tests (standard library only).

    relay.py --mode answer|early_end|silent|junk|no_end [--address TEXT] [--split N]
             [--log PATH] [--lifetime S]

Listens on 127.0.0.1 at a free port and prints "PORT <n>". For each connection it reads
the HTTP request (until the blank line, 2048 bytes or one second), logs its request line
as {"request": "..."} and then:
  answer  replies with the address between "<!--[[DDNS_REQIP" and "]]-->" and closes;
  early_end  the same, with a stray "]]-->" in the page before the start marker;
  no_end  sends the start marker and the address but never the closing marker (600 bytes);
  junk    replies with bytes that hold no marker and closes;
  silent  sends nothing and keeps the connection open until the end of its lifetime.
With --split N the reply goes as two writes, the first of N bytes, 0.2 s apart.
Every loop is bounded in count and time.
"""

import argparse
import json
import os
import socket
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import loopback  # noqa: E402

MAX_CONNECTIONS = 8


def read_request(sock, deadline):
    data = b""
    sock.settimeout(0.1)
    for _ in range(100):
        if b"\r\n\r\n" in data or len(data) >= 2048 or time.monotonic() >= deadline:
            break
        try:
            chunk = sock.recv(2048)
        except socket.timeout:
            continue
        if not chunk:
            break
        data += chunk
    return data


def reply(mode, address):
    if mode == "answer":
        return (b"HTTP/1.0 200 OK\r\nContent-Type: text/html\r\n\r\n<html><body>"
                b"<!--[[DDNS_REQIP" + address.encode() + b"]]--></body></html>")
    if mode == "early_end":
        return (b"HTTP/1.0 200 OK\r\n\r\n<html><!-- ]]--> --><body>"
                b"<!--[[DDNS_REQIP" + address.encode() + b"]]--></body></html>")
    if mode == "no_end":
        return (b"HTTP/1.0 200 OK\r\n\r\n<!--[[DDNS_REQIP" + address.encode()).ljust(600, b" ")
    if mode == "junk":
        return bytes((i * 37 + 11) & 0xFF for i in range(300)).replace(b"<", b"?")
    return b""


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--mode", default="answer", choices=["answer", "early_end", "silent", "junk", "no_end"])
    parser.add_argument("--address", default="127.0.0.1")
    parser.add_argument("--split", type=int, default=0)
    parser.add_argument("--log")
    parser.add_argument("--lifetime", type=float, default=20.0)
    args = parser.parse_args()
    end = time.monotonic() + min(args.lifetime, 600.0)
    log = open(args.log, "a", encoding="utf-8") if args.log else None
    listener = loopback.listen()
    held = []
    for _ in range(MAX_CONNECTIONS):
        sock = loopback.accept(listener, end)
        if sock is None:
            break
        request = read_request(sock, min(end, time.monotonic() + 1.0))
        if log:
            line = request.split(b"\r\n")[0].decode("latin-1")
            log.write(json.dumps({"request": line, "raw": request.decode("latin-1")}) + "\n")
            log.flush()
        if args.mode == "silent":
            held.append(sock)
            continue
        try:
            data = reply(args.mode, args.address)
            if 0 < args.split < len(data):
                sock.sendall(data[:args.split])
                time.sleep(0.2)
                data = data[args.split:]
            sock.sendall(data)
        except OSError:
            pass
        sock.close()
    while held and time.monotonic() < end:
        time.sleep(0.1)
    for sock in held:
        sock.close()
    listener.close()


if __name__ == "__main__":
    main()
