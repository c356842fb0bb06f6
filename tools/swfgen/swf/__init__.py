"""Uncompressed SWF movies with AVM1 scripts, described in Python.

    from swf import Movie
    from swf.script import ext_call, Set, V

    movie = Movie(width=400, height=300)
    field = movie.text_field(200, 30, text="...")
    movie.place(field, depth=1, name="status", x=10, y=10)
    movie.actions(Set(V("status").text, ext_call("getClient")))
    movie.save("client.swf")
"""

from .movie import Movie, Sprite

__all__ = ["Movie", "Sprite"]
