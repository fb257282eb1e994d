#!/usr/bin/env python3
"""Writes fixture.rgba: a 64 x 64 RGBA8 image (rows top first) for the block
codec's tests: smooth gradients, hard edges, a disc, a checker, noise, and an
alpha channel with ramps, cut-outs and values 0 and 255."""
import random

W = H = 64
rnd = random.Random(174)
out = bytearray()
for y in range(H):
    for x in range(W):
        if y < 16:  # horizontal and vertical gradients
            r, g, b = x * 4, y * 16, 255 - x * 4
        elif y < 32 and x < 32:  # hard edges
            r, g, b = (250, 20, 30) if (x // 5 + y // 7) % 2 else (10, 200, 240)
        elif y < 32:  # a disc over a gradient
            d = (x - 48) ** 2 + (y - 24) ** 2
            r, g, b = (255, 255, 255) if d < 36 else (x * 3, 128, y * 5)
        elif x < 32:  # noise
            r, g, b = rnd.randrange(256), rnd.randrange(256), rnd.randrange(256)
        else:  # soft noise over a ramp
            base = (x - 32) * 8
            r = max(0, min(255, base + rnd.randrange(-12, 13)))
            g = max(0, min(255, 255 - base + rnd.randrange(-12, 13)))
            b = max(0, min(255, 96 + rnd.randrange(-40, 41)))
        if y < 16:
            a = (x * 4) & 0xFF
        elif y < 32:
            a = 0 if (x + y) % 11 == 0 else 255
        elif y < 48:
            a = rnd.randrange(256)
        else:
            a = 128 if x < 32 else max(0, min(255, (y - 48) * 16 + rnd.randrange(-8, 9)))
        out += bytes((r & 0xFF, g & 0xFF, b & 0xFF, a))
open("fixture.rgba", "wb").write(out)
