// The player page's channel texts, without a window: node --test.
"use strict";
const test = require("node:test");
const assert = require("node:assert/strict");
const path = require("node:path");
const channel = require(path.join(__dirname, "../../resources/player/channel.js"));

test("movie calls carry every value type as the Flash control wrote them", () => {
    const cases = [
        [[], ""],
        [["hello"], "<string>hello</string>"],
        [["中文 <b>&amp;</b> \"q\" 'a'"], "<string>中文 &lt;b&gt;&amp;amp;&lt;/b&gt; \"q\" 'a'</string>"],
        [[""], "<string></string>"],
        [[42, -7, 3.25], "<number>42</number><number>-7</number><number>3.25</number>"],
        [[true, false, null, undefined], "<true/><false/><null/><undefined/>"],
        [[["one", 2, [null]]],
         '<array><property id="0"><string>one</string></property><property id="1"><number>2</number></property>' +
         '<property id="2"><array><property id="0"><null/></property></array></property></array>'],
        [[{ name: "pelmo", "a<b": false }],
         '<object><property id="name"><string>pelmo</string></property><property id="a&lt;b"><false/></property></object>'],
        [[() => 1, Symbol("s")], "<null/><null/>"],
    ];
    for (const [args, encoded] of cases)
        assert.equal(channel.encodeInvoke("getClient", args),
                     `<invoke name="getClient" returntype="xml"><arguments>${encoded}</arguments></invoke>`);
    assert.equal(channel.encodeInvoke('a"&<b', []),
                 '<invoke name="a&quot;&amp;&lt;b" returntype="xml"><arguments></arguments></invoke>');
});

test("a value that holds itself is cut off instead of looping", () => {
    const looped = { name: "x" };
    looped.self = looped;
    assert.equal(channel.encodeValue(looped),
                 '<object><property id="name"><string>x</string></property><property id="self"><null/></property></object>');
});

test("replies decode back into the movie's values", () => {
    const cases = [
        ["", undefined],
        ["<string>client</string>", "client"],
        ["<string></string>", ""],
        ["<string>1</string>", "1"],
        ["<string>a &amp; b &lt;c&gt; &#20013;&#x6587; &quot;</string>", 'a & b <c> 中文 "'],
        ["<string>未知</string>", "未知"],
        // The client inserts run-time names unescaped; a bare & or < survives.
        ["<string>R&D <x</string>", "R&D <x"],
        ["<string>&bogus; &#0; &#xD800;</string>", "&bogus; &#0; &#xD800;"],
        ["<number>2.5</number>", 2.5],
        ["<true/>", true],
        ["<false/>", false],
        ["<null/>", null],
        ["<undefined/>", undefined],
        ['<array><property id="0"><string>a</string></property><property id="1"><number>1</number></property></array>', ["a", 1]],
        ['<object><property id="k"><array></array></property></object>', { k: [] }],
        ["not xml", undefined],
        ["<string>open", undefined],
        ["<unknown/>", undefined],
    ];
    for (const [text, value] of cases)
        assert.deepEqual(channel.decodeValue(text), value, text);
});

test("host calls become a name and arguments; malformed ones are no call", () => {
    assert.deepEqual(
        channel.parseHostCall("<invoke name='UPOK' returntype='xml'><arguments><string></string></arguments></invoke>"),
        { name: "UPOK", args: [""] });
    assert.deepEqual(
        channel.parseHostCall('<invoke name="echo" returntype="xml"><arguments><string>&lt;&amp;&gt; 中文</string><number>3</number></arguments></invoke>'),
        { name: "echo", args: ["<&> 中文", 3] });
    assert.deepEqual(channel.parseHostCall("<invoke name='f' returntype='xml'/>"), { name: "f", args: [] });
    for (const text of ["", "<invoke returntype='xml'><arguments/></invoke>", "<call name='f'/>",
                        "<invoke name='it's' returntype='xml'></invoke>", "<invoke name='f'><arguments></invoke>",
                        "<invoke name='f'/><invoke name='g'/>", "text <invoke name='f'/>"])
        assert.equal(channel.parseHostCall(text), null, text);
});

test("entities both ways", () => {
    const text = "<a href=\"x\">R&D</a> 中文";
    assert.equal(channel.escapeText(text), "&lt;a href=\"x\"&gt;R&amp;D&lt;/a&gt; 中文");
    assert.equal(channel.unescapeText(channel.escapeText(text)), text);
    assert.equal(channel.unescapeText("&#x1F600;&#65;&apos;"), "😀A'");
});
