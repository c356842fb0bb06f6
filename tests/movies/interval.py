"""setInterval ticks three times (see README.md)."""

from swf import Movie
from swf.script import If, Set, V, add, ext_call, less, set_interval


def movie():
    m = Movie(width=200, height=100, background=0xFFFFFF)
    count, timer = V("count"), V("timer")
    m.actions(
        Set(count, 0),
        set_interval([
            Set(count, add(count, 1)),
            ext_call("tick", count),
            If(less(count, 3), [], [V("clearInterval")(timer)]),
        ], 100, holder="timer"),
        ext_call("ready"),
    )
    return m
