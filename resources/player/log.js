// The player's lines for course authors: a line that comes again within a
// second is written once, and once more at the end of that second with the
// number of repeats, so that a script failing every frame writes a line a
// second instead of one a frame.
(function (exports) {
"use strict";

const windowMs = 1000;

// A writer of lines to `send`; `setTimer(callback, ms)` is setTimeout.
function collapseRepeats(send, setTimer = setTimeout) {
    const recent = new Map();
    function closeWindow(text) {
        const entry = recent.get(text);
        if (entry.repeats === 0) {
            recent.delete(text);
            return;
        }
        send(`${text} [${entry.repeats} more within a second]`);
        entry.repeats = 0;
        setTimer(() => closeWindow(text), windowMs);
    }
    return function write(text) {
        const entry = recent.get(text);
        if (entry) {
            ++entry.repeats;
            return;
        }
        recent.set(text, { repeats: 0 });
        send(text);
        setTimer(() => closeWindow(text), windowMs);
    };
}

// "refused: ADDRESS (DIRECTIVE SOURCES)" for a securitypolicyviolation
// event: the address the page refused and the rule of its policy.
function violationLine(event) {
    const directive = event.effectiveDirective || event.violatedDirective;
    const rule = String(event.originalPolicy ?? "")
        .split(";")
        .map((part) => part.trim())
        .find((part) => part === directive || part.startsWith(`${directive} `));
    return `refused: ${event.blockedURI || "(inline)"} (${rule ?? directive})`;
}

// Ruffle writes its log through console.log as "LEVEL file.rs:LINE text".
const ruffleLogLine = /^(INFO|WARN|ERROR)\s+(?:(\S+\.rs:\d+)\s+)?([\s\S]*)$/;
// The pinned Ruffle writes the warnings Flash gives a movie's author (an
// uncaught exception with its text, a clip placed on a taken depth) at INFO,
// from this line of its log adapter; its WARN on an uncaught AVM1 error
// shows the thrown value only as Rust sees it (an Error object as
// `Object(Object { ptr: 0x… })`), and the warning right after it has the
// value's text, an Error's message.
const movieWarningSource = "web/src/log_adapter.rs:25";
const thrownValueWarning = "Uncaught AVM1 error: ";

// The trace line for one line of Ruffle's log, null for one left out.
function ruffleLine(text) {
    const match = ruffleLogLine.exec(text);
    if (!match)
        return null;
    const [, level, source, message] = match;
    if (level === "INFO")
        return source === movieWarningSource ? `warning: ${message}` : null;
    if (level === "WARN" && message.startsWith(thrownValueWarning))
        return null;
    return `${level === "WARN" ? "warning" : "error"}: ${message}`;
}

exports.collapseRepeats = collapseRepeats;
exports.ruffleLine = ruffleLine;
exports.violationLine = violationLine;
})(typeof module === "object" ? module.exports : (globalThis.pelmoLog = {}));
