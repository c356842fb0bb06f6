"""ActionScript 3 bytecode (ABC, for a DoABC tag): a constant pool, methods
with their bodies, and a document class extending a player class. Just what
test movies need; operands of every instruction are u30 numbers.
"""

from .bits import ui8

PACKAGE_NAMESPACE = 0x16
QNAME = 0x07
CLASS_SEALED = 0x01
TRAIT_SLOT, TRAIT_METHOD, TRAIT_CLASS = 0, 1, 4


def u30(value):
    out = bytearray()
    while True:
        byte = value & 0x7F
        value >>= 7
        out.append(byte | (0x80 if value else 0))
        if not value:
            return bytes(out)


def ui16le(value):
    return bytes((value & 0xFF, value >> 8))


# The instructions the movies use: name -> opcode.
OPS = {
    "getlocal0": 0xD0, "getlocal1": 0xD1, "pushscope": 0x30, "popscope": 0x1D,
    "constructsuper": 0x49, "findpropstrict": 0x5D, "constructprop": 0x4A,
    "setproperty": 0x61, "getproperty": 0x66, "initproperty": 0x68, "pushstring": 0x2C,
    "pushtrue": 0x26, "pushshort": 0x25, "callpropvoid": 0x4F, "getlex": 0x60,
    "returnvoid": 0x47, "getscopeobject": 0x65, "newclass": 0x58, "pop": 0x29,
}


class Abc:
    def __init__(self):
        self._strings, self._namespaces, self._multinames = [], [], []
        self._methods, self._bodies = [], []
        self._instances, self._classes, self._scripts = [], [], []

    # -- constant pool (index 0 of each means "none") -------------------------------

    def string(self, text):
        if text not in self._strings:
            self._strings.append(text)
        return self._strings.index(text) + 1

    def namespace(self, name):
        entry = (PACKAGE_NAMESPACE, self.string(name))
        if entry not in self._namespaces:
            self._namespaces.append(entry)
        return self._namespaces.index(entry) + 1

    def qname(self, name, package=""):
        """A public name: a property ("text") or a class ("flash.text", "TextField")."""
        entry = (self.namespace(package), self.string(name))
        if entry not in self._multinames:
            self._multinames.append(entry)
        return self._multinames.index(entry) + 1

    # -- code -------------------------------------------------------------------------

    def code(self, *instructions):
        """Bytes of (name, operand...) tuples or names; a str operand of
        pushstring is a string, of the property instructions a public name."""
        out = bytearray()
        for instruction in instructions:
            name, *operands = (instruction,) if isinstance(instruction, str) else instruction
            out.append(OPS[name])
            for operand in operands:
                if isinstance(operand, str):
                    operand = self.string(operand) if name == "pushstring" else self.qname(operand)
                elif isinstance(operand, tuple):
                    operand = self.qname(operand[1], operand[0])
                out += u30(operand)
        return bytes(out)

    def method(self, code, params=0, max_stack=8, scope_depth=(0, 8)):
        """A method of `params` untyped parameters and its body; its index."""
        index = len(self._methods)
        self._methods.append(u30(params) + u30(0) + u30(0) * params + u30(0) + ui8(0))
        init_scope, max_scope = scope_depth
        self._bodies.append(u30(index) + u30(max_stack) + u30(params + 1) + u30(init_scope)
                            + u30(max_scope) + u30(len(code)) + code + u30(0) + u30(0))
        return index

    def document_class(self, name, base, constructor, slots=(), methods=None, bases=()):
        """A class `name` extending `base` ((package, name)), with untyped
        public slots, public methods {name: method index} and the
        constructor method; the script that defines it runs with `bases`
        (the base's own ancestors, (package, name), outermost first) on its
        scope, as compilers leave them."""
        traits = [u30(self.qname(slot)) + ui8(TRAIT_SLOT) + u30(0) + u30(0) + u30(0)
                  for slot in slots]
        for method_name, method in (methods or {}).items():
            traits.append(u30(self.qname(method_name)) + ui8(TRAIT_METHOD) + u30(0) + u30(method))
        class_index = len(self._instances)
        self._instances.append(u30(self.qname(name)) + u30(self.qname(base[1], base[0]))
                               + ui8(CLASS_SEALED) + u30(0) + u30(constructor)
                               + u30(len(traits)) + b"".join(traits))
        class_init = self.method(self.code("getlocal0", "pushscope", "returnvoid"))
        self._classes.append(u30(class_init) + u30(0))
        chain = list(bases)
        script = self.code("getlocal0", "pushscope", ("getscopeobject", 0),
                           *[step for ancestor in chain
                             for step in (("getlex", ancestor), "pushscope")],
                           ("getlex", base), ("newclass", class_index),
                           *["popscope"] * len(chain), ("initproperty", name), "returnvoid")
        script_init = self.method(script, scope_depth=(0, len(chain) + 2))
        self._scripts.append(u30(script_init) + u30(1) + u30(self.qname(name)) + ui8(TRAIT_CLASS)
                             + u30(1) + u30(class_index))
        return class_index

    # -- output -----------------------------------------------------------------------

    def to_bytes(self):
        def counted(items, encode, implicit_first=True):
            count = len(items) + 1 if implicit_first and items else len(items)
            return u30(count) + b"".join(encode(item) for item in items)

        def utf8(text):
            data = text.encode("utf-8")
            return u30(len(data)) + data

        pool = u30(0) + u30(0) + u30(0)  # ints, uints, doubles
        pool += counted(self._strings, utf8)
        pool += counted(self._namespaces, lambda ns: ui8(ns[0]) + u30(ns[1]))
        pool += u30(0)  # namespace sets
        pool += counted(self._multinames, lambda mn: ui8(QNAME) + u30(mn[0]) + u30(mn[1]))
        out = ui16le(16) + ui16le(46) + pool
        out += u30(len(self._methods)) + b"".join(self._methods)
        out += u30(0)  # metadata
        out += u30(len(self._instances)) + b"".join(self._instances) + b"".join(self._classes)
        out += u30(len(self._scripts)) + b"".join(self._scripts)
        out += u30(len(self._bodies)) + b"".join(self._bodies)
        return out
