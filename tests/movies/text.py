"""Device-font text, Latin and Chinese, in known boxes (see README.md)."""

from swf import Movie
from swf.script import Set, V, ext_call

# Instance name -> (x, y, width, height) in pixels, and the text it starts with.
FIELDS = [
    ("latin", (20, 20, 360, 60), "Hello, pelmo!"),
    ("chinese", (20, 120, 360, 60), "你好，世界！学习"),
    ("scripted", (20, 220, 360, 60), None),  # TextField.text set by the script
    ("bound", (20, 320, 360, 60), None),     # shows the variable "message"
]


def movie(font="Arial"):
    m = Movie(width=400, height=400, background=0xFFFFFF)
    font_id = m.font(font)
    for depth, (name, (x, y, width, height), text) in enumerate(FIELDS, start=1):
        variable = "message" if name == "bound" else ""
        field = m.text_field(width, height, text=text, size=36, color=0x000000, font=font_id,
                             variable=variable)
        m.place(field, depth=depth, name=name, x=x, y=y)
    m.actions(
        Set(V("scripted").text, "中文 ABC"),
        Set(V("message"), "变量 var"),
        ext_call("ready"),
    )
    return m
