#!/usr/bin/python3
"""Makes samples/sprite.png, the bundled picture for `./dev run`: a 128 x 128
8-bit RGBA sprite, a round gem with a soft glow and a ring, whose edges fade
through every transparency. Also makes docs/images/sprite-before.png, the
same sprite over a checkerboard so the README can show where it is clear.

Deterministic: running it again gives the same bytes."""
import math
import os
import struct
import zlib

SIZE = 128
HERE = os.path.dirname(os.path.abspath(__file__))


def smooth(edge0, edge1, x):
    t = min(max((x - edge0) / (edge1 - edge0), 0.0), 1.0)
    return t * t * (3 - 2 * t)


def sprite_pixel(x, y):
    cx = cy = (SIZE - 1) / 2
    dx, dy = (x - cx) / SIZE, (y - cy) / SIZE
    r = math.hypot(dx, dy)
    angle = math.atan2(dy, dx)
    # A gem with a soft rim, a faint glow around it, and a ring beyond.
    gem = 1 - smooth(0.24, 0.30, r + 0.015 * math.cos(6 * angle))
    glow = 0.45 * (1 - smooth(0.28, 0.40, r))
    ring = 0.8 * (1 - smooth(0.0, 0.035, abs(r - 0.44)))
    alpha = min(1.0, max(gem, glow, ring))
    shade = 1 - r * 1.6
    red = 0.95 * shade + 0.05
    green = 0.35 + 0.5 * smooth(-1, 1, math.sin(angle * 3)) * shade
    blue = 0.9 - 0.6 * shade
    if gem < 0.5 and ring > glow:
        red, green, blue = 0.2, 0.6, 1.0
    return [round(255 * min(max(v, 0.0), 1.0)) for v in (red, green, blue, alpha)]


def png(width, height, rows, colour_type, channels):
    raw = b"".join(b"\0" + bytes(row) for row in rows)
    assert all(len(row) == width * channels for row in rows)

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))

    header = struct.pack(">IIBBBBB", width, height, 8, colour_type, 0, 0, 0)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(raw, 9)) +
            chunk(b"IEND", b""))


def main():
    pixels = [[sprite_pixel(x, y) for x in range(SIZE)] for y in range(SIZE)]
    with open(os.path.join(HERE, "sprite.png"), "wb") as f:
        f.write(png(SIZE, SIZE, [sum(row, []) for row in pixels], 6, 4))

    # Over a checkerboard, for the README.
    rows = []
    for y, row in enumerate(pixels):
        out = []
        for x, (r, g, b, a) in enumerate(row):
            check = 204 if (x // 8 + y // 8) % 2 else 255
            out += [round(c * a / 255 + check * (1 - a / 255)) for c in (r, g, b)]
        rows.append(out)
    os.makedirs(os.path.join(HERE, "..", "docs", "images"), exist_ok=True)
    with open(os.path.join(HERE, "..", "docs", "images", "sprite-before.png"), "wb") as f:
        f.write(png(SIZE, SIZE, rows, 2, 3))


if __name__ == "__main__":
    main()
