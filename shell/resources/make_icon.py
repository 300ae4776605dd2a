#!/usr/bin/env python3
"""Draws the program's icon, 16 and 32 pixels, into a Windows .ico file.

The picture: the secondary zone (an orange folder) flowing into the main
zone (a blue folder) along a white arrow. Usage: make_icon.py OUTPUT.ico
"""
import struct
import sys

BLUE = (0x2E, 0x6F, 0xD8, 0xFF)
BLUE_EDGE = (0x1B, 0x48, 0x9A, 0xFF)
ORANGE = (0xF0, 0x8A, 0x24, 0xFF)
ORANGE_EDGE = (0xB0, 0x5A, 0x0C, 0xFF)
WHITE = (0xFF, 0xFF, 0xFF, 0xFF)
CLEAR = (0, 0, 0, 0)


def folder(pixels, size, x0, y0, x1, y1, fill, edge):
    """A folder: a tab on the upper left, a body below, a one-pixel edge."""
    tab_width = (x1 - x0) * 2 // 5
    tab_height = max(1, (y1 - y0) // 6)
    for y in range(y0, y1):
        for x in range(x0, x1):
            in_tab = y < y0 + tab_height
            if in_tab and x >= x0 + tab_width:
                continue
            on_edge = x in (x0, x1 - 1) or y == y1 - 1 or (y == y0) or (
                not in_tab and y == y0 + tab_height and x >= x0 + tab_width)
            pixels[y][x] = edge if on_edge else fill


def arrow(pixels, size, x0, x1, y_middle, thickness):
    """A right-pointing arrow: a shaft and a triangular head."""
    head = max(2, (x1 - x0) // 2)
    for x in range(x0, x1 - head):
        for y in range(y_middle - thickness // 2, y_middle - thickness // 2 + thickness):
            pixels[y][x] = WHITE
    for i in range(head):
        reach = head - i
        for y in range(y_middle - reach, y_middle + reach):
            if 0 <= y < size:
                pixels[y][x1 - head + i] = WHITE


def draw(size):
    pixels = [[CLEAR] * size for _ in range(size)]
    s = size / 32
    folder(pixels, size, 0, int(4 * s), int(16 * s), int(20 * s), ORANGE, ORANGE_EDGE)
    folder(pixels, size, int(11 * s), int(10 * s), size, int(29 * s), BLUE, BLUE_EDGE)
    arrow(pixels, size, int(5 * s), int(25 * s), int(20 * s), max(2, int(4 * s)))
    return pixels


def icon_image(size):
    """One icon image: a 32-bit bottom-up DIB and an empty AND mask."""
    pixels = draw(size)
    header = struct.pack('<IiiHHIIiiII', 40, size, size * 2, 1, 32, 0, 0, 0, 0, 0, 0)
    colour = b''.join(bytes((b, g, r, a)) for row in reversed(pixels) for (r, g, b, a) in row)
    mask_row = ((size + 31) // 32) * 4
    return header + colour + bytes(mask_row * size)


def main():
    sizes = (16, 32)
    images = [icon_image(size) for size in sizes]
    directory = struct.pack('<HHH', 0, 1, len(images))
    offset = 6 + 16 * len(images)
    entries = b''
    for size, image in zip(sizes, images):
        entries += struct.pack('<BBBBHHII', size, size, 0, 0, 1, 32, len(image), offset)
        offset += len(image)
    with open(sys.argv[1], 'wb') as out:
        out.write(directory + entries + b''.join(images))


if __name__ == '__main__':
    main()
