"""Device text in the generic families and a Chinese family name, Latin and Chinese
in separate boxes, dark on light; and light text on a dark panel (boxes in FIELDS)."""

from swf import Movie
from swf.script import ext_call

FAMILIES = ["_sans", "_serif", "_typewriter", "宋体"]
PANEL = (10, 250, 460, 60)  # dark, with white _sans text inside
LATIN = "Hello"
CHINESE = "你好学习"


def boxes():
    """Name -> (x, y, width, height) in pixels: latin_N and chinese_N per family, then light."""
    result = {}
    for row, _ in enumerate(FAMILIES):
        y = 10 + row * 60
        result["latin_%d" % row] = (10, y, 200, 50)
        result["chinese_%d" % row] = (240, y, 230, 50)
    x, y, width, height = PANEL
    result["light"] = (x + 10, y + 5, width - 20, height - 10)
    return result


def movie():
    m = Movie(width=480, height=320, background=0xFFFFFF)
    fields = boxes()
    depth = 1
    for row, family in enumerate(FAMILIES):
        font_id = m.font(family)
        for kind, text in (("latin", LATIN), ("chinese", CHINESE)):
            x, y, width, height = fields["%s_%d" % (kind, row)]
            field = m.text_field(width, height, text=text, size=32, color=0x000000, font=font_id)
            m.place(field, depth=depth, name="%s_%d" % (kind, row), x=x, y=y)
            depth += 1
    x, y, width, height = PANEL
    m.place(m.rectangle(width, height, fill=0x202020), depth=depth, x=x, y=y)
    lx, ly, lwidth, lheight = fields["light"]
    light = m.text_field(lwidth, lheight, text="Light 浅色", size=32, color=0xFFFFFF,
                         font=m.font("_sans"))
    m.place(light, depth=depth + 1, name="light", x=lx, y=ly)
    m.actions(ext_call("ready"))
    return m
