"""Keys and mouse clicks reach the host (see README.md)."""

from swf import Movie, Sprite
from swf.script import V, ext_call, key_code, key_listener, on_event


def movie():
    m = Movie(width=400, height=300, background=0xFFFFFF)
    # A movie clip at (20, 20) 160x100 and a button at (220, 20) 160x100.
    clip = Sprite().place(m.rectangle(160, 100, fill=0x3366CC), depth=1)
    m.place(m.sprite(clip), depth=1, name="clip", x=20, y=20)
    up = m.rectangle(160, 100, fill=0x33AA55, line=(2, 0x000000), radius=12)
    down = m.rectangle(160, 100, fill=0x227744, line=(2, 0x000000), radius=12)
    button = m.button(up, down=down, on_release=[ext_call("click", "button")])
    m.place(button, depth=2, name="button", x=220, y=20)
    m.actions(
        key_listener([ext_call("key", key_code())]),
        on_event("clip", "onRelease", [ext_call("click", "clip")]),
        ext_call("ready"),
    )
    return m
