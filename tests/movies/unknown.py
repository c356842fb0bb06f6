"""Calls a name no page defines (see README.md)."""

from swf import Movie
from swf.script import Set, V, ext_call


def movie():
    m = Movie(width=200, height=100, background=0xFFFFFF)
    m.actions(
        Set(V("reply"), ext_call("pelmoNoSuchFunction", "hello", 1)),
        ext_call("report", "pelmoNoSuchFunction", V("reply")),
        ext_call("ready"),
    )
    return m
