"""A movie whose script throws after its first call: the error must reach the trace."""

from swf import Movie
from swf.script import Asm, ext_call


def movie():
    m = Movie(width=200, height=100, background=0xFFFFFF)
    m.actions(ext_call("ready"), Asm(lambda asm: asm.push("lesson script broke").throw()))
    return m
