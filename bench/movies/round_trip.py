"""-D calls=N movie calls one after the other, each waiting for its reply: the round-trip benchmark."""

from swf import Movie
from swf.script import Set, V, ext_call


def movie(calls="1000"):
    m = Movie(width=200, height=100, background=0xFFFFFF)
    reply = V("reply")
    script = [ext_call("start")]
    for number in range(int(calls)):
        script.append(Set(reply, ext_call("ping", number)))
    script.append(ext_call("done", reply))
    m.actions(script)
    return m
