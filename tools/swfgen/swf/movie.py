"""A movie under construction: characters, frames and scripts, written out as an uncompressed SWF.

Positions and sizes are in pixels; colours are 0xRRGGBB.
"""

from . import tags
from .bits import rect, twips, ui8, ui16, ui32
from .script import compile_script


class Timeline:
    """The frames of a movie or a sprite: display list changes, scripts and ShowFrame."""

    def __init__(self):
        self._tags = []
        self._frames = 0
        self._open = False  # tags added since the last ShowFrame

    def place(self, character_id, depth, name=None, x=0, y=0, scale_x=1.0, scale_y=1.0):
        self._add(tags.place_object2(depth, character_id, name, twips(x), twips(y),
                                     scale_x=scale_x, scale_y=scale_y))
        return self

    def move(self, depth, x, y):
        self._add(tags.place_object2(depth, None, None, twips(x), twips(y), move=True))
        return self

    def remove(self, depth):
        self._add(tags.remove_object2(depth))
        return self

    def actions(self, *statements):
        """A DoAction in the current frame: statements (see swf.script) or assembled bytes."""
        if len(statements) == 1 and isinstance(statements[0], (bytes, bytearray)):
            code = bytes(statements[0])
        else:
            code = compile_script(_flatten(statements))
        self._add(tags.do_action(code))
        return self

    def start_sound(self, sound_id):
        self._add(tags.start_sound(sound_id))
        return self

    def label(self, name):
        self._add(tags.frame_label(name))
        return self

    def show_frame(self):
        self._tags.append(tags.show_frame())
        self._frames += 1
        self._open = False
        return self

    def _add(self, data):
        self._tags.append(data)
        self._open = True

    def _control_tags(self):
        if self._open or not self._frames:
            self.show_frame()
        return b"".join(self._tags) + tags.end(), self._frames


def _flatten(statements):
    flat = []
    for statement in statements:
        if isinstance(statement, (list, tuple)):
            flat.extend(_flatten(statement))
        else:
            flat.append(statement)
    return flat


class Sprite(Timeline):
    """A movie clip's own timeline; define it with Movie.sprite once its frames are added."""


class Movie(Timeline):
    def __init__(self, width=640, height=480, fps=24, background=0xFFFFFF, version=None,
                 as3=False):
        """An AVM1 movie (SWF 8 unless given), or with as3 an ActionScript 3
        one (SWF 10) whose script is given with document_class."""
        super().__init__()
        self.width, self.height, self.fps = width, height, fps
        self.version = version or (10 if as3 else 8)
        self._definitions = []
        self._next_id = 1
        self._fonts = {}
        self._definitions.append(tags.file_attributes(as3=as3))
        self._definitions.append(tags.set_background_color(background))

    # -- characters (each returns its id) ---------------------------------------

    def rectangle(self, width, height, fill=None, line=None, radius=0, fill_alpha=255):
        """A filled and/or outlined rectangle; line is (width, colour); radius rounds the corners."""
        line_width, line_color = line if line else (0, 0)
        return self._define(lambda cid: tags.rectangle_shape(
            cid, twips(width), twips(height), fill, twips(line_width), line_color,
            twips(radius), fill_alpha))

    def font(self, name="Arial", bold=False, italic=False):
        """A device font by family name.

        A family name ("Arial", "宋体") or a generic one ("_sans", "_serif",
        "_typewriter"); pelmo's player draws them all in the CJK font it ships.
        """
        key = (name, bold, italic)
        if key not in self._fonts:
            self._fonts[key] = self._define(lambda cid: tags.device_font(cid, name, bold, italic))
        return self._fonts[key]

    def text_field(self, width, height, text=None, size=16, color=0x000000, font=None,
                   variable="", **options):
        """A device-font text field (see tags.edit_text for the options)."""
        font_id = font if font is not None else self.font()
        return self._define(lambda cid: tags.edit_text(
            cid, twips(width), twips(height), font_id, twips(size), color, text,
            variable, **options))

    def sound(self, samples, rate=22050):
        """An event sound: 16-bit mono samples (ints) at rate Hz; start it with start_sound."""
        return self._define(lambda cid: tags.define_sound(cid, samples, rate))

    def sprite(self, sprite):
        """Defines a Sprite whose frames are complete."""
        control_tags, frames = sprite._control_tags()
        return self._define(lambda cid: tags.define_sprite(cid, frames, control_tags))

    def button(self, up, over=None, down=None, hit=None, on_release=(), on_press=(), on_key=None):
        """A DefineButton2 from shape ids; scripts are lists of statements.

        on_key is (key code, statements) for a key the button answers. Not seen
        working in Ruffle 0.6 under WebKitGTK: movies for the client use key_listener.
        """
        records = []
        states = [(tags.STATE_UP, up), (tags.STATE_OVER, over or up),
                  (tags.STATE_DOWN, down or over or up), (tags.STATE_HIT, hit or up)]
        for depth, (state, character) in enumerate(states, start=1):
            records.append((state, character, depth, 0, 0))
        actions = []
        if on_release:
            actions.append((tags.COND_RELEASE, compile_script(_flatten(on_release))))
        if on_press:
            actions.append((tags.COND_PRESS, compile_script(_flatten(on_press))))
        if on_key:
            key, statements = on_key
            actions.append((tags.key_press_condition(key), compile_script(_flatten(statements))))
        return self._define(lambda cid: tags.define_button2(cid, records, actions))

    def document_class(self, abc, name):
        """The AS3 bytecode (swf.abc.Abc) and the class of the movie's root,
        constructed when the first frame is reached."""
        self._add(tags.do_abc(abc.to_bytes()))
        self._add(tags.symbol_class([(0, name)]))
        return self

    def _define(self, make):
        character_id = self._next_id
        self._next_id += 1
        # Definitions go before the frame that uses them, in the order made.
        self._tags.append(make(character_id))
        return character_id

    # -- output -------------------------------------------------------------------

    def to_bytes(self):
        control_tags, frames = self._control_tags()
        body = rect(0, twips(self.width), 0, twips(self.height))
        fps = int(round(self.fps * 256))
        body += ui16(fps) + ui16(frames)  # frame rate is 8.8 fixed point
        body += b"".join(self._definitions) + control_tags
        length = 8 + len(body)
        return b"FWS" + ui8(self.version) + ui32(length) + body

    def save(self, path):
        with open(path, "wb") as out:
            out.write(self.to_bytes())
