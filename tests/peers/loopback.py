"""What every fake peer shares: a listener on 127.0.0.1 only, and a bounded accept."""

import socket
import time


def listen():
    """A listener on 127.0.0.1 at a free port; prints "PORT <n>" for the test."""
    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.bind(("127.0.0.1", 0))
    listener.listen(8)
    listener.settimeout(0.2)
    print("PORT %d" % listener.getsockname()[1], flush=True)
    return listener


def accept(listener, deadline):
    """The next connection, or None once the deadline (a monotonic time) has passed."""
    while time.monotonic() < deadline:
        try:
            sock, _ = listener.accept()
            return sock
        except socket.timeout:
            continue
    return None
