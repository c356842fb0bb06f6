"""An assembler for AVM1 bytecode (the action records of DoAction and buttons).

    asm = Assembler()
    asm.push("hello").trace()
    asm.label("again").push("n").get_variable().if_true("again")
    asm.assemble()  # bytes without the trailing ActionEndFlag

Jumps name labels; offsets are resolved when the code is assembled.
"""

import struct

from .bits import string, ui8, ui16, si16


class _Undefined:
    def __repr__(self):
        return "UNDEFINED"


UNDEFINED = _Undefined()


class Register:
    """A push operand that reads a register."""

    def __init__(self, number):
        if not 0 <= number <= 255:
            raise ValueError("register %d out of range" % number)
        self.number = number


class Constant:
    """A push operand that reads the constant pool by index."""

    def __init__(self, index):
        if not 0 <= index <= 0xFFFF:
            raise ValueError("constant %d out of range" % index)
        self.index = index


# Actions without operands, by the names the assembler's methods take.
SIMPLE_ACTIONS = {
    "next_frame": 0x04, "previous_frame": 0x05, "play": 0x06, "stop": 0x07,
    "toggle_quality": 0x08, "stop_sounds": 0x09, "add": 0x0A, "subtract": 0x0B,
    "multiply": 0x0C, "divide": 0x0D, "equals": 0x0E, "less": 0x0F, "and_": 0x10,
    "or_": 0x11, "not_": 0x12, "string_equals": 0x13, "string_length": 0x14,
    "string_extract": 0x15, "pop": 0x17, "to_integer": 0x18, "get_variable": 0x1C,
    "set_variable": 0x1D, "set_target2": 0x20, "string_add": 0x21,
    "get_property": 0x22, "set_property": 0x23, "clone_sprite": 0x24,
    "remove_sprite": 0x25, "trace": 0x26, "start_drag": 0x27, "end_drag": 0x28,
    "string_less": 0x29, "throw": 0x2A, "cast_op": 0x2B, "implements_op": 0x2C,
    "random_number": 0x30, "mb_string_length": 0x31, "char_to_ascii": 0x32,
    "ascii_to_char": 0x33, "get_time": 0x34, "mb_string_extract": 0x35,
    "mb_char_to_ascii": 0x36, "mb_ascii_to_char": 0x37, "delete": 0x3A,
    "delete2": 0x3B, "define_local": 0x3C, "call_function": 0x3D, "return_": 0x3E,
    "modulo": 0x3F, "new_object": 0x40, "define_local2": 0x41, "init_array": 0x42,
    "init_object": 0x43, "type_of": 0x44, "target_path": 0x45, "enumerate": 0x46,
    "add2": 0x47, "less2": 0x48, "equals2": 0x49, "to_number": 0x4A,
    "to_string": 0x4B, "push_duplicate": 0x4C, "stack_swap": 0x4D,
    "get_member": 0x4E, "set_member": 0x4F, "increment": 0x50, "decrement": 0x51,
    "call_method": 0x52, "new_method": 0x53, "instance_of": 0x54,
    "enumerate2": 0x55, "bit_and": 0x60, "bit_or": 0x61, "bit_xor": 0x62,
    "bit_lshift": 0x63, "bit_rshift": 0x64, "bit_urshift": 0x65,
    "strict_equals": 0x66, "greater": 0x67, "string_greater": 0x68,
    "extends": 0x69,
}

JUMP = 0x99
IF = 0x9D
PUSH = 0x96

# DefineFunction2 flags (the UI16 as stored little-endian).
PRELOAD_THIS = 0x0001
SUPPRESS_THIS = 0x0002
PRELOAD_ARGUMENTS = 0x0004
SUPPRESS_ARGUMENTS = 0x0008
PRELOAD_SUPER = 0x0010
SUPPRESS_SUPER = 0x0020
PRELOAD_ROOT = 0x0040
PRELOAD_PARENT = 0x0080
PRELOAD_GLOBAL = 0x0100

# GetURL2 flags as players read them (the published bit order is reversed):
# LoadVariablesFlag is the top bit, LoadTargetFlag the next, the method the low two.
GET_URL2_LOAD_VARIABLES = 0x80
GET_URL2_LOAD_TARGET = 0x40
GET_URL2_METHOD_GET = 0x01
GET_URL2_METHOD_POST = 0x02


def action_record(code, payload=b""):
    """One action record: the code, then (from 0x80 on) a UI16 length and the payload."""
    if code < 0x80:
        if payload:
            raise ValueError("action 0x%02X takes no payload" % code)
        return ui8(code)
    if len(payload) > 0xFFFF:
        raise ValueError("action 0x%02X payload too long" % code)
    return ui8(code) + ui16(len(payload)) + payload


def push_operand(value):
    """The typed operand that pushes a Python value."""
    if isinstance(value, str):
        return ui8(0) + string(value)
    if value is None:
        return ui8(2)
    if value is UNDEFINED:
        return ui8(3)
    if isinstance(value, Register):
        return ui8(4) + ui8(value.number)
    if isinstance(value, bool):
        return ui8(5) + ui8(1 if value else 0)
    if isinstance(value, int) and -(1 << 31) <= value < (1 << 31):
        return ui8(7) + struct.pack("<i", value)
    if isinstance(value, (int, float)):
        # Doubles are stored as two little-endian words, high word first.
        raw = struct.pack("<d", float(value))
        return ui8(6) + raw[4:] + raw[:4]
    if isinstance(value, Constant):
        if value.index < 256:
            return ui8(8) + ui8(value.index)
        return ui8(9) + ui16(value.index)
    raise TypeError("cannot push %r" % (value,))


class _Branch:
    def __init__(self, code, label):
        self.code = code
        self.label = label

    size = 5


class _Label:
    def __init__(self, name):
        self.name = name


class Assembler:
    def __init__(self):
        self._items = []  # bytes, _Branch, _Label, or a pending push list
        self._labels = set()

    # -- operands -----------------------------------------------------------

    def push(self, *values):
        if not values:
            raise ValueError("push needs at least one value")
        operands = [push_operand(value) for value in values]
        last = self._items[-1] if self._items else None
        if isinstance(last, list) and sum(map(len, last)) + sum(map(len, operands)) <= 0xFFFF:
            last.extend(operands)  # one Push record holds consecutive pushes
        else:
            self._items.append(operands)
        return self

    def constant_pool(self, strings):
        payload = ui16(len(strings)) + b"".join(string(s) for s in strings)
        return self.raw(0x88, payload)

    def store_register(self, number):
        return self.raw(0x87, ui8(number))

    # -- control flow ---------------------------------------------------------

    def label(self, name):
        if name in self._labels:
            raise ValueError("label %r defined twice" % name)
        self._labels.add(name)
        self._items.append(_Label(name))
        return self

    def jump(self, label):
        self._items.append(_Branch(JUMP, label))
        return self

    def if_true(self, label):
        self._items.append(_Branch(IF, label))
        return self

    # -- functions ------------------------------------------------------------

    def define_function(self, name, params, body):
        """DefineFunction: parameters become local variables of the body."""
        code = body.assemble()
        payload = string(name) + ui16(len(params)) + b"".join(string(p) for p in params)
        self.raw(0x9B, payload + ui16(len(code)))
        self._items.append(code)
        return self

    def define_function2(self, name, params, body, registers=0, flags=0):
        """DefineFunction2: params are (register, name) pairs, register 0 meaning none."""
        code = body.assemble()
        payload = string(name) + ui16(len(params)) + ui8(registers) + ui16(flags)
        for register, param in params:
            payload += ui8(register) + string(param)
        self.raw(0x8E, payload + ui16(len(code)))
        self._items.append(code)
        return self

    # -- other actions with operands -------------------------------------------

    def goto_frame(self, frame):
        return self.raw(0x81, ui16(frame))

    def get_url(self, url, target):
        return self.raw(0x83, string(url) + string(target))

    def get_url2(self, flags):
        return self.raw(0x9A, ui8(flags))

    def set_target(self, target):
        return self.raw(0x8B, string(target))

    def goto_label(self, label):
        return self.raw(0x8C, string(label))

    def goto_frame2(self, play=False):
        return self.raw(0x9F, ui8(1 if play else 0))

    def raw(self, code, payload=b""):
        self._items.append(action_record(code, payload))
        return self

    def extend(self, other):
        """Appends another assembler's code; labels must not clash."""
        for item in other._items:
            if isinstance(item, _Label):
                self.label(item.name)
            elif isinstance(item, list):
                self._items.append(list(item))
            else:
                self._items.append(item)
        return self

    # -- output ---------------------------------------------------------------

    def assemble(self):
        positions = {}
        offset = 0
        for item in self._items:
            if isinstance(item, _Label):
                positions[item.name] = offset
            else:
                offset += self._size(item)
        out = bytearray()
        for item in self._items:
            if isinstance(item, _Label):
                continue
            if isinstance(item, _Branch):
                if item.label not in positions:
                    raise ValueError("undefined label %r" % item.label)
                delta = positions[item.label] - (len(out) + _Branch.size)
                out += action_record(item.code, si16(delta))
            elif isinstance(item, list):
                out += action_record(PUSH, b"".join(item))
            else:
                out += item
        return bytes(out)

    @staticmethod
    def _size(item):
        if isinstance(item, _Branch):
            return _Branch.size
        if isinstance(item, list):
            return 3 + sum(map(len, item))
        return len(item)


def _simple(code):
    def method(self):
        self._items.append(action_record(code))
        return self

    return method


for _name, _code in SIMPLE_ACTIONS.items():
    setattr(Assembler, _name, _simple(_code))
