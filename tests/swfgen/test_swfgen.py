"""Encoding tests of the SWF generator, checked with an independent reader."""

import glob
import os
import struct
import subprocess
import sys
import tempfile
import unittest

SOURCE = os.environ.get("PELMO_SOURCE_DIR") or os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
SWFGEN = os.path.join(SOURCE, "tools", "swfgen", "swfgen.py")
MOVIES = os.path.join(SOURCE, "tests", "movies")
sys.path.insert(0, os.path.dirname(SWFGEN))

from swf import Movie, Sprite  # noqa: E402
from swf import bits, tags  # noqa: E402
from swf.avm1 import UNDEFINED, Assembler, Constant, Register, push_operand  # noqa: E402
from swf.script import If, Set, V, compile_script, eq, ext_call  # noqa: E402


class BitReader:
    def __init__(self, data, offset=0):
        self.data, self.bit = data, offset * 8

    def ub(self, width):
        value = 0
        for _ in range(width):
            byte = self.data[self.bit // 8]
            value = (value << 1) | ((byte >> (7 - self.bit % 8)) & 1)
            self.bit += 1
        return value

    def sb(self, width):
        value = self.ub(width)
        return value - (1 << width) if width and value >> (width - 1) else value

    def align(self):
        self.bit = (self.bit + 7) // 8 * 8
        return self.bit // 8


def read_rect(data, offset=0):
    reader = BitReader(data, offset)
    width = reader.ub(5)
    values = [reader.sb(width) for _ in range(4)]
    return values, reader.align()


def read_tags(data, offset):
    """(code, body) of each tag up to and including End."""
    result = []
    while True:
        (header,) = struct.unpack_from("<H", data, offset)
        code, length = header >> 6, header & 0x3F
        offset += 2
        if length == 0x3F:
            (length,) = struct.unpack_from("<I", data, offset)
            offset += 4
        result.append((code, data[offset:offset + length]))
        offset += length
        if code == tags.END:
            return result, offset


def read_movie(data):
    """The header fields and the tags of a whole movie; the tags must fill the file exactly."""
    assert data[:3] == b"FWS", data[:3]
    version, length = data[3], struct.unpack_from("<I", data, 4)[0]
    frame, offset = read_rect(data, 8)
    rate, frames = struct.unpack_from("<HH", data, offset)
    all_tags, end = read_tags(data, offset + 4)
    return dict(version=version, length=length, frame=frame, rate=rate, frames=frames,
                tags=all_tags, end=end)


def walk_actions(code, errors, where=""):
    """Walks action records to the end of code, recursing into function bodies; returns record offsets."""
    starts, branches, offset = [], [], 0
    while offset < len(code):
        starts.append(offset)
        action = code[offset]
        if action < 0x80:
            offset += 1
            continue
        (length,) = struct.unpack_from("<H", code, offset + 1)
        payload = code[offset + 3:offset + 3 + length]
        if len(payload) != length:
            errors.append("%s: action 0x%02X at %d runs past the end" % (where, action, offset))
            return starts
        offset += 3 + length
        if action in (0x99, 0x9D):
            branches.append((offset + struct.unpack("<h", payload)[0], starts[-1]))
        elif action in (0x9B, 0x8E):
            (size,) = struct.unpack_from("<H", payload, length - 2)
            walk_actions(code[offset:offset + size], errors, "%s function at %d" % (where, starts[-1]))
            offset += size
    if offset != len(code):
        errors.append("%s: actions overrun by %d bytes" % (where, offset - len(code)))
    for target, source in branches:
        if target not in starts and target != len(code):
            errors.append("%s: branch at %d lands inside an action (%d)" % (where, source, target))
    return starts


class BitsTest(unittest.TestCase):
    def test_rect_of_a_550_by_400_stage_packs_as_flash_writes_it(self):
        self.assertEqual(bits.rect(0, 11000, 0, 8000), bytes.fromhex("7800055F00000FA000"))

    def test_rect_round_trips_negative_and_wide_values(self):
        for values in [(0, 0, 0, 0), (-1, 1, -2, 2), (-40, 8000, -40, 6000), (0, 1 << 20, 0, 5)]:
            encoded = bits.rect(*values)
            decoded, end = read_rect(encoded)
            self.assertEqual(decoded, list(values))
            self.assertEqual(end, len(encoded))

    def test_fields_that_do_not_fit_are_refused(self):
        writer = bits.BitWriter()
        with self.assertRaises(ValueError):
            writer.sb(4, 8)
        with self.assertRaises(ValueError):
            writer.ub(3, 8)
        with self.assertRaises(ValueError):
            bits.string("a\0b")

    def test_matrix_translation_round_trips(self):
        reader = BitReader(bits.matrix(400, -60))
        self.assertEqual((reader.ub(1), reader.ub(1)), (0, 0))  # no scale, no rotation
        width = reader.ub(5)
        self.assertEqual((reader.sb(width), reader.sb(width)), (400, -60))


class HeaderAndTagsTest(unittest.TestCase):
    def test_header_fields_and_length(self):
        movie = Movie(width=400, height=300, fps=24, version=8)
        movie.show_frame().show_frame()
        data = movie.to_bytes()
        parsed = read_movie(data)
        self.assertEqual(parsed["version"], 8)
        self.assertEqual(parsed["length"], len(data))
        self.assertEqual(parsed["frame"], [0, 8000, 0, 6000])
        self.assertEqual(parsed["rate"], 24 << 8)
        self.assertEqual(parsed["frames"], 2)
        self.assertEqual(parsed["end"], len(data))
        codes = [code for code, _ in parsed["tags"]]
        self.assertEqual(codes, [tags.FILE_ATTRIBUTES, tags.SET_BACKGROUND_COLOR,
                                 tags.SHOW_FRAME, tags.SHOW_FRAME, tags.END])

    def test_tag_header_switches_to_the_long_form_at_63_bytes(self):
        for length, header_size in [(0, 2), (62, 2), (63, 6), (70000, 6)]:
            record = tags.tag(tags.DO_ACTION, b"x" * length)
            self.assertEqual(len(record), header_size + length)
            parsed, end = read_tags(record + tags.end(), 0)
            self.assertEqual(parsed[0], (tags.DO_ACTION, b"x" * length))

    def test_an_open_frame_is_closed_before_end(self):
        movie = Movie()
        movie.actions(ext_call("ready"))
        parsed = read_movie(movie.to_bytes())
        self.assertEqual([c for c, _ in parsed["tags"]][-3:], [tags.DO_ACTION, tags.SHOW_FRAME, tags.END])
        self.assertEqual(parsed["frames"], 1)

    def test_rounded_outlined_rectangle_is_a_closed_path_within_its_bounds(self):
        for radius in (0, 12, 500):
            record = tags.rectangle_shape(1, 3200, 2000, fill=0x3366CC, line_width=40,
                                          line_color=0, radius=radius * 20)
            (code, body), = read_tags(record + tags.end(), 0)[0][:1]
            self.assertEqual(code, tags.DEFINE_SHAPE3)
            bounds, offset = read_rect(body, 2)
            self.assertEqual(bounds, [-20, 3220, -20, 2020])
            # one solid fill (RGBA), one line style
            self.assertEqual(body[offset:offset + 6], bytes([1, 0, 0x33, 0x66, 0xCC, 0xFF]))
            self.assertEqual(body[offset + 6:offset + 13], bytes([1, 40, 0, 0, 0, 0, 0xFF]))
            x, y, edges, end = self._walk_shape(body, offset + 13)
            self.assertEqual((x, y), (min(radius * 20, 1000), 0), "path ends where it started")
            self.assertEqual(end, len(body))
            self.assertEqual(edges, 4 if radius == 0 else 8 if radius < 50 else 6)

    @staticmethod
    def _walk_shape(body, offset):
        reader = BitReader(body, offset)
        fill_bits, line_bits = reader.ub(4), reader.ub(4)
        x = y = edges = 0
        while True:
            if reader.ub(1) == 0:
                flags = reader.ub(5)
                if flags == 0:
                    return x, y, edges, reader.align()
                if flags & 0x01:
                    width = reader.ub(5)
                    x, y = reader.sb(width), reader.sb(width)
                if flags & 0x02:
                    reader.ub(fill_bits)
                if flags & 0x04:
                    reader.ub(fill_bits)
                if flags & 0x08:
                    reader.ub(line_bits)
                continue
            edges += 1
            straight = reader.ub(1)
            width = reader.ub(4) + 2
            if straight:
                if reader.ub(1):
                    x, y = x + reader.sb(width), y + reader.sb(width)
                elif reader.ub(1):
                    y += reader.sb(width)
                else:
                    x += reader.sb(width)
            else:
                deltas = [reader.sb(width) for _ in range(4)]
                x, y = x + deltas[0] + deltas[2], y + deltas[1] + deltas[3]

    def test_button_condition_offsets_chain_to_zero(self):
        record = tags.define_button2(5, [(tags.STATE_UP | tags.STATE_HIT, 1, 1, 0, 0)],
                                     [(tags.COND_RELEASE, b"\x07"), (tags.key_press_condition(13), b"\x06")])
        body = read_tags(record + tags.end(), 0)[0][0][1]
        (action_offset,) = struct.unpack_from("<H", body, 3)
        first = 3 + action_offset
        size, condition = struct.unpack_from("<HH", body, first)
        self.assertEqual(condition, tags.COND_RELEASE)
        self.assertEqual(body[first + 4:first + 6], b"\x07\x00")
        second = first + size
        size2, condition2 = struct.unpack_from("<HH", body, second)
        self.assertEqual((size2, condition2 >> 9), (0, 13))
        self.assertEqual(body[second + 4:], b"\x06\x00")

    def test_edit_text_carries_font_variable_and_utf8_text(self):
        record = tags.edit_text(3, 2000, 600, 2, 720, color=0x112233, text="中<&>", variable="msg")
        body = read_tags(record + tags.end(), 0)[0][0][1]
        _, offset = read_rect(body, 2)
        flags1, flags2 = body[offset], body[offset + 1]
        self.assertTrue(flags1 & 0x80 and flags1 & 0x04 and flags1 & 0x01)  # text, colour, font
        self.assertFalse(flags2 & 0x01, "device font: no outlines")
        font_id, height = struct.unpack_from("<HH", body, offset + 2)
        self.assertEqual((font_id, height), (2, 720))
        self.assertEqual(body[offset + 6:offset + 10], bytes([0x11, 0x22, 0x33, 0xFF]))
        self.assertTrue(body.endswith(b"msg\0" + "中<&>".encode() + b"\0"))


class AssemblerTest(unittest.TestCase):
    def test_push_operands_by_type(self):
        cases = [
            ("hé", b"\x00h\xc3\xa9\x00"),
            (None, b"\x02"),
            (UNDEFINED, b"\x03"),
            (Register(3), b"\x04\x03"),
            (True, b"\x05\x01"),
            (False, b"\x05\x00"),
            (42, b"\x07" + struct.pack("<i", 42)),
            (-1, b"\x07\xff\xff\xff\xff"),
            (1 << 31, b"\x06" + struct.pack("<d", 2.0 ** 31)[4:] + struct.pack("<d", 2.0 ** 31)[:4]),
            (Constant(7), b"\x08\x07"),
            (Constant(300), b"\x09" + struct.pack("<H", 300)),
        ]
        for value, encoded in cases:
            with self.subTest(value=value):
                self.assertEqual(push_operand(value), encoded)

    def test_doubles_store_the_high_word_first(self):
        # 3.25 is 0x400A000000000000.
        self.assertEqual(push_operand(3.25), bytes.fromhex("06 00000A40 00000000".replace(" ", "")))

    def test_record_lengths_and_push_merging(self):
        code = Assembler().push("a", 1).push(True).get_variable().get_url("u", "_blank").assemble()
        # one Push with three operands, GetVariable, GetURL with its length
        self.assertEqual(code[0], 0x96)
        (length,) = struct.unpack_from("<H", code, 1)
        self.assertEqual(code[3:3 + length], b"\x00a\x00" + b"\x07\x01\x00\x00\x00" + b"\x05\x01")
        rest = code[3 + length:]
        self.assertEqual(rest[0], 0x1C)
        self.assertEqual(rest[1:], b"\x83" + struct.pack("<H", 9) + b"u\0_blank\0")

    def test_jumps_count_from_the_end_of_the_branch(self):
        asm = Assembler()
        asm.label("top").push(1).if_true("out").jump("top").label("out").stop()
        code = asm.assemble()
        # push(1): 8 bytes; if at 8..13; jump at 13..18; stop at 18
        self.assertEqual(code[8:13], b"\x9d\x02\x00" + struct.pack("<h", 5))
        self.assertEqual(code[13:18], b"\x99\x02\x00" + struct.pack("<h", -18))
        self.assertEqual(code[18:], b"\x07")
        self.assertEqual(walk_actions(code, []), [0, 8, 13, 18])

    def test_pushes_are_not_merged_across_a_label(self):
        code = Assembler().push(1).label("here").push(2).jump("here").assemble()
        self.assertEqual(walk_actions(code, []), [0, 8, 16])

    def test_label_errors(self):
        with self.assertRaises(ValueError):
            Assembler().jump("nowhere").assemble()
        with self.assertRaises(ValueError):
            Assembler().label("x").label("x")

    def test_function_code_size_covers_the_body(self):
        body = Assembler().push("x").trace()
        for define in ("define_function", "define_function2"):
            asm = Assembler()
            if define == "define_function":
                asm.define_function("f", ["a", "b"], body)
            else:
                asm.define_function2("f", [(1, "a"), (0, "b")], body, registers=2)
            code = asm.push(0).assemble()
            (length,) = struct.unpack_from("<H", code, 1)
            (size,) = struct.unpack_from("<H", code, 3 + length - 2)
            self.assertEqual(code[3 + length:3 + length + size], body.assemble())
            errors = []
            self.assertEqual(len(walk_actions(code, errors)), 2)
            self.assertEqual(errors, [])

    def test_if_statement_branches_land_on_actions(self):
        code = compile_script([If(eq(V("a"), 1), [Set(V("b"), "then")], [Set(V("b"), "else")])])
        errors = []
        walk_actions(code, errors)
        self.assertEqual(errors, [])


class MoviesTest(unittest.TestCase):
    """Every movie definition in tests/movies builds through the command line into a well-formed movie."""

    def test_every_definition_makes_a_well_formed_movie(self):
        definitions = sorted(glob.glob(os.path.join(MOVIES, "*.py")))
        self.assertTrue(definitions)
        with tempfile.TemporaryDirectory() as folder:
            for definition in definitions:
                with self.subTest(movie=os.path.basename(definition)):
                    out = os.path.join(folder, "movie.swf")
                    subprocess.run([sys.executable, SWFGEN, definition, "-o", out], check=True)
                    with open(out, "rb") as f:
                        data = f.read()
                    parsed = read_movie(data)
                    self.assertEqual(parsed["length"], len(data))
                    self.assertEqual(parsed["end"], len(data))
                    shown = sum(1 for code, _ in parsed["tags"] if code == tags.SHOW_FRAME)
                    self.assertEqual(parsed["frames"], shown)
                    errors = []
                    for code, body in parsed["tags"]:
                        if code == tags.DO_ACTION:
                            self.assertEqual(body[-1], 0)
                            walk_actions(body[:-1], errors, os.path.basename(definition))
                    self.assertEqual(errors, [])

    def test_sprite_frames_are_closed_inside_the_sprite(self):
        movie = Movie()
        shape = movie.rectangle(10, 10, fill=0xFF0000)
        clip = movie.sprite(Sprite().place(shape, depth=1))
        movie.place(clip, depth=1, name="clip")
        parsed = read_movie(movie.to_bytes())
        sprite = [body for code, body in parsed["tags"] if code == tags.DEFINE_SPRITE][0]
        self.assertEqual(struct.unpack_from("<HH", sprite), (clip, 1))
        inner, end = read_tags(sprite, 4)
        self.assertEqual([c for c, _ in inner], [tags.PLACE_OBJECT2, tags.SHOW_FRAME, tags.END])
        self.assertEqual(end, len(sprite))

    def test_command_line_errors_leave_no_file(self):
        with tempfile.TemporaryDirectory() as folder:
            empty = os.path.join(folder, "empty.py")
            with open(empty, "w") as f:
                f.write("x = 1\n")
            out = os.path.join(folder, "out.swf")
            for args in ([empty], [os.path.join(MOVIES, "module.py"), "-D", "no-equals"],
                         [os.path.join(MOVIES, "module.py"), "-D", "unknown=1"]):
                with self.subTest(args=args):
                    result = subprocess.run([sys.executable, SWFGEN, *args, "-o", out],
                                            capture_output=True, text=True)
                    self.assertEqual(result.returncode, 1)
                    self.assertIn("swfgen:", result.stderr)
                    self.assertFalse(os.path.exists(out))
                    self.assertFalse(os.path.exists(out + ".part"))


if __name__ == "__main__":
    unittest.main()
