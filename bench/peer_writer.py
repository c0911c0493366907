"""How fast the fake recorders' writer sends a backlog: N messages of a given size queued
at once on one connection (a recorder that fell behind), against a plain baseline that
joins the same messages once and sends them with one sendall, both into a socket pair
drained by a reading thread, in the same run.

    python3 bench/peer_writer.py [--messages 20] [--size 2097152] [--runs 5]

It prints the best time of each and ends with "ratio writer/plain: R"; a writer that copies
its backlog once per message grows with the square of the backlog and shows a large ratio."""

import argparse
import os
import socket
import sys
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "peers"))
import loopback  # noqa: E402


class QuietServer:
    config = {"seed": 1, "fault": None, "fault_after": 0, "password": ""}

    def log(self, record):
        pass


def drain(sock, total, done):
    got = 0
    while got < total:
        data = sock.recv(1 << 20)
        if not data:
            break
        got += len(data)
    done.append(got)


def timed(send, total):
    """Seconds from the start of `send(sock)` until the reader has every byte; `send` may
    return a function that ends what it started, called once the bytes are in."""
    ours, theirs = socket.socketpair()
    done = []
    reader = threading.Thread(target=drain, args=(theirs, total, done))
    reader.start()
    start = time.perf_counter()
    end = send(ours)
    reader.join(60)
    seconds = time.perf_counter() - start
    if end:
        end()
    ours.close()
    theirs.close()
    if not done or done[0] != total:
        raise SystemExit("the reader got %s of %d bytes" % (done, total))
    return seconds


def through_writer(messages):
    """Sends by the recorders' writer: every message queued before it looks, one backlog."""
    def send(sock):
        connection = loopback.Connection(QuietServer(), sock)
        for m in messages:
            connection.send(m)
        writer = threading.Thread(target=connection.writer, args=(time.monotonic() + 60,))
        writer.start()

        def end():  # the writer waits for more once the backlog is out
            with connection.cond:
                connection.closed = True
                connection.cond.notify_all()
            writer.join(5)
        return end
    return send


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--messages", type=int, default=20)
    parser.add_argument("--size", type=int, default=2 << 20)
    parser.add_argument("--runs", type=int, default=5)
    args = parser.parse_args()
    messages = [bytes([i & 0xFF]) * args.size for i in range(args.messages)]
    total = args.size * args.messages

    def plain(sock):
        sock.sendall(b"".join(messages))

    best_writer = best_plain = float("inf")
    for _ in range(args.runs):
        best_plain = min(best_plain, timed(plain, total))
        best_writer = min(best_writer, timed(through_writer(messages), total))
    print("%d queued messages of %d bytes" % (args.messages, args.size))
    print("writer: %.3f s" % best_writer)
    print("plain:  %.3f s" % best_plain)
    print("ratio writer/plain: %.2f" % (best_writer / best_plain))


if __name__ == "__main__":
    main()
