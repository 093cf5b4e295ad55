#!/usr/bin/env python3
"""Draws the application icon (a kite on a rounded square) and writes the packaged sizes.

Run by hand when the drawing changes; its outputs are committed beside it:
  icons/reelkite.svg          the drawing as a vector picture (the desktop's scalable icon)
  icons/32x32.png, icons/128x128.png, icons/128x128@2x.png (256 by 256)
  ../../backend/src/shell/window_icon.inc   the 32 by 32 picture as raw RGBA bytes
Pure Python (zlib only): each pixel averages 4 by 4 samples of the shapes below.
"""
import os
import struct
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))

# The drawing on a 0..1 square.
BACKGROUND = (0x1E, 0x24, 0x33)
CORNER = 0.2
KITE = [(0.50, 0.10), (0.78, 0.38), (0.50, 0.80), (0.22, 0.38)]  # top, right, bottom, left
CENTRE = (0.50, 0.38)
LEFT_TOP, RIGHT_TOP = (0xFF, 0x8A, 0x3D), (0xFF, 0xB3, 0x47)
LEFT_LOW, RIGHT_LOW = (0x2E, 0xC4, 0xB6), (0x1F, 0x9E, 0x93)
TAIL = [(0.50, 0.80), (0.44, 0.86), (0.52, 0.91), (0.46, 0.96)]
TAIL_COLOUR = (0xE8, 0xEC, 0xF4)
TAIL_WIDTH = 0.022


def in_rounded_square(x, y):
    cx = min(max(x, CORNER), 1 - CORNER)
    cy = min(max(y, CORNER), 1 - CORNER)
    return (x - cx) ** 2 + (y - cy) ** 2 <= CORNER ** 2 and 0 <= x <= 1 and 0 <= y <= 1


def in_triangle(p, a, b, c):
    def side(u, v, w):
        return (v[0] - u[0]) * (w[1] - u[1]) - (v[1] - u[1]) * (w[0] - u[0])
    d1, d2, d3 = side(a, b, p), side(b, c, p), side(c, a, p)
    return not ((d1 < 0 or d2 < 0 or d3 < 0) and (d1 > 0 or d2 > 0 or d3 > 0))


def near_segment(p, a, b, width):
    ax, ay = b[0] - a[0], b[1] - a[1]
    t = max(0.0, min(1.0, ((p[0] - a[0]) * ax + (p[1] - a[1]) * ay) / (ax * ax + ay * ay)))
    dx, dy = p[0] - (a[0] + t * ax), p[1] - (a[1] + t * ay)
    return dx * dx + dy * dy <= (width / 2) ** 2


def colour_at(x, y):
    """RGBA at a point of the unit square; None outside the icon."""
    if not in_rounded_square(x, y):
        return None
    p = (x, y)
    top, right, bottom, left = KITE
    for a, b, colour in ((left, top, LEFT_TOP), (top, right, RIGHT_TOP),
                         (bottom, left, LEFT_LOW), (right, bottom, RIGHT_LOW)):
        if in_triangle(p, a, b, CENTRE):
            return colour
    for a, b in zip(TAIL, TAIL[1:]):
        if near_segment(p, a, b, TAIL_WIDTH):
            return TAIL_COLOUR
    return BACKGROUND


def render(size, samples=4):
    rows = []
    for j in range(size):
        row = bytearray()
        for i in range(size):
            r = g = b = a = 0
            for sj in range(samples):
                for si in range(samples):
                    c = colour_at((i + (si + 0.5) / samples) / size,
                                  (j + (sj + 0.5) / samples) / size)
                    if c is not None:
                        r, g, b, a = r + c[0], g + c[1], b + c[2], a + 1
            n = samples * samples
            if a:
                row += bytes((round(r / a), round(g / a), round(b / a), round(255 * a / n)))
            else:
                row += bytes(4)
        rows.append(bytes(row))
    return rows


def png(size, rows):
    def chunk(kind, data):
        return (struct.pack(">I", len(data)) + kind + data +
                struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF))
    raw = b"".join(b"\x00" + row for row in rows)
    return (b"\x89PNG\r\n\x1a\n" +
            chunk(b"IHDR", struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0)) +
            chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b""))


def svg():
    def hexc(c):
        return "#%02x%02x%02x" % c
    s = 256
    pt = lambda p: f"{p[0] * s:g},{p[1] * s:g}"
    top, right, bottom, left = KITE
    parts = [f'<svg xmlns="http://www.w3.org/2000/svg" width="{s}" height="{s}" '
             f'viewBox="0 0 {s} {s}">',
             f'<rect width="{s}" height="{s}" rx="{CORNER * s:g}" fill="{hexc(BACKGROUND)}"/>']
    for a, b, colour in ((left, top, LEFT_TOP), (top, right, RIGHT_TOP),
                         (bottom, left, LEFT_LOW), (right, bottom, RIGHT_LOW)):
        parts.append(f'<polygon points="{pt(a)} {pt(b)} {pt(CENTRE)}" fill="{hexc(colour)}"/>')
    parts.append(f'<polyline points="{" ".join(pt(p) for p in TAIL)}" fill="none" '
                 f'stroke="{hexc(TAIL_COLOUR)}" stroke-width="{TAIL_WIDTH * s:g}" '
                 f'stroke-linecap="round" stroke-linejoin="round"/>')
    parts.append("</svg>\n")
    return "\n".join(parts)


def main():
    icons = os.path.join(HERE, "icons")
    with open(os.path.join(icons, "reelkite.svg"), "w") as f:
        f.write(svg())
    for size, name in ((32, "32x32.png"), (128, "128x128.png"), (256, "128x128@2x.png")):
        rows = render(size)
        with open(os.path.join(icons, name), "wb") as f:
            f.write(png(size, rows))
        if size == 32:
            data = b"".join(rows)
            lines = [", ".join(f"0x{v:02x}" for v in data[i:i + 16])
                     for i in range(0, len(data), 16)]
            inc = os.path.join(HERE, "..", "..", "backend", "src", "shell", "window_icon.inc")
            with open(inc, "w") as f:
                f.write("// The window's icon: 32 by 32 RGBA pixels, row by row. Generated by\n"
                        "// packaging/desktop/make_icons.py; do not edit.\n")
                f.write(",\n".join(lines) + "\n")


if __name__ == "__main__":
    main()
