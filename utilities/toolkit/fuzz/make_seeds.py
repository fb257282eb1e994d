#!/usr/bin/env python3
"""Writes the PNG fuzz seeds: small images of each colour type and depth the
decoder takes, some interlaced, some with stored or split image data."""
import struct
import zlib

PASSES = [(8, 8, 0, 0), (8, 8, 4, 0), (4, 8, 0, 4), (4, 4, 2, 0), (2, 4, 0, 2), (2, 2, 1, 0), (1, 2, 0, 1)]
CHANNELS = {0: 1, 2: 3, 3: 1, 4: 2, 6: 4}


def chunk(kind, data):
    return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)


def pack(samples, depth):
    if depth == 8:
        return bytes(samples)
    out, acc, bits = bytearray(), 0, 0
    for s in samples:
        acc = acc << depth | s
        bits += depth
        if bits == 8:
            out.append(acc)
            acc, bits = 0, 0
    if bits:
        out.append(acc << (8 - bits))
    return bytes(out)


def sample(x, y, c, depth):
    return (x * 7 + y * 13 + c * 5 + (x * y) % 3) % (1 << depth)


def image(width, height, ctype, depth, interlace=False, level=9, split=0, plte=0, trns=b""):
    n = CHANNELS[ctype]
    raw = bytearray()
    passes = PASSES if interlace else [(1, 1, 0, 0)]
    for dx, dy, x0, y0 in passes:
        if x0 >= width or y0 >= height:
            continue
        for y in range(y0, height, dy):
            row = [sample(x, y, c, depth) % (plte or 256) for x in range(x0, width, dx) for c in range(n)]
            raw += b"\0" + pack(row, depth)
    ihdr = struct.pack(">IIBBBBB", width, height, depth, ctype, 0, 0, 1 if interlace else 0)
    out = b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", ihdr)
    if plte:
        out += chunk(b"PLTE", bytes((i * 37 + k * 90) & 0xFF for i in range(plte) for k in range(3)))
    if trns:
        out += chunk(b"tRNS", trns)
    data = zlib.compress(bytes(raw), level)
    step = split or len(data)
    for i in range(0, len(data), step):
        out += chunk(b"IDAT", data[i:i + step])
    return out + chunk(b"IEND", b"")


def main():
    seeds = {
        "grey1_interlaced.png": image(9, 7, 0, 1, interlace=True),
        "grey4.png": image(5, 3, 0, 4, level=0),
        "grey8_split.png": image(6, 4, 0, 8, split=3),
        "palette2.png": image(7, 5, 3, 2, plte=4, trns=b"\xff\x00"),
        "palette8_interlaced.png": image(11, 9, 3, 8, interlace=True, plte=16),
        "greyalpha.png": image(4, 4, 4, 8, interlace=True),
        "rgba_stored.png": image(5, 5, 6, 8, level=0),
    }
    for name, data in seeds.items():
        open("png_seeds/" + name, "wb").write(data)


if __name__ == "__main__":
    main()
