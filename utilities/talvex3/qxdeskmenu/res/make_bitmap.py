#!/usr/bin/env python3
"""Writes menu_check.bmp: the desktop menu item's 13x13 check-mark bitmap
(24 bits, a blue diamond on white)."""
import struct

SIZE = 13
rows = []
for y in range(SIZE - 1, -1, -1):  # bottom-up
    row = b""
    for x in range(SIZE):
        inside = abs(x - 6) + abs(y - 6) <= 5
        row += bytes((0xC0, 0x50, 0x10) if inside else (0xFF, 0xFF, 0xFF))
    row += b"\0" * ((4 - len(row) % 4) % 4)
    rows.append(row)
pixels = b"".join(rows)
info = struct.pack("<IiiHHIIiiII", 40, SIZE, SIZE, 1, 24, 0, len(pixels), 2835, 2835, 0, 0)
header = struct.pack("<2sIHHI", b"BM", 14 + len(info) + len(pixels), 0, 0, 14 + len(info))
with open("menu_check.bmp", "wb") as f:
    f.write(header + info + pixels)
