#!/usr/bin/env python3
"""Draws Tolvane's icon (an upward arrow over a blue disc: a site going up to its server)
at 16 and 32 pixels and writes data/tolvane-16.png and data/tolvane-32.png."""
import struct
import sys
import zlib
from pathlib import Path


def pixel(x, y, size):
    # Coordinates in units of the icon, 0..1, sampled at the pixel centre.
    u = (x + 0.5) / size
    v = (y + 0.5) / size
    dx, dy = u - 0.5, v - 0.5
    inside_disc = dx * dx + dy * dy <= 0.47 * 0.47
    if not inside_disc:
        return (0, 0, 0, 0)
    shaft = abs(dx) <= 0.09 and 0.40 <= v <= 0.80
    head = v >= 0.16 and v <= 0.46 and abs(dx) <= (v - 0.16) * 0.95
    if shaft or head:
        return (255, 255, 255, 255)
    edge = dx * dx + dy * dy >= 0.41 * 0.41
    return (20, 70, 150, 255) if edge else (40, 120, 210, 255)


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
    for size in (16, 32):
        (out / f"tolvane-{size}.png").write_bytes(png(size))


if __name__ == "__main__":
    main()
