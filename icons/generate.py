#!/usr/bin/env python3
"""Draws QuolmVPN's icon at every size the program ships and writes the PNGs, the Windows icon and
the ICNS icon of the manifest's bundle list.

The picture: a rounded blue square carrying a white shield with a blue "Q" ring.
Usage: icons/generate.py  (writes next to this file; the output is committed)
"""
import math
import os
import struct
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))
WINDOWS_SIZES = [16, 24, 32, 48, 64, 256]
LINUX_SIZES = [16, 24, 32, 48, 64, 128, 256]

TOP = (58, 123, 255)
BOTTOM = (27, 42, 122)
RING = (36, 76, 200)


def rounded_square(x, y, inset=0.04, radius=0.22):
    # Signed distance (negative inside) of a rounded square filling the unit tile.
    cx, cy = abs(x - 0.5), abs(y - 0.5)
    half = 0.5 - inset - radius
    qx, qy = max(cx - half, 0.0), max(cy - half, 0.0)
    outside = math.hypot(qx, qy)
    inside = min(max(cx - half, cy - half), 0.0)
    return outside + inside - radius


def shield_half_width(y):
    top, shoulder, tip = 0.19, 0.50, 0.85
    if y < top or y > tip:
        return -1.0
    if y <= shoulder:
        return 0.25
    t = (y - shoulder) / (tip - shoulder)
    return 0.25 * (1.0 - t ** 1.7) ** 0.9


def in_shield(x, y):
    w = shield_half_width(y)
    if w < 0:
        return False
    # A shallow notch along the top edge.
    if y < 0.19 + 0.035 * (1.0 - min(abs(x - 0.5) / 0.25, 1.0)):
        return False
    return abs(x - 0.5) <= w


def in_ring(x, y):
    d = math.hypot(x - 0.5, y - 0.47)
    if 0.085 <= d <= 0.135:
        return True
    # The Q's tail: a thick stroke towards the lower right.
    ax, ay, bx, by = 0.545, 0.515, 0.625, 0.605
    t = max(0.0, min(1.0, ((x - ax) * (bx - ax) + (y - ay) * (by - ay)) / ((bx - ax) ** 2 + (by - ay) ** 2)))
    px, py = ax + t * (bx - ax), ay + t * (by - ay)
    return math.hypot(x - px, y - py) <= 0.028


def sample(x, y):
    if rounded_square(x, y) > 0:
        return (0, 0, 0, 0)
    if in_shield(x, y):
        return (*RING, 255) if in_ring(x, y) else (255, 255, 255, 255)
    t = (x + y) / 2.0
    return tuple(round(a + (b - a) * t) for a, b in zip(TOP, BOTTOM)) + (255,)


def render(size):
    n = 4 if size <= 64 else 3
    rows = []
    for py in range(size):
        row = bytearray()
        for px in range(size):
            acc = [0, 0, 0, 0]
            for sy in range(n):
                for sx in range(n):
                    r, g, b, a = sample((px + (sx + 0.5) / n) / size, (py + (sy + 0.5) / n) / size)
                    acc[0] += r * a
                    acc[1] += g * a
                    acc[2] += b * a
                    acc[3] += a
            alpha = acc[3]
            if alpha == 0:
                row += b"\0\0\0\0"
            else:
                row += bytes((round(acc[0] / alpha), round(acc[1] / alpha), round(acc[2] / alpha), round(alpha / (n * n))))
        rows.append(bytes(row))
    return rows


def png(size, rows):
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)

    raw = b"".join(b"\0" + row for row in rows)
    header = struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0)  # 8-bit RGBA, not interlaced
    return b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b"")


def ico(images):
    # An icon group whose entries are whole PNG files (readable since Windows Vista).
    out = struct.pack("<HHH", 0, 1, len(images))
    offset = 6 + 16 * len(images)
    body = b""
    for size, data in images:
        dim = 0 if size >= 256 else size
        out += struct.pack("<BBBBHHII", dim, dim, 0, 0, 1, 32, len(data), offset)
        offset += len(data)
        body += data
    return out + body


def icns(images):
    # Entries of whole PNG files, each under its type code.
    body = b"".join(kind + struct.pack(">I", 8 + len(data)) + data for kind, data in images)
    return b"icns" + struct.pack(">I", 8 + len(body)) + body


def main():
    pngs = {size: png(size, render(size)) for size in sorted(set(WINDOWS_SIZES + LINUX_SIZES))}
    for size, data in pngs.items():
        with open(os.path.join(HERE, f"{size}x{size}.png"), "wb") as f:
            f.write(data)
    with open(os.path.join(HERE, "128x128@2x.png"), "wb") as f:
        f.write(pngs[256])
    with open(os.path.join(HERE, "windows", "icon.ico"), "wb") as f:
        f.write(ico([(s, pngs[s]) for s in WINDOWS_SIZES]))
    with open(os.path.join(HERE, "icon.icns"), "wb") as f:
        f.write(icns([(b"icp4", pngs[16]), (b"icp5", pngs[32]), (b"icp6", pngs[64]), (b"ic07", pngs[128]),
                      (b"ic08", pngs[256])]))


if __name__ == "__main__":
    main()
