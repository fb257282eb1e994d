#!/usr/bin/env python3
"""Writes the video colour page's pictures: the page background (188), the
push buttons' face strip (224), the slider's thumb frames (260), the monitor frame (394) and the sample picture
(395), as 24-bit PNG files beside this script."""
import os
import struct
import zlib


def png(path, width, height, pixel):
    rows = b"".join(b"\0" + b"".join(bytes(pixel(x, y)) for x in range(width)) for y in range(height))
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)
    with open(path, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n")
        f.write(chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0)))
        f.write(chunk(b"IDAT", zlib.compress(rows, 9)))
        f.write(chunk(b"IEND", b""))


def mix(a, b, t):
    return tuple(int(a[i] + (b[i] - a[i]) * t) for i in range(3))


def background(x, y):
    return mix((236, 240, 247), (200, 211, 228), y / 219)


def thumb(x, y):
    frame = x // 9
    fx = x % 9
    colours = [(200, 200, 200), (200, 200, 200), (160, 176, 200), (250, 192, 80), (170, 170, 170)]
    if fx == 0 or fx == 8 or y == 0 or y == 12:
        return (64, 64, 64)
    return colours[frame]


def button(x, y):
    # Five faces of 24 x 20: normal, default, pressed, hot, disabled.
    frame = x // 24
    fx = x % 24
    tops = [(96, 120, 168), (80, 104, 160), (48, 64, 112), (120, 148, 200), (150, 150, 150)]
    bottoms = [(48, 64, 112), (40, 56, 104), (80, 104, 160), (64, 88, 144), (120, 120, 120)]
    if fx == 0 or fx == 23 or y == 0 or y == 19:
        return (32, 40, 64) if frame != 1 else (16, 16, 32)
    return mix(tops[frame], bottoms[frame], y / 19)


def monitor(x, y):
    if 10 <= x < 157 and 10 <= y < 117:
        return (0, 0, 0)
    edge = min(x, y, 166 - x, 126 - y)
    return mix((90, 94, 104), (150, 156, 168), min(edge, 8) / 8)


def sample(x, y):
    bars = [(255, 255, 255), (255, 255, 0), (0, 255, 255), (0, 255, 0), (255, 0, 255), (255, 0, 0), (0, 0, 255), (0, 0, 0)]
    if y < 36:
        return bars[x * 8 // 64]
    return mix((0, 0, 0), (255, 255, 255), x / 63)


here = os.path.dirname(os.path.abspath(__file__))
png(os.path.join(here, "background.png"), 296, 220, background)
png(os.path.join(here, "button.png"), 120, 20, button)
png(os.path.join(here, "trackbar.png"), 45, 13, thumb)
png(os.path.join(here, "monitor.png"), 167, 127, monitor)
png(os.path.join(here, "sample.png"), 64, 48, sample)
