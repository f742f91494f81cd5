#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""Draws Tolvane's icon (an upward arrow over a blue disc: a site going up to its server)
at 16, 32 and 48 pixels and as a scalable drawing, and writes data/tolvane-16.png,
data/tolvane-32.png, data/tolvane-48.png and data/tolvane.svg. Both kinds come from the
same shapes below, so the drawing and the pixels always agree."""
import struct
import sys
import zlib
from pathlib import Path


# The shapes, in units of the icon (0..1 across, 0..1 down).
DISC_RADIUS = 0.47
RIM_INNER_RADIUS = 0.41  # the darker rim lies between this and DISC_RADIUS
SHAFT_HALF_WIDTH = 0.09
SHAFT_TOP, SHAFT_BOTTOM = 0.40, 0.80
HEAD_TIP, HEAD_BASE = 0.16, 0.46
HEAD_SLOPE = 0.95  # half-width of the head per unit below its tip
ARROW = (255, 255, 255)
RIM = (20, 70, 150)
FACE = (40, 120, 210)


def pixel(x, y, size):
    # Sampled at the pixel centre.
    u = (x + 0.5) / size
    v = (y + 0.5) / size
    dx, dy = u - 0.5, v - 0.5
    inside_disc = dx * dx + dy * dy <= DISC_RADIUS * DISC_RADIUS
    if not inside_disc:
        return (0, 0, 0, 0)
    shaft = abs(dx) <= SHAFT_HALF_WIDTH and SHAFT_TOP <= v <= SHAFT_BOTTOM
    head = HEAD_TIP <= v <= HEAD_BASE and abs(dx) <= (v - HEAD_TIP) * HEAD_SLOPE
    if shaft or head:
        return ARROW + (255,)
    edge = dx * dx + dy * dy >= RIM_INNER_RADIUS * RIM_INNER_RADIUS
    return (RIM if edge else FACE) + (255,)


def svg():
    def colour(rgb):
        return "#%02x%02x%02x" % rgb

    def n(value):
        return f"{value:g}"

    half = (HEAD_BASE - HEAD_TIP) * HEAD_SLOPE
    shaft = [(0.5 - SHAFT_HALF_WIDTH, SHAFT_TOP), (0.5 + SHAFT_HALF_WIDTH, SHAFT_TOP),
             (0.5 + SHAFT_HALF_WIDTH, SHAFT_BOTTOM), (0.5 - SHAFT_HALF_WIDTH, SHAFT_BOTTOM)]
    head = [(0.5, HEAD_TIP), (0.5 + half, HEAD_BASE), (0.5 - half, HEAD_BASE)]

    def polygon(points):
        return " ".join(f"{n(x)},{n(y)}" for x, y in points)

    return (
        '<svg xmlns="http://www.w3.org/2000/svg" width="48" height="48" viewBox="0 0 1 1">\n'
        "  <title>Tolvane</title>\n"
        f'  <circle cx="0.5" cy="0.5" r="{n(DISC_RADIUS)}" fill="{colour(RIM)}"/>\n'
        f'  <circle cx="0.5" cy="0.5" r="{n(RIM_INNER_RADIUS)}" fill="{colour(FACE)}"/>\n'
        f'  <polygon points="{polygon(shaft)}" fill="{colour(ARROW)}"/>\n'
        f'  <polygon points="{polygon(head)}" fill="{colour(ARROW)}"/>\n'
        "</svg>\n"
    )


def png(size):
    rows = b"".join(
        b"\x00" + b"".join(bytes(pixel(x, y, size)) for x in range(size)) for y in range(size)
    )

    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)

    header = struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0)
    return b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(rows, 9)) + chunk(b"IEND", b"")


def main():
    out = Path(sys.argv[1] if len(sys.argv) > 1 else Path(__file__).resolve().parent.parent / "data")
    for size in (16, 32, 48):
        (out / f"tolvane-{size}.png").write_bytes(png(size))
    (out / "tolvane.svg").write_text(svg())


if __name__ == "__main__":
    main()
