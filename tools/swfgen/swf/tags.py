"""SWF tags: the record header and the bodies of the tags our movies use."""

from .bits import (BitWriter, cxform_with_alpha_identity, matrix, rect, rgb, rgba,
                   si16, signed_bits, string, ui8, ui16, ui32)

END = 0
SHOW_FRAME = 1
DO_ACTION = 12
DEFINE_SOUND = 14
START_SOUND = 15
SET_BACKGROUND_COLOR = 9
PLACE_OBJECT2 = 26
REMOVE_OBJECT2 = 28
DEFINE_SHAPE3 = 32
DEFINE_BUTTON2 = 34
DEFINE_EDIT_TEXT = 37
DEFINE_SPRITE = 39
FRAME_LABEL = 43
DEFINE_FONT2 = 48
FILE_ATTRIBUTES = 69
SYMBOL_CLASS = 76
DO_ABC = 82


def tag(code, body=b""):
    """A tag record: a short header below 63 bytes of body, else the long form."""
    if len(body) < 0x3F:
        return ui16((code << 6) | len(body)) + body
    return ui16((code << 6) | 0x3F) + ui32(len(body)) + body


def file_attributes(use_network=True, as3=False):
    return tag(FILE_ATTRIBUTES, ui32((0x01 if use_network else 0) | (0x08 if as3 else 0)))


def do_abc(abc, name=""):
    """ActionScript 3 bytecode, run when the frame is reached (no lazy init)."""
    return tag(DO_ABC, ui32(0) + string(name) + abc)


def symbol_class(symbols):
    """(character id, class name) pairs; id 0 names the document class."""
    body = ui16(len(symbols))
    for character_id, name in symbols:
        body += ui16(character_id) + string(name)
    return tag(SYMBOL_CLASS, body)


def set_background_color(color):
    return tag(SET_BACKGROUND_COLOR, rgb(color))


def show_frame():
    return tag(SHOW_FRAME)


def end():
    return tag(END)


def frame_label(name):
    return tag(FRAME_LABEL, string(name))


def do_action(code):
    return tag(DO_ACTION, code + b"\0")


# -- shapes -----------------------------------------------------------------


def _edge_bits(*deltas):
    return max(2, signed_bits(*deltas))


def rectangle_shape(shape_id, width, height, fill=None, line_width=0, line_color=0,
                    radius=0, fill_alpha=255, line_alpha=255):
    """DefineShape3 of a rectangle at (0, 0) in twips, filled and/or outlined, corners optionally rounded."""
    if fill is None and not line_width:
        raise ValueError("a shape needs a fill or an outline")
    radius = max(0, min(radius, width // 2, height // 2))
    styles = bytearray()
    if fill is not None:
        styles += ui8(1) + ui8(0x00) + rgba(fill, fill_alpha)
    else:
        styles += ui8(0)
    if line_width:
        styles += ui8(1) + ui16(line_width) + rgba(line_color, line_alpha)
    else:
        styles += ui8(0)
    fill_bits = 1 if fill is not None else 0
    line_bits = 1 if line_width else 0

    writer = BitWriter()
    writer.ub(4, fill_bits)
    writer.ub(4, line_bits)
    # Style change: move to the start of the top edge, select the styles.
    start_x, start_y = radius, 0
    writer.ub(1, 0)
    writer.flag(False)          # StateNewStyles
    writer.flag(line_bits)      # StateLineStyle
    writer.flag(False)          # StateFillStyle1
    writer.flag(fill_bits)      # StateFillStyle0
    writer.flag(True)           # StateMoveTo
    move_bits = signed_bits(start_x, start_y)
    writer.ub(5, move_bits)
    writer.sb(move_bits, start_x)
    writer.sb(move_bits, start_y)
    if fill_bits:
        writer.ub(fill_bits, 1)
    if line_bits:
        writer.ub(line_bits, 1)

    r = radius
    sides = [(width - 2 * r, 0), (0, height - 2 * r), (-(width - 2 * r), 0), (0, -(height - 2 * r))]
    corners = [((r, 0), (0, r)), ((0, r), (-r, 0)), ((-r, 0), (0, -r)), ((0, -r), (r, 0))]
    for (dx, dy), (control, anchor) in zip(sides, corners):
        if dx or dy:
            _straight_edge(writer, dx, dy)
        if r:
            _curved_edge(writer, control, anchor)
    writer.ub(1, 0)
    writer.ub(5, 0)  # end of shape
    records = writer.getvalue()

    half = line_width // 2
    bounds = rect(-half, width + half, -half, height + half)
    return tag(DEFINE_SHAPE3, ui16(shape_id) + bounds + bytes(styles) + records)


def _straight_edge(writer, dx, dy):
    bits = _edge_bits(dx, dy)
    writer.ub(1, 1)  # edge
    writer.ub(1, 1)  # straight
    writer.ub(4, bits - 2)
    if dx and dy:
        writer.flag(True)
        writer.sb(bits, dx)
        writer.sb(bits, dy)
    else:
        writer.flag(False)
        writer.flag(dx == 0)  # vertical
        writer.sb(bits, dy if dx == 0 else dx)


def _curved_edge(writer, control, anchor):
    values = control + anchor
    bits = _edge_bits(*values)
    writer.ub(1, 1)
    writer.ub(1, 0)
    writer.ub(4, bits - 2)
    for value in values:
        writer.sb(bits, value)


# -- text ---------------------------------------------------------------------


def device_font(font_id, name, bold=False, italic=False):
    """DefineFont2 without glyphs: text in this font is drawn with the system's fonts."""
    flags = (0x02 if italic else 0) | (0x01 if bold else 0)
    encoded = name.encode("utf-8")
    body = ui16(font_id) + ui8(flags) + ui8(0) + ui8(len(encoded)) + encoded
    body += ui16(0)  # no glyphs
    body += ui16(0)  # CodeTableOffset, written by many tools even without glyphs
    return tag(DEFINE_FONT2, body)


ALIGN = {"left": 0, "right": 1, "center": 2, "justify": 3}


def edit_text(text_id, width, height, font_id, size, color=0x000000, text=None,
              variable="", multiline=False, word_wrap=False, read_only=True,
              selectable=False, border=False, html=False, align="left",
              max_length=None, alpha=255):
    """DefineEditText with a device font (no outlines); sizes in twips."""
    flags1 = 0x04 | 0x01  # HasTextColor, HasFont
    if text is not None:
        flags1 |= 0x80
    if word_wrap:
        flags1 |= 0x40
    if multiline:
        flags1 |= 0x20
    if read_only:
        flags1 |= 0x08
    if max_length is not None:
        flags1 |= 0x02
    flags2 = 0x20  # HasLayout
    if not selectable:
        flags2 |= 0x10
    if border:
        flags2 |= 0x08
    if html:
        flags2 |= 0x02
    body = ui16(text_id) + rect(0, width, 0, height) + ui8(flags1) + ui8(flags2)
    body += ui16(font_id) + ui16(size) + rgba(color, alpha)
    if max_length is not None:
        body += ui16(max_length)
    body += ui8(ALIGN[align]) + ui16(0) + ui16(0) + ui16(0) + ui16(0)  # margins, indent, leading
    body += string(variable)
    if text is not None:
        body += string(text)
    return tag(DEFINE_EDIT_TEXT, body)


# -- display list ---------------------------------------------------------------


def place_object2(depth, character_id=None, name=None, x=0, y=0, move=False,
                  scale_x=1.0, scale_y=1.0):
    flags = 0
    body = ui16(depth)
    if character_id is not None:
        flags |= 0x02
        body += ui16(character_id)
    flags |= 0x04
    body += matrix(x, y, scale_x, scale_y)
    if name is not None:
        flags |= 0x20
        body += string(name)
    if move:
        flags |= 0x01
    return tag(PLACE_OBJECT2, ui8(flags) + body)


def remove_object2(depth):
    return tag(REMOVE_OBJECT2, ui16(depth))


def define_sprite(sprite_id, frame_count, control_tags):
    return tag(DEFINE_SPRITE, ui16(sprite_id) + ui16(frame_count) + control_tags)


# DefineButton2 state bits of a BUTTONRECORD and transition bits of a BUTTONCONDACTION.
STATE_UP, STATE_OVER, STATE_DOWN, STATE_HIT = 0x01, 0x02, 0x04, 0x08
COND_RELEASE = 0x0008   # OverDownToOverUp
COND_PRESS = 0x0004     # OverUpToOverDown
COND_ROLL_OVER = 0x0001  # IdleToOverUp
COND_ROLL_OUT = 0x0002   # OverUpToIdle


def key_press_condition(key):
    """The condition bits of a button action run by a key (ASCII or the button key codes 1-19)."""
    if not 0 < key < 128:
        raise ValueError("button key codes are 1-127")
    return key << 9


def define_button2(button_id, records, actions):
    """records: (states, character_id, depth, x, y); actions: (conditions, bytecode)."""
    characters = bytearray()
    for states, character_id, depth, x, y in records:
        characters += ui8(states) + ui16(character_id) + ui16(depth) + matrix(x, y)
        characters += cxform_with_alpha_identity()
    characters += ui8(0)
    conditions = bytearray()
    for index, (condition, code) in enumerate(actions):
        record = ui16(condition) + code + b"\0"
        size = 0 if index == len(actions) - 1 else 2 + len(record)
        conditions += ui16(size) + record
    action_offset = 2 + len(characters) if actions else 0
    body = ui16(button_id) + ui8(0) + ui16(action_offset) + bytes(characters) + bytes(conditions)
    return tag(DEFINE_BUTTON2, body)


# -- sounds -------------------------------------------------------------------

SOUND_RATES = {5512: 0, 11025: 1, 22050: 2, 44100: 3}


def define_sound(sound_id, samples, rate):
    """DefineSound of 16-bit mono PCM, little-endian (format 3); samples are ints."""
    if rate not in SOUND_RATES:
        raise ValueError(f"a sound's rate is one of {sorted(SOUND_RATES)}, not {rate}")
    flags = (3 << 4) | (SOUND_RATES[rate] << 2) | (1 << 1)
    data = b"".join(si16(sample) for sample in samples)
    return tag(DEFINE_SOUND, ui16(sound_id) + ui8(flags) + ui32(len(samples)) + data)


def start_sound(sound_id):
    """StartSound with a plain SOUNDINFO: from the start, once, no envelope."""
    return tag(START_SOUND, ui16(sound_id) + ui8(0))
