"""One text in each family's regular, bold, italic and bold italic, dark on
white: a row per family, a column per style (boxes in boxes())."""

from swf import Movie
from swf.script import ext_call

FAMILIES = ["_sans", "黑体", "宋体", "楷体", "_typewriter"]
STYLES = [(False, False), (True, False), (False, True), (True, True)]  # (bold, italic)
TEXT = "永和 Bold"
ROW, COLUMN = 36, 150


def boxes():
    """(row, column) -> (x, y, width, height) in pixels."""
    return {(row, column): (10 + column * COLUMN, 4 + row * ROW, COLUMN - 10, ROW - 4)
            for row in range(len(FAMILIES)) for column in range(len(STYLES))}


def movie():
    m = Movie(width=20 + COLUMN * len(STYLES), height=4 + ROW * len(FAMILIES), background=0xFFFFFF)
    depth = 1
    for (row, column), (x, y, width, height) in boxes().items():
        bold, italic = STYLES[column]
        field = m.text_field(width, height, text=TEXT, size=22, color=0x000000,
                             font=m.font(FAMILIES[row], bold=bold, italic=italic))
        m.place(field, depth=depth, name="text_%d" % depth, x=x, y=y)
        depth += 1
    m.actions(ext_call("ready"))
    return m
