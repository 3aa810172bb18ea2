#!/usr/bin/env python3
"""Draws the launcher's icons: a white "H" of three bars on the accent colour.

Plain Python (zlib and struct), so it runs anywhere; run it by hand when the
design changes. The PNGs it writes are committed.
"""
import os
import struct
import zlib

ACCENT = (0x2F, 0x5B, 0xFF)
WHITE = (0xFF, 0xFF, 0xFF)
SAMPLES = 4  # supersampling per axis, for smooth edges


def inside_rounded(x, y, x0, y0, x1, y1, r):
    if not (x0 <= x <= x1 and y0 <= y <= y1):
        return False
    cx = min(max(x, x0 + r), x1 - r)
    cy = min(max(y, y0 + r), y1 - r)
    return (x - cx) ** 2 + (y - cy) ** 2 <= r * r


def mark_shapes(size, scale):
    w = size * scale
    x0 = y0 = (size - w) / 2
    bar = w * 0.24
    r = bar * 0.3
    return [
        (x0, y0, x0 + bar, y0 + w, r),
        (x0 + w - bar, y0, x0 + w, y0 + w, r),
        (x0 + bar / 2, size / 2 - bar / 2, x0 + w - bar / 2, size / 2 + bar / 2, 0),
    ]


def draw(size, background, scale, corner):
    """background: None (transparent), 'rounded' or 'full'."""
    shapes = mark_shapes(size, scale)
    radius = size * corner
    rows = []
    for py in range(size):
        row = bytearray([0])  # filter type none
        for px in range(size):
            mark = back = 0
            for sy in range(SAMPLES):
                for sx in range(SAMPLES):
                    x = px + (sx + 0.5) / SAMPLES
                    y = py + (sy + 0.5) / SAMPLES
                    if any(inside_rounded(x, y, *s) for s in shapes):
                        mark += 1
                    elif background == 'full' or (
                        background == 'rounded' and inside_rounded(x, y, 0, 0, size, size, radius)
                    ):
                        back += 1
            n = SAMPLES * SAMPLES
            a_mark, a_back = mark / n, back / n
            alpha = a_mark + a_back
            if alpha == 0:
                row += bytes(4)
                continue
            colour = [round((WHITE[i] * a_mark + ACCENT[i] * a_back) / alpha) for i in range(3)]
            row += bytes(colour + [round(alpha * 255)])
        rows.append(bytes(row))
    return png(size, b''.join(rows))


def png(size, raw):
    def chunk(kind, data):
        return struct.pack('>I', len(data)) + kind + data + struct.pack('>I', zlib.crc32(kind + data))

    header = struct.pack('>IIBBBBB', size, size, 8, 6, 0, 0, 0)
    return b'\x89PNG\r\n\x1a\n' + chunk(b'IHDR', header) + chunk(b'IDAT', zlib.compress(raw, 9)) + chunk(b'IEND', b'')


ICONS = {
    'icon-192.png': (192, 'rounded', 0.5),
    'badge-96.png': (96, None, 0.7),
    'icons/icon-192.png': (192, 'rounded', 0.5),
    'icons/icon-512.png': (512, 'rounded', 0.5),
    'icons/maskable-192.png': (192, 'full', 0.4),
    'icons/maskable-512.png': (512, 'full', 0.4),
    'icons/monochrome-512.png': (512, None, 0.7),
    'icons/badge-96.png': (96, None, 0.7),
    'icons/apple-touch-icon-180.png': (180, 'full', 0.5),
}

if __name__ == '__main__':
    root = os.path.join(os.path.dirname(os.path.abspath(__file__)), '..')
    os.makedirs(os.path.join(root, 'icons'), exist_ok=True)
    for path, (size, background, scale) in ICONS.items():
        with open(os.path.join(root, path), 'wb') as out:
            out.write(draw(size, background, scale, 0.22))
