#!/usr/bin/env python3
"""Draws the application's pictures (simple vector shapes) into PNG files.

Usage: draw_images.py OUTPUT_DIR
Only the standard library: shapes are sampled 4 times per pixel for smooth edges.
"""
import math
import os
import struct
import sys
import zlib


def png(path, width, height, pixels, opaque=False):
    """pixels: list of rows, each a list of (r, g, b, a) tuples of 0..255. Opaque pictures
    are written without alpha, which the toolkit draws without converting them first."""
    channels = 3 if opaque else 4
    raw = b"".join(b"\0" + bytes(c for px in row for c in px[:channels]) for row in pixels)

    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body))

    with open(path, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n")
        f.write(chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2 if opaque else 6, 0, 0, 0)))
        f.write(chunk(b"IDAT", zlib.compress(raw, 9)))
        f.write(chunk(b"IEND", b""))


def render(width, height, background, shapes):
    """shapes: list of (inside(x, y) -> bool, colour); later shapes paint over earlier."""
    offsets = ((0.25, 0.25), (0.75, 0.25), (0.25, 0.75), (0.75, 0.75))
    rows = []
    for y in range(height):
        row = []
        for x in range(width):
            acc = [0.0, 0.0, 0.0, 0.0]
            for dx, dy in offsets:
                colour = background(x + dx, y + dy)
                for inside, fill in shapes:
                    if inside(x + dx, y + dy):
                        colour = fill
                for i in range(4):
                    acc[i] += colour[i] / 4.0
            row.append(tuple(int(round(v)) for v in acc))
        rows.append(row)
    return rows


def flat(colour):
    return lambda x, y: colour


def circle(cx, cy, r):
    return lambda x, y: (x - cx) ** 2 + (y - cy) ** 2 <= r * r


def ring(cx, cy, r_out, r_in):
    return lambda x, y: r_in * r_in <= (x - cx) ** 2 + (y - cy) ** 2 <= r_out * r_out


def rect(x0, y0, x1, y1):
    return lambda x, y: x0 <= x <= x1 and y0 <= y <= y1


def rounded(x0, y0, x1, y1, r):
    def inside(x, y):
        if not (x0 <= x <= x1 and y0 <= y <= y1):
            return False
        cx = min(max(x, x0 + r), x1 - r)
        cy = min(max(y, y0 + r), y1 - r)
        return (x - cx) ** 2 + (y - cy) ** 2 <= r * r
    return inside


def polygon(points):
    def inside(x, y):
        result = False
        j = len(points) - 1
        for i in range(len(points)):
            xi, yi = points[i]
            xj, yj = points[j]
            if (yi > y) != (yj > y) and x < (xj - xi) * (y - yi) / (yj - yi) + xi:
                result = not result
            j = i
        return result
    return inside


def rotated(points, cx, cy, angle):
    c, s = math.cos(angle), math.sin(angle)
    return [(cx + (px - cx) * c - (py - cy) * s, cy + (px - cx) * s + (py - cy) * c)
            for px, py in points]


def logo():
    w, h = 320, 240
    def background(x, y):
        t = y / h
        return (int(40 + 30 * t), int(52 + 30 * t), int(64 + 34 * t), 255)
    body = (196, 204, 212, 255)
    dark = (60, 72, 84, 255)
    shapes = [
        (rounded(92, 88, 212, 152, 10), body),          # camera body
        (polygon([(212, 104), (250, 84), (250, 156), (212, 136)]), body),  # hood
        (circle(126, 120, 22), dark),                   # lens
        (ring(126, 120, 16, 10), body),
        (rect(154, 150, 166, 200), body),               # stand
        (rect(120, 198, 200, 206), body),
    ]
    return w, h, render(w, h, background, shapes)


def icon_1ch():
    w = h = 32
    frame = (70, 90, 110, 255)
    screen = (140, 190, 230, 255)
    shapes = [
        (rounded(2, 5, 30, 25, 3), frame),
        (rect(5, 8, 27, 22), screen),
        (polygon([(12, 12), (12, 19), (20, 15.5)]), frame),   # play mark
        (rect(13, 25, 19, 28), frame),
        (rect(9, 28, 23, 30), frame),
    ]
    return w, h, render(w, h, flat((0, 0, 0, 0)), shapes)


def thumb():
    w, h = 17, 20
    grey = (90, 90, 90, 255)
    shapes = [(polygon([(1, 2), (16, 2), (16, 11), (8.5, 19), (1, 11)]), grey),
              (rect(7.5, 4, 9.5, 12), (230, 230, 230, 255))]
    return w, h, render(w, h, flat((0, 0, 0, 0)), shapes)


def ptz(number, pressed):
    w = h = 40
    face = (70, 96, 124, 255) if pressed else (120, 140, 160, 255)
    arrow = (255, 210, 60, 255) if pressed else (240, 240, 240, 255)
    # 1 up, then clockwise in steps of 45 degrees.
    angle = (number - 1) * math.pi / 4
    points = rotated([(20, 7), (30, 19), (24, 19), (24, 31), (16, 31), (16, 19), (10, 19)],
                     20, 20, angle)
    shapes = [(circle(20, 20, 19), face), (polygon(points), arrow)]
    return w, h, render(w, h, flat((0, 0, 0, 0)), shapes)


def main():
    out = sys.argv[1]
    os.makedirs(out, exist_ok=True)
    images = {"logo_std": logo(), "icon_1ch": icon_1ch(), "thumb": thumb()}
    for n in range(1, 9):
        images["ptz%d_nor" % n] = ptz(n, False)
        images["ptz%d_sel" % n] = ptz(n, True)
    for name, (w, h, rows) in images.items():
        png(os.path.join(out, name + ".png"), w, h, rows, opaque=name == "logo_std")


if __name__ == "__main__":
    main()
