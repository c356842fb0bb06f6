// The texts of the movie's external-interface channel, as the Flash control
// wrote them: movie calls out, replies back in, host calls in, answers out.
// Pure functions: the page loads this file as a plain script, the unit tests
// (node) require it.
(function (exports) {
"use strict";

function escapeText(text) {
    return text.replace(/&/g, "&amp;").replace(/</g, "&lt;").replace(/>/g, "&gt;");
}

function escapeAttribute(text) {
    return escapeText(text).replace(/"/g, "&quot;");
}

const namedEntities = { amp: "&", lt: "<", gt: ">", quot: '"', apos: "'" };

// Unknown or broken entities stay as written: the client's replies insert
// their text unescaped, and a bare ampersand must survive.
function unescapeText(text) {
    return text.replace(/&(#x[0-9a-fA-F]+|#[0-9]+|[a-zA-Z]+);/g, (whole, body) => {
        if (body[0] !== "#")
            return namedEntities[body] ?? whole;
        const code = body[1] === "x" ? parseInt(body.slice(2), 16) : parseInt(body.slice(1), 10);
        if (code > 0x10ffff || (code >= 0xd800 && code <= 0xdfff) || code === 0)
            return whole;
        return String.fromCodePoint(code);
    });
}

function encodeValue(value, seen = new Set()) {
    switch (typeof value) {
    case "string":
        return `<string>${escapeText(value)}</string>`;
    case "number":
        return `<number>${String(value)}</number>`;
    case "boolean":
        return value ? "<true/>" : "<false/>";
    case "undefined":
        return "<undefined/>";
    }
    if (value === null || typeof value !== "object" || seen.has(value))
        return "<null/>";
    seen.add(value);
    const tag = Array.isArray(value) ? "array" : "object";
    const keys = Array.isArray(value) ? value.map((_, index) => String(index)) : Object.keys(value);
    const properties = keys.map(
        (key) => `<property id="${escapeAttribute(key)}">${encodeValue(value[key], seen)}</property>`);
    seen.delete(value);
    return `<${tag}>${properties.join("")}</${tag}>`;
}

function encodeInvoke(name, args) {
    const values = args.map((value) => encodeValue(value)).join("");
    return `<invoke name="${escapeAttribute(String(name))}" returntype="xml"><arguments>${values}</arguments></invoke>`;
}

// A small parser for the channel's element-only XML: elements, attributes in
// either quote, text, entities. Returns the root element or null.
function parseXml(text) {
    const root = { name: "#document", attributes: {}, children: [] };
    const stack = [root];
    const pattern = /<\/([^\s>]+)\s*>|<([^\s/>!?]+)((?:\s+[^\s=/>]+\s*=\s*(?:"[^"]*"|'[^']*'))*)\s*(\/?)>|<\?[^>]*\?>|<!--[\s\S]*?-->|([^<]+)|(<)/g;
    let match;
    while ((match = pattern.exec(text)) !== null) {
        const [, closing, opening, attributeText, selfClosing, characters, stray] = match;
        const parent = stack[stack.length - 1];
        if (stray !== undefined)
            return null;
        if (characters !== undefined) {
            parent.children.push(unescapeText(characters));
        } else if (closing !== undefined) {
            if (parent.name !== closing || stack.length === 1)
                return null;
            stack.pop();
        } else if (opening !== undefined) {
            const element = { name: opening, attributes: parseAttributes(attributeText), children: [] };
            parent.children.push(element);
            if (!selfClosing)
                stack.push(element);
        }
    }
    const elements = root.children.filter((child) => typeof child === "object");
    const strayText = root.children.some((child) => typeof child === "string" && child.trim() !== "");
    if (stack.length !== 1 || elements.length !== 1 || strayText)
        return null;
    return elements[0];
}

function parseAttributes(text) {
    const attributes = {};
    for (const [, name, doubleQuoted, singleQuoted] of text.matchAll(/([^\s=]+)\s*=\s*(?:"([^"]*)"|'([^']*)')/g))
        attributes[name] = unescapeText(doubleQuoted ?? singleQuoted);
    return attributes;
}

function childElements(element) {
    return element.children.filter((child) => typeof child === "object");
}

function textOf(element) {
    return element.children.filter((child) => typeof child === "string").join("");
}

function valueOf(element) {
    switch (element.name) {
    case "string":
        return textOf(element);
    case "number":
        return Number(textOf(element));
    case "true":
        return true;
    case "false":
        return false;
    case "null":
        return null;
    case "array":
    case "object": {
        const result = element.name === "array" ? [] : {};
        for (const property of childElements(element)) {
            if (property.name !== "property" || property.attributes.id === undefined)
                continue;
            const [valueElement] = childElements(property);
            result[property.attributes.id] = valueElement ? valueOf(valueElement) : undefined;
        }
        return result;
    }
    default:
        return undefined;
    }
}

// A reply to a movie call; no reply at all is undefined.
function decodeValue(text) {
    if (text === "")
        return undefined;
    const element = parseXml(text);
    if (element)
        return valueOf(element);
    // The client writes run-time names between the tags unescaped.
    const raw = /^<string>([\s\S]*)<\/string>$/.exec(text);
    return raw ? unescapeText(raw[1]) : undefined;
}

// "<invoke name='F' returntype='xml'><arguments>...</arguments></invoke>" as
// { name, args }; null when it is not such a request.
function parseHostCall(text) {
    const invoke = parseXml(text);
    if (!invoke || invoke.name !== "invoke" || !invoke.attributes.name)
        return null;
    const argumentsElement = childElements(invoke).find((child) => child.name === "arguments");
    const args = argumentsElement ? childElements(argumentsElement).map(valueOf) : [];
    return { name: invoke.attributes.name, args };
}

Object.assign(exports, {
    escapeText, unescapeText, encodeValue, encodeInvoke, parseXml, valueOf, decodeValue, parseHostCall,
});
})(typeof module === "object" ? module.exports : (globalThis.pelmoChannel = {}));
