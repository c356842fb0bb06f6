"""Byte and bit level records of the SWF format (all integers little-endian)."""

import struct

TWIPS = 20  # twips per pixel


def twips(pixels):
    return int(round(pixels * TWIPS))


def ui8(value):
    return struct.pack("<B", value)


def ui16(value):
    return struct.pack("<H", value)


def si16(value):
    return struct.pack("<h", value)


def ui32(value):
    return struct.pack("<I", value)


def string(text):
    """A null-terminated UTF-8 string (SWF 6 and later)."""
    data = text.encode("utf-8")
    if b"\0" in data:
        raise ValueError("SWF strings cannot hold NUL: %r" % text)
    return data + b"\0"


def rgb(color):
    return bytes(((color >> 16) & 0xFF, (color >> 8) & 0xFF, color & 0xFF))


def rgba(color, alpha=255):
    return rgb(color) + ui8(alpha)


def signed_bits(*values):
    """Bits an SB field needs to hold every value (sign bit included)."""
    needed = 1
    for value in values:
        magnitude = value if value >= 0 else ~value
        needed = max(needed, magnitude.bit_length() + 1)
    return needed


def unsigned_bits(*values):
    return max([1] + [value.bit_length() for value in values])


class BitWriter:
    """Writes bit fields most significant bit first, as the format packs them."""

    def __init__(self):
        self._bytes = bytearray()
        self._accumulator = 0
        self._count = 0

    def ub(self, width, value):
        if value < 0 or value >= 1 << width:
            raise ValueError("%d does not fit in UB[%d]" % (value, width))
        self._put(width, value)

    def sb(self, width, value):
        if value < -(1 << (width - 1)) or value >= 1 << (width - 1):
            raise ValueError("%d does not fit in SB[%d]" % (value, width))
        self._put(width, value & ((1 << width) - 1))

    def flag(self, value):
        self._put(1, 1 if value else 0)

    def _put(self, width, value):
        for shift in range(width - 1, -1, -1):
            self._accumulator = (self._accumulator << 1) | ((value >> shift) & 1)
            self._count += 1
            if self._count == 8:
                self._bytes.append(self._accumulator)
                self._accumulator = 0
                self._count = 0

    def align(self):
        if self._count:
            self._bytes.append(self._accumulator << (8 - self._count))
            self._accumulator = 0
            self._count = 0

    def getvalue(self):
        self.align()
        return bytes(self._bytes)


def rect(xmin, xmax, ymin, ymax):
    """A RECT in twips: Nbits, then the four SB fields, byte-aligned."""
    width = signed_bits(xmin, xmax, ymin, ymax)
    writer = BitWriter()
    writer.ub(5, width)
    for value in (xmin, xmax, ymin, ymax):
        writer.sb(width, value)
    return writer.getvalue()


def fixed16(value):
    """16.16 fixed point as an integer (for matrix scale and rotation)."""
    return int(round(value * 65536))


def _optional_fixed_pair(writer, first, second, neutral):
    """A MATRIX's scale or skew: a flag, then both values as 16.16 fixed
    numbers in one bit width, written only when either differs from neutral."""
    present = (first, second) != (neutral, neutral)
    writer.flag(present)
    if not present:
        return
    a, b = fixed16(first), fixed16(second)
    width = signed_bits(a, b)
    writer.ub(5, width)
    writer.sb(width, a)
    writer.sb(width, b)


def matrix(x=0, y=0, scale_x=1.0, scale_y=1.0, rotate0=0.0, rotate1=0.0):
    """A MATRIX with a translation in twips and optional scale and skew."""
    writer = BitWriter()
    _optional_fixed_pair(writer, scale_x, scale_y, 1.0)
    _optional_fixed_pair(writer, rotate0, rotate1, 0.0)
    width = signed_bits(x, y) if (x, y) != (0, 0) else 0
    writer.ub(5, width)
    if width:
        writer.sb(width, x)
        writer.sb(width, y)
    return writer.getvalue()


def cxform_with_alpha_identity():
    """A CXFORMWITHALPHA with neither add nor multiply terms."""
    writer = BitWriter()
    writer.flag(False)
    writer.flag(False)
    writer.ub(4, 0)
    return writer.getvalue()
