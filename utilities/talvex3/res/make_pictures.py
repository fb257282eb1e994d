#!/usr/bin/env python3
"""Writes the manager's built-in shell pictures: the main window's
background (bitmap 149), the tree and banner background (148), the banner
section header strips (240 expanded, 242 collapsed: five 80 x 20 frames)
and the banner items' icons (158 normal, 157 selected: 16 x 16, 32-bit
colour with an AND mask)."""
import os
import struct


def bmp(width, height, pixel):
    """A 24-bit bottom-up bitmap file; pixel(x, y) gives (r, g, b)."""
    stride = (width * 3 + 3) & ~3
    rows = bytearray()
    for y in range(height - 1, -1, -1):
        row = bytearray()
        for x in range(width):
            r, g, b = pixel(x, y)
            row += bytes((b, g, r))
        row += bytes(stride - len(row))
        rows += row
    header = struct.pack("<IiiHHIIiiII", 40, width, height, 1, 24, 0, len(rows), 2835, 2835, 0, 0)
    return b"BM" + struct.pack("<IHHI", 14 + len(header) + len(rows), 0, 0, 14 + len(header)) + header + rows


def mix(a, b, t):
    return tuple(int(round(a[i] + (b[i] - a[i]) * t)) for i in range(3))


def main_background(x, y):
    # A dark blue to steel gradient from top to bottom, a lighter band at the top.
    if y < 12:
        return mix((0x30, 0x50, 0x80), (0x20, 0x38, 0x60), y / 12)
    return mix((0x20, 0x38, 0x60), (0x60, 0x70, 0x88), (y - 12) / 109)


def banner_background(x, y):
    return mix((0xE8, 0xEC, 0xF2), (0xB8, 0xC4, 0xD4), y / 73)


def strip(expanded):
    top = (0x50, 0x78, 0xB0) if expanded else (0x88, 0x98, 0xB0)
    bottom = (0x28, 0x48, 0x80) if expanded else (0x60, 0x70, 0x88)

    def pixel(x, y):
        frame, fx = divmod(x, 80)
        if fx in (0, 79) or y in (0, 19):
            return (0x18, 0x28, 0x48)
        lift = (0, 0x18, -0x10, -0x20, 0x08)[frame]
        c = mix(top, bottom, y / 19)
        return tuple(max(0, min(255, v + lift)) for v in c)
    return bmp(400, 20, pixel)


def icon(colour, pointing_down):
    size = 16
    mask_stride = 4
    pixels, mask = bytearray(), bytearray()
    for y in range(size - 1, -1, -1):
        row = bytearray(mask_stride)
        for x in range(size):
            # A small triangle: pointing right (normal) or down (selected).
            u, v = (x - 4, y - 3) if not pointing_down else (y - 4, x - 3)
            inside = 0 <= u <= 7 and abs(v - 4.5) <= (7 - u) * 0.6
            if inside:
                pixels += bytes((colour[2], colour[1], colour[0], 255))
            else:
                pixels += bytes(4)
                row[x // 8] |= 0x80 >> (x % 8)
        mask += row
    info = struct.pack("<IiiHHIIiiII", 40, size, size * 2, 1, 32, 0, len(pixels) + len(mask), 0, 0, 0, 0)
    data = info + pixels + mask
    return struct.pack("<HHH", 0, 1, 1) + struct.pack("<BBBBHHII", size, size, 0, 0, 1, 32, len(data), 22) + data


if __name__ == "__main__":
    here = os.path.dirname(os.path.abspath(__file__))
    files = {
        "shell_bg.bmp": bmp(170, 121, main_background),
        "banner_bg.bmp": bmp(55, 74, banner_background),
        "section_expanded.bmp": strip(True),
        "section_collapsed.bmp": strip(False),
        "item.ico": icon((0x30, 0x50, 0x90), False),
        "item_selected.ico": icon((0xC0, 0x40, 0x10), True),
    }
    for name, data in files.items():
        with open(os.path.join(here, name), "wb") as f:
            f.write(data)
