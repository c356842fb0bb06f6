#!/usr/bin/python3
"""Draws the splash pictures and the program icon of pelmoupdate.

The PNGs are committed beside this script, so a build needs neither cairo for
Python nor the fonts; run it again after changing a picture:

    updater/artwork/draw.py            (writes into updater/artwork/)

Needs python3-cairo and fonts-wqy-microhei (the Chinese notices).
Positions that the window relies on (the close button, the strip, the notice)
are in window pixels and must stay where they are."""

import math
import os
import sys

import cairo

OUT = os.path.dirname(os.path.abspath(__file__))
LATIN = "DejaVu Sans"
CHINESE = "WenQuanYi Micro Hei"

WIDTH, HEIGHT = 506, 389
# The close button: its circle sits inside the close area 430..470 x 21..70.
CLOSE_CENTRE = (450.0, 45.0)
CLOSE_RADIUS = 19.0
HIGHLIGHT_ORIGIN = (427, 12)
STRIP_SIZE = (491, 67)
STRIP_SEEDLINGS = 10
# Window x of the strip's left edge (source x 2 is drawn at window x 2).
STRIP_LEFT, STRIP_RIGHT = 2, 490


def rgb(hex_colour, alpha=1.0):
    value = int(hex_colour.lstrip("#"), 16)
    return ((value >> 16) / 255.0, ((value >> 8) & 255) / 255.0, (value & 255) / 255.0, alpha)


def rounded_rect(cr, x, y, w, h, r):
    cr.new_sub_path()
    cr.arc(x + w - r, y + r, r, -math.pi / 2, 0)
    cr.arc(x + w - r, y + h - r, r, 0, math.pi / 2)
    cr.arc(x + r, y + h - r, r, math.pi / 2, math.pi)
    cr.arc(x + r, y + r, r, math.pi, 3 * math.pi / 2)
    cr.close_path()


def surface(w, h):
    s = cairo.ImageSurface(cairo.FORMAT_ARGB32, w, h)
    cr = cairo.Context(s)
    cr.set_antialias(cairo.ANTIALIAS_BEST)
    return s, cr


def save(s, name):
    s.write_to_png(os.path.join(OUT, name))


def cloud(cr, x, y, scale):
    cr.set_source_rgba(*rgb("#ffffff", 0.95))
    for dx, dy, r in ((0, 0, 16), (18, -8, 20), (40, 0, 16), (20, 6, 16), (56, 4, 11)):
        cr.arc(x + dx * scale, y + dy * scale, r * scale, 0, 2 * math.pi)
        cr.fill()


def flower(cr, x, y, petal):
    cr.set_source_rgba(*rgb("#3f9b3a"))
    cr.set_line_width(2)
    cr.move_to(x, y)
    cr.line_to(x, y + 14)
    cr.stroke()
    cr.set_source_rgba(*rgb(petal))
    for i in range(5):
        a = i * 2 * math.pi / 5
        cr.arc(x + 4.5 * math.cos(a), y + 4.5 * math.sin(a), 3.6, 0, 2 * math.pi)
        cr.fill()
    cr.set_source_rgba(*rgb("#ffd23f"))
    cr.arc(x, y, 2.8, 0, 2 * math.pi)
    cr.fill()


def close_button(cr, cx, cy, fill, ring, cross):
    # soft shadow, ring, face, cross
    cr.set_source_rgba(0, 0, 0, 0.18)
    cr.arc(cx + 1.5, cy + 2.5, CLOSE_RADIUS + 1, 0, 2 * math.pi)
    cr.fill()
    cr.set_source_rgba(*rgb(ring))
    cr.arc(cx, cy, CLOSE_RADIUS, 0, 2 * math.pi)
    cr.fill()
    cr.set_source_rgba(*rgb(fill))
    cr.arc(cx, cy, CLOSE_RADIUS - 3, 0, 2 * math.pi)
    cr.fill()
    # a little shine at the top left
    cr.set_source_rgba(1, 1, 1, 0.35)
    cr.arc(cx - 6, cy - 7, 5, 0, 2 * math.pi)
    cr.fill()
    cr.set_source_rgba(*rgb(cross))
    cr.set_line_width(4.5)
    cr.set_line_cap(cairo.LINE_CAP_ROUND)
    d = 6.5
    cr.move_to(cx - d, cy - d)
    cr.line_to(cx + d, cy + d)
    cr.move_to(cx + d, cy - d)
    cr.line_to(cx - d, cy + d)
    cr.stroke()


def logo(cr, x, y):
    """The word mark: rounded colourful letters with a leaf on the "l"."""
    colours = ("#ff7a45", "#ffb400", "#3fb54a", "#2f9be0", "#a363d9")
    cr.select_font_face(LATIN, cairo.FONT_SLANT_NORMAL, cairo.FONT_WEIGHT_BOLD)
    cr.set_font_size(66)
    pen = x
    positions = []
    for letter, colour in zip("pelmo", colours):
        ext = cr.text_extents(letter)
        positions.append((letter, colour, pen))
        pen += ext.x_advance + 2
    for letter, colour, px in positions:
        cr.move_to(px, y)
        cr.text_path(letter)
        cr.set_source_rgba(*rgb("#ffffff"))
        cr.set_line_width(12)
        cr.set_line_join(cairo.LINE_JOIN_ROUND)
        cr.stroke_preserve()
        cr.set_source_rgba(*rgb(colour))
        cr.fill()
    # a leaf sprouting from the top of the "l"
    lx = positions[2][2] + 11
    ly = y - 52
    cr.save()
    cr.translate(lx, ly)
    cr.rotate(-0.6)
    cr.move_to(0, 0)
    cr.curve_to(6, -14, 22, -16, 28, -6)
    cr.curve_to(20, 4, 6, 6, 0, 0)
    cr.close_path()
    cr.set_source_rgba(*rgb("#ffffff"))
    cr.set_line_width(6)
    cr.stroke_preserve()
    cr.set_source_rgba(*rgb("#4cc452"))
    cr.fill()
    cr.restore()
    return pen


def draw_background():
    s, cr = surface(WIDTH, HEIGHT)
    rounded_rect(cr, 0.5, 0.5, WIDTH - 1, HEIGHT - 1, 26)
    cr.clip()
    sky = cairo.LinearGradient(0, 0, 0, 260)
    sky.add_color_stop_rgba(0, *rgb("#6ec6ff"))
    sky.add_color_stop_rgba(1, *rgb("#d8f1ff"))
    cr.set_source(sky)
    cr.paint()
    # sun with rays
    cr.save()
    cr.translate(70, 62)
    cr.set_source_rgba(*rgb("#ffe066", 0.55))
    for i in range(12):
        cr.save()
        cr.rotate(i * math.pi / 6)
        cr.move_to(-5, 34)
        cr.line_to(0, 50)
        cr.line_to(5, 34)
        cr.close_path()
        cr.fill()
        cr.restore()
    cr.set_source_rgba(*rgb("#ffd23f"))
    cr.arc(0, 0, 28, 0, 2 * math.pi)
    cr.fill()
    cr.set_source_rgba(*rgb("#8a5a00"))
    cr.arc(-9, -4, 3, 0, 2 * math.pi)
    cr.arc(9, -4, 3, 0, 2 * math.pi)
    cr.fill()
    cr.set_line_width(3)
    cr.set_line_cap(cairo.LINE_CAP_ROUND)
    cr.arc(0, 2, 12, 0.25 * math.pi, 0.75 * math.pi)
    cr.stroke()
    cr.set_source_rgba(*rgb("#ff9f80", 0.7))
    cr.arc(-16, 8, 5, 0, 2 * math.pi)
    cr.arc(16, 8, 5, 0, 2 * math.pi)
    cr.fill()
    cr.restore()
    cloud(cr, 180, 52, 1.0)
    cloud(cr, 330, 88, 0.8)
    cloud(cr, 120, 150, 0.6)
    # hills, back to front
    for top, colour, phase in ((205, "#9ee37d", 0.0), (228, "#6fcf5a", 1.7), (250, "#4fb848", 3.1)):
        cr.move_to(0, HEIGHT)
        for x in range(0, WIDTH + 11, 10):
            cr.line_to(x, top + 14 * math.sin(x / 70.0 + phase) + 6 * math.sin(x / 23.0 + phase))
        cr.line_to(WIDTH, HEIGHT)
        cr.close_path()
        cr.set_source_rgba(*rgb(colour))
        cr.fill()
    # the garden bed the seedlings grow in
    bed = cairo.LinearGradient(0, 300, 0, HEIGHT)
    bed.add_color_stop_rgba(0, *rgb("#a4714b"))
    bed.add_color_stop_rgba(1, *rgb("#7b4f32"))
    cr.set_source(bed)
    cr.move_to(0, 312)
    for x in range(0, WIDTH + 11, 10):
        cr.line_to(x, 312 + 3 * math.sin(x / 17.0))
    cr.line_to(WIDTH, HEIGHT)
    cr.line_to(0, HEIGHT)
    cr.close_path()
    cr.fill()
    cr.set_source_rgba(*rgb("#5d3a22", 0.35))
    for i in range(40):
        x = (i * 97) % WIDTH
        y = 330 + (i * 53) % 55
        cr.arc(x, y, 1.6 + (i % 3), 0, 2 * math.pi)
        cr.fill()
    for x, y, colour in ((34, 240, "#ff6f91"), (118, 252, "#ffffff"), (408, 246, "#ff9f1c"),
                         (470, 232, "#c77dff"), (262, 258, "#ff6f91")):
        flower(cr, x, y, colour)
    # logo with a friendly subtitle
    end = logo(cr, 128, 180)
    cr.select_font_face(CHINESE, cairo.FONT_SLANT_NORMAL, cairo.FONT_WEIGHT_BOLD)
    cr.set_font_size(19)
    subtitle = "快乐学习，天天成长"
    ext = cr.text_extents(subtitle)
    sx = (128 + end) / 2 - ext.x_advance / 2
    cr.move_to(sx, 214)
    cr.text_path(subtitle)
    cr.set_source_rgba(*rgb("#ffffff"))
    cr.set_line_width(5)
    cr.set_line_join(cairo.LINE_JOIN_ROUND)
    cr.stroke_preserve()
    cr.set_source_rgba(*rgb("#2e7d32"))
    cr.fill()
    close_button(cr, *CLOSE_CENTRE, "#ffffff", "#4fb848", "#3b8f35")
    cr.reset_clip()
    rounded_rect(cr, 1.5, 1.5, WIDTH - 3, HEIGHT - 3, 25)
    cr.set_source_rgba(*rgb("#ffffff", 0.9))
    cr.set_line_width(3)
    cr.stroke()
    save(s, "background.png")


def draw_highlight():
    s, cr = surface(56, 68)
    close_button(cr, CLOSE_CENTRE[0] - HIGHLIGHT_ORIGIN[0], CLOSE_CENTRE[1] - HIGHLIGHT_ORIGIN[1],
                 "#ff4d4f", "#ffffff", "#ffffff")
    save(s, "close-highlight.png")


def seedling_centre(index):
    spacing = (STRIP_RIGHT - STRIP_LEFT) / STRIP_SEEDLINGS
    return STRIP_LEFT + spacing * (index + 0.5)


def seedling(cr, cx, index, green):
    """Seedling index (0..9) grows a little taller and leafier from left to right."""
    ground = 58
    height = 22 + index * 2.2
    stem = rgb("#2f9e3a") if green else rgb("#a7a7a7")
    leaf = rgb("#5ad15a") if green else rgb("#c4c4c4")
    leaf_edge = rgb("#2f9e3a") if green else rgb("#9a9a9a")
    # soil mound
    cr.set_source_rgba(*rgb("#8b5a3c" if green else "#9b8b80"))
    cr.save()
    cr.translate(cx, ground + 2)
    cr.scale(17, 6)
    cr.arc(0, 0, 1, 0, 2 * math.pi)
    cr.restore()
    cr.fill()
    # stem
    cr.set_source_rgba(*stem)
    cr.set_line_width(5)
    cr.set_line_cap(cairo.LINE_CAP_ROUND)
    cr.move_to(cx, ground)
    cr.line_to(cx, ground - height)
    cr.stroke()
    # leaf pairs: one at first, more as it grows
    pairs = 1 + index // 4
    for p in range(pairs):
        y = ground - height + 4 + p * 9
        size = 11 + index * 0.5 - p * 2
        for side in (-1, 1):
            cr.save()
            cr.translate(cx, y)
            cr.scale(side, 1)
            cr.move_to(0, 0)
            cr.curve_to(size * 0.3, -size * 0.9, size * 1.3, -size * 0.7, size * 1.4, -size * 0.2)
            cr.curve_to(size * 1.0, size * 0.35, size * 0.3, size * 0.3, 0, 0)
            cr.close_path()
            cr.restore()
            cr.set_source_rgba(*leaf)
            cr.fill_preserve()
            cr.set_source_rgba(*leaf_edge)
            cr.set_line_width(1.5)
            cr.stroke()
    if green and index == STRIP_SEEDLINGS - 1:
        flower(cr, cx, ground - height - 4, "#ff6f91")


def draw_strips():
    for green_count in range(1, STRIP_SEEDLINGS + 1):
        s, cr = surface(*STRIP_SIZE)
        for index in range(STRIP_SEEDLINGS):
            seedling(cr, seedling_centre(index), index, index < green_count)
        save(s, "strip-%02d.png" % green_count)


def draw_notice(name, width, text, icon):
    s, cr = surface(width, 29)
    rounded_rect(cr, 0.5, 0.5, width - 1, 28, 14)
    cr.set_source_rgba(*rgb("#1f5f2a", 0.94))
    cr.fill_preserve()
    cr.set_source_rgba(*rgb("#9be58f"))
    cr.set_line_width(1.5)
    cr.stroke()
    cr.select_font_face(CHINESE, cairo.FONT_SLANT_NORMAL, cairo.FONT_WEIGHT_NORMAL)
    cr.set_font_size(15)
    ext = cr.text_extents(text)
    total = ext.x_advance + 22
    x = (width - total) / 2
    # a round badge in front of the text
    cr.set_source_rgba(*rgb(icon))
    cr.arc(x + 8, 14.5, 8, 0, 2 * math.pi)
    cr.fill()
    cr.set_source_rgba(*rgb("#1f5f2a"))
    cr.select_font_face(LATIN, cairo.FONT_SLANT_NORMAL, cairo.FONT_WEIGHT_BOLD)
    cr.set_font_size(12)
    mark = "!" if icon == "#ffcf4a" else "i"
    mext = cr.text_extents(mark)
    cr.move_to(x + 8 - mext.x_bearing - mext.width / 2, 19)
    cr.show_text(mark)
    cr.select_font_face(CHINESE, cairo.FONT_SLANT_NORMAL, cairo.FONT_WEIGHT_NORMAL)
    cr.set_font_size(15)
    cr.set_source_rgba(*rgb("#f4fff0"))
    cr.move_to(x + 22, 20)
    cr.show_text(text)
    save(s, name)


def draw_icon(size):
    s, cr = surface(size, size)
    cr.scale(size / 256.0, size / 256.0)
    rounded_rect(cr, 8, 8, 240, 240, 56)
    face = cairo.LinearGradient(0, 8, 0, 248)
    face.add_color_stop_rgba(0, *rgb("#7fd3ff"))
    face.add_color_stop_rgba(1, *rgb("#2f9be0"))
    cr.set_source(face)
    cr.fill()
    # soil
    cr.set_source_rgba(*rgb("#8b5a3c"))
    cr.save()
    cr.translate(128, 200)
    cr.scale(70, 22)
    cr.arc(0, 0, 1, 0, 2 * math.pi)
    cr.restore()
    cr.fill()
    # sprout
    cr.set_source_rgba(*rgb("#2f9e3a"))
    cr.set_line_width(18)
    cr.set_line_cap(cairo.LINE_CAP_ROUND)
    cr.move_to(128, 196)
    cr.curve_to(128, 160, 124, 130, 128, 110)
    cr.stroke()
    for side in (-1, 1):
        cr.save()
        cr.translate(128, 118)
        cr.scale(side, 1)
        cr.move_to(0, 0)
        cr.curve_to(14, -52, 74, -60, 92, -30)
        cr.curve_to(70, 10, 22, 14, 0, 0)
        cr.close_path()
        cr.restore()
        cr.set_source_rgba(*rgb("#5ad15a"))
        cr.fill_preserve()
        cr.set_source_rgba(*rgb("#ffffff"))
        cr.set_line_width(6)
        cr.stroke()
    return s


def draw_icons():
    folder = os.path.join(OUT, "icons")
    os.makedirs(folder, exist_ok=True)
    for size in (16, 22, 24, 32, 48, 64, 128, 256):
        draw_icon(size).write_to_png(os.path.join(folder, "pelmoupdate-%d.png" % size))


def main():
    draw_background()
    draw_highlight()
    draw_strips()
    draw_notice("notice-network.png", 300, "网络连接失败，请检查网络后重试", "#ffcf4a")
    draw_notice("notice-upgrading.png", 248, "正在升级程序，请稍候……", "#9be58f")
    draw_notice("notice-downloading.png", 300, "正在下载资源文件，请稍候……", "#9be58f")
    # The check could not complete: the kind of problem, then the installed client starts.
    draw_notice("notice-network-starting.png", 300, "网络连接失败，正在打开本机版本", "#ffcf4a")
    draw_notice("notice-publishing-starting.png", 300, "网站发布有误，正在打开本机版本", "#ffcf4a")
    draw_notice("notice-configuration-starting.png", 300, "本机设置有误，正在打开本机版本", "#ffcf4a")
    draw_icons()
    return 0


if __name__ == "__main__":
    sys.exit(main())
