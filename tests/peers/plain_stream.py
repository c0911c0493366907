"""A plain stream for the live benchmarks' floor: no protocol, one thread. Listens on
127.0.0.1 (prints "PORT <n>"), takes one client, reads the frames file (each frame a
little-endian uint32 length, then its bytes), waits for the client's one start byte, then
writes channel c's frame i at start + c/(channels x rate) + i/rate seconds as an 8-byte
header (channel, length, little-endian uint32 each) and the bytes, frame i being the file's
frame i modulo their count, and closes after `count` frames per channel. Bounded: one
client, at most MAX_FRAMES frames per channel, and --lifetime seconds in all."""

import argparse
import socket
import struct
import sys
import time

import loopback

MAX_FRAMES = 100000


def read_frames(path):
    frames = []
    with open(path, "rb") as f:
        data = f.read()
    at = 0
    while at + 4 <= len(data):
        (length,) = struct.unpack_from("<I", data, at)
        at += 4
        if at + length > len(data):
            break
        frames.append(data[at:at + length])
        at += length
    return frames


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--frames", required=True)
    parser.add_argument("--channels", type=int, default=16)
    parser.add_argument("--rate", type=float, default=30.0)
    parser.add_argument("--count", type=int, default=300)
    parser.add_argument("--lifetime", type=float, default=120.0)
    parser.add_argument("--log", help="accepted for the peers' common command line; unused")
    args = parser.parse_args()
    frames = read_frames(args.frames)
    deadline = time.monotonic() + min(args.lifetime, 600.0)
    listener = loopback.listen()
    sock = loopback.accept(listener, deadline)
    listener.close()
    if sock is None or not frames:
        return 1
    sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
    sock.settimeout(max(0.1, deadline - time.monotonic()))
    try:
        if not sock.recv(1):
            return 1
        channels = max(1, min(args.channels, 16))
        start = time.monotonic()
        for i in range(min(args.count, MAX_FRAMES)):
            for c in range(channels):
                at = start + i / args.rate + c / (channels * args.rate)
                if at >= deadline:
                    return 1
                time.sleep(max(0.0, at - time.monotonic()))
                frame = frames[i % len(frames)]
                sock.sendall(struct.pack("<II", c, len(frame)) + frame)
        sock.shutdown(socket.SHUT_WR)
    except OSError:
        return 1
    finally:
        sock.close()
    return 0


if __name__ == "__main__":
    sys.exit(main())
