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

exports.collapseRepeats = collapseRepeats;
exports.violationLine = violationLine;
})(typeof module === "object" ? module.exports : (globalThis.pelmoLog = {}));
