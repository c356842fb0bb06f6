// The device faces the page cuts from the system's font files: node --test.
"use strict";
const test = require("node:test");
const assert = require("node:assert/strict");
const fs = require("node:fs");
const path = require("node:path");
const { deviceFace, tablesOfFace } = require(path.join(__dirname, "../../resources/player/faces.js"));

// The collection the player links to (fonts-wqy-zenhei).
const collection = new Uint8Array(fs.readFileSync("/usr/share/fonts/truetype/wqy/wqy-zenhei.ttc"));

function fullNames(nameTable) {
    const view = new DataView(nameTable.buffer, nameTable.byteOffset, nameTable.byteLength);
    const names = [];
    const strings = view.getUint16(4);
    for (let i = 0; i < view.getUint16(2); ++i) {
        const at = 6 + 12 * i;
        if (view.getUint16(at + 6) !== 4)
            continue;
        const length = view.getUint16(at + 8);
        const offset = strings + view.getUint16(at + 10);
        let text = "";
        for (let j = 0; j < length; j += 2)
            text += String.fromCharCode(view.getUint16(offset + j));
        names.push([view.getUint16(at), view.getUint16(at + 2), text]);
    }
    return names;
}

test("each face becomes a font of its own with its outlines and one full name", () => {
    for (const [index, name] of [[0, "WenQuanYi Zen Hei"], [1, "WenQuanYi Zen Hei Mono"]]) {
        const original = tablesOfFace(collection, index);
        const face = deviceFace(collection, index, name);
        assert.equal(new DataView(face.buffer).getUint32(0), 0x00010000);
        const tables = tablesOfFace(face, 0);
        assert.deepEqual([...tables.keys()],
                         ["OS/2", "cmap", "glyf", "head", "hhea", "hmtx", "loca", "maxp", "name", "post"]);
        for (const tag of ["glyf", "loca", "cmap", "hmtx"])
            assert.deepEqual(tables.get(tag), original.get(tag), tag);
        // The first full name is the one Ruffle registers the face under.
        assert.deepEqual(fullNames(tables.get("name")), [[3, 1, name]]);
        // Bitmaps and the other faces' tables are left behind.
        assert.ok(face.length < collection.length * 0.7, `${face.length} of ${collection.length}`);
    }
});

test("a face that is not there or a table beyond the file is refused", () => {
    assert.throws(() => deviceFace(collection, 3, "x"), RangeError);
    const single = deviceFace(collection, 0, "x");
    assert.throws(() => deviceFace(single, 1, "x"), RangeError);
    assert.throws(() => deviceFace(single.subarray(0, 4096), 0, "x"), RangeError);
});

test("each table's checksum is the sum of its words, as fonts record it", () => {
    // The collection's own records hold the checksums its maker computed.
    const view = new DataView(collection.buffer, collection.byteOffset, collection.byteLength);
    const directory = view.getUint32(12);
    const face = deviceFace(collection, 0, "x");
    const faceView = new DataView(face.buffer);
    const recorded = new Map();
    for (let i = 0; i < view.getUint16(directory + 4); ++i) {
        const record = directory + 12 + 16 * i;
        recorded.set(String.fromCharCode(...collection.subarray(record, record + 4)), view.getUint32(record + 4));
    }
    for (let i = 0; i < faceView.getUint16(4); ++i) {
        const record = 12 + 16 * i;
        const tag = String.fromCharCode(...face.subarray(record, record + 4));
        if (tag !== "name" && tag !== "head")
            assert.equal(faceView.getUint32(record + 4), recorded.get(tag), tag);
    }
});
