"""The input field of typing.py in an ActionScript 3 movie: a TextField of
type input at (20, 20), 360x40; every change of its text reaches the host
("text"), after "ready"."""

from swf import Movie
from swf.abc import Abc

TEXT_FIELD = ("flash.text", "TextField")
INTERFACE = ("flash.external", "ExternalInterface")


def movie():
    m = Movie(width=400, height=120, background=0xFFFFFF, as3=True)
    abc = Abc()
    on_change = abc.method(abc.code(
        "getlocal0", "pushscope",
        ("getlex", INTERFACE), ("pushstring", "text"),
        "getlocal0", ("getproperty", "field"), ("getproperty", "text"),
        ("callpropvoid", ("", "call"), 2),
        "returnvoid"), params=1)
    field = [("getlocal0",), ("getproperty", "field")]
    setup = []
    for prop, value in (("type", ("pushstring", "input")), ("border", "pushtrue"),
                        ("x", ("pushshort", 20)), ("y", ("pushshort", 20)),
                        ("width", ("pushshort", 360)), ("height", ("pushshort", 40))):
        setup += field + [value, ("setproperty", prop)]
    constructor = abc.method(abc.code(
        "getlocal0", "pushscope",
        "getlocal0", ("constructsuper", 0),
        "getlocal0", ("findpropstrict", TEXT_FIELD), ("constructprop", TEXT_FIELD, 0),
        ("setproperty", "field"),
        *setup,
        "getlocal0", *field, ("callpropvoid", ("", "addChild"), 1),
        *field, ("pushstring", "change"), "getlocal0", ("getproperty", "onChange"),
        ("callpropvoid", ("", "addEventListener"), 2),
        ("getlex", INTERFACE), ("pushstring", "ready"), ("callpropvoid", ("", "call"), 1),
        "returnvoid"))
    abc.document_class("Typing", ("flash.display", "Sprite"), constructor, slots=["field"],
                       methods={"onChange": on_change},
                       bases=[("", "Object"), ("flash.events", "EventDispatcher"),
                              ("flash.display", "DisplayObject"),
                              ("flash.display", "InteractiveObject"),
                              ("flash.display", "DisplayObjectContainer")])
    m.document_class(abc, "Typing")
    return m
