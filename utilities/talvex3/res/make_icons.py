#!/usr/bin/env python3
"""Writes the manager's tray icon (tray.ico, resource 108): 16 x 16 and
32 x 32 images of 32-bit colour with an AND mask, a blue disc with a light
ring on a transparent ground."""
import struct


def image(size):
    colour = bytearray()
    mask_stride = ((size + 31) // 32) * 4
    mask = bytearray()
    centre = (size - 1) / 2
    for y in range(size - 1, -1, -1):  # bottom-up
        row = bytearray(mask_stride)
        for x in range(size):
            d = ((x - centre) ** 2 + (y - centre) ** 2) ** 0.5 / (size / 2)
            if d <= 0.55:
                px = (0xC0, 0x60, 0x10, 255)  # blue, as B G R A
            elif d <= 0.95:
                px = (0xF0, 0xE0, 0xD0, 255)
            else:
                px = (0, 0, 0, 0)
                row[x // 8] |= 0x80 >> (x % 8)
            colour += bytes(px)
        mask += row
    info = struct.pack("<IiiHHIIiiII", 40, size, size * 2, 1, 32, 0, len(colour) + len(mask), 0, 0, 0, 0)
    return info + colour + mask


def icon_file(sizes):
    images = [image(s) for s in sizes]
    out = bytearray(struct.pack("<HHH", 0, 1, len(images)))
    offset = 6 + 16 * len(images)
    for s, data in zip(sizes, images):
        out += struct.pack("<BBBBHHII", s, s, 0, 0, 1, 32, len(data), offset)
        offset += len(data)
    for data in images:
        out += data
    return bytes(out)


if __name__ == "__main__":
    import os
    here = os.path.dirname(os.path.abspath(__file__))
    with open(os.path.join(here, "tray.ico"), "wb") as f:
        f.write(icon_file([16, 32]))
