"""The pinyin tone letters that some CJK fonts draw empty, one row per device
family, dark on white (boxes in boxes())."""

from swf import Movie
from swf.script import ext_call

FAMILIES = ["_sans", "_serif", "_typewriter", "宋体", "楷体", "黑体", "Times New Roman", "KaiTi"]
TONES = "ǎǐǒǔǘǚǜ"
ROW = 44


def boxes():
    """Row -> (x, y, width, height) in pixels."""
    return [(10, 6 + row * ROW, 300, ROW - 6) for row in range(len(FAMILIES))]


def movie():
    m = Movie(width=320, height=6 + ROW * len(FAMILIES), background=0xFFFFFF)
    for row, (family, (x, y, width, height)) in enumerate(zip(FAMILIES, boxes())):
        field = m.text_field(width, height, text=TONES, size=28, color=0x000000,
                             font=m.font(family))
        m.place(field, depth=row + 1, name="tones_%d" % row, x=x, y=y)
    m.actions(ext_call("ready"))
    return m
