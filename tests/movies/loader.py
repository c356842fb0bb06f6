"""Loads other movies from relative addresses in three ways (see README.md)."""

from swf import Movie
from swf.script import LoadMovie, New, Set, V, ext_call, load_movie_num, root


def movie():
    m = Movie(width=400, height=300, background=0xFFFFFF)
    loader = V("clipLoader")
    m.actions(
        root.createEmptyMovieClip("holder", 10),
        root.createEmptyMovieClip("holder2", 11),
        LoadMovie("module_a.swf", "holder"),
        load_movie_num("module_b.swf", 1),
        Set(loader, New("MovieClipLoader")),
        loader.loadClip("module_c.swf", V("holder2")),
        ext_call("ready"),
    )
    return m
