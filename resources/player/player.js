// The player host page: Ruffle with the Flash control's stored properties,
// and the call channel between the movie and the client.
(function () {
"use strict";
const { encodeInvoke, decodeValue, encodeValue, parseHostCall } = globalThis.pelmoChannel;

const bridgeAddress = new URL("bridge", document.baseURI).href;

// A movie call: the request text goes to the client, which answers while the
// movie waits; a refused or failed request leaves the call undefined.
function callClient(name, args) {
    const request = new XMLHttpRequest();
    try {
        request.open("POST", bridgeAddress, false);
        request.setRequestHeader("Content-Type", "text/xml; charset=utf-8");
        request.send(encodeInvoke(name, args));
    } catch {
        return undefined;
    }
    return decodeValue(request.responseText);
}

// Ruffle runs ExternalInterface.call(name, ...) as
// new Function("return (NAME)(...arguments);")(...args). Catching that form
// lets every name reach the client, defined in this page or not, and keeps
// the movie from running script of its own choosing here.
const movieCallBody = /^return \(([\s\S]*)\)\(\.\.\.arguments\);$/;
function movieCallFor(args) {
    if (args.length !== 1 || typeof args[0] !== "string")
        return null;
    const match = movieCallBody.exec(args[0]);
    if (!match)
        return null;
    const name = match[1];
    return (...callArgs) => callClient(name, callArgs);
}
const NativeFunction = globalThis.Function;
globalThis.Function = new Proxy(NativeFunction, {
    apply(target, thisArg, args) {
        return movieCallFor(args) ?? Reflect.apply(target, thisArg, args);
    },
    construct(target, args) {
        return movieCallFor(args) ?? Reflect.construct(target, args);
    },
});

// Ruffle fetches and compiles its WebAssembly core only once it is given a
// movie, and the client gives the movie only after its start-up (server,
// settings download, cache clearing). The page compiles the core at once and
// hands the module to Ruffle's loader when it asks for that file, so that the
// movie finds the core ready. This follows the pinned Ruffle's loader (this
// file, fetched, then instantiated with instantiateStreaming); another file,
// or a compile that failed, takes Ruffle's own path with a warning.
const preparedCoreAddress = new URL("ruffle/826bb0938097485a2c9d.wasm", document.baseURI).href;
function prepareRuffleCore() {
    const nativeFetch = globalThis.fetch;
    const nativeInstantiateStreaming = WebAssembly.instantiateStreaming;
    const compiled = WebAssembly.compileStreaming(nativeFetch(preparedCoreAddress));
    compiled.catch(() => {});
    let asked = false;
    const addressOf = (resource) =>
        typeof resource === "string" || resource instanceof URL
            ? new URL(resource, document.baseURI).href
            : null;
    globalThis.fetch = function (resource, ...rest) {
        if (addressOf(resource) !== preparedCoreAddress)
            return nativeFetch.call(this, resource, ...rest);
        // Ruffle reads this empty answer and instantiates it next.
        asked = true;
        globalThis.fetch = nativeFetch;
        return Promise.resolve(
            new Response(new Uint8Array(0), { headers: { "Content-Type": "application/wasm" } }));
    };
    WebAssembly.instantiateStreaming = async function (source, imports) {
        WebAssembly.instantiateStreaming = nativeInstantiateStreaming;
        if (!asked) {
            globalThis.fetch = nativeFetch;
            console.warn("Ruffle loads another WebAssembly core than the page prepared");
            return nativeInstantiateStreaming.call(WebAssembly, source, imports);
        }
        try {
            const module = await compiled;
            return { module, instance: await WebAssembly.instantiate(module, imports) };
        } catch (error) {
            console.warn(`The page's WebAssembly core failed (${error}); Ruffle loads it again`);
            return nativeInstantiateStreaming.call(WebAssembly, nativeFetch(preparedCoreAddress),
                                                   imports);
        }
    };
}
// Device text: the faces the build cut from Debian's CJK fonts, each in a
// compressed movie of one font that names it as the family movies ask for
// (Ruffle knows a face only by that name, and each style by its flags). Every
// movie costs its face's file in Ruffle's memory for good, and two copies of
// the movie (bench/player-memory.sh), so a name is a face: SimSun has its
// own, 新宋体, KaiTi and 楷体_GB2312 fall back to sans, as every name Ruffle
// does not know. Ruffle unpacks each movie beside the faces before it:
// the largest come first, when the least is held.
const deviceFaces = ["song-simsun", "song", "kai", "hei", "hei-bold", "hei-italic",
                     "mono"].map((face) => new URL(`fonts/${face}.swf`, document.baseURI).href);
prepareRuffleCore();

// For course authors, when the client traces the player: the page's console
// errors and warnings (Ruffle's script errors among them) and its uncaught
// errors, one message each.
const playerLog = window.webkit?.messageHandlers?.playerLog;
function logText(args) {
    // Ruffle styles its lines with "%c" and a CSS argument for each.
    const [first, ...rest] = args;
    if (typeof first === "string" && first.includes("%c")) {
        const styles = first.split("%c").length - 1;
        return [first.replaceAll("%c", ""), ...rest.slice(styles)].map(String).join(" ").trim();
    }
    return args.map(String).join(" ").trim();
}
const postLog = globalThis.pelmoLog.collapseRepeats((text) => {
    try {
        playerLog.postMessage(text);
    } catch {
        // A message that cannot be sent is left out of the trace.
    }
});
function forwardConsole(level, label) {
    const original = console[level].bind(console);
    console[level] = (...args) => {
        original(...args);
        postLog(`${label}: ${logText(args)}`);
    };
}
// Ruffle's own log, written through console.log.
function forwardRuffleLog() {
    const original = console.log.bind(console);
    console.log = (...args) => {
        original(...args);
        const line = globalThis.pelmoLog.ruffleLine(logText(args));
        if (line)
            postLog(line);
    };
}
if (playerLog) {
    forwardConsole("error", "error");
    forwardConsole("warn", "warning");
    forwardRuffleLog();
    window.addEventListener("error", (event) => postLog(`uncaught: ${event.error ?? event.message}`));
    window.addEventListener("unhandledrejection", (event) => postLog(`uncaught: ${event.reason}`));
    // What the page's policies refused (an address of another host, a
    // script the movie tried to run here).
    document.addEventListener("securitypolicyviolation",
                              (event) => postLog(globalThis.pelmoLog.violationLine(event)));
}
// The movie's trace() output, when someone reads the trace.
function traceMovie() {
    if (playerLog)
        player.ruffle().traceObserver = (text) => postLog(`trace: ${text}`);
}

// The control's stored properties: quality high, show all centred, playing
// and looping (a root timeline loops unless it stops), network access.
const playerConfig = {
    publicPath: new URL("ruffle/", document.baseURI).href,
    polyfills: false,
    allowScriptAccess: true,
    autoplay: "on",
    unmuteOverlay: "hidden",
    splashScreen: false,
    contextMenu: "off",
    menu: false,
    warnOnUnsupportedContent: false,
    showSwfDownload: false,
    letterbox: "off",
    quality: "high",
    scale: "showAll",
    salign: "",
    forceScale: false,
    wmode: "window",
    allowFullscreen: false,
    allowNetworking: "all",
    upgradeToHttps: false,
    // Device text in Ruffle's own renderer, in the faces above: the generic
    // families by name, a family the page does not have (黑体, Arial) falls
    // back to sans. Ruffle uses the first font it has, with no fallback per
    // glyph; Ruffle's own Latin font is second, so a face that fails to load
    // still leaves Latin text.
    deviceFontRenderer: "embedded",
    // Ruffle's 2D canvas renderer in a page that WebKit paints without GL:
    // on software GL a fifth of the CPU of Ruffle's own choice (wgpu), and
    // the first movie call sooner (bench/player.sh). It draws no filters.
    preferredRenderer: "canvas",
    fontSources: deviceFaces,
    defaultFonts: {
        sans: ["Pelmo Hei", "Noto Sans"],
        serif: ["宋体", "Noto Sans"],
        typewriter: ["Courier New", "Noto Sans"],
        japaneseGothic: ["Pelmo Hei", "Noto Sans"],
        japaneseGothicMono: ["Courier New", "Noto Sans"],
        japaneseMincho: ["宋体", "Noto Sans"],
    },
    // A movie call that shows a message box waits for the pupil; Ruffle
    // counts that time and stops the movie's scripts for good past the limit.
    maxExecutionDuration: 24 * 60 * 60,
    // Ruffle reports a movie's script errors as warnings, and the warnings
    // Flash gives a movie's author (an uncaught exception's text) as info.
    logLevel: playerLog ? "info" : "error",
};

// A trap in Ruffle's WebAssembly (a panic, or a fault of the engine's
// compiler) stops the player for good; the client then starts the page and
// the movie again, as after a crash of the web process.
function stopsRuffle(error) {
    return error instanceof WebAssembly.RuntimeError;
}
function reportStopped() {
    window.webkit?.messageHandlers?.playerStopped?.postMessage("stopped");
}
window.addEventListener("error", (event) => {
    if (stopsRuffle(event.error))
        reportStopped();
});
window.addEventListener("unhandledrejection", (event) => {
    if (stopsRuffle(event.reason))
        reportStopped();
});

window.RufflePlayer = window.RufflePlayer || {};
window.RufflePlayer.config = playerConfig;
const player = window.RufflePlayer.newest().createPlayer();
player.id = "player";
document.body.appendChild(player);

// Ruffle takes the keyboard on a focus event that reaches its instance: one
// that came before the instance was built, or none because the player kept
// its focus, leaves the movie deaf to keys.
function focusPlayer() {
    if (document.activeElement === player)
        player.blur();
    player.focus({ preventScroll: true });
    return document.activeElement === player;
}

// Text composed with an input method (ibus, fcitx5). Ruffle types into a
// movie's field whatever reaches its hidden text input, and empties it at
// once: every preedit became typed text, and the emptied input started the
// composition again. The page keeps the composition from Ruffle (its input
// events and the keys the input method takes, keyCode 229) and hands over
// the committed text once, as Ruffle's own virtual keyboard does: a key
// press for each character.
function deliverComposedText() {
    const hiddenInput = () => player.shadowRoot?.getElementById("virtual-keyboard");
    const preedit = preeditView();
    let composing = false;
    // Keys the input method took: their releases are not the movie's either.
    const takenKeys = new Set();
    const keep = (event) => event.stopImmediatePropagation();
    window.addEventListener("compositionstart", (event) => {
        composing = true;
        keep(event);
    }, true);
    window.addEventListener("compositionupdate", (event) => {
        keep(event);
        preedit.show(event.data ?? "");
    }, true);
    window.addEventListener("compositionend", (event) => {
        composing = false;
        keep(event);
        preedit.show("");
        const input = hiddenInput();
        if (input)
            input.value = "";
        for (const character of event.data ?? "")
            for (const type of ["keydown", "keyup"])
                player.dispatchEvent(new KeyboardEvent(type, { key: character, bubbles: true }));
    }, true);
    for (const type of ["beforeinput", "input"])
        window.addEventListener(type, (event) => {
            if (composing || event.isComposing)
                keep(event);
        }, true);
    window.addEventListener("keydown", (event) => {
        if (!composing && !event.isComposing && event.keyCode !== 229)
            return;
        takenKeys.add(event.code);
        keep(event);
    }, true);
    window.addEventListener("keyup", (event) => {
        if (takenKeys.delete(event.code) || event.isComposing || event.keyCode === 229)
            keep(event);
    }, true);
    // The input method places its candidates at the caret of the hidden
    // input: keep it where the pupil last pointed, in the field.
    player.addEventListener("pointerdown", (event) => {
        const input = hiddenInput();
        if (!input)
            return;
        const box = player.getBoundingClientRect();
        input.style.left = `${Math.round(event.clientX - box.left)}px`;
        input.style.top = `${Math.round(event.clientY - box.top)}px`;
        input.style.pointerEvents = "none";
        preedit.placeAt(event.clientX, event.clientY);
    }, true);
}
// The text being composed, drawn just above where the pupil last pointed
// (the candidates show below it): fcitx5 hands it to the program alone, and
// the input of Ruffle's that receives it is invisible.
function preeditView() {
    const view = document.createElement("span");
    view.id = "preedit";
    view.hidden = true;
    document.body.appendChild(view);
    return {
        placeAt(x, y) {
            view.style.left = `${Math.round(x)}px`;
            view.style.top = `${Math.round(y)}px`;
        },
        show(text) {
            view.textContent = text;
            view.hidden = text === "";
        },
    };
}
deliverComposedText();

// Ruffle hands a JavaScript "" to an AVM1 callback as null; Flash gave the
// movie an empty string. A String object arrives as a string of its text.
function argumentForMovie(value) {
    return value;
}

// A host call: the request text becomes a call of the function that the
// movie published; the answer is the control's text, "" when there is none.
function callMovie(requestText) {
    const call = parseHostCall(requestText);
    if (!call || typeof player[call.name] !== "function")
        return "";
    try {
        return encodeValue(player[call.name](...call.args.map(argumentForMovie)));
    } catch {
        return "";
    }
}

// A second policy beside the page's own: requests of the movie go to the
// local server it came from (its scheme, address and port) and to nowhere
// else. Policies only add up, so a later load cannot widen it.
function allowOnlyServerOf(address) {
    const policy = document.createElement("meta");
    policy.httpEquiv = "Content-Security-Policy";
    policy.content = "connect-src 'self' pelmo://player " + new URL(address).origin;
    document.head.appendChild(policy);
}

window.pelmo = Object.freeze({
    load(address) {
        allowOnlyServerOf(address);
        // Addresses in the movie (loadMovie, XML, sounds) are relative to the
        // movie, as in the Flash control, not to this page.
        player
            .ruffle()
            .load({ url: address, base: new URL(".", address).href, ...playerConfig })
            .then(() => {
                traceMovie();
                focusPlayer();
            });
        focusPlayer();
    },
    play() {
        player.ruffle().resume();
    },
    focus: focusPlayer,
    callMovie,
});
})();
