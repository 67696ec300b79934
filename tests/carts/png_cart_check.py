#!/usr/bin/env python3
"""Checks PNG carts against the sources they were drawn from, reading them with zlib alone.

    png_cart_check.py ASSETS_DIR CART.rk PNG...

Each PNG must have the header of an 8-bit RGBA file (colour type 6, depth 8), show the label of
CART.rk through assets/palette.txt at (16, 24), the cartridge template assets/pictures/
cart_template.txt everywhere else but the text rows, and ink on the two comment rows and the
caption row. Only the upper six bits of each channel are the picture. Prints one line per fault
and exits 1 when there is any."""
import struct
import sys
import zlib

assets, cart, pngs = sys.argv[1], sys.argv[2], sys.argv[3:]


def entries(path):
    return [l for l in open(path).read().split('\n') if l.strip() and not l.startswith('//')]


palette = [tuple(int(e[1 + 2 * i:3 + 2 * i], 16) for i in range(3)) for e in entries(assets + '/palette.txt')]


def colour(ch):
    """A picture or label character as RGBA (None for an unknown one)."""
    if ch == '.':
        return (0, 0, 0, 0)
    k = '0123456789abcdefghijklmnopqrstuv'.find(ch)
    return None if k < 0 else palette[k if k < 16 else 128 + k - 16] + (255,)


lines = entries(assets + '/pictures/cart_template.txt')
start = [i for i, l in enumerate(lines) if l.startswith('picture 145 ')][0] + 1
template = [[colour(c) for c in row] for row in lines[start:start + 205]]
text = open(cart).read().split('\n')
at = text.index('__label__') + 1
label = [[colour(c) for c in row] for row in text[at:at + 128]]


def decode(path):
    d = open(path, 'rb').read()
    faults = []
    if d[:8] != b'\x89PNG\r\n\x1a\n' or d[12:16] != b'IHDR':
        return None, ['not a PNG file']
    w, h, depth, ctype = struct.unpack('>IIBB', d[16:26])
    if (depth, ctype) != (8, 6):
        return None, ['colour type %d depth %d, not 6 and 8' % (ctype, depth)]
    if (w, h) != (160, 205):
        return None, ['%dx%d, not 160x205' % (w, h)]
    pos, idat = 8, b''
    while pos < len(d):
        n, kind = struct.unpack('>I4s', d[pos:pos + 8])
        if kind == b'IDAT':
            idat += d[pos + 8:pos + 8 + n]
        pos += n + 12
    raw, stride, rows, prev, i = zlib.decompress(idat), w * 4, [], bytearray(w * 4), 0
    for y in range(h):
        f, line = raw[i], bytearray(raw[i + 1:i + 1 + stride])
        i += 1 + stride
        for x in range(stride):
            a = line[x - 4] if x >= 4 else 0
            b = prev[x]
            c = prev[x - 4] if x >= 4 else 0
            p = a + b - c
            pred = [0, a, b, (a + b) // 2,
                    a if abs(p - a) <= abs(p - b) and abs(p - a) <= abs(p - c) else b if abs(p - b) <= abs(p - c) else c][f]
            line[x] = (line[x] + pred) & 255
        rows.append([tuple(line[4 * x:4 * x + 4]) for x in range(w)])
        prev = line
    return rows, faults


def upper(rgba):
    return tuple(v & 0xfc for v in rgba)


failed = False
for png in pngs:
    rows, faults = decode(png)
    if rows:
        label_bad = template_bad = 0
        for y in range(205):
            for x in range(160):
                got = upper(rows[y][x])
                if 16 <= x < 144 and 24 <= y < 152:
                    want = upper(label[y - 24][x - 16][:3] + (255,))
                    label_bad += got != want
                elif not (x >= 18 and 167 <= y < 193):
                    template_bad += got != upper(template[y][x])
        if label_bad:
            faults.append('%d label pixels differ' % label_bad)
        if template_bad:
            faults.append('%d template pixels differ' % template_bad)
        for name, y0, ink in (('first comment', 167, 0xfff8f0), ('second comment', 175, 0xfff8f0),
                              ('caption', 187, 0xa0a0a0)):
            want = upper((ink >> 16 & 255, ink >> 8 & 255, ink & 255, 255))
            if not any(upper(rows[y][x]) == want for y in range(y0, y0 + 6) for x in range(18, 160)):
                faults.append('no ink on the %s row' % name)
    for f in faults:
        print('%s: %s' % (png, f))
        failed = True
    if not faults:
        print('ok %s' % png)
sys.exit(1 if failed else 0)
