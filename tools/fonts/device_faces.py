#!/usr/bin/python3
"""The player's device-text faces, cut from Debian's CJK fonts at build time.

Each face keeps the characters pupils' lessons use (GB 2312, the 8105 of the
通用规范汉字表, Latin-1, the pinyin letters, CJK punctuation and full-width
forms) and only the tables Ruffle draws from, under a family name of its own.
Ruffle keeps each face's file in its memory, and two copies of the source it
came in, so a face a quarter the size of its source costs a quarter as much;
the player gets each face as a compressed movie of one font (font_swf.py),
whose copies are a third to a half as big.

Usage: device_faces.py OUT-DIR HEI-TTC SONG-TTC KAI-TTC SANS-FALLBACK SERIF-FALLBACK

The fallbacks (font[:face index], e.g. Noto Sans CJK and Noto Serif CJK) give
the characters none of the three has.
"""
import bz2
import sys
from pathlib import Path

from fontTools import subset
from fontTools.pens.boundsPen import ControlBoundsPen
from fontTools.pens.cu2quPen import Cu2QuPen
from fontTools.pens.recordingPen import DecomposingRecordingPen
from fontTools.pens.transformPen import TransformPen
from fontTools.pens.ttGlyphPen import TTGlyphPen
from fontTools.ttLib import TTFont
from fontTools.ttLib.tables._c_m_a_p import CmapSubtable

import face_styles
import font_swf
import simplify_outlines

UNIHAN_MAPPINGS = "/usr/share/unicode/Unihan_OtherMappings.txt.bz2"

# file name, source argument, face of the collection, family name, and the
# full name Ruffle registers the face under, the family a movie asks for
FACES = [
    ("hei.ttf", "hei", 0, "Pelmo Hei", "Pelmo Hei"),
    ("mono.ttf", "hei", 1, "Pelmo Mono", "Courier New"),
    ("song.ttf", "song", 0, "Pelmo Song", "宋体"),
    ("kai.ttf", "kai", 0, "Pelmo Kai", "楷体"),
]
# face file -> the styles made of it, as file suffix and face_styles steps
STYLES = {
    "hei.ttf": [("-bold", [face_styles.embolden]), ("-italic", [face_styles.slant])],
}
# The movies the player loads: movie file, face file, the family a movie asks
# for. Each costs its face's file in Ruffle's memory for good, so a Song or
# Kai name of its own is a Song or Kai face more; SimSun, the name
# courseware made on Windows asks for most after 宋体, has one, and the
# budget holds no more (bench/player-memory.sh).
MOVIES = [
    ("song-simsun.swf", "song.ttf", "SimSun"),
    ("song.swf", "song.ttf", "宋体"),
    ("kai.swf", "kai.ttf", "楷体"),
    ("hei.swf", "hei.ttf", "Pelmo Hei"),
    ("hei-bold.swf", "hei-bold.ttf", "Pelmo Hei"),
    ("hei-italic.swf", "hei-italic.ttf", "Pelmo Hei"),
    ("mono.swf", "mono.ttf", "Courier New"),
]

PINYIN = "āáǎàēéěèīíǐìōóǒòūúǔùǖǘǚǜüÜĀÁǍÀĒÉĚÈĪÍǏÌŌÓǑÒŪÚǓÙǕǗǙǛńňǹḿ"


def gb2312_characters():
    """Every character of GB 2312: each valid double-byte code decoded."""
    characters = set()
    for lead in range(0xA1, 0xFF):
        for trail in range(0xA1, 0xFF):
            try:
                characters.add(ord(bytes([lead, trail]).decode("gb2312")))
            except UnicodeDecodeError:
                pass
    return characters


def general_standard_characters(mappings=UNIHAN_MAPPINGS):
    """The 8105 characters of the 通用规范汉字表 (Unihan's kTGH field)."""
    characters = set()
    with bz2.open(mappings, "rt", encoding="utf-8") as lines:
        for line in lines:
            fields = line.split("\t")
            if len(fields) >= 2 and fields[1] == "kTGH":
                characters.add(int(fields[0][2:], 16))
    return characters


def kept_characters():
    ranges = [
        range(0x20, 0x7F),  # ASCII
        range(0xA0, 0x100),  # Latin-1
        range(0x2000, 0x2070),  # general punctuation
        range(0x3000, 0x3040),  # CJK symbols and punctuation
        range(0xFF00, 0xFFF0),  # full-width forms
    ]
    characters = gb2312_characters() | general_standard_characters()
    characters |= {ord(c) for c in PINYIN}
    for kept in ranges:
        characters.update(kept)
    return characters


def rename(font, family, full_name):
    """The face under its own family name, so it is told from its source, and
    the full name Ruffle knows it by, which is the same for every style (it
    tells styles by their flags). Windows records only: Ruffle takes the
    first full name, and one in Mac Roman cannot hold 宋体."""
    names = font["name"]
    names.names = []
    style = face_styles.style_name(font)
    unique = (family + style).replace(" ", "")
    for name_id, text in ((1, family), (2, style), (3, unique), (4, full_name), (6, unique)):
        names.setName(text, name_id, 3, 1, 0x409)


def has_ink(font, character):
    """Whether the font maps the character to a glyph with an outline."""
    name = font.getBestCmap().get(character)
    if name is None:
        return False
    if "glyf" in font:
        return font["glyf"][name].numberOfContours != 0
    pen = ControlBoundsPen(font.getGlyphSet())
    font.getGlyphSet()[name].draw(pen)
    return pen.bounds is not None


def borrow_glyphs(font, donor, characters):
    """The donor's glyphs, scaled to the font, for kept characters the font
    cannot draw: Ruffle takes every glyph from one face, so a rare character
    drawn in another style is better than a gap."""
    scale = font["head"].unitsPerEm / donor["head"].unitsPerEm
    donor_glyphs = donor.getGlyphSet()
    donor_cmap = donor.getBestCmap()
    cmaps = [table for table in font["cmap"].tables if table.isUnicode()]
    needs_long_cmap = False
    for character in sorted(characters):
        if has_ink(font, character) or not has_ink(donor, character):
            continue
        source = donor_glyphs[donor_cmap[character]]
        recording = DecomposingRecordingPen(donor_glyphs)
        source.draw(recording)
        pen = TTGlyphPen(None)
        # Cubic outlines (CFF) become quadratic ones, turned the TrueType way.
        target = Cu2QuPen(pen, max_err=1, reverse_direction=True) if "glyf" not in donor else pen
        recording.replay(TransformPen(target, (scale, 0, 0, scale, 0, 0)))
        name = "borrowed%05X" % character
        font["glyf"][name] = pen.glyph()
        font["glyf"][name].recalcBounds(font["glyf"])
        font["hmtx"][name] = (round(source.width * scale), font["glyf"][name].xMin)
        for table in cmaps:
            if character <= 0xFFFF or table.format == 12:
                table.cmap[character] = name
        needs_long_cmap |= character > 0xFFFF
    if needs_long_cmap and not any(table.format == 12 for table in cmaps):
        _add_long_cmap(font)
    font.setGlyphOrder(font["glyf"].glyphOrder)


def _add_long_cmap(font):
    """A format 12 subtable beside the BMP one, for characters past U+FFFF."""
    table = CmapSubtable.newSubtable(12)
    table.platformID, table.platEncID, table.language = 3, 10, 0
    table.cmap = {}
    for subtable in font["cmap"].tables:
        if subtable.isUnicode():
            table.cmap.update(subtable.cmap)
    font["cmap"].tables.append(table)


def cut_face(source, index, family, full_name, characters, donors, out):
    font = TTFont(source, fontNumber=index)
    # Bitmaps fontTools cannot cut and vertical metrics, which Ruffle never uses.
    for tag in ("BDF ", "vhea", "vmtx", "VORG"):
        if tag in font:
            del font[tag]
    for donor in donors:
        borrow_glyphs(font, donor, characters)
    options = subset.Options()
    options.hinting = False
    options.layout_features = []
    options.name_IDs = ["*"]
    options.notdef_outline = True
    options.drop_tables += ["BDF ", "EBDT", "EBLC", "FFTM", "GDEF", "GPOS", "GSUB", "VORG", "vhea", "vmtx", "gasp"]
    subsetter = subset.Subsetter(options)
    subsetter.populate(unicodes=characters)
    subsetter.subset(font)
    simplify_outlines.simplify(font)
    rename(font, family, full_name)
    # Zen Hei says "editable embedding" only; its licence (GPL with the font
    # embedding exception) allows installing it, as Debian's checks ask.
    font["OS/2"].fsType = 0
    font.save(out)


def open_font(argument):
    """A font file, or face N of a collection as PATH:N (default 0)."""
    path, _, index = argument.partition(":")
    return TTFont(path, fontNumber=int(index or 0))


def main(argv):
    if len(argv) != 7:
        sys.exit(__doc__.strip())
    out = Path(argv[1])
    sources = {"hei": argv[2], "song": argv[3], "kai": argv[4]}
    fallbacks = {"hei": argv[5], "song": argv[6], "kai": argv[6]}
    out.mkdir(parents=True, exist_ok=True)
    for stale in [*out.glob("*.ttf"), *out.glob("*.swf")]:  # what an earlier build made
        stale.unlink()
    characters = kept_characters()
    for file, source, index, family, full_name in FACES:
        donors = [open_font(path) for name, path in sources.items() if name != source]
        donors.append(open_font(fallbacks[source]))
        cut_face(sources[source], index, family, full_name, characters, donors, str(out / file))
        for suffix, steps in STYLES.get(file, []):
            styled = TTFont(str(out / file))
            for step in steps:
                step(styled)
            rename(styled, family, full_name)
            styled.save(str(out / file.replace(".ttf", suffix + ".ttf")))
    for movie, file, name in MOVIES:
        write_movie(out / file, name, out / movie)


def write_movie(face_file, name, out):
    face = TTFont(str(face_file))
    style = face["head"].macStyle
    out.write_bytes(font_swf.wrap(face_file.read_bytes(), name, bool(style & face_styles.BOLD),
                                  bool(style & face_styles.ITALIC)))


if __name__ == "__main__":
    main(sys.argv)
