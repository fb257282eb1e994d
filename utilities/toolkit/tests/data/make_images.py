#!/usr/bin/env python3
"""Writes the toolkit image tests' files: PNG images of a palette (with a
clear entry), of RGB and of RGBA pixels, and two 24-bit bitmaps. The tests
read the PNG pixels back through libpng, not from these rules."""
import struct
import zlib


def chunk(kind, data):
    return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)


def png(width, height, colour_type, depth, rows, extra=b""):
    raw = b"".join(b"\0" + bytes(r) for r in rows)
    ihdr = struct.pack(">IIBBBBB", width, height, depth, colour_type, 0, 0, 0)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", ihdr) + extra + chunk(b"IDAT", zlib.compress(raw, 9))
            + chunk(b"IEND", b""))


def bmp(width, height, pixel):
    stride = (width * 3 + 3) & ~3
    rows = bytearray()
    for y in range(height - 1, -1, -1):
        row = bytearray()
        for x in range(width):
            r, g, b = pixel(x, y)
            row += bytes((b, g, r))
        rows += row + b"\0" * (stride - len(row))
    info = struct.pack("<IiiHHIIiiII", 40, width, height, 1, 24, 0, len(rows), 2835, 2835, 0, 0)
    head = struct.pack("<2sIHHI", b"BM", 14 + len(info) + len(rows), 0, 0, 14 + len(info))
    return head + info + rows


def main():
    palette = bytes([255, 0, 0, 0, 255, 0, 0, 0, 255, 10, 20, 30, 250, 250, 250])
    rows = []
    for y in range(4):
        row = bytearray()
        for x in range(0, 6, 2):
            row.append(((x + y) % 5) << 4 | ((x + 1 + y) % 5))
        rows.append(row)
    extra = chunk(b"PLTE", palette) + chunk(b"tRNS", bytes([255, 255, 255, 0]))
    open("palette4.png", "wb").write(png(6, 4, 3, 4, rows, extra))
    rgb = [[(x * 40 + y * 7 + c * 60) & 0xFF for x in range(6) for c in range(3)] for y in range(4)]
    open("rgb.png", "wb").write(png(6, 4, 2, 8, rgb))
    rgba = [[v for x in range(6) for v in ((x * 40) & 0xFF, y * 60, 90, (x * 50 + y * 3) & 0xFF)] for y in range(4)]
    open("alpha.png", "wb").write(png(6, 4, 6, 8, rgba))
    open("picture.bmp", "wb").write(bmp(5, 3, lambda x, y: (x * 50, y * 80, 200 - x * 10)))
    open("other.bmp", "wb").write(bmp(2, 2, lambda x, y: (1, 2, 3)))
    # A menu banner, 24 x 100: each row's red channel is its row number.
    open("banner.bmp", "wb").write(bmp(24, 100, lambda x, y: (y, 40, 160)))


if __name__ == "__main__":
    main()
