"""A face as the player hands it to Ruffle: its TrueType file in a movie of
one DefineFont4 tag, zlib-compressed. Ruffle copies each font source into
its memory twice before it registers the face, and keeps those copies' pages
for good; a compressed source makes them about half as big, and the face is
registered under the tag's name and style flags. zlib, not LZMA: Ruffle
unpacks LZMA at about 16 MB/s, which held the first movie back 1.5 s."""
import struct
import zlib

VERSION = 13
DEFINE_FONT_4, END = 91, 0
HAS_DATA, ITALIC, BOLD = 4, 2, 1


def _tag(code, payload):
    return struct.pack("<HI", code << 6 | 0x3F, len(payload)) + payload


def wrap(data, name, bold, italic):
    """The movie's bytes: a zero frame rectangle, one frame, the font."""
    flags = HAS_DATA | (ITALIC if italic else 0) | (BOLD if bold else 0)
    font = struct.pack("<HB", 1, flags) + name.encode("utf-8") + b"\0" + data
    body = bytes([0]) + struct.pack("<HH", 12 << 8, 1) + _tag(DEFINE_FONT_4, font) + _tag(END, b"")
    return b"CWS" + bytes([VERSION]) + struct.pack("<I", 8 + len(body)) + zlib.compress(body, 9)


def unwrap(movie):
    """(name, bold, italic, data) of each DefineFont4 tag in a movie wrap made."""
    if movie[:3] != b"CWS":
        raise ValueError("not a zlib-compressed movie")
    length, = struct.unpack("<I", movie[4:8])
    body = zlib.decompress(movie[8:])[:length - 8]
    position = 1 + 4  # the empty rectangle, frame rate and count
    fonts = []
    while position < len(body):
        code_and_length, = struct.unpack("<H", body[position:position + 2])
        code, size = code_and_length >> 6, code_and_length & 0x3F
        position += 2
        if size == 0x3F:
            size, = struct.unpack("<I", body[position:position + 4])
            position += 4
        payload = body[position:position + size]
        position += size
        if code == END:
            break
        if code == DEFINE_FONT_4:
            flags = payload[2]
            name_end = payload.index(b"\0", 3)
            fonts.append((payload[3:name_end].decode("utf-8"), bool(flags & BOLD), bool(flags & ITALIC),
                          payload[name_end + 1:]))
    return fonts
