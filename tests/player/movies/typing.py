"""An input field for the pupil's answer at (20, 20), 360x40: every change of
its text and every key the movie hears reach the host."""

from swf import Movie
from swf.script import V, ext_call, key_code, key_listener, on_event


def movie():
    m = Movie(width=400, height=120, background=0xFFFFFF)
    field = m.text_field(360, 40, text="", size=24, read_only=False, selectable=True,
                         border=True, font=m.font("_sans"))
    m.place(field, depth=1, name="answer", x=20, y=20)
    m.actions(
        on_event("answer", "onChanged", [ext_call("text", V("answer").text)]),
        key_listener([ext_call("key", key_code())]),
        ext_call("ready"),
    )
    return m
