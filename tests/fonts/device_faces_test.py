#!/usr/bin/python3
"""The faces the build cut for the player, in the movies the player loads,
draw what lessons write.

    device_faces_test.py FACES-DIR
"""
import io
import os
import sys
import unicodedata
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "../../tools/fonts"))
import device_faces  # noqa: E402
import font_swf  # noqa: E402
from fontTools.ttLib import TTFont  # noqa: E402

FACES_DIR = sys.argv[1]
# movie -> the face's family, the name movies ask for, head's macStyle (bold
# 1, italic 2)
MOVIES = {"hei": ("Pelmo Hei", "Pelmo Hei", 0), "hei-bold": ("Pelmo Hei", "Pelmo Hei", 1),
          "hei-italic": ("Pelmo Hei", "Pelmo Hei", 2), "mono": ("Pelmo Mono", "Courier New", 0),
          "song": ("Pelmo Song", "宋体", 0), "song-simsun": ("Pelmo Song", "SimSun", 0),
          "kai": ("Pelmo Kai", "楷体", 0)}


def draws(font, character):
    """Ink for a character, a glyph for a space."""
    if unicodedata.category(chr(character)) == "Zs":
        return character in font.getBestCmap()
    return device_faces.has_ink(font, character)


def missing(font, characters):
    return "".join(chr(c) for c in sorted(characters) if not draws(font, c))


class DeviceFacesTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.movies = {}
        for file in sorted(os.listdir(FACES_DIR)):
            if file.endswith(".swf"):
                with open(os.path.join(FACES_DIR, file), "rb") as movie:
                    cls.movies[file] = font_swf.unwrap(movie.read())
        cls.faces = {file: TTFont(io.BytesIO(fonts[0][3])) for file, fonts in cls.movies.items()}
        cls.gb2312 = device_faces.gb2312_characters()
        cls.general = device_faces.general_standard_characters()

    def test_the_lists_are_whole(self):
        self.assertEqual(len(self.gb2312), 7445)  # 6763 hanzi and 682 other characters
        self.assertEqual(len(self.general), 8105)

    def test_every_face_draws_all_of_gb2312_and_pinyin(self):
        pinyin = {ord(c) for c in device_faces.PINYIN}
        for file, face in self.faces.items():
            with self.subTest(face=file):
                self.assertEqual(missing(face, self.gb2312 | pinyin), "")

    def test_every_face_draws_every_general_standard_character(self):
        for file, face in self.faces.items():
            with self.subTest(face=file):
                self.assertEqual(missing(face, self.general), "")

    def test_every_face_is_there(self):
        self.assertEqual({name + ".swf" for name in MOVIES}, set(self.faces))

    def test_each_movie_names_its_one_face_as_movies_ask_with_its_style_flags(self):
        for file, fonts in self.movies.items():
            with self.subTest(face=file):
                self.assertEqual(len(fonts), 1)
                name, bold, italic, _ = fonts[0]
                face = self.faces[file]
                family, asked, style = MOVIES[file[:-len(".swf")]]
                self.assertEqual(name, asked)
                self.assertEqual(face["name"].getDebugName(1), family)
                self.assertEqual(face["head"].macStyle & 3, style)
                # Ruffle takes the style from the movie's flags.
                self.assertEqual((bold, italic), (bool(style & 1), bool(style & 2)))
                self.assertEqual(bool(face["OS/2"].fsSelection & 1 << 5), bool(style & 1))
                self.assertEqual(bool(face["OS/2"].fsSelection & 1), bool(style & 2))

    def test_only_the_tables_ruffle_draws_from_are_kept(self):
        for file, face in self.faces.items():
            with self.subTest(face=file):
                self.assertFalse({"EBDT", "EBLC", "GSUB", "GPOS", "vmtx", "fpgm"} & set(face.keys()))


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1])
