"""The demo module's movie (mod1/lesson.swf): a word card that loads its
picture, mod1/star.swf, from the local server when it opens."""

from swf import Movie
from swf.script import LoadMovie, Set, V, root

FONT = "Arial"


def movie():
    m = Movie(width=930, height=180, background=0xEDE7D6)
    m.place(m.rectangle(930, 180, fill=0xFFFDF5, line=(2, 0x138496), radius=6), depth=1)
    m.place(m.text_field(600, 40, text="模块一 · Module 1", size=24, color=0x138496, font=m.font(FONT)),
            depth=2, x=20, y=14)
    m.place(m.text_field(600, 40, text="星星 xīngxing · star", size=30, color=0x1A1A1A, font=m.font(FONT)),
            depth=3, x=20, y=64)
    m.place(m.text_field(600, 30, text="这个模块的文件按需从课程网站取来。Its files come from the course site on demand.",
                         size=14, color=0x555555, font=m.font(FONT)), depth=4, x=20, y=124)
    m.actions(
        V("this").createEmptyMovieClip("picture", 10),
        Set(V("picture")._x, 720),
        Set(V("picture")._y, 20),
        LoadMovie("mod1/star.swf", "picture"),
    )
    return m
