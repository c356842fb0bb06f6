"""A loaded movie that says it arrived; -D name=NAME names it (see README.md)."""

from swf import Movie
from swf.script import ext_call


def movie(name="module"):
    m = Movie(width=400, height=300, background=0xFFFFFF)
    m.actions(ext_call("loaded", name))
    return m
