#!/usr/bin/python3
"""Writes the document that scripts/bench-print.sh prints: A4 pages as an
office or a brochure would send them, with set text in embedded fonts,
vector charts and drawings with gradients and transparency, and photographs
embedded as JPEG at about 200 to 300 pixels per inch.

    scripts/make-bench-pdf.py OUT.pdf [PAGES]

The same arguments always give the same file (fixed seeds). Needs pycairo
(Debian's python3-cairo) and cjpeg (libjpeg-turbo-progs).
"""
import math
import random
import subprocess
import sys

import cairo

A4 = (595.276, 841.89)  # points
MARGIN = 48

WORDS = (
    "ink band raster line plane colour print head nozzle paper feed tone level error diffusion halftone "
    "cyan magenta yellow black photo graphic text margin page section stream module host driver dot "
    "resolution width height pixel sheet tray roll cut form quality draft speed density gamut profile"
).split()


def photo(seed, width, height):
    """A photograph-like picture: a sky, hills and textured ground built from
    several octaves of smooth noise, with a sun and fine grain; returned as
    an image surface carrying its JPEG encoding."""
    rnd = random.Random(seed)
    surface = cairo.ImageSurface(cairo.FORMAT_RGB24, width, height)
    cr = cairo.Context(surface)
    sky = cairo.LinearGradient(0, 0, 0, height * 0.6)
    hue = rnd.random()
    sky.add_color_stop_rgb(0, 0.25 + 0.2 * hue, 0.45, 0.85 - 0.2 * hue)
    sky.add_color_stop_rgb(1, 0.95, 0.85 + 0.1 * hue, 0.75)
    cr.set_source(sky)
    cr.paint()
    sun = cairo.RadialGradient(width * 0.7, height * 0.25, 0, width * 0.7, height * 0.25, height * 0.3)
    sun.add_color_stop_rgba(0, 1, 1, 0.9, 1)
    sun.add_color_stop_rgba(0.15, 1, 0.9, 0.6, 0.9)
    sun.add_color_stop_rgba(1, 1, 0.8, 0.5, 0)
    cr.set_source(sun)
    cr.paint()
    # Octaves of noise: small random pictures scaled up smoothly, ever finer and fainter.
    for cells, alpha in ((6, 0.4), (24, 0.25), (96, 0.15), (384, 0.1)):
        w, h = cells, max(2, cells * height // width)
        noise = cairo.ImageSurface(cairo.FORMAT_ARGB32, w, h)
        data = noise.get_data()
        data[:] = bytes(rnd.randrange(256) for _ in range(w * h * 4))
        noise.mark_dirty()
        cr.save()
        cr.scale(width / w, height / h)
        cr.set_source_surface(noise)
        cr.get_source().set_filter(cairo.FILTER_GOOD)
        cr.paint_with_alpha(alpha)
        cr.restore()
    # Hills in front, each darker and greener than the one behind.
    for layer in range(3):
        y0 = height * (0.45 + 0.15 * layer)
        cr.move_to(0, height)
        x = 0
        while x <= width:
            cr.line_to(x, y0 + height * 0.06 * math.sin(x / width * (3 + layer) * math.pi + seed) + rnd.uniform(-4, 4))
            x += width / 80
        cr.line_to(width, height)
        cr.close_path()
        ground = cairo.LinearGradient(0, y0, 0, height)
        ground.add_color_stop_rgba(0, 0.3 - 0.08 * layer, 0.45 - 0.1 * layer, 0.2, 0.85)
        ground.add_color_stop_rgba(1, 0.1, 0.2 - 0.05 * layer, 0.05, 0.95)
        cr.set_source(ground)
        cr.fill()
    # Grain over everything.
    grain = cairo.ImageSurface(cairo.FORMAT_ARGB32, width, height)
    grain.get_data()[:] = rnd.randbytes(width * height * 4)
    grain.mark_dirty()
    cr.set_source_surface(grain)
    cr.paint_with_alpha(0.06)
    surface.flush()

    bgra = bytes(surface.get_data())
    rgb = bytearray(width * height * 3)
    rgb[0::3], rgb[1::3], rgb[2::3] = bgra[2::4], bgra[1::4], bgra[0::4]
    ppm = b"P6\n%d %d\n255\n" % (width, height) + bytes(rgb)
    jpeg = subprocess.run(["cjpeg", "-quality", "88"], input=ppm, stdout=subprocess.PIPE, check=True).stdout
    surface.set_mime_data(cairo.MIME_TYPE_JPEG, jpeg)
    return surface


def place(cr, picture, x, y, w, h):
    cr.save()
    cr.rectangle(x, y, w, h)
    cr.clip()
    cr.translate(x, y)
    cr.scale(w / picture.get_width(), h / picture.get_height())
    cr.set_source_surface(picture)
    cr.paint()
    cr.restore()


def paragraph(cr, rnd, x, y, width, lines, size=9.5, leading=1.35, face="DejaVu Serif"):
    cr.select_font_face(face)
    cr.set_font_size(size)
    cr.set_source_rgb(0.08, 0.08, 0.1)
    for line in range(lines):
        words, text = rnd.randrange(8, 14), ""
        while True:
            word = rnd.choice(WORDS)
            if cr.text_extents(text + " " + word).x_advance > width:
                break
            text = (text + " " + word).strip()
        if line == lines - 1:
            text = " ".join(text.split()[: max(2, words // 2)]) + "."
        cr.move_to(x, y)
        cr.show_text(text)
        y += size * leading
    return y + size


def heading(cr, x, y, text, size=20, colour=(0.1, 0.2, 0.45)):
    cr.select_font_face("DejaVu Sans", cairo.FONT_SLANT_NORMAL, cairo.FONT_WEIGHT_BOLD)
    cr.set_font_size(size)
    cr.set_source_rgb(*colour)
    cr.move_to(x, y)
    cr.show_text(text)
    return y + size * 1.2


def bar_chart(cr, rnd, x, y, w, h):
    cr.set_source_rgb(0.95, 0.95, 0.97)
    cr.rectangle(x, y, w, h)
    cr.fill()
    cr.set_line_width(0.4)
    cr.set_source_rgb(0.6, 0.6, 0.65)
    for i in range(6):
        cr.move_to(x, y + h - i * h / 6)
        cr.line_to(x + w, y + h - i * h / 6)
    cr.stroke()
    colours = ((0.0, 0.6, 0.85), (0.85, 0.1, 0.5), (0.95, 0.8, 0.05), (0.2, 0.2, 0.2))
    groups = 8
    for g in range(groups):
        for s, colour in enumerate(colours):
            value = rnd.uniform(0.15, 0.95)
            bx = x + (g + 0.1) * w / groups + s * w / groups * 0.2
            gradient = cairo.LinearGradient(bx, y + h * (1 - value), bx, y + h)
            gradient.add_color_stop_rgb(0, *colour)
            gradient.add_color_stop_rgb(1, *(c * 0.6 for c in colour))
            cr.set_source(gradient)
            cr.rectangle(bx, y + h * (1 - value), w / groups * 0.18, h * value)
            cr.fill()


def line_chart(cr, rnd, x, y, w, h):
    cr.set_source_rgb(0.2, 0.2, 0.25)
    cr.set_line_width(0.8)
    cr.rectangle(x, y, w, h)
    cr.stroke()
    for series, colour in enumerate(((0.85, 0.2, 0.1), (0.1, 0.5, 0.2), (0.2, 0.3, 0.8))):
        value = rnd.uniform(0.3, 0.7)
        cr.move_to(x, y + h * (1 - value))
        points = [(x, y + h * (1 - value))]
        for i in range(1, 61):
            value = min(0.95, max(0.05, value + rnd.uniform(-0.06, 0.06)))
            points.append((x + i * w / 60, y + h * (1 - value)))
            cr.line_to(*points[-1])
        cr.set_source_rgb(*colour)
        cr.set_line_width(1.6)
        cr.stroke_preserve() if series == 0 else cr.stroke()
        if series == 0:
            cr.line_to(x + w, y + h)
            cr.line_to(x, y + h)
            cr.close_path()
            cr.set_source_rgba(*colour, 0.18)
            cr.fill()


def pie_chart(cr, rnd, cx, cy, r):
    angle = -math.pi / 2
    parts = [rnd.uniform(1, 5) for _ in range(7)]
    for i, part in enumerate(parts):
        sweep = part / sum(parts) * 2 * math.pi
        cr.move_to(cx, cy)
        cr.arc(cx, cy, r, angle, angle + sweep)
        cr.close_path()
        shade = cairo.RadialGradient(cx, cy, r * 0.2, cx, cy, r)
        hue = i / len(parts)
        colour = (0.5 + 0.5 * math.cos(6.28 * hue), 0.5 + 0.5 * math.cos(6.28 * (hue + 0.33)),
                  0.5 + 0.5 * math.cos(6.28 * (hue + 0.66)))
        shade.add_color_stop_rgb(0, *colour)
        shade.add_color_stop_rgb(1, *(c * 0.7 for c in colour))
        cr.set_source(shade)
        cr.fill_preserve()
        cr.set_source_rgb(1, 1, 1)
        cr.set_line_width(1.2)
        cr.stroke()
        angle += sweep


def drawing(cr, rnd, x, y, w, h):
    """An illustration: overlapping translucent curves and shapes."""
    cr.save()
    cr.rectangle(x, y, w, h)
    cr.clip()
    for _ in range(140):
        cr.move_to(x + rnd.uniform(0, w), y + rnd.uniform(0, h))
        cr.curve_to(*(v for _ in range(3) for v in (x + rnd.uniform(0, w), y + rnd.uniform(0, h))))
        cr.set_source_rgba(rnd.random(), rnd.random(), rnd.random(), rnd.uniform(0.15, 0.6))
        cr.set_line_width(rnd.uniform(0.3, 6))
        cr.stroke()
    for _ in range(30):
        cr.arc(x + rnd.uniform(0, w), y + rnd.uniform(0, h), rnd.uniform(5, 40), 0, 2 * math.pi)
        cr.set_source_rgba(rnd.random(), rnd.random(), rnd.random(), rnd.uniform(0.2, 0.5))
        cr.fill()
    cr.restore()


def article_page(cr, rnd, photos, number):
    width, height = A4
    y = heading(cr, MARGIN, MARGIN + 24, "Report %d: print quality in the field" % number)
    column = (width - 2 * MARGIN - 18) / 2
    place(cr, photos[number % len(photos)], MARGIN, y, width - 2 * MARGIN, 230)
    y += 248
    left = paragraph(cr, rnd, MARGIN, y, column, 22)
    paragraph(cr, rnd, MARGIN + column + 18, y, column, 22)
    bar_chart(cr, rnd, MARGIN, left + 6, width - 2 * MARGIN, 160)
    paragraph(cr, rnd, MARGIN, left + 190, width - 2 * MARGIN, min(10, int((height - MARGIN - left - 190) / 13)))


def photo_page(cr, rnd, photos, number):
    width, height = A4
    place(cr, photos[number % len(photos)], 0, 0, width, height * 0.55)
    cr.set_source_rgba(0, 0, 0, 0.45)
    cr.rectangle(0, height * 0.55 - 60, width, 60)
    cr.fill()
    heading(cr, MARGIN, height * 0.55 - 22, "Colours that last", 28, (1, 1, 1))
    size = (width - 2 * MARGIN - 12) / 2
    place(cr, photos[(number + 1) % len(photos)], MARGIN, height * 0.58, size, size * 0.75)
    place(cr, photos[(number + 2) % len(photos)], MARGIN + size + 12, height * 0.58, size, size * 0.75)
    paragraph(cr, rnd, MARGIN, height * 0.58 + size * 0.75 + 22, width - 2 * MARGIN, 8, 10, 1.3, "DejaVu Sans")


def charts_page(cr, rnd, photos, number):
    width, height = A4
    y = heading(cr, MARGIN, MARGIN + 24, "Quarterly figures")
    y = paragraph(cr, rnd, MARGIN, y, width - 2 * MARGIN, 6, 10, 1.3, "DejaVu Sans")
    line_chart(cr, rnd, MARGIN, y, width - 2 * MARGIN, 200)
    y += 220
    pie_chart(cr, rnd, MARGIN + 110, y + 110, 100)
    drawing(cr, rnd, MARGIN + 240, y, width - 2 * MARGIN - 240, 220)
    y += 240
    # A table with ruled rows.
    cr.select_font_face("DejaVu Sans Mono")
    cr.set_font_size(8.5)
    for row in range(int((height - MARGIN - y) / 14)):
        if row % 2 == 0:
            cr.set_source_rgb(0.9, 0.93, 0.98)
            cr.rectangle(MARGIN, y - 10, width - 2 * MARGIN, 14)
            cr.fill()
        cr.set_source_rgb(0.1, 0.1, 0.1)
        cr.move_to(MARGIN + 4, y)
        cr.show_text("%-14s %9.2f %9.2f %9.2f %7.1f%%" % (rnd.choice(WORDS), rnd.uniform(0, 9999),
                                                        rnd.uniform(0, 9999), rnd.uniform(0, 9999),
                                                        rnd.uniform(-20, 20)))
        y += 14


def text_page(cr, rnd, photos, number):
    width, _ = A4
    y = heading(cr, MARGIN, MARGIN + 24, "Appendix %d" % number, 16)
    column = (width - 2 * MARGIN - 18) / 2
    paragraph(cr, rnd, MARGIN, y, column, 62, 9, 1.25)
    paragraph(cr, rnd, MARGIN + column + 18, y, column, 62, 9, 1.25)


LAYOUTS = (article_page, photo_page, charts_page, text_page)


def main():
    out = sys.argv[1]
    pages = int(sys.argv[2]) if len(sys.argv) > 2 else 8
    # Photographs at 200 to 300 pixels per inch where they are placed.
    photos = [photo(seed, w, h) for seed, (w, h) in enumerate(((2000, 1200), (2400, 1700), (1400, 1050)))]
    surface = cairo.PDFSurface(out, *A4)
    surface.set_metadata(cairo.PDFMetadata.CREATE_DATE, "2024-01-01T00:00:00Z")
    cr = cairo.Context(surface)
    for number in range(pages):
        rnd = random.Random(1000 + number)
        LAYOUTS[number % len(LAYOUTS)](cr, rnd, photos, number + 1)
        cr.show_page()
    surface.finish()


if __name__ == "__main__":
    main()
