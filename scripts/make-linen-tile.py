#!/usr/bin/env python3
"""Draws resources/background-linen-tile.png: a small woven-cloth tile that repeats without seams.

Each row and each column of the tile is one thread with a brightness of its own that swells and
thins along its length (a whole number of times across the tile, so the edges meet), crossed in a
plain weave, with a little grain on top. The random choices come from a fixed seed, so running this again
gives the same picture. Only the standard library is used (the PNG is written by hand).
"""
import math
import random
import struct
import sys
import zlib

SIZE = 128
BASE = (0x3c, 0x3f, 0x45)  # a dark blue-grey cloth


def tile():
    rng = random.Random(1937)
    def thread():
        # (brightness, swell amplitude, swells across the tile, phase)
        return (rng.gauss(0, 3), rng.uniform(1, 4), rng.randint(1, 4), rng.uniform(0, 2 * math.pi))

    def shade_of(t, along):
        base, amplitude, swells, phase = t
        return base + amplitude * math.sin(2 * math.pi * swells * along / SIZE + phase)

    rows = [thread() for _ in range(SIZE)]
    cols = [thread() for _ in range(SIZE)]
    pixels = []
    for y in range(SIZE):
        line = []
        for x in range(SIZE):
            # Plain weave: the horizontal thread lies on top where x + y is even.
            on_top = (x + y) % 2 == 0
            thread_shade = shade_of(rows[y], x) if on_top else shade_of(cols[x], y)
            shade = thread_shade + rng.gauss(0, 2.5) + (2.5 if on_top else -2.5)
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
