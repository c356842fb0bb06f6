"""Call names that mean something in the page's script still reach the client, and run nothing there."""

from swf import Movie
from swf.script import ext_call

NAMES = [
    "alert",
    "pelmo.focus",
    "document.title='owned';String",
    "1)(0);document.title='owned';(String",
]


def movie():
    m = Movie(width=200, height=100, background=0xFFFFFF)
    m.actions([ext_call(name, "x") for name in NAMES], ext_call("ready"))
    return m
