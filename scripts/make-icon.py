#!/usr/bin/env python3
"""Draws the program's icon into src/app/desktop/icons/: quorbital.svg for the icon theme's
scalable folder and PNG pictures of 48, 128 and 256 pixels for desktops that want a fixed size.

The picture: a blue planet on a dark disc, circled by an amber orbit tilted across it, with a
white moon on the orbit's near side (control data going round a centre). The SVG and the PNG
pictures are drawn from the same shapes below; the PNG pictures are rasterised here with 4 x 4
samples a pixel, with only the standard library (the PNG is written by hand), so running this
again gives the same files.
"""
import math
import os
import struct
import sys
import zlib

# The shapes, on a canvas of 256 units.
DISC = (128, 128, 120)                 # centre x, centre y, radius
DISC_COLOUR = (0x26, 0x30, 0x3c)
DISC_RIM = (0x3e, 0x4c, 0x5c)          # a ring 6 units wide inside the edge
PLANET = (128, 128, 44)
PLANET_COLOUR = (0x4f, 0xb0, 0xe0)
PLANET_SHADE = (0x2f, 0x7f, 0xb8)      # the half turned away from the light, lower right
ORBIT = (128, 128, 100, 38, -28)       # centre, semi-axes, tilt in degrees
ORBIT_WIDTH = 12
ORBIT_COLOUR = (0xf2, 0xa3, 0x2c)
MOON_ANGLE = 35                        # degrees along the orbit, on its near (lower) side
MOON_RADIUS = 17
MOON_COLOUR = (0xff, 0xff, 0xff)


def orbit_point(angle_degrees):
    cx, cy, a, b, tilt = ORBIT
    t = math.radians(angle_degrees)
    x, y = a * math.cos(t), b * math.sin(t)
    r = math.radians(tilt)
    return cx + x * math.cos(r) - y * math.sin(r), cy + x * math.sin(r) + y * math.cos(r)


def orbit_local(x, y):
    """The point in the orbit's own frame (untilted, centred)."""
    cx, cy, _, _, tilt = ORBIT
    r = math.radians(-tilt)
    dx, dy = x - cx, y - cy
    return dx * math.cos(r) - dy * math.sin(r), dx * math.sin(r) + dy * math.cos(r)


def in_orbit_ring(x, y):
    _, _, a, b, _ = ORBIT
    lx, ly = orbit_local(x, y)
    half = ORBIT_WIDTH / 2
    outer = (lx / (a + half)) ** 2 + (ly / (b + half)) ** 2 <= 1
    inner = (lx / (a - half)) ** 2 + (ly / (b - half)) ** 2 < 1
    return outer and not inner


def in_circle(x, y, circle):
    cx, cy, r = circle
    return (x - cx) ** 2 + (y - cy) ** 2 <= r * r


def colour_at(x, y):
    """The colour at a point of the canvas, or None outside the disc."""
    if not in_circle(x, y, DISC):
        return None
    moon = orbit_point(MOON_ANGLE) + (MOON_RADIUS,)
    if in_circle(x, y, moon):
        return MOON_COLOUR
    near_side = orbit_local(x, y)[1] > 0
    if in_orbit_ring(x, y) and near_side:
        return ORBIT_COLOUR
    if in_circle(x, y, PLANET):
        # Light from the upper left: the lower right crescent is shaded.
        lit = in_circle(x + 12, y + 12, PLANET)
        return PLANET_COLOUR if lit else PLANET_SHADE
    if in_orbit_ring(x, y):
        return ORBIT_COLOUR
    if not in_circle(x, y, (DISC[0], DISC[1], DISC[2] - 6)):
        return DISC_RIM
    return DISC_COLOUR


def raster(size):
    samples = 4
    scale = 256 / size
    rows = []
    for py in range(size):
        row = bytearray()
        for px in range(size):
            total = [0, 0, 0]
            covered = 0
            for sy in range(samples):
                for sx in range(samples):
                    x = (px + (sx + 0.5) / samples) * scale
                    y = (py + (sy + 0.5) / samples) * scale
                    c = colour_at(x, y)
                    if c is None:
                        continue
                    covered += 1
                    for i in range(3):
                        total[i] += c[i]
            if covered == 0:
                row += bytes((0, 0, 0, 0))
            else:
                row += bytes(round(v / covered) for v in total)
                row.append(round(255 * covered / (samples * samples)))
        rows.append(bytes(row))
    return rows


def png(rows):
    height, width = len(rows), len(rows[0]) // 4
    raw = b"".join(b"\x00" + row for row in rows)

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)

    header = struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0)
    return b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b"")


def hex_colour(c):
    return "#%02x%02x%02x" % c


def svg():
    cx, cy, a, b, tilt = ORBIT
    mx, my = orbit_point(MOON_ANGLE)
    ring = (f'<ellipse cx="{cx}" cy="{cy}" rx="{a}" ry="{b}" fill="none" stroke="{hex_colour(ORBIT_COLOUR)}" '
            f'stroke-width="{ORBIT_WIDTH}" transform="rotate({tilt} {cx} {cy})"')
    planet_clip = f'<circle cx="{PLANET[0]}" cy="{PLANET[1]}" r="{PLANET[2]}"/>'
    return f"""<?xml version="1.0" encoding="UTF-8"?>
<!-- Quorbital's icon, drawn by scripts/make-icon.py. -->
<svg xmlns="http://www.w3.org/2000/svg" width="256" height="256" viewBox="0 0 256 256">
  <defs>
    <clipPath id="near-side">
      <rect x="-200" y="{cy}" width="656" height="400" transform="rotate({tilt} {cx} {cy})"/>
    </clipPath>
    <clipPath id="planet">{planet_clip}</clipPath>
  </defs>
  <circle cx="{DISC[0]}" cy="{DISC[1]}" r="{DISC[2]}" fill="{hex_colour(DISC_RIM)}"/>
  <circle cx="{DISC[0]}" cy="{DISC[1]}" r="{DISC[2] - 6}" fill="{hex_colour(DISC_COLOUR)}"/>
  {ring}/>
  <circle cx="{PLANET[0]}" cy="{PLANET[1]}" r="{PLANET[2]}" fill="{hex_colour(PLANET_SHADE)}"/>
  <circle cx="{PLANET[0] - 12}" cy="{PLANET[1] - 12}" r="{PLANET[2]}" fill="{hex_colour(PLANET_COLOUR)}" clip-path="url(#planet)"/>
  {ring} clip-path="url(#near-side)"/>
  <circle cx="{mx:.2f}" cy="{my:.2f}" r="{MOON_RADIUS}" fill="{hex_colour(MOON_COLOUR)}"/>
</svg>
"""


def main():
    folder = sys.argv[1] if len(sys.argv) > 1 else os.path.join("src", "app", "desktop", "icons")
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, "quorbital.svg"), "w", encoding="utf-8") as f:
        f.write(svg())
    for size in (48, 128, 256):
        with open(os.path.join(folder, f"quorbital-{size}.png"), "wb") as f:
            f.write(png(raster(size)))


if __name__ == "__main__":
    main()
