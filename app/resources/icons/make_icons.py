#!/usr/bin/env python3
"""Draws the application's icons in the 16-colour palette and writes them as
XPM (built into the program) and PNG (installed for the desktop entry).

  brisel-utility-32 / -16   the application icon: a magnifying glass over a
                            network device with its link lights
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
        for y in range(self.size):
            for x in range(self.size):
                d = math.hypot(x + 0.5 - cx, y + 0.5 - cy)
                if inner <= d <= r:
                    self.put(x, y, c)

    def line(self, x0, y0, x1, y1, c, width=1.0):
        steps = int(max(abs(x1 - x0), abs(y1 - y0)) * 4) + 1
        for i in range(steps + 1):
            t = i / steps
            x = x0 + (x1 - x0) * t
            y = y0 + (y1 - y0) * t
            for yy in range(self.size):
                for xx in range(self.size):
                    if math.hypot(xx + 0.5 - x, yy + 0.5 - y) <= width / 2:
                        self.put(xx, yy, c)


def app_icon(size):
    c = Canvas(size)
    s = size / 32.0
    q = lambda v: int(round(v * s))
    # The device: a grey box with a dark outline, a front panel and lights.
    c.rect(q(2), q(17), q(27), q(28), 's')
    c.rect(q(3), q(25), q(26), q(27), 'd')
    c.frame(q(2), q(17), q(27), q(28), 'k')
    for i, colour in enumerate('lly'):
        x = q(5 + 4 * i)
        c.rect(x, q(20), x + max(1, q(2)) - 1, q(21), colour)
    # Ports on the panel.
    for i in range(3):
        x = q(17 + 3 * i)
        c.rect(x, q(20), x + max(1, q(2)) - 1, q(22), 'n')
    # The magnifying glass over its upper right corner.
    c.line(21 * s, 14 * s, 29.5 * s, 22.5 * s, 'm', width=3.2 * s)
    c.disk(14 * s, 9 * s, 8.6 * s, 'k', inner=6.6 * s)
    c.disk(14 * s, 9 * s, 6.6 * s, 'a')
    c.disk(14 * s, 9 * s, 7.6 * s, 'n', inner=6.6 * s)
    # Glint on the lens.
    c.line(10.5 * s, 6.5 * s, 12.5 * s, 4.5 * s, 'w', width=1.6 * s)
    return c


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
    for size in (32, 16):
        icon = app_icon(size)
        write_xpm(icon, 'brisel-utility-%d' % size)
        write_png(icon, 'brisel-utility-%d' % size)
    link = web_link_icon()
    write_xpm(link, 'web-link')
    write_png(link, 'web-link')
