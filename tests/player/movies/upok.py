"""The upload-finished host call: UPOK reports what it received; -D version=N sets the SWF version."""

from swf import Movie
from swf.script import V, add_callback, ext_call, typeof


def movie(version="10"):
    m = Movie(width=200, height=100, background=0xFFFFFF, version=int(version))
    value = V("value")
    m.actions(
        add_callback("UPOK", ["value"], [ext_call("upok", value, typeof(value))]),
        ext_call("ready"),
    )
    return m
