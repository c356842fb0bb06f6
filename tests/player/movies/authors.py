"""What a course author looks for in the trace: a trace() line, an XML file
asked of another host (the page's policy refuses it), and an Error object
with a Chinese message thrown every 20 ms."""

from swf import Movie
from swf.script import Asm, New, Set, Trace, V, ext_call, set_interval


def movie():
    m = Movie(width=200, height=100, background=0xFFFFFF)
    m.actions(
        Trace("第一课 lesson 1"),
        Set(V("lessonXml"), New("XML")),
        V("lessonXml").load("http://192.0.2.1/lesson.xml"),
        set_interval([Asm(lambda asm: asm.push("讲错了", 1, "Error").new_object().throw())], 20),
        ext_call("ready"),
    )
    return m
