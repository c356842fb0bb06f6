"""The client tests' boot movie: asks the client's questions at start and
reports each reply, then runs one command per key, so a test drives the
client through the real player from outside."""

from swf import Movie
from swf.script import (If, Set, V, add, add_callback, eq, ext_call, key_code, key_listener, less,
                        set_interval, typeof)

# The questions, asked in this order as soon as the movie runs.
QUESTIONS = ["getClient", "getWelcome", "getOSVersion", "test_wave", "run_recognize"]

# Key code -> (command, its one argument or none).
KEYS = {
    ord("W"): ("getWinSize", None),
    ord("R"): ("RecStart", None),
    ord("S"): ("RecStop", None),
    ord("P"): ("PlayLuYin", None),
    ord("U"): ("RecUpload", ["u-42", "t-7"]),
    ord("E"): ("RecUpload", ["u-42", "t-7", "1"]),
    ord("C"): ("LocalFileClear", None),
    ord("Q"): ("CloseWinExe", None),
}


def movie(toggles=0):
    """toggles: that many getWinSize calls by the movie itself, one a second
    after the start, where no key can be pressed (a native Wayland window)."""
    # Version 10, as course movies are: before 9 a blank string reached an
    # AVM1 callback as "null".
    m = Movie(width=970, height=607, background=0x2E7D32, version=10)
    m.place(m.text_field(900, 40, text="pelmo remote", size=24), depth=1, name="shown", x=20, y=20)
    shown = V("shown")
    value = V("value")
    code = V("code")

    on_key = [Set(code, key_code()), ext_call("key", code)]
    for key, (command, argument) in KEYS.items():
        call = ext_call(command, argument) if argument is not None else ext_call(command)
        on_key.append(If(eq(code, key), [Set(shown.text, command), call]))

    script = [
        add_callback("UPOK", ["value"], [
            Set(shown.text, "UPOK"),
            ext_call("upok", value, typeof(value)),
        ]),
    ]
    for name in QUESTIONS:
        script.append(Set(V("reply"), ext_call(name)))
        script.append(ext_call("report", name, V("reply")))
    script.extend(key_listener(on_key))
    toggles = int(toggles)
    if toggles:
        count, timer = V("toggled"), V("toggleTimer")
        script.append(Set(count, 0))
        script.append(set_interval([
            Set(count, add(count, 1)),
            ext_call("getWinSize"),
            If(less(count, toggles), [], [V("clearInterval")(timer)]),
        ], 1000, holder="toggleTimer"))
    script.append(ext_call("ready"))
    m.actions(script)
    return m
