"""The same Latin and Chinese text in one row per family name, dark on white:
the names of one face draw alike, the faces differ (rows in boxes())."""

from swf import Movie
from swf.script import ext_call

# family -> the face the page gives it
FAMILIES = [
    ("_sans", "hei"), ("黑体", "hei"), ("Arial", "hei"),
    ("_serif", "song"), ("宋体", "song"), ("SimSun", "song"), ("新宋体", "song"),
    ("Times New Roman", "song"),
    ("楷体", "kai"), ("KaiTi", "kai"), ("楷体_GB2312", "kai"),
    ("_typewriter", "mono"), ("Courier New", "mono"),
]
TEXT = "Wil 永和学习 nǐ 𫖯"
ROW = 36


def boxes():
    """Row -> (x, y, width, height) in pixels."""
    return [(10, 4 + row * ROW, 380, ROW - 4) for row in range(len(FAMILIES))]


def movie():
    m = Movie(width=400, height=4 + ROW * len(FAMILIES), background=0xFFFFFF)
    for row, ((family, _), (x, y, width, height)) in enumerate(zip(FAMILIES, boxes())):
        field = m.text_field(width, height, text=TEXT, size=24, color=0x000000,
                             font=m.font(family))
        m.place(field, depth=row + 1, name="row_%d" % row, x=x, y=y)
    m.actions(ext_call("ready"))
    return m
