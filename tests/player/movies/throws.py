"""A movie whose frame scripts throw what a course author must read in the
trace: a string in the first frame, an Error object with a Chinese message
in the second."""

from swf import Movie
from swf.script import Asm, Stop, ext_call


def movie():
    m = Movie(width=200, height=100, background=0xFFFFFF)
    m.actions(ext_call("ready"), Asm(lambda asm: asm.push("lesson script broke").throw()))
    m.show_frame()
    m.actions(Stop(), Asm(lambda asm: asm.push("讲错了", 1, "Error").new_object().throw()))
    m.show_frame()
    return m
