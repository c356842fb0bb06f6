// The device-text faces of the movies, cut from the system's font files.
// Ruffle keeps a whole copy of a font file for every face it registers from
// it (a collection of three faces costs three copies), names each face by its
// first full-name record (one in Mac Roman leaves it unnamed) and draws no
// bitmaps. A face is therefore handed over as a font of its own: the outline
// tables of the one face, and a name table that gives the name the page uses.
(function (exports) {
"use strict";

// What Ruffle draws a device glyph from; kerning, hinting, bitmaps and
// vertical metrics are left out.
const keptTables = new Set(["OS/2", "cmap", "glyf", "head", "hhea", "hmtx", "loca", "maxp", "post"]);

function tagAt(view, offset) {
    let tag = "";
    for (let i = 0; i < 4; ++i)
        tag += String.fromCharCode(view.getUint8(offset + i));
    return tag;
}

function tagBytes(tag) {
    return Uint8Array.from(tag, (c) => c.charCodeAt(0));
}

// A name table with the family, "Regular" and the full name, for Windows
// in Unicode (UTF-16BE), the records Ruffle and other readers take.
function nameTable(fullName) {
    const records = [[1, fullName], [2, "Regular"], [4, fullName]];
    const strings = records.map(([, text]) => {
        const bytes = new Uint8Array(text.length * 2);
        for (let i = 0; i < text.length; ++i) {
            bytes[2 * i] = text.charCodeAt(i) >> 8;
            bytes[2 * i + 1] = text.charCodeAt(i) & 0xff;
        }
        return bytes;
    });
    const header = 6 + 12 * records.length;
    const table = new Uint8Array(header + strings.reduce((sum, s) => sum + s.length, 0));
    const view = new DataView(table.buffer);
    view.setUint16(2, records.length);
    view.setUint16(4, header);
    let offset = 0;
    records.forEach(([nameId], i) => {
        const at = 6 + 12 * i;
        view.setUint16(at, 3);
        view.setUint16(at + 2, 1);
        view.setUint16(at + 4, 0x409);
        view.setUint16(at + 6, nameId);
        view.setUint16(at + 8, strings[i].length);
        view.setUint16(at + 10, offset);
        table.set(strings[i], header + offset);
        offset += strings[i].length;
    });
    return table;
}

// The table's sum of big-endian 32-bit words, the last one padded with zeros.
function checksum(bytes) {
    const view = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);
    const whole = bytes.length & ~3;
    let sum = 0;
    for (let i = 0; i < whole; i += 4)
        sum = (sum + view.getUint32(i)) >>> 0;
    let last = 0;
    for (let i = whole; i < whole + 4; ++i)
        last = (last << 8) | (i < bytes.length ? bytes[i] : 0);
    return (sum + (last >>> 0)) >>> 0;
}

// The tables of face `index` of a TrueType collection, or of a plain font
// when index is 0: tag -> bytes (views into `bytes`).
function tablesOfFace(bytes, index) {
    const view = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);
    let directory = 0;
    if (tagAt(view, 0) === "ttcf") {
        if (index >= view.getUint32(8))
            throw new RangeError(`the collection has no face ${index}`);
        directory = view.getUint32(12 + 4 * index);
    } else if (index !== 0) {
        throw new RangeError(`a single font has no face ${index}`);
    }
    const tables = new Map();
    const count = view.getUint16(directory + 4);
    for (let i = 0; i < count; ++i) {
        const record = directory + 12 + 16 * i;
        const offset = view.getUint32(record + 8);
        const length = view.getUint32(record + 12);
        if (offset + length > bytes.length)
            throw new RangeError("a table lies outside the font file");
        tables.set(tagAt(view, record), bytes.subarray(offset, offset + length));
    }
    return tables;
}

// A single TrueType font of face `index` of `bytes` (a collection or a
// font), named `fullName`, with only the tables Ruffle draws from.
function deviceFace(bytes, index, fullName) {
    const tables = [...tablesOfFace(bytes, index)].filter(([tag]) => keptTables.has(tag));
    tables.push(["name", nameTable(fullName)]);
    tables.sort(([a], [b]) => (a < b ? -1 : a > b ? 1 : 0));
    const header = 12 + 16 * tables.length;
    let size = header;
    for (const [, data] of tables)
        size += (data.length + 3) & ~3;
    const font = new Uint8Array(size);
    const view = new DataView(font.buffer);
    view.setUint32(0, 0x00010000);
    view.setUint16(4, tables.length);
    const power = 2 ** Math.floor(Math.log2(tables.length));
    view.setUint16(6, power * 16);
    view.setUint16(8, Math.log2(power));
    view.setUint16(10, tables.length * 16 - power * 16);
    let offset = header;
    tables.forEach(([tag, data], i) => {
        const record = 12 + 16 * i;
        font.set(tagBytes(tag), record);
        view.setUint32(record + 4, checksum(data));
        view.setUint32(record + 8, offset);
        view.setUint32(record + 12, data.length);
        font.set(data, offset);
        offset += (data.length + 3) & ~3;
    });
    return font;
}

exports.deviceFace = deviceFace;
exports.tablesOfFace = tablesOfFace;
})(typeof module === "object" ? module.exports : (globalThis.pelmoFaces = {}));
