"""The demo module's picture (mod1/star.swf): a gold square with a rounded frame."""

from swf import Movie


def movie():
    m = Movie(width=140, height=140, background=0xFFFFFF)
    m.place(m.rectangle(140, 140, fill=0xF2C12E, line=(3, 0xA07800), radius=24), depth=1)
    m.place(m.rectangle(60, 60, fill=0xFFF3B0, radius=30), depth=2, x=40, y=40)
    return m
