// The player's lines for course authors: node --test.
"use strict";
const test = require("node:test");
const assert = require("node:assert/strict");
const path = require("node:path");
const { collapseRepeats, ruffleLine, violationLine } = require(path.join(__dirname, "../../resources/player/log.js"));

// Timers that run when the test says the time has come.
function manualTimers() {
    let now = 0;
    const timers = [];
    return {
        setTimer: (callback, ms) => timers.push({ at: now + ms, callback }),
        advance(ms) {
            now += ms;
            for (let due; (due = timers.findIndex((t) => t.at <= now)) >= 0;)
                timers.splice(due, 1)[0].callback();
        },
    };
}

test("a line repeated within a second is written once, then with its count each second", () => {
    const lines = [];
    const clock = manualTimers();
    const write = collapseRepeats((line) => lines.push(line), clock.setTimer);
    write("error: broke");
    write("trace: other");
    for (let i = 0; i < 49; ++i)
        write("error: broke");
    assert.deepEqual(lines, ["error: broke", "trace: other"]);
    clock.advance(1000);
    assert.deepEqual(lines.slice(2), ["error: broke [49 more within a second]"]);
    write("error: broke");
    clock.advance(1000);
    assert.deepEqual(lines.slice(3), ["error: broke [1 more within a second]"]);
    // A second without it ends the count: the next one is written at once.
    clock.advance(1000);
    write("error: broke");
    assert.deepEqual(lines.slice(4), ["error: broke"]);
    assert.equal(lines.length, 5);
});

test("a refusal names the address and the rule of the policy", () => {
    const policy = "default-src 'none'; connect-src 'self' http://127.0.0.1:9898; img-src data:";
    const cases = [
        [{ blockedURI: "http://192.0.2.1/a.xml", effectiveDirective: "connect-src", originalPolicy: policy },
         "refused: http://192.0.2.1/a.xml (connect-src 'self' http://127.0.0.1:9898)"],
        [{ blockedURI: "inline", violatedDirective: "script-src-elem", originalPolicy: policy },
         "refused: inline (script-src-elem)"],
        [{ blockedURI: "", effectiveDirective: "img-src", originalPolicy: policy },
         "refused: (inline) (img-src data:)"],
    ];
    for (const [event, line] of cases)
        assert.equal(violationLine(event), line);
});

test("Ruffle's log lines become warnings and errors; an uncaught value shows its text", () => {
    const cases = [
        ["WARN core/src/avm1/runtime.rs:669 Uncaught AVM1 error: Object(Object { ptr: 0x33e6350 })", null],
        ["INFO web/src/log_adapter.rs:25 Uncaught exception, 讲错了", "warning: Uncaught exception, 讲错了"],
        ["INFO web/src/log_adapter.rs:25 Failed to place object at depth 3.",
         "warning: Failed to place object at depth 3."],
        // trace() reaches the trace through Ruffle's observer, not its log.
        ["INFO web/src/log_adapter.rs:18 第一课 lesson 1", null],
        ["INFO core/src/context.rs:364 Loaded SWF version 8, resolution 200x100 @ 24 FPS", null],
        ["WARN core/src/font.rs:12 Unknown device font \"宋体\"", "warning: Unknown device font \"宋体\""],
        ["ERROR core/src/timer.rs:90 Unhandled AVM1 error in timer callback: A script has thrown a custom error.",
         "error: Unhandled AVM1 error in timer callback: A script has thrown a custom error."],
        ["ERROR line one\nline two", "error: line one\nline two"],
        ["New Ruffle instance created (Version: 0.6.0)", null],
    ];
    for (const [text, line] of cases)
        assert.equal(ruffleLine(text), line, text);
});
