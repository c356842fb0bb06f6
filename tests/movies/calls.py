"""Movie calls of every value type, replies reported back, and two callbacks (see README.md)."""

from swf import Movie
from swf.avm1 import UNDEFINED
from swf.script import Return, Set, V, add_callback, ext_call, typeof

# (call name, the one argument it sends), in the order the movie calls them.
VALUES = [
    ("valueString", "hello"),
    ("valueMarkup", "中文 <b>&amp;</b> <&> \"quoted\" 'single'"),
    ("valueInt", 42),
    ("valueNegative", -7),
    ("valueFraction", 3.25),
    ("valueTrue", True),
    ("valueFalse", False),
    ("valueNull", None),
    ("valueUndefined", UNDEFINED),
    ("valueArray", ["one", 2, True, None, ["nested"]]),
    ("valueObject", {"name": "pelmo", "count": 3, "ok": False}),
    ("valueEmpty", ""),
]


def movie():
    m = Movie(width=400, height=120, background=0xFFFFFF)
    m.place(m.text_field(380, 40, text="calls", size=20), depth=1, name="shown", x=10, y=10)
    shown = V("shown")
    value = V("value")

    script = [
        add_callback("echo", ["value"], [
            Set(shown.text, value),
            ext_call("echoed", value),
            Return(value),
        ]),
        add_callback("UPOK", ["value"], [
            Set(shown.text, "UPOK"),
            ext_call("upok", value, typeof(value)),
        ]),
    ]
    for name, argument in VALUES:
        script.append(Set(V("reply"), ext_call(name, argument)))
        script.append(ext_call("report", name, V("reply")))
    script.append(ext_call("valueMany", "a", 1, True, None))
    script.append(ext_call("ready"))
    m.actions(script)
    return m
