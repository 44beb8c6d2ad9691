#!/usr/bin/env python3
"""Draws the application's icons in the 16-colour palette and writes them as
XPM (built into the program) and PNG (installed for the desktop entry).

  brisel-utility-N          the application icon: a magnifying glass over a
                            network device with its link lights, as XPM in
                            16 and 32 pixels, as PNG in 16, 32, 48, 64, 128
                            and 256 pixels (the sizes launchers use)
  brisel-utility.svg        the same drawing, scalable
  web-link                  16x16 web-browser symbol: a globe

Run it from this folder; the outputs are kept in the repository."""
import math
import struct
import zlib

# The 16-colour palette; '.' is transparent.
PALETTE = {
    'k': (0x00, 0x00, 0x00), 'm': (0x80, 0x00, 0x00), 'g': (0x00, 0x80, 0x00), 'o': (0x80, 0x80, 0x00),
    'n': (0x00, 0x00, 0x80), 'p': (0x80, 0x00, 0x80), 't': (0x00, 0x80, 0x80), 's': (0xC0, 0xC0, 0xC0),
    'd': (0x80, 0x80, 0x80), 'r': (0xFF, 0x00, 0x00), 'l': (0x00, 0xFF, 0x00), 'y': (0xFF, 0xFF, 0x00),
    'b': (0x00, 0x00, 0xFF), 'f': (0xFF, 0x00, 0xFF), 'a': (0x00, 0xFF, 0xFF), 'w': (0xFF, 0xFF, 0xFF),
}


class Canvas:
    def __init__(self, size):
        self.size = size
        self.px = [['.'] * size for _ in range(size)]

    def span(self, centre, radius):
        """The pixel indices whose centres may lie within radius of centre."""
        return range(max(0, int(math.floor(centre - radius)) - 1), min(self.size, int(math.ceil(centre + radius)) + 1))

    def put(self, x, y, c):
        if 0 <= x < self.size and 0 <= y < self.size:
            self.px[y][x] = c

    def rect(self, x0, y0, x1, y1, c):
        for y in range(y0, y1 + 1):
            for x in range(x0, x1 + 1):
                self.put(x, y, c)

    def frame(self, x0, y0, x1, y1, c):
        for x in range(x0, x1 + 1):
            self.put(x, y0, c)
            self.put(x, y1, c)
        for y in range(y0, y1 + 1):
            self.put(x0, y, c)
            self.put(x1, y, c)

    def disk(self, cx, cy, r, c, inner=-1.0):
        for y in self.span(cy, r):
            for x in self.span(cx, r):
                d = math.hypot(x + 0.5 - cx, y + 0.5 - cy)
                if inner <= d <= r:
                    self.put(x, y, c)

    def line(self, x0, y0, x1, y1, c, width=1.0):
        steps = int(max(abs(x1 - x0), abs(y1 - y0)) * 4) + 1
        for i in range(steps + 1):
            t = i / steps
            x = x0 + (x1 - x0) * t
            y = y0 + (y1 - y0) * t
            for yy in self.span(y, width / 2):
                for xx in self.span(x, width / 2):
                    if math.hypot(xx + 0.5 - x, yy + 0.5 - y) <= width / 2:
                        self.put(xx, yy, c)


# The application icon, drawn on a 32-unit square: the same operations make
# the bitmaps of every size and the scalable SVG. Each is (kind, arguments...,
# colour); later operations paint over earlier ones.
APP_ICON = [
    # The device: a grey box with a dark outline, a front panel and lights.
    ('rect', 2, 17, 27, 28, 's'),
    ('rect', 3, 25, 26, 27, 'd'),
    ('frame', 2, 17, 27, 28, 'k'),
] + [
    ('bar', 5 + 4 * i, 20, 21, colour) for i, colour in enumerate('lly')
] + [
    # Ports on the panel.
    ('bar', 17 + 3 * i, 20, 22, 'n') for i in range(3)
] + [
    # The magnifying glass over its upper right corner.
    ('line', 21, 14, 29.5, 22.5, 3.2, 'm'),
    ('disk', 14, 9, 8.6, 6.6, 'k'),
    ('disk', 14, 9, 6.6, -1.0, 'a'),
    ('disk', 14, 9, 7.6, 6.6, 'n'),
    # Glint on the lens.
    ('line', 10.5, 6.5, 12.5, 4.5, 1.6, 'w'),
]


def app_icon(size):
    c = Canvas(size)
    s = size / 32.0
    q = lambda v: int(round(v * s))

    # The pixels of the units a to b (inclusive). From 32 pixels up a unit is
    # a block of pixels; below, the nearest pixels, at least one.
    def cells(a, b):
        return (q(a), q(b + 1) - 1) if s >= 1 else (q(a), q(b))

    for kind, *args in APP_ICON:
        if kind == 'rect':
            x0, y0, x1, y1, colour = args
            (px0, px1), (py0, py1) = cells(x0, x1), cells(y0, y1)
            c.rect(px0, py0, px1, py1, colour)
        elif kind == 'frame':  # one unit wide, at least one pixel
            x0, y0, x1, y1, colour = args
            (px0, px1), (py0, py1) = cells(x0, x1), cells(y0, y1)
            t = max(1, q(1)) if s >= 1 else 1
            c.rect(px0, py0, px1, py0 + t - 1, colour)
            c.rect(px0, py1 - t + 1, px1, py1, colour)
            c.rect(px0, py0, px0 + t - 1, py1, colour)
            c.rect(px1 - t + 1, py0, px1, py1, colour)
        elif kind == 'bar':  # two units wide, at least one pixel
            x0, y0, y1, colour = args
            py0, py1 = cells(y0, y1)
            px0 = q(x0)
            px1 = q(x0 + 2) - 1 if s >= 1 else px0 + max(1, q(2)) - 1
            c.rect(px0, py0, px1, py1, colour)
        elif kind == 'line':
            x0, y0, x1, y1, width, colour = args
            c.line(x0 * s, y0 * s, x1 * s, y1 * s, colour, width=width * s)
        elif kind == 'disk':
            cx, cy, r, inner, colour = args
            c.disk(cx * s, cy * s, r * s, colour, inner=inner * s if inner >= 0 else inner)
    return c


def app_icon_svg():
    """The application icon as SVG on the 32-unit square, in the same colours."""
    out = ['<?xml version="1.0" encoding="UTF-8"?>',
           '<svg xmlns="http://www.w3.org/2000/svg" width="32" height="32" viewBox="0 0 32 32">',
           '  <title>Brisel Utility</title>']
    hexc = lambda key: '#%02X%02X%02X' % PALETTE[key]
    num = lambda v: ('%.2f' % v).rstrip('0').rstrip('.')
    for kind, *args in APP_ICON:
        if kind in ('rect', 'frame'):
            x0, y0, x1, y1, colour = args
            if kind == 'rect':
                out.append('  <rect x="%s" y="%s" width="%s" height="%s" fill="%s"/>'
                           % (x0, y0, x1 - x0 + 1, y1 - y0 + 1, hexc(colour)))
            else:
                out.append('  <rect x="%s" y="%s" width="%s" height="%s" fill="none" stroke="%s" stroke-width="1"/>'
                           % (num(x0 + 0.5), num(y0 + 0.5), x1 - x0, y1 - y0, hexc(colour)))
        elif kind == 'bar':
            x0, y0, y1, colour = args
            out.append('  <rect x="%s" y="%s" width="2" height="%s" fill="%s"/>'
                       % (x0, y0, y1 - y0 + 1, hexc(colour)))
        elif kind == 'line':
            x0, y0, x1, y1, width, colour = args
            out.append('  <line x1="%s" y1="%s" x2="%s" y2="%s" stroke="%s" stroke-width="%s" '
                       'stroke-linecap="round"/>' % (num(x0), num(y0), num(x1), num(y1), hexc(colour), num(width)))
        elif kind == 'disk':
            cx, cy, r, inner, colour = args
            if inner < 0:
                out.append('  <circle cx="%s" cy="%s" r="%s" fill="%s"/>' % (num(cx), num(cy), num(r), hexc(colour)))
            else:
                out.append('  <circle cx="%s" cy="%s" r="%s" fill="none" stroke="%s" stroke-width="%s"/>'
                           % (num(cx), num(cy), num((r + inner) / 2), hexc(colour), num(r - inner)))
    out.append('</svg>')
    return '\n'.join(out) + '\n'


def web_link_icon():
    c = Canvas(16)
    c.disk(8, 8, 7.5, 'b')
    # Land masses.
    for (x0, y0, x1, y1) in [(3, 4, 6, 7), (4, 8, 6, 11), (9, 3, 12, 5), (10, 7, 13, 10), (9, 11, 10, 12)]:
        for y in range(y0, y1 + 1):
            for x in range(x0, x1 + 1):
                if math.hypot(x + 0.5 - 8, y + 0.5 - 8) <= 7:
                    c.put(x, y, 'l')
    # Meridian, equator and the rim.
    for y in range(16):
        for x in range(16):
            d = math.hypot(x + 0.5 - 8, y + 0.5 - 8)
            if d <= 7.5 and (x == 7 or y == 7):
                c.put(x, y, 'a')
            ex = (x + 0.5 - 8) / 3.6
            ey = (y + 0.5 - 8) / 7.2
            if d <= 7.5 and abs(math.hypot(ex, ey) - 1.0) < 0.13:
                c.put(x, y, 'a')
    c.disk(8, 8, 8.0, 'n', inner=7.0)
    return c


def write_xpm(canvas, name):
    used = sorted({p for row in canvas.px for p in row})
    lines = ['/* XPM */', 'static const char *%s[] = {' % name.replace('-', '_'),
             '"%d %d %d 1",' % (canvas.size, canvas.size, len(used))]
    for key in used:
        colour = 'None' if key == '.' else '#%02X%02X%02X' % PALETTE[key]
        lines.append('"%s c %s",' % (key, colour))
    rows = ['"%s"' % ''.join(row) for row in canvas.px]
    lines.append(',\n'.join(rows))
    lines.append('};')
    with open(name + '.xpm', 'w') as f:
        f.write('\n'.join(lines) + '\n')


def write_png(canvas, name):
    raw = b''
    for row in canvas.px:
        raw += b'\0'
        for p in row:
            raw += bytes((0, 0, 0, 0)) if p == '.' else bytes(PALETTE[p] + (255,))

    def chunk(kind, data):
        body = kind + data
        return struct.pack('>I', len(data)) + body + struct.pack('>I', zlib.crc32(body) & 0xFFFFFFFF)

    header = struct.pack('>IIBBBBB', canvas.size, canvas.size, 8, 6, 0, 0, 0)
    png = b'\x89PNG\r\n\x1a\n' + chunk(b'IHDR', header) + chunk(b'IDAT', zlib.compress(raw, 9)) + chunk(b'IEND', b'')
    with open(name + '.png', 'wb') as f:
        f.write(png)


if __name__ == '__main__':
    for size in (16, 32, 48, 64, 128, 256):
        icon = app_icon(size)
        if size in (16, 32):
            write_xpm(icon, 'brisel-utility-%d' % size)
        write_png(icon, 'brisel-utility-%d' % size)
    with open('brisel-utility.svg', 'w') as f:
        f.write(app_icon_svg())
    link = web_link_icon()
    write_xpm(link, 'web-link')
    write_png(link, 'web-link')
