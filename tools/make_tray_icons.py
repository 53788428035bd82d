#!/usr/bin/python3
"""Draws the two tray icons and writes them as PNG files.

Each tray icon is a 32 x 32 RGBA image of one filled disc, 23 pixels across and
centred on pixel (15, 15), on a transparent background. The edge is
anti-aliased: a pixel's alpha is the share of it the disc covers, found by
sampling a grid inside the pixel. The colour stays the same everywhere, so
the pixels inside the disc carry exactly the disc's colour.

Run once after changing the drawing; the PNG files are kept in the tree and
built into the program:
    tools/make_tray_icons.py resources/icons

The desktop icon is the connected disc drawn at the sizes the Linux package
installs, scaled so that the 32-pixel one is the tray icon itself; the build
runs this for each size:
    tools/make_tray_icons.py --app-icon SIZE OUTPUT_FILE
"""
import struct
import sys
import zlib
from pathlib import Path

SIZE = 32
DIAMETER = 23
CENTRE = 15.5  # the centre of pixel 15, in pixel-edge coordinates
SAMPLES = 16   # per axis, per pixel

ICONS = {
    "idle.png": (149, 165, 166),       # #95A5A6
    "connected.png": (46, 204, 113),   # #2ECC71
}


def coverage(x, y, size=SIZE):
    scale = size / SIZE
    centre = CENTRE * scale
    radius = DIAMETER / 2 * scale
    r2 = radius ** 2
    # Pixels wholly inside or outside need no sampling; only the edge does.
    dx = max(abs(x - centre), abs(x + 1 - centre))
    dy = max(abs(y - centre), abs(y + 1 - centre))
    if dx * dx + dy * dy <= r2:
        return 1.0
    nx = max(x - centre, 0, centre - (x + 1))
    ny = max(y - centre, 0, centre - (y + 1))
    if nx * nx + ny * ny > r2:
        return 0.0
    inside = 0
    for sy in range(SAMPLES):
        py = y + (sy + 0.5) / SAMPLES - centre
        for sx in range(SAMPLES):
            px = x + (sx + 0.5) / SAMPLES - centre
            if px * px + py * py <= r2:
                inside += 1
    return inside / (SAMPLES * SAMPLES)


def chunk(kind, data):
    body = kind + data
    return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body))


def png(rgb, size=SIZE):
    rows = bytearray()
    for y in range(size):
        rows.append(0)  # filter: none
        for x in range(size):
            alpha = round(coverage(x, y, size) * 255)
            rows += bytes(rgb) + bytes([alpha]) if alpha else b"\0\0\0\0"
    # 8-bit depth, colour type 6 (RGBA), deflate, adaptive filtering, no interlace
    header = struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) +
            chunk(b"IDAT", zlib.compress(bytes(rows), 9)) + chunk(b"IEND", b""))


def main():
    if len(sys.argv) == 4 and sys.argv[1] == "--app-icon":
        size = int(sys.argv[2])
        if not 8 <= size <= 1024:
            sys.exit(f"icon size out of range: {size}")
        Path(sys.argv[3]).write_bytes(png(ICONS["connected.png"], size))
        return
    if len(sys.argv) != 2:
        sys.exit("usage: make_tray_icons.py OUTPUT_FOLDER | --app-icon SIZE OUTPUT_FILE")
    out = Path(sys.argv[1])
    for name, rgb in ICONS.items():
        data = png(rgb)
        (out / name).write_bytes(data)
        print(f"{out / name}: {len(data)} bytes")


if __name__ == "__main__":
    main()
