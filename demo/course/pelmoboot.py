"""The demo course's boot movie: one button and one key per client command, and
what the client answers (see README.md beside this file)."""

from swf import Movie, Sprite
from swf.script import (If, LoadMovie, Set, V, add, add_callback, concat, eq, ext_call, key_code,
                        key_listener, on_event, root)

WIDTH, HEIGHT = 970, 607
FONT = "Arial"  # a family name: Ruffle draws it with the system's fonts, Chinese included

# Instance name, Chinese and English label, key, colour, the command's script.
# The colours are the buttons' fills; tests look for them at these places.
BUTTONS = [
    ("btnRecord", "录音", "Record", "R", 0xD9534F),
    ("btnStop", "停止", "Stop", "S", 0x555555),
    ("btnPlay", "回放", "Play back", "P", 0x2E8B57),
    ("btnUpload", "上传", "Upload", "U", 0x1F6FB2),
    ("btnLayout", "窗口 / 全屏", "Layout", "L", 0x7B5EA7),
    ("btnClear", "清除缓存", "Clear cache", "C", 0xE08E0B),
    ("btnClose", "关闭", "Close", "Q", 0x8B1A1A),
    ("btnModule", "打开模块", "Module", "M", 0x138496),
]
BUTTON_W, BUTTON_H = 215, 64
COLUMNS_X = [20, 250, 480, 710]
ROWS_Y = [96, 174]

# The demo's upload identifiers. RecUpload takes them as one array (uid, tid
# and, optionally, "1" for the English upload path).
UID, TID = "demo-pupil", "lesson-1"


def button_box(index):
    """(x, y, width, height) of button index on the stage."""
    return COLUMNS_X[index % 4], ROWS_Y[index // 4], BUTTON_W, BUTTON_H


def text(m, width, height, value, size, color=0x222222, align="left"):
    return m.text_field(width, height, text=value, size=size, color=color, font=m.font(FONT),
                        align=align)


def movie():
    m = Movie(width=WIDTH, height=HEIGHT, fps=24, background=0xF7F4EC)
    m.place(text(m, 930, 40, "pelmo 演示课程 · pelmo demo course", 26, 0x1A1A1A), depth=1, x=20, y=12)
    m.place(text(m, 930, 26, "每个按钮或按键调用客户端的一项功能。Each button or key calls one of the client's services.",
                 15, 0x444444), depth=2, x=20, y=56)

    depth = 10
    for index, (name, chinese, english, key, color) in enumerate(BUTTONS):
        x, y, width, height = button_box(index)
        face = Sprite()
        face.place(m.rectangle(width, height, fill=color, line=(2, 0x1A1A1A), radius=10), depth=1)
        face.place(text(m, width - 16, 28, chinese + " " + english, 19, 0xFFFFFF), depth=2, x=10, y=6)
        face.place(text(m, width - 16, 22, "按键 key " + key, 14, 0xF0F0F0), depth=3, x=10, y=36)
        m.place(m.sprite(face), depth=depth, name=name, x=x, y=y)
        depth += 1

    # What the client answered, one line each.
    panel_y = 262
    m.place(m.rectangle(450, 136, fill=0xFFFFFF, line=(1, 0xB0A890), radius=6), depth=30, x=20, y=panel_y)
    for row, field in enumerate(["fClient", "fOS", "fWave", "fRecognize"]):
        m.place(text(m, 430, 28, "", 17), depth=31 + row, name=field, x=30, y=panel_y + 6 + row * 32)

    # Recording indicator, upload state, the last command.
    m.place(m.rectangle(450, 136, fill=0xFFFFFF, line=(1, 0xB0A890), radius=6), depth=40, x=500, y=panel_y)
    indicator = Sprite()
    indicator.place(m.rectangle(24, 24, fill=0xE02020, radius=12), depth=1, x=0, y=4)
    indicator.place(text(m, 380, 30, "录音中 · Recording", 18, 0xC00000), depth=2, x=34, y=0)
    m.place(m.sprite(indicator), depth=41, name="recording", x=512, y=panel_y + 8)
    m.place(text(m, 430, 28, "上传：尚无 · Upload: none yet", 17), depth=42, name="fUpload", x=510, y=panel_y + 46)
    m.place(text(m, 430, 28, "最近 · last: —", 17, 0x555555), depth=43, name="fLast", x=510, y=panel_y + 84)

    # The module appears here when it is opened.
    m.place(m.rectangle(930, 180, fill=0xEDE7D6, line=(1, 0xB0A890), radius=6), depth=50, x=20, y=410)
    m.place(text(m, 900, 28, "模块在此显示（按 M）· The module shows here (press M)", 16, 0x777766),
            depth=51, name="fModuleHint", x=34, y=420)

    last = V("fLast")
    commands = {
        "btnRecord": [ext_call("RecStart"), Set(V("recording")._visible, True)],
        "btnStop": [ext_call("RecStop"), Set(V("recording")._visible, False)],
        "btnPlay": [Set(V("recording")._visible, False), ext_call("PlayLuYin")],
        "btnUpload": [Set(V("fUpload").text, "上传中… · Uploading…"), ext_call("RecUpload", [UID, TID])],
        "btnLayout": [ext_call("getWinSize")],
        "btnClear": [ext_call("LocalFileClear")],
        "btnClose": [ext_call("CloseWinExe")],
        "btnModule": [LoadMovie("mod1/lesson.swf", "_root.holder")],
    }
    words = {"btnRecord": "RecStart", "btnStop": "RecStop", "btnPlay": "PlayLuYin",
             "btnUpload": "RecUpload", "btnLayout": "getWinSize", "btnClear": "LocalFileClear",
             "btnClose": "CloseWinExe", "btnModule": "loadMovie mod1/lesson.swf"}
    script = [
        Set(V("recording")._visible, False),
        root.createEmptyMovieClip("holder", 60),
        Set(V("holder")._x, 20),
        Set(V("holder")._y, 410),
        Set(V("uploads"), 0),
        Set(V("fClient").text, concat("getClient: ", ext_call("getClient"))),
        Set(V("fOS").text, concat("getOSVersion: ", ext_call("getOSVersion"))),
        Set(V("fWave").text, concat("test_wave（放音设备 playback）: ", ext_call("test_wave"))),
        Set(V("fRecognize").text, concat("run_recognize（录音设备 recording）: ", ext_call("run_recognize"))),
        add_callback("UPOK", ["value"], [
            Set(V("uploads"), add(V("uploads"), 1)),
            Set(V("fUpload").text, concat("上传完成 UPOK · upload finished: ", V("uploads"))),
        ]),
    ]
    for name, _chinese, _english, _key, _color in BUTTONS:
        body = [Set(last.text, "最近 · last: " + words[name])] + commands[name]
        script.append(on_event(name, "onRelease", body))
    keys = []
    for name, _chinese, _english, key, _color in BUTTONS:
        keys.append(If(eq(V("code"), ord(key)), [V(name).onRelease()]))
    script.append(key_listener([Set(V("code"), key_code())] + keys))
    m.actions(script)
    return m
