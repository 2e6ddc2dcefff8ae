#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Draws Parcelwright's own icon, hand cursor and drag icon.

Run it to remake parcelwright.png, HAND-M.CUR, drag.ico and the icon theme's
sizes under icons/hicolor (PNGs and an SVG) from scratch; the pictures are
simple shapes drawn here, so they are ours to ship."""
import struct
import zlib
from pathlib import Path

HERE = Path(__file__).resolve().parent


def canvas(size):
    return [[(0, 0, 0, 0) for _ in range(size)] for _ in range(size)]


def fill_rect(img, x0, y0, x1, y1, colour):
    for y in range(max(0, y0), min(len(img), y1)):
        for x in range(max(0, x0), min(len(img), x1)):
            img[y][x] = colour


def fill_round_rect(img, x0, y0, x1, y1, r, colour):
    for y in range(y0, y1):
        for x in range(x0, x1):
            cx = min(max(x, x0 + r), x1 - 1 - r)
            cy = min(max(y, y0 + r), y1 - 1 - r)
            if (x - cx) ** 2 + (y - cy) ** 2 <= r * r:
                img[y][x] = colour


def outline(img, colour):
    size = len(img)
    out = [row[:] for row in img]
    for y in range(size):
        for x in range(size):
            if img[y][x][3]:
                continue
            for dx, dy in ((1, 0), (-1, 0), (0, 1), (0, -1)):
                nx, ny = x + dx, y + dy
                if 0 <= nx < size and 0 <= ny < size and img[ny][nx][3] and img[ny][nx] != colour:
                    out[y][x] = colour
                    break
    return out


def png(img):
    size = len(img)
    raw = b"".join(b"\x00" + b"".join(bytes(p) for p in row) for row in img)

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(
            ">I", zlib.crc32(kind + data) & 0xFFFFFFFF)

    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b""))


def dib(img):
    """32-bit BGRA bitmap with its AND mask, as icon and cursor files hold it."""
    size = len(img)
    header = struct.pack("<IiiHHIIiiII", 40, size, size * 2, 1, 32, 0, 0, 0, 0, 0, 0)
    pixels = b"".join(bytes((p[2], p[1], p[0], p[3])) for row in reversed(img) for p in row)
    row_bytes = ((size + 31) // 32) * 4
    mask = bytearray()
    for row in reversed(img):
        bits = bytearray(row_bytes)
        for x, p in enumerate(row):
            if p[3] == 0:
                bits[x // 8] |= 0x80 >> (x % 8)
        mask += bits
    return header + pixels + bytes(mask)


def icon_file(img, kind, hot=(0, 0)):
    data = dib(img)
    size = len(img)
    planes_or_x, bits_or_y = (1, 32) if kind == 1 else hot
    return (struct.pack("<HHH", 0, kind, 1)
            + struct.pack("<BBBBHHII", size, size, 0, 0, planes_or_x, bits_or_y, len(data), 22)
            + data)


BROWN = (196, 140, 72, 255)
DARK_BROWN = (120, 78, 34, 255)
TAPE = (236, 206, 120, 255)
ZIP_GREY = (70, 74, 84, 255)
WHITE = (255, 255, 255, 255)
BLACK = (0, 0, 0, 255)
BLUE = (58, 110, 190, 255)


def parcel_icon():
    img = canvas(64)
    fill_round_rect(img, 6, 12, 58, 58, 5, BROWN)
    fill_rect(img, 6, 12, 58, 20, DARK_BROWN)  # lid
    fill_rect(img, 28, 12, 36, 58, TAPE)  # tape down the middle
    for y in range(22, 56, 4):  # zip teeth on the tape
        fill_rect(img, 29 if (y // 4) % 2 else 32, y, 32 if (y // 4) % 2 else 35, y + 2, ZIP_GREY)
    fill_round_rect(img, 27, 50, 37, 60, 3, ZIP_GREY)  # zip pull
    return outline(img, DARK_BROWN)


def hand_cursor():
    img = canvas(32)
    fill_round_rect(img, 10, 2, 15, 20, 2, WHITE)  # pointing finger
    for x0 in (15, 19, 23):  # folded fingers
        fill_round_rect(img, x0, 11, x0 + 4, 21, 2, WHITE)
    fill_round_rect(img, 5, 14, 11, 21, 2, WHITE)  # thumb
    fill_round_rect(img, 8, 17, 27, 29, 4, WHITE)  # palm
    return outline(img, BLACK)


def drag_icon():
    img = canvas(32)
    fill_rect(img, 8, 4, 22, 28, WHITE)  # a sheet of paper
    fill_rect(img, 22, 8, 26, 28, WHITE)
    for y in (10, 14, 18, 22):
        fill_rect(img, 11, y, 23, y + 2, BLUE)
    fill_rect(img, 4, 14, 10, 16, BLUE)  # arrows: up and down
    for i in range(3):
        fill_rect(img, 6 - i, 12 - i * 2, 8 + i, 14 - i * 2, BLUE)
        fill_rect(img, 6 - i, 16 + i * 2, 8 + i, 18 + i * 2, BLUE)
    return outline(img, BLACK)


# The parcel once more as shapes on the same 64-unit grid, so that the theme's
# sizes and its SVG come from one drawing: (kind, x0, y0, x1, y1, radius,
# colour), painted in order, each clipped to the box or the pull.
BOX = (6, 12, 58, 58, 5)
PULL = (27, 50, 37, 60, 3)
THEME_SIZES = (16, 22, 24, 32, 48, 64, 128, 256)


def parcel_shapes(outline_width):
    def grown(shape, by):
        x0, y0, x1, y1, r = shape
        return (x0 - by, y0 - by, x1 + by, y1 + by, r + by)

    shapes = [(grown(BOX, outline_width), DARK_BROWN, None),
              (grown(PULL, outline_width), DARK_BROWN, None),
              (BOX, BROWN, None),
              ((6, 12, 58, 20, 0), DARK_BROWN, BOX),  # lid
              ((28, 12, 36, 58, 0), TAPE, BOX)]  # tape down the middle
    for y in range(22, 56, 4):  # zip teeth on the tape
        x0 = 29 if (y // 4) % 2 else 32
        shapes.append(((x0, y, x0 + 3, y + 2, 0), ZIP_GREY, None))
    shapes.append((PULL, ZIP_GREY, None))
    return shapes


def inside(shape, x, y):
    x0, y0, x1, y1, r = shape
    if not (x0 <= x < x1 and y0 <= y < y1):
        return False
    cx = min(max(x, x0 + r), x1 - r)
    cy = min(max(y, y0 + r), y1 - r)
    return (x - cx) ** 2 + (y - cy) ** 2 <= r * r


def render_parcel(size, samples=4):
    """The parcel at size x size pixels, each pixel the mean of samples^2 points."""
    unit = 64 / size
    # The outline keeps at least one pixel's width at small sizes.
    shapes = parcel_shapes(max(1, unit))
    img = canvas(size)
    for py in range(size):
        for px in range(size):
            acc = [0, 0, 0, 0]
            for sy in range(samples):
                for sx in range(samples):
                    x = (px + (sx + 0.5) / samples) * unit
                    y = (py + (sy + 0.5) / samples) * unit
                    colour = None
                    for shape, fill, clip in shapes:
                        if inside(shape, x, y) and (clip is None or inside(clip, x, y)):
                            colour = fill
                    if colour:
                        for i in range(3):
                            acc[i] += colour[i]
                        acc[3] += 1
            if acc[3]:
                img[py][px] = (round(acc[0] / acc[3]), round(acc[1] / acc[3]), round(acc[2] / acc[3]),
                               round(255 * acc[3] / samples ** 2))
    return img


def parcel_svg():
    def hexcolour(c):
        return "#%02x%02x%02x" % c[:3]

    def rect(shape, fill, clip):
        x0, y0, x1, y1, r = shape
        rounded = ' rx="%g"' % r if r else ""
        clipped = ' clip-path="url(#%s)"' % clip if clip else ""
        return ('  <rect x="%g" y="%g" width="%g" height="%g"%s fill="%s"%s/>\n'
                % (x0, y0, x1 - x0, y1 - y0, rounded, hexcolour(fill), clipped))

    x0, y0, x1, y1, r = BOX
    body = "".join(rect(shape, fill, "box" if clip else None)
                   for shape, fill, clip in parcel_shapes(1))
    return ('<?xml version="1.0" encoding="UTF-8"?>\n'
            '<svg xmlns="http://www.w3.org/2000/svg" width="64" height="64" viewBox="0 0 64 64">\n'
            '  <title>Parcelwright</title>\n'
            '  <defs><clipPath id="box"><rect x="%g" y="%g" width="%g" height="%g" rx="%g"/>'
            '</clipPath></defs>\n' % (x0, y0, x1 - x0, y1 - y0, r)
            + body + '</svg>\n')


def write_theme_icons():
    theme = HERE / "icons" / "hicolor"
    for size in THEME_SIZES:
        folder = theme / ("%dx%d" % (size, size)) / "apps"
        folder.mkdir(parents=True, exist_ok=True)
        (folder / "parcelwright.png").write_bytes(png(render_parcel(size)))
    folder = theme / "scalable" / "apps"
    folder.mkdir(parents=True, exist_ok=True)
    (folder / "parcelwright.svg").write_text(parcel_svg())


if __name__ == "__main__":
    (HERE / "parcelwright.png").write_bytes(png(parcel_icon()))
    (HERE / "HAND-M.CUR").write_bytes(icon_file(hand_cursor(), 2, hot=(12, 2)))
    (HERE / "drag.ico").write_bytes(icon_file(drag_icon(), 1))
    write_theme_icons()
