"""One movie call as soon as the movie runs: the start-up benchmark."""

from swf import Movie
from swf.script import ext_call


def movie():
    m = Movie(width=200, height=100, background=0xFFFFFF)
    m.actions(ext_call("ready"))
    return m
