"""What every fake peer shares: a listener on 127.0.0.1 only, a bounded accept, and the
base of the fake recorders: a connection with its ordered writer (faults, split writes,
marks) and bounded reader, and a server with the JSON log, the standard-input control
lines and the bounded serve loop. A recorder subclasses both and adds its protocol."""

import argparse
import collections
import json
import os
import random
import select
import socket
import struct
import sys
import threading
import time

MAX_CONNECTIONS = 8
CONNECTIONS_LIMIT = 1000  # what --connections may raise it to
MAX_MESSAGES = 20000
MAX_CONTROL_LINES = 5000
# Faults a configuration trips on an answer (after "fault_after" of them).
ANSWER_FAULTS = ("silent", "cut", "hostile_length", "close", "reset")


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


class NoSocket:
    """Stands in for a client's socket where messages are only built (the fuzz seeds)."""

    def close(self):
        pass


def write_seeds(folder, messages):
    """One file per message of a name -> bytes dict: a fuzz seed corpus."""
    for name, data in messages.items():
        with open(os.path.join(folder, name), "wb") as f:
            f.write(data)


class Connection:
    """One client. Subclasses set `wire` (the protocol's wire module) and give
    handle(message), streamer(deadline), control(op), and for the faults cut_message()
    and hostile_message()."""

    wire = None

    def __init__(self, server, sock):
        self.server, self.sock, self.config = server, sock, server.config
        self.rand = random.Random(self.config["seed"])
        self.cond = threading.Condition()
        self.queue = []
        self.closed = False
        self.silent = False
        self.answers_sent = 0
        self.holding = False  # between "hold" and "release" control lines
        self.held = []
        self.bytes_sent = 0  # what the writer has handed to the socket, for "sent" lines
        self.bytes_queued = 0  # what has been queued for the writer, held messages once released
        self.frame_ends = collections.deque()  # where the queued frames not yet sent end
        self.frames_sent = 0  # the frames (sent with frame=True) wholly handed to the socket
        # What the writer spent waiting for the client to take bytes, for "sent" lines: the
        # part of the time the client's reading, not this recorder, decided.
        self.waited = 0.0
        self.waiting_since = None  # monotonic time of a wait in progress
        self.poller = None  # made by the writer's first wait
        self.audio_since = {}  # channel -> monotonic time its audio was asked for
        self.audio_marks = {}  # channel -> ids waiting for its next audio block

    # ------------------------------------------------------------ writing
    def enqueue(self, data):
        """Queues bytes for the writer (under the lock)."""
        self.queue.append(data)
        self.bytes_queued += len(data)

    def send(self, data, answer=False, frame=False, audio=None):
        """Queues bytes; an answer may instead trip the configured fault. A frame is counted
        in "sent" lines once the writer has sent its last byte (not while held). `audio`: the
        channel whose audio block this is, for the "audio_mark" lines."""
        with self.cond:
            if self.closed or self.silent:
                return
            if self.holding:
                self.held.append(data)
                return
            fault = self.config["fault"]
            if answer and fault in ANSWER_FAULTS and self.answers_sent >= self.config["fault_after"]:
                self.apply_fault(fault, data)
                return
            if answer:
                self.answers_sent += 1
            self.enqueue(data)
            if frame:
                self.frame_ends.append(self.bytes_queued)
            self.cond.notify_all()
            marks = self.audio_marks.pop(audio, []) if audio is not None else []
            opened = self.audio_since.get(audio)
            now = time.monotonic()
        for ident in marks:
            self.server.log({"audio_mark": ident, "channel": audio, "seconds": now,
                             "opened": opened if opened is not None else -1.0})

    def audio_opened(self, channels):
        """Notes when the client asked for these channels' audio (a recorder that streams
        audio with its video: when it opened them)."""
        now = time.monotonic()
        with self.cond:
            for ch in channels:
                self.audio_since[ch] = now

    def apply_fault(self, mode, data=b""):
        if mode == "silent":
            self.silent = True
        elif mode == "cut":
            message = data or self.cut_message()
            self.enqueue(message[:len(message) // 2])
            self.queue.append(None)  # close after it
        elif mode == "hostile_length":
            self.enqueue(self.hostile_message())
            self.silent = True
        elif mode == "close":
            self.queue.append(None)
        elif mode == "reset":
            self.queue.append(("reset",))  # after what is queued, a reset in place of a close
        self.cond.notify_all()

    def mark(self, ident):
        with self.cond:
            self.queue.append(("mark", ident))
            self.cond.notify_all()

    def writer(self, deadline):
        split = self.config["fault"] == "split"
        for _ in range(MAX_MESSAGES * 4):
            with self.cond:
                while not self.queue and not self.closed and time.monotonic() < deadline:
                    self.cond.wait(0.2)
                if self.closed or time.monotonic() >= deadline:
                    return
                items, self.queue = self.queue, []
            parts = []
            for item in items:
                if isinstance(item, tuple) and item[0] == "reset":
                    self.write(parts, split, deadline)
                    self.close(reset=True)
                    return
                if isinstance(item, tuple):
                    self.write(parts, split, deadline)
                    parts = []
                    self.server.log({"mark": item[1]})
                elif item is None:
                    self.write(parts, split, deadline)
                    self.close()
                    return
                else:
                    parts.append(item)  # messages queued together go out joined
            self.write(parts, split, deadline)

    def write(self, parts, split, deadline):
        """Sends the messages as one run of bytes. Joined once and sent through a view: a
        recorder that falls behind must not slow down further copying its backlog. A client
        slow to read is waited for (each wait of at most 0.2 s, and counted) until the
        recorder's lifetime ends."""
        if not parts:
            return
        bytewise = self.config["fault"] == "bytewise"
        view = memoryview(b"".join(parts))
        try:
            while view and not self.closed and time.monotonic() < deadline:
                n = 1 if bytewise else self.rand.randint(1, 97) if split else len(view)
                if not self.wait_writable():
                    continue
                try:
                    sent = self.sock.send(view[:n])
                except socket.timeout:
                    continue
                with self.cond:
                    self.bytes_sent += sent
                    while self.frame_ends and self.frame_ends[0] <= self.bytes_sent:
                        self.frame_ends.popleft()
                        self.frames_sent += 1
                view = view[sent:]
                if split and self.rand.random() < 0.3:
                    time.sleep(0.001)
        except OSError:
            self.close()

    def wait_writable(self):
        """Waits (at most 0.2 s) until the socket takes bytes, counting the wait."""
        if self.poller is None:
            self.poller = select.poll()  # poll, not select: a long run's descriptors pass 1024
            self.poller.register(self.sock, select.POLLOUT)
        with self.cond:
            self.waiting_since = time.monotonic()
        try:
            ready = self.poller.poll(200)
        finally:
            with self.cond:
                self.waited += time.monotonic() - self.waiting_since
                self.waiting_since = None
        return bool(ready)

    def close(self, reset=False):
        """Ends the connection with a FIN, or with a reset (SO_LINGER 0: an RST, no FIN)."""
        with self.cond:
            if self.closed:
                return
            self.closed = True
            self.cond.notify_all()
        try:
            if reset:
                self.sock.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
            else:
                self.sock.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass
        self.sock.close()

    # ------------------------------------------------------------ control lines
    def control(self, op):
        """The control lines every recorder takes; a subclass handles its own first."""
        kind = op.get("op")
        if kind == "raw":
            self.send(bytes.fromhex(op["hex"]))
        elif kind == "fault":
            with self.cond:
                self.apply_fault(op["mode"])
        elif kind == "hold":
            with self.cond:
                self.holding = True
        elif kind == "release":
            with self.cond:
                self.holding = False
                held, self.held = self.held, []
                if held:
                    self.enqueue(b"".join(held))  # one write
                    self.cond.notify_all()
        elif kind == "mark":
            self.mark(op.get("id"))
        elif kind == "sent":  # what the writer has sent so far, under the line's id
            with self.cond:
                now = time.monotonic()
                sent, frames, waited = self.bytes_sent, self.frames_sent, self.waited
                if self.waiting_since is not None:
                    waited += now - self.waiting_since
            self.server.log({"sent": op.get("id"), "bytes": sent, "frames": frames,
                             "seconds": now, "waited": waited})
        elif kind == "audio_mark":  # the next audio block of that channel logs the id
            with self.cond:
                self.audio_marks.setdefault(int(op.get("channel", 0)), []).append(op.get("id"))

    # ------------------------------------------------------------ reading
    def decode(self, message):
        """The request as a dict, a login's password replaced by whether it matched the
        configured one; None (logged as an error) for a message the wire refuses."""
        try:
            request = self.wire.parse_request(message)
        except ValueError as e:
            self.server.log({"error": str(e)})
            return None
        if request["name"] == "login":
            password = request.pop("password")
            request.pop("password_length", None)
            request["password_matches"] = password == self.config["password"]
        return request

    def reader(self, deadline):
        reader = self.wire.MessageReader()
        count = 0
        self.sock.settimeout(0.2)
        while not self.closed and time.monotonic() < deadline and count < MAX_MESSAGES:
            try:
                data = self.sock.recv(65536)
            except socket.timeout:
                continue
            except OSError:
                break
            if not data:
                self.server.log({"peer_closed": True})  # everything the client sent is logged
                break
            reader.feed(data)
            for message in reader.messages():
                count += 1
                self.handle(message)
            if reader.ended:
                self.server.log({"error": reader.error})
                break
        self.close()


class Server:
    """Accepts up to `max_connections` clients until the lifetime ends; `connection_class`
    is the recorder's Connection."""

    connection_class = Connection

    def __init__(self, config, log_path, lifetime, max_connections=MAX_CONNECTIONS):
        self.config = config
        self.lifetime = lifetime
        self.max_connections = max(1, min(max_connections, CONNECTIONS_LIMIT))
        self.deadline = time.monotonic() + lifetime
        self.log_lock = threading.Lock()
        self.log_file = open(log_path, "a", encoding="utf-8") if log_path else None
        self.connections = []

    def log(self, record):
        line = json.dumps(record, sort_keys=True)
        with self.log_lock:
            if self.log_file:
                self.log_file.write(line + "\n")
                self.log_file.flush()

    def newest(self):
        return self.connections[-1] if self.connections else None

    def control_lines(self):
        """Lines of standard input, read unbuffered so select() sees every one."""
        pending = b""
        fd = sys.stdin.fileno()
        for _ in range(MAX_CONTROL_LINES):
            while b"\n" not in pending:
                if time.monotonic() >= self.deadline:
                    return
                ready, _, _ = select.select([fd], [], [], 0.2)
                if not ready:
                    continue
                data = os.read(fd, 65536)
                if not data:
                    return
                pending += data
            line, pending = pending.split(b"\n", 1)
            yield line

    def control_loop(self):
        for line in self.control_lines():
            try:
                op = json.loads(line)
            except ValueError:
                continue
            for _ in range(50):  # a control line may come before the client has connected
                if self.newest() is not None or time.monotonic() >= self.deadline:
                    break
                time.sleep(0.02)
            connection = self.newest()
            if connection is not None:
                try:
                    connection.control(op)
                except (KeyError, ValueError, TypeError) as e:
                    self.log({"error": "control line: %s" % e})

    def serve(self, listener):
        threading.Thread(target=self.control_loop, daemon=True).start()
        for _ in range(self.max_connections):
            sock = accept(listener, self.deadline)
            if sock is None:
                break
            sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
            connection = self.connection_class(self, sock)
            self.connections.append(connection)
            self.log({"connected": len(self.connections)})
            for target in (connection.reader, connection.writer, connection.streamer):
                threading.Thread(target=target, args=(self.deadline,), daemon=True).start()
        while time.monotonic() < self.deadline:
            time.sleep(0.2)
        for connection in self.connections:
            connection.close()


def run(server_class, defaults):
    """The recorders' command line: --config JSON (over `defaults`), --log, --lifetime,
    --connections."""
    parser = argparse.ArgumentParser()
    parser.add_argument("--config", default="{}", help="JSON object overriding DEFAULTS")
    parser.add_argument("--log", help="JSON lines of every decoded request")
    parser.add_argument("--lifetime", type=float, default=30.0)
    parser.add_argument("--connections", type=int, default=MAX_CONNECTIONS)
    args = parser.parse_args()
    config = dict(defaults)
    config.update(json.loads(args.config))
    server = server_class(config, args.log, min(args.lifetime, 600.0), args.connections)
    listener = listen()
    server.serve(listener)
    listener.close()
