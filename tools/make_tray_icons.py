#!/usr/bin/python3
"""Draws the two tray icons and writes them as PNG files.

Each icon is a 32 x 32 RGBA image of one filled disc, 23 pixels across and
centred on pixel (15, 15), on a transparent background. The edge is
anti-aliased: a pixel's alpha is the share of it the disc covers, found by
sampling a grid inside the pixel. The colour stays the same everywhere, so
the pixels inside the disc carry exactly the disc's colour.

Run once after changing the drawing; the PNG files are kept in the tree and
built into the program:
    tools/make_tray_icons.py resources/icons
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


def coverage(x, y):
    r2 = (DIAMETER / 2) ** 2
    inside = 0
    for sy in range(SAMPLES):
        py = y + (sy + 0.5) / SAMPLES - CENTRE
        for sx in range(SAMPLES):
            px = x + (sx + 0.5) / SAMPLES - CENTRE
            if px * px + py * py <= r2:
                inside += 1
    return inside / (SAMPLES * SAMPLES)


def chunk(kind, data):
    body = kind + data
    return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body))


def png(rgb):
    rows = bytearray()
    for y in range(SIZE):
        rows.append(0)  # filter: none
        for x in range(SIZE):
            alpha = round(coverage(x, y) * 255)
            rows += bytes(rgb) + bytes([alpha]) if alpha else b"\0\0\0\0"
    # 8-bit depth, colour type 6 (RGBA), deflate, adaptive filtering, no interlace
    header = struct.pack(">IIBBBBB", SIZE, SIZE, 8, 6, 0, 0, 0)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) +
            chunk(b"IDAT", zlib.compress(bytes(rows), 9)) + chunk(b"IEND", b""))


def main():
    if len(sys.argv) != 2:
        sys.exit("usage: make_tray_icons.py OUTPUT_FOLDER")
    out = Path(sys.argv[1])
    for name, rgb in ICONS.items():
        data = png(rgb)
        (out / name).write_bytes(data)
        print(f"{out / name}: {len(data)} bytes")


if __name__ == "__main__":
    main()
