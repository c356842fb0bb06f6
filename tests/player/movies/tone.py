"""A movie that sounds a tone from its first frame, as a lesson's narration starts."""

import math

from swf import Movie
from swf.script import ext_call


def movie(seconds="4", frequency="440"):
    rate = 22050
    count = int(float(seconds) * rate)
    step = 2 * math.pi * float(frequency) / rate
    tone = [int(12000 * math.sin(step * n)) for n in range(count)]
    m = Movie(width=200, height=100, background=0xFFFFFF)
    m.start_sound(m.sound(tone, rate))
    m.actions(ext_call("tone"))
    return m
