#!/usr/bin/env python3
"""Draws the application icon and the maker logo and writes them as PNGs.

Pure standard library: shapes are signed-distance tests sampled 4x4 per
pixel for smooth edges. Run from the repository top:
    python3 tools/gen_branding.py
"""
import math
import struct
import zlib

SS = 4  # samples per pixel side


def write_png(path, w, h, rgba):
    raw = bytearray()
    for y in range(h):
        raw.append(0)
        raw += rgba[y * w * 4:(y + 1) * w * 4]

    def chunk(kind, data):
        c = struct.pack(">I", len(data)) + kind + data
        return c + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)

    png = b"\x89PNG\r\n\x1a\n"
    png += chunk(b"IHDR", struct.pack(">IIBBBBB", w, h, 8, 6, 0, 0, 0))
    png += chunk(b"IDAT", zlib.compress(bytes(raw), 9))
    png += chunk(b"IEND", b"")
    with open(path, "wb") as f:
        f.write(png)


def seg_dist(px, py, ax, ay, bx, by):
    dx, dy = bx - ax, by - ay
    t = ((px - ax) * dx + (py - ay) * dy) / (dx * dx + dy * dy)
    t = max(0.0, min(1.0, t))
    return math.hypot(px - (ax + t * dx), py - (ay + t * dy))


def round_rect_dist(px, py, cx, cy, hw, hh, r):
    qx = abs(px - cx) - (hw - r)
    qy = abs(py - cy) - (hh - r)
    out = math.hypot(max(qx, 0.0), max(qy, 0.0))
    return out + min(max(qx, qy), 0.0) - r


def render(w, h, shade):
    """shade(x, y) -> (r, g, b, a) floats 0..1, straight alpha."""
    out = bytearray(w * h * 4)
    inv = 1.0 / (SS * SS)
    for y in range(h):
        for x in range(w):
            acc = [0.0, 0.0, 0.0, 0.0]
            for sy in range(SS):
                for sx in range(SS):
                    r, g, b, a = shade(x + (sx + 0.5) / SS, y + (sy + 0.5) / SS)
                    acc[0] += r * a
                    acc[1] += g * a
                    acc[2] += b * a
                    acc[3] += a
            a = acc[3] * inv
            i = (y * w + x) * 4
            if a > 0:
                out[i] = round(min(1, acc[0] / acc[3]) * 255)
                out[i + 1] = round(min(1, acc[1] / acc[3]) * 255)
                out[i + 2] = round(min(1, acc[2] / acc[3]) * 255)
            out[i + 3] = round(a * 255)
    return out


def icon_shade(x, y):
    # Rounded tile with a diagonal dusk gradient, a soft inner rim and a
    # bright "W" drawn as four strokes that meet in two peaks.
    d = round_rect_dist(x, y, 128, 128, 116, 116, 52)
    if d > 0:
        return (0, 0, 0, 0)
    t = (x + y) / 512.0
    base = (0.10 + 0.10 * t, 0.08 + 0.30 * t, 0.28 + 0.30 * t)
    rim = max(0.0, 1.0 - abs(d + 6) / 3.0) * 0.35
    pts = [(62, 78), (96, 182), (128, 110), (160, 182), (194, 78)]
    sd = min(seg_dist(x, y, *pts[i], *pts[i + 1]) for i in range(4))
    stroke = 1.0 if sd < 15 else 0.0
    glow = max(0.0, 1.0 - (sd - 15) / 22.0) * 0.45 if sd >= 15 else 0.0
    r = base[0] + rim + glow * 0.2
    g = base[1] + rim + glow * 0.8
    b = base[2] + rim + glow * 0.9
    if stroke:
        k = (y - 78) / 104.0
        r, g, b = 0.92 - 0.2 * k, 0.98, 1.0
    return (min(r, 1), min(g, 1), min(b, 1), 1.0)


def logo_shade(x, y):
    # Maker mark: an open ring with a bird-like chevron inside, pale on
    # transparent so it reads as a watermark on any background.
    cx, cy = 142, 142
    dx, dy = x - cx, y - cy
    rr = math.hypot(dx, dy)
    ang = math.degrees(math.atan2(dy, dx))
    ring = abs(rr - 118) < 9 and not (-70 < ang < -20)
    wing = [(70, 150), (142, 96), (214, 150)]
    wd = min(seg_dist(x, y, *wing[0], *wing[1]), seg_dist(x, y, *wing[1], *wing[2]))
    body = seg_dist(x, y, 142, 96, 142, 196)
    beak = seg_dist(x, y, 142, 196, 124, 214)
    mark = ring or wd < 10 or body < 8 or beak < 6
    if not mark:
        return (0, 0, 0, 0)
    return (0.93, 0.95, 1.0, 0.92)


if __name__ == "__main__":
    write_png("assets/branding/wendrix-icon.png", 256, 256, render(256, 256, icon_shade))
    write_png("assets/branding/corvanthe-logo.png", 284, 284, render(284, 284, logo_shade))
