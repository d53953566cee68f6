#!/usr/bin/env python3
"""Writes the small input fixtures of the host tests: a picture and a PDF.

Only the standard library is used, so the files can be made again anywhere:
    python3 testdata/make-fixtures.py
"""
import os
import struct
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))


def png_chunk(kind, data):
    body = kind + data
    return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)


def picture():
    """96 x 64 RGB: a hue sweep left to right fading to white at the top,
    with a black frame and a dark diagonal; 96 dpi in its pHYs chunk."""
    width, height = 96, 64
    rows = []
    for y in range(height):
        row = bytearray([0])  # filter type none
        for x in range(width):
            h = x / width * 6
            i, f = int(h) % 6, h - int(h)
            up, down = int(255 * f), int(255 * (1 - f))
            r, g, b = [(255, up, 0), (down, 255, 0), (0, 255, up), (0, down, 255), (up, 0, 255), (255, 0, down)][i]
            fade = y / (height - 1)
            r, g, b = (int(255 - (255 - c) * fade) for c in (r, g, b))
            if x in (0, width - 1) or y in (0, height - 1) or abs(x - y * 1.5) < 1.5:
                r = g = b = 20
            row += bytes((r, g, b))
        rows.append(bytes(row))
    ppm = round(96 / 0.0254)
    data = b"\x89PNG\r\n\x1a\n"
    data += png_chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0))
    data += png_chunk(b"pHYs", struct.pack(">IIB", ppm, ppm, 1))
    data += png_chunk(b"IDAT", zlib.compress(b"".join(rows), 9))
    data += png_chunk(b"IEND", b"")
    return data


def pdf():
    """Two pages: an A6 page with patches of colour, lines and text, and a
    smaller landscape page with grey steps."""
    page1 = b"\n".join([
        b"1 0 0 0 k 20 330 60 60 re f",    # cyan
        b"0 0 0 1 k 90 330 60 60 re f",    # black
        b"1 0 0 rg 160 330 60 60 re f",    # red
        b"0 0 1 rg 230 330 45 60 re f",    # blue
        b"0 0 0 RG 0.5 w 20 300 m 277 300 l S",
        b"1 w 20 290 m 277 250 l S",
        b"BT /F1 24 Tf 0 0 0 rg 20 200 Td (inkband) Tj ET",
        b"BT /F1 10 Tf 20 180 Td (A small PDF made for the tests.) Tj ET",
        b"0 0 0 rg 0 0 297 4 re f",        # touches the bottom edge
    ])
    page2 = b"\n".join(b"%.2f g %d 20 40 100 re f" % (step / 7, 20 + 45 * step) for step in range(8))
    objects = [
        b"<< /Type /Catalog /Pages 2 0 R >>",
        b"<< /Type /Pages /Kids [3 0 R 4 0 R] /Count 2 >>",
        b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 297 420] /Contents 5 0 R"
        b" /Resources << /Font << /F1 7 0 R >> >> >>",
        b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 400 150] /Contents 6 0 R >>",
        b"<< /Length %d >>\nstream\n" % len(page1) + page1 + b"\nendstream",
        b"<< /Length %d >>\nstream\n" % len(page2) + page2 + b"\nendstream",
        b"<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>",
    ]
    out = bytearray(b"%PDF-1.4\n%\xe2\xe3\xcf\xd3\n")
    offsets = []
    for number, body in enumerate(objects, start=1):
        offsets.append(len(out))
        out += b"%d 0 obj\n" % number + body + b"\nendobj\n"
    xref = len(out)
    out += b"xref\n0 %d\n0000000000 65535 f \n" % (len(objects) + 1)
    for offset in offsets:
        out += b"%010d 00000 n \n" % offset
    out += b"trailer\n<< /Size %d /Root 1 0 R >>\nstartxref\n%d\n%%%%EOF\n" % (len(objects) + 1, xref)
    return bytes(out)


if __name__ == "__main__":
    for name, data in (("picture.png", picture()), ("document.pdf", pdf())):
        with open(os.path.join(HERE, name), "wb") as f:
            f.write(data)
        print("wrote", name, len(data), "bytes")
