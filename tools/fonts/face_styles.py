"""Bold and italic made from a regular TrueType face, for a renderer that
draws neither itself: outlines grown by a stroke's width, and an oblique."""
import math

from fontTools.pens.recordingPen import DecomposingRecordingPen
from fontTools.pens.ttGlyphPen import TTGlyphPen

SLANT_DEGREES = 12
# Each side of a stroke grows by this share of the em.
BOLD_SHARE = 1 / 48
BOLD, ITALIC = 1, 2


def _decompose(font):
    """Every composite glyph as plain contours, so that points can move."""
    glyf = font["glyf"]
    glyphs = font.getGlyphSet()
    for name in font.getGlyphOrder():
        if glyf[name].isComposite():
            recording = DecomposingRecordingPen(glyphs)
            glyphs[name].draw(recording)
            pen = TTGlyphPen(None)
            recording.replay(pen)
            glyf[name] = pen.glyph()


def _contours(glyph):
    start = 0
    for end in glyph.endPtsOfContours:
        yield start, end + 1
        start = end + 1


def _signed_area(points):
    return sum(x0 * y1 - x1 * y0 for (x0, y0), (x1, y1) in zip(points, points[1:] + points[:1])) / 2


def _grow_contour(points, delta):
    """Each point moved away from the ink by delta along the bisector of its
    two edges' normals, as FreeType emboldens (ink right of the direction)."""
    count = len(points)
    moved = []
    for i, (x, y) in enumerate(points):
        px, py = points[i - 1]
        nx, ny = points[(i + 1) % count]
        normals = []
        for dx, dy in ((x - px, y - py), (nx - x, ny - y)):
            length = math.hypot(dx, dy) or 1
            normals.append((-dy / length, dx / length))
        (ax, ay), (bx, by) = normals
        # A miter, limited where the edges turn back on themselves.
        cos = ax * bx + ay * by
        scale = delta / max(1 + cos, 0.25)
        moved.append((round(x + (ax + bx) * scale), round(y + (ay + by) * scale)))
    return moved


def embolden(font):
    glyf = font["glyf"]
    delta = font["head"].unitsPerEm * BOLD_SHARE
    _decompose(font)
    for name in font.getGlyphOrder():
        glyph = glyf[name]
        if glyph.numberOfContours <= 0:
            continue
        coordinates = list(glyph.coordinates)
        contours = [coordinates[start:end] for start, end in _contours(glyph)]
        # Outer contours run clockwise in TrueType; a glyph drawn the other way
        # round has its ink on the left.
        side = delta if sum(_signed_area(c) for c in contours) <= 0 else -delta
        grown = [point for contour in contours for point in _grow_contour(contour, side)]
        glyph.coordinates = type(glyph.coordinates)(grown)
        glyph.recalcBounds(glyf)
    widen = round(2 * delta)
    metrics = font["hmtx"].metrics
    for name, (advance, _) in metrics.items():
        metrics[name] = (advance + widen if advance else 0, glyf[name].xMin if glyf[name].numberOfContours else 0)
    _set_style(font, BOLD)


def slant(font):
    """Every outline leant right by SLANT_DEGREES about the baseline."""
    glyf = font["glyf"]
    shear = math.tan(math.radians(SLANT_DEGREES))
    _decompose(font)
    for name in font.getGlyphOrder():
        glyph = glyf[name]
        if glyph.numberOfContours <= 0:
            continue
        glyph.coordinates = type(glyph.coordinates)(
            [(round(x + shear * y), y) for x, y in glyph.coordinates])
        glyph.recalcBounds(glyf)
    metrics = font["hmtx"].metrics
    for name, (advance, _) in metrics.items():
        metrics[name] = (advance, glyf[name].xMin if glyf[name].numberOfContours else 0)
    font["post"].italicAngle = -SLANT_DEGREES
    font["hhea"].caretSlopeRise, font["hhea"].caretSlopeRun = 1000, round(1000 * shear)
    _set_style(font, ITALIC)


def _set_style(font, style):
    """The style flags readers take: head's macStyle and OS/2's selection."""
    head, os2 = font["head"], font["OS/2"]
    if style & BOLD:
        head.macStyle |= 1
        os2.fsSelection |= 1 << 5
        os2.usWeightClass = 700
    if style & ITALIC:
        head.macStyle |= 2
        os2.fsSelection |= 1
    os2.fsSelection &= ~(1 << 6)  # no longer regular


def style_name(font):
    bold, italic = font["head"].macStyle & 1, font["head"].macStyle & 2
    return {(0, 0): "Regular", (1, 0): "Bold", (0, 2): "Italic", (1, 2): "Bold Italic"}[(bold, italic)]
