"""The same Latin and Chinese text in one row per family name, dark on white
(rows in boxes())."""

from swf import Movie
from swf.script import ext_call

FAMILIES = ["_sans", "黑体", "Arial", "_serif", "宋体", "SimSun", "新宋体", "Times New Roman",
            "楷体", "KaiTi", "楷体_GB2312", "_typewriter", "Courier New"]
TEXT = "Wil 永和学习 nǐ 𫖯"
ROW = 36


def boxes():
    """Row -> (x, y, width, height) in pixels."""
    return [(10, 4 + row * ROW, 380, ROW - 4) for row in range(len(FAMILIES))]


def movie():
    m = Movie(width=400, height=4 + ROW * len(FAMILIES), background=0xFFFFFF)
    for row, (family, (x, y, width, height)) in enumerate(zip(FAMILIES, boxes())):
        field = m.text_field(width, height, text=TEXT, size=24, color=0x000000,
                             font=m.font(family))
        m.place(field, depth=row + 1, name="row_%d" % row, x=x, y=y)
    m.actions(ext_call("ready"))
    return m
