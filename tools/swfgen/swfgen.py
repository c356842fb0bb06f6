#!/usr/bin/env python3
"""Makes an SWF movie from a movie definition.

    swfgen.py DEFINITION.py -o OUT.swf [-D name=value ...]

A definition is a Python file with a function movie(**params) that returns a
swf.Movie; -D passes its parameters as strings.
"""

import argparse
import importlib.util
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from swf import Movie  # noqa: E402


def load_definition(path):
    name = "movie_" + os.path.splitext(os.path.basename(path))[0]
    spec = importlib.util.spec_from_file_location(name, path)
    if spec is None:
        raise ValueError("not a Python file: %s" % path)
    module = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(module)
    if not callable(getattr(module, "movie", None)):
        raise ValueError("%s defines no movie() function" % path)
    return module


def parse_params(pairs):
    params = {}
    for pair in pairs:
        name, sep, value = pair.partition("=")
        if not sep or not name.isidentifier():
            raise ValueError("-D needs name=value, not %r" % pair)
        params[name] = value
    return params


def main(argv):
    parser = argparse.ArgumentParser(description="Make an uncompressed SWF movie from a movie definition.")
    parser.add_argument("definition", help="Python file with a movie(**params) function")
    parser.add_argument("-o", "--output", required=True, help="SWF file to write")
    parser.add_argument("-D", dest="params", action="append", default=[], metavar="NAME=VALUE",
                        help="parameter passed to movie()")
    args = parser.parse_args(argv)
    try:
        params = parse_params(args.params)
        movie = load_definition(args.definition).movie(**params)
        if not isinstance(movie, Movie):
            raise ValueError("%s: movie() returned %r, not a Movie" % (args.definition, movie))
        data = movie.to_bytes()
        write_atomically(args.output, data)
    except (OSError, ValueError, TypeError) as error:
        print("swfgen: %s" % error, file=sys.stderr)
        return 1
    return 0


def write_atomically(path, data):
    """Writes next to the target and renames, so a failed run leaves no half movie."""
    temporary = path + ".part"
    try:
        with open(temporary, "wb") as out:
            out.write(data)
        os.replace(temporary, path)
    except OSError:
        if os.path.exists(temporary):
            os.unlink(temporary)
        raise


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
