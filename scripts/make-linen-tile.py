#!/usr/bin/env python3
"""Draws resources/background-linen-tile.png: a small woven-cloth tile that repeats without seams.

Each row and each column of the tile is one thread with a brightness of its own, crossed in a plain
weave, with a little grain on top. The random choices come from a fixed seed, so running this again
gives the same picture. Only the standard library is used (the PNG is written by hand).
"""
import random
import struct
import sys
import zlib

SIZE = 64
BASE = (0x3c, 0x3f, 0x45)  # a dark blue-grey cloth


def tile():
    rng = random.Random(1937)
    rows = [rng.gauss(0, 7) for _ in range(SIZE)]
    cols = [rng.gauss(0, 7) for _ in range(SIZE)]
    pixels = []
    for y in range(SIZE):
        line = []
        for x in range(SIZE):
            # Plain weave: the horizontal thread lies on top where x + y is even.
            thread = rows[y] if (x + y) % 2 == 0 else cols[x]
            shade = thread + rng.gauss(0, 3) + (3 if (x + y) % 2 == 0 else -3)
            line.append(tuple(max(0, min(255, int(round(c + shade)))) for c in BASE))
        pixels.append(line)
    return pixels


def png(pixels):
    height, width = len(pixels), len(pixels[0])
    raw = b"".join(b"\x00" + bytes(c for p in row for c in p) for row in pixels)

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)

    header = struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0)
    return b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b"")


if __name__ == "__main__":
    out = sys.argv[1] if len(sys.argv) > 1 else "resources/background-linen-tile.png"
    with open(out, "wb") as f:
        f.write(png(tile()))
