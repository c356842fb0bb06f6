"""setInterval ticks three times (see README.md)."""

from swf import Movie
from swf.script import Function, If, Set, V, add, ext_call, less


def movie():
    m = Movie(width=200, height=100, background=0xFFFFFF)
    count, timer = V("count"), V("timer")
    tick = Function([], [
        Set(count, add(count, 1)),
        ext_call("tick", count),
        If(less(count, 3), [], [V("clearInterval")(timer)]),
    ])
    m.actions(
        Set(count, 0),
        Set(timer, V("setInterval")(tick, 100)),
        ext_call("ready"),
    )
    return m
