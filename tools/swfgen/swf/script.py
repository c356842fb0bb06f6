"""ActionScript 2 in Python: expressions and statements that compile to AVM1.

    from swf.script import V, Set, If, Function, ext_call, compile_script

    status = V("status")                       # a variable (or a named instance)
    Set(status.text, ext_call("getClient"))    # status.text = ExternalInterface.call(...)
    V("Key").addListener(V("listener"))        # a method call as a statement

Python values stand for literals: str, int, float, bool, None (null),
UNDEFINED, lists (arrays) and dicts (objects).
"""

import itertools

from .avm1 import UNDEFINED, Assembler, Register, GET_URL2_LOAD_TARGET


class Expr:
    """Something that leaves one value on the stack. Attribute access and calls build members and calls."""

    def _emit(self, asm, ctx):
        raise NotImplementedError

    def __getattr__(self, name):
        if name.startswith("__"):
            raise AttributeError(name)
        return Member(self, name)

    def __getitem__(self, key):
        return Member(self, key)

    def __call__(self, *args):
        return Call(self, args)


def lit(value):
    """The expression for a Python value (expressions pass through)."""
    if isinstance(value, Expr):
        return value
    if isinstance(value, (list, tuple)):
        return ArrayLiteral([lit(v) for v in value])
    if isinstance(value, dict):
        return ObjectLiteral([(str(k), lit(v)) for k, v in value.items()])
    return Literal(value)


class Literal(Expr):
    def __init__(self, value):
        self.value = value

    def _emit(self, asm, ctx):
        asm.push(self.value)


class Reg(Expr):
    def __init__(self, number):
        self.number = number

    def _emit(self, asm, ctx):
        asm.push(Register(self.number))


class V(Expr):
    """A variable in scope (locals, the timeline, _global); slash or dot paths work too."""

    def __init__(self, name):
        self.name = name

    def _emit(self, asm, ctx):
        asm.push(self.name).get_variable()


class Member(Expr):
    def __init__(self, obj, name):
        self.obj = lit(obj)
        self.name = lit(name)

    def _emit(self, asm, ctx):
        self.obj._emit(asm, ctx)
        self.name._emit(asm, ctx)
        asm.get_member()


def _push_args(args, asm, ctx):
    for arg in reversed(args):
        lit(arg)._emit(asm, ctx)
    asm.push(len(args))


class Call(Expr):
    """fn(args): a global function call for a variable, a method call for a member."""

    def __init__(self, callee, args):
        self.callee = callee
        self.args = list(args)

    def _emit(self, asm, ctx):
        _push_args(self.args, asm, ctx)
        if isinstance(self.callee, V):
            asm.push(self.callee.name).call_function()
        elif isinstance(self.callee, Member):
            self.callee.obj._emit(asm, ctx)
            self.callee.name._emit(asm, ctx)
            asm.call_method()
        else:
            self.callee._emit(asm, ctx)
            asm.push(UNDEFINED).call_method()


class New(Expr):
    """new Class(args), for a class name or a member holding a class."""

    def __init__(self, cls, *args):
        self.cls = cls
        self.args = list(args)

    def _emit(self, asm, ctx):
        _push_args(self.args, asm, ctx)
        if isinstance(self.cls, Member):
            self.cls.obj._emit(asm, ctx)
            self.cls.name._emit(asm, ctx)
            asm.new_method()
        else:
            name = self.cls.name if isinstance(self.cls, V) else self.cls
            asm.push(name).new_object()


class ArrayLiteral(Expr):
    def __init__(self, items):
        self.items = items

    def _emit(self, asm, ctx):
        for item in reversed(self.items):
            item._emit(asm, ctx)
        asm.push(len(self.items)).init_array()


class ObjectLiteral(Expr):
    def __init__(self, pairs):
        self.pairs = pairs

    def _emit(self, asm, ctx):
        for name, value in self.pairs:
            asm.push(name)
            value._emit(asm, ctx)
        asm.push(len(self.pairs)).init_object()


class Function(Expr):
    """function (params) { body }: parameters are local variables (V(name))."""

    def __init__(self, params, body, name=""):
        self.params = list(params)
        self.body = list(body)
        self.name = name

    def _emit(self, asm, ctx):
        body = Assembler()
        _compile_into(self.body, body, ctx)
        asm.define_function(self.name, self.params, body)


class _Operator(Expr):
    def __init__(self, action, *operands):
        self.action = action
        self.operands = [lit(o) for o in operands]

    def _emit(self, asm, ctx):
        for operand in self.operands:
            operand._emit(asm, ctx)
        getattr(asm, self.action)()


def add(a, b):
    """a + b with ActionScript 2 semantics (concatenates when either is a string)."""
    return _Operator("add2", a, b)


def subtract(a, b):
    return _Operator("subtract", a, b)


def eq(a, b):
    return _Operator("equals2", a, b)


def strict_eq(a, b):
    return _Operator("strict_equals", a, b)


def less(a, b):
    return _Operator("less2", a, b)


def not_(a):
    return _Operator("not_", a)


def typeof(a):
    return _Operator("type_of", a)


def concat(*parts):
    """String concatenation of any number of parts."""
    result = add("", parts[0]) if len(parts) == 1 else add(parts[0], parts[1])
    for part in parts[2:]:
        result = add(result, part)
    return result


# -- statements -------------------------------------------------------------


class Stmt:
    def _emit(self, asm, ctx):
        raise NotImplementedError


class Set(Stmt):
    """target = value, for a variable or a member."""

    def __init__(self, target, value):
        if not isinstance(target, (V, Member)):
            raise TypeError("can only assign to a variable or a member")
        self.target = target
        self.value = lit(value)

    def _emit(self, asm, ctx):
        if isinstance(self.target, V):
            asm.push(self.target.name)
            self.value._emit(asm, ctx)
            asm.set_variable()
        else:
            self.target.obj._emit(asm, ctx)
            self.target.name._emit(asm, ctx)
            self.value._emit(asm, ctx)
            asm.set_member()


class Local(Stmt):
    """var name = value (inside a function: a local variable)."""

    def __init__(self, name, value):
        self.name = name
        self.value = lit(value)

    def _emit(self, asm, ctx):
        asm.push(self.name)
        self.value._emit(asm, ctx)
        asm.define_local()


class If(Stmt):
    def __init__(self, condition, then, else_=()):
        self.condition = lit(condition)
        self.then = list(then)
        self.else_ = list(else_)

    def _emit(self, asm, ctx):
        then_label, end_label = ctx.label("then"), ctx.label("end")
        self.condition._emit(asm, ctx)
        asm.if_true(then_label)
        _compile_into(self.else_, asm, ctx)
        asm.jump(end_label)
        asm.label(then_label)
        _compile_into(self.then, asm, ctx)
        asm.label(end_label)


class Return(Stmt):
    def __init__(self, value=UNDEFINED):
        self.value = lit(value)

    def _emit(self, asm, ctx):
        self.value._emit(asm, ctx)
        asm.return_()


class Trace(Stmt):
    def __init__(self, value):
        self.value = lit(value)

    def _emit(self, asm, ctx):
        self.value._emit(asm, ctx)
        asm.trace()


class Stop(Stmt):
    def _emit(self, asm, ctx):
        asm.stop()


class Play(Stmt):
    def _emit(self, asm, ctx):
        asm.play()


class GotoFrame(Stmt):
    """gotoAndPlay / gotoAndStop a frame number counted from 1, as in ActionScript."""

    def __init__(self, frame, play=False):
        self.frame = frame
        self.play = play

    def _emit(self, asm, ctx):
        asm.goto_frame(self.frame - 1)
        if self.play:
            asm.play()


class Asm(Stmt):
    """Hand-written bytecode in the middle of a script: Asm(lambda asm: asm.push(1).trace())."""

    def __init__(self, write):
        self.write = write

    def _emit(self, asm, ctx):
        self.write(asm)


class _ExprStmt(Stmt):
    def __init__(self, expr):
        self.expr = expr

    def _emit(self, asm, ctx):
        self.expr._emit(asm, ctx)
        asm.pop()


class _Context:
    def __init__(self):
        self._counter = itertools.count()

    def label(self, kind):
        return "%s_%d" % (kind, next(self._counter))


def _compile_into(statements, asm, ctx):
    for statement in statements:
        if isinstance(statement, Expr):
            statement = _ExprStmt(statement)
        if not isinstance(statement, Stmt):
            raise TypeError("not a statement: %r" % (statement,))
        statement._emit(asm, ctx)


def compile_script(statements):
    """The assembled bytecode of a list of statements (without the end flag)."""
    asm = Assembler()
    _compile_into(statements, asm, _Context())
    return asm.assemble()


# -- what our movies do --------------------------------------------------------

ExternalInterface = V("flash").external.ExternalInterface
Key = V("Key")
root = V("_root")


def ext_call(name, *args):
    """ExternalInterface.call(name, args...) as an expression (its value is the host's reply)."""
    return ExternalInterface.call(name, *args)


def add_callback(name, params, body):
    """ExternalInterface.addCallback(name, null, function (params) { body })."""
    return ExternalInterface.addCallback(name, None, Function(params, body))


def key_listener(body, holder="keyListener", event="onKeyDown"):
    """Key.addListener of an object whose onKeyDown runs body (read key_code() inside)."""
    listener = V(holder)
    return [
        Set(listener, New("Object")),
        Set(getattr(listener, event), Function([], body)),
        Key.addListener(listener),
    ]


def key_code():
    return Key.getCode()


def on_event(instance, event, body):
    """instance.onRelease = function () { body } (or onPress, onRollOver, ...)."""
    target = instance if isinstance(instance, Expr) else V(instance)
    return Set(getattr(target, event), Function([], body))


def set_interval(body, milliseconds, holder=None):
    """setInterval(function () { body }, ms), its id kept in a variable when holder is given."""
    call = V("setInterval")(Function([], body), milliseconds)
    return Set(V(holder), call) if holder else call


class LoadMovie(Stmt):
    """loadMovie(url, target): the movie at url replaces the clip at the target path."""

    def __init__(self, url, target):
        self.url = lit(url)
        self.target = lit(target)

    def _emit(self, asm, ctx):
        self.url._emit(asm, ctx)
        self.target._emit(asm, ctx)
        asm.get_url2(GET_URL2_LOAD_TARGET)


def load_movie_num(url, level):
    """loadMovieNum(url, level): the movie at url plays in _level<level>."""
    return _LoadLevel(url, level)


class _LoadLevel(Stmt):
    def __init__(self, url, level):
        self.url = lit(url)
        self.level = level

    def _emit(self, asm, ctx):
        self.url._emit(asm, ctx)
        asm.push("_level%d" % self.level).get_url2(0)
