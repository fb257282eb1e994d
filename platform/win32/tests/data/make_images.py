#!/usr/bin/env python3
"""Writes the desktop tests' images: small bitmaps, an icon, a cursor and a
PNG whose pixels the tests compute again from the same rules."""
import struct
import zlib


def pixel(x, y):
    # (red, green, blue) of the test pattern
    return (40 * x + 10) & 0xFF, (60 * y + 20) & 0xFF, (x * 16 + y * 32 + 5) & 0xFF


def bmp(width, height):
    stride = (width * 3 + 3) & ~3
    rows = bytearray()
    for y in range(height - 1, -1, -1):  # bottom-up
        row = bytearray()
        for x in range(width):
            r, g, b = pixel(x, y)
            row += bytes((b, g, r))
        rows += row + b"\0" * (stride - len(row))
    info = struct.pack("<IiiHHIIiiII", 40, width, height, 1, 24, 0, len(rows), 2835, 2835, 0, 0)
    head = struct.pack("<2sIHHI", b"BM", 14 + len(info) + len(rows), 0, 0, 14 + len(info))
    return head + info + rows


def icon_image(size, hotspot=None):
    # 32-bit colour with an AND mask: the left half is opaque.
    colour = bytearray()
    for y in range(size - 1, -1, -1):
        for x in range(size):
            r, g, b = pixel(x, y)
            colour += bytes((b, g, r, 255 if x < size // 2 else 0))
    mask_stride = ((size + 31) // 32) * 4
    mask = bytearray()
    for y in range(size - 1, -1, -1):
        row = bytearray(mask_stride)
        for x in range(size // 2, size):
            row[x // 8] |= 0x80 >> (x % 8)
        mask += row
    info = struct.pack("<IiiHHIIiiII", 40, size, size * 2, 1, 32, 0, len(colour) + len(mask), 0, 0, 0, 0)
    return info + colour + mask


def icon_file(sizes, cursor=False, hotspot=(0, 0)):
    images = [icon_image(s) for s in sizes]
    out = bytearray(struct.pack("<HHH", 0, 2 if cursor else 1, len(images)))
    offset = 6 + 16 * len(images)
    for s, image in zip(sizes, images):
        planes, bits = (hotspot if cursor else (1, 32))
        out += struct.pack("<BBBBHHII", s, s, 0, 0, planes, bits, len(image), offset)
        offset += len(image)
    for image in images:
        out += image
    return bytes(out)


def png(width, height):
    raw = bytearray()
    for y in range(height):
        raw.append(0)
        for x in range(width):
            raw += bytes(pixel(x, y))

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))

    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0)) +
            chunk(b"IDAT", zlib.compress(bytes(raw), 9)) + chunk(b"IEND", b""))


if __name__ == "__main__":
    import os
    here = os.path.dirname(os.path.abspath(__file__))
    files = {
        "pattern.bmp": bmp(5, 3),
        "app.ico": icon_file([16, 32]),
        "arrow.cur": icon_file([16], cursor=True, hotspot=(3, 5)),
        "pattern.png": png(3, 2),
    }
    for name, data in files.items():
        with open(os.path.join(here, name), "wb") as f:
            f.write(data)
