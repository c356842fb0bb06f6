/*
 * Checks CXml from the outside: which path a save goes to after loads that succeed or fail, how
 * encodings and whitespace are treated, and which documents are refused. Most tests write a file
 * into a temporary folder, load it and query the tree with XPath. Lookups on an empty document
 * still return an object that can be dereferenced, with IsNull true and empty text, so the tests
 * can query after a failed load.
 */
#include "common/xml/Xml.h"
#include "tests/support/TempDir.h"

#include <chrono>
#include <gtest/gtest.h>
#include <iconv.h>
#include <sys/resource.h>

using namespace pelmo;

namespace {

// Twice the input size is ample for the output: a Chinese character here takes three bytes in
// UTF-8 and two in GBK. iconv moves the pointers and lowers the counts, so outLeft is the unused
// tail that the resize cuts off.
std::string ToGbk(const std::string& utf8) {
    iconv_t cd = iconv_open("GBK", "UTF-8");
    std::string in = utf8, out(utf8.size() * 2, '\0');
    char* inPtr = in.data();
    char* outPtr = out.data();
    size_t inLeft = in.size(), outLeft = out.size();
    iconv(cd, &inPtr, &inLeft, &outPtr, &outLeft);
    iconv_close(cd);
    out.resize(out.size() - outLeft);
    return out;
}

} // namespace

TEST(CXml, MissingFileLeavesTheLoadedDocumentAndItsPath) {
    TempDir dir;
    WriteWholeFile(dir / "a.xml", "<a><b>1</b></a>");
    CXml xml;
    ASSERT_TRUE(xml.LoadFile(dir / "a.xml"));
    // A file that cannot be opened must change neither the tree nor the remembered path. The save
    // without an argument then has to reach a.xml, which the reload proves by finding "2".
    EXPECT_FALSE(xml.LoadFile(dir / "missing.xml"));
    EXPECT_EQ(xml.GetRootElement()->GetTagName(), "a");
    xml.FindNode("b")->SetText("2");
    ASSERT_TRUE(xml.SaveFile());
    CXml again;
    ASSERT_TRUE(again.LoadFile(dir / "a.xml"));
    EXPECT_EQ(again.FindNode("//b")->GetText(), "2");
}

TEST(CXml, MalformedFileKeepsAnEmptyDocumentAndItsPath) {
    TempDir dir;
    WriteWholeFile(dir / "bad.xml", "<a><b></a>");
    CXml xml;
    // Unlike a missing file, one that opens but does not parse replaces the document with an empty
    // one and takes over the path.
    EXPECT_FALSE(xml.LoadFile(dir / "bad.xml"));
    EXPECT_TRUE(xml.GetRootElement()->IsNull());
    EXPECT_TRUE(xml.FindNode("//b")->IsNull());
    // The document without content is saved to the path of the failed file.
    EXPECT_TRUE(xml.SaveFile());
    CXml reread;
    EXPECT_FALSE(reread.LoadFile(dir / "bad.xml")); // no root element any more
    EXPECT_NE(ReadWholeFile(dir / "bad.xml").find("<?xml"), std::string::npos);
}

TEST(CXml, SavePathRules) {
    TempDir dir;
    CXml xml;
    EXPECT_FALSE(xml.SaveFile(dir / "never.xml")) << "no document yet";
    ASSERT_TRUE(xml.LoadText("<r/>"));
    EXPECT_FALSE(xml.SaveFile()) << "LoadText remembers no path";
    // A successful save to a given path makes it the target of later saves without one.
    ASSERT_TRUE(xml.SaveFile(dir / "one.xml"));
    xml.GetRootElement()->AppendElement("child");
    ASSERT_TRUE(xml.SaveFile()); // now to one.xml
    CXml reread;
    ASSERT_TRUE(reread.LoadFile(dir / "one.xml"));
    EXPECT_FALSE(reread.FindNode("child")->IsNull());
    // Saving does not create missing folders.
    EXPECT_FALSE(xml.SaveFile(dir / "no-such-folder/x.xml"));
    xml.Close();
    EXPECT_FALSE(xml.SaveFile());
}

TEST(CXml, SaveAndReloadKeepElementsAttributesAndTexts) {
    TempDir dir;
    // Mixes escaped characters, an empty attribute, Chinese text and an empty element, since each
    // could get lost or change in a round trip.
    const std::string text =
        "<?xml version=\"1.0\"?><cfg ver=\"3\"><DelMod><m name=\"A\" ver=\"2\">x &amp; y &lt; z</m>"
        "<m name=\"课程\" ver=\"\">中文</m></DelMod><e/></cfg>";
    CXml xml;
    ASSERT_TRUE(xml.LoadText(text));
    ASSERT_TRUE(xml.SaveFile(dir / "cfg.xml"));
    CXml reread;
    ASSERT_TRUE(reread.LoadFile(dir / "cfg.xml"));
    EXPECT_EQ(reread.GetRootElement()->GetOuterXml(), xml.GetRootElement()->GetOuterXml());
    EXPECT_EQ(reread.FindNode("//m[@name='A']")->GetText(), "x & y < z");
    // XPath positions count from 1, so this is the second m.
    EXPECT_EQ(reread.FindNode("//m[2]")->GetAttr("name"), "课程");
    EXPECT_EQ(reread.GetRootElement()->GetAttr("ver"), "3");
}

TEST(CXml, GbkDeclaredFileComesBackAsUtf8) {
    TempDir dir;
    for (const char* encoding : {"GB2312", "GBK"}) {
        std::string body = std::string("<?xml version=\"1.0\" encoding=\"") + encoding +
                           "\"?><cfg title=\"打开资源\">录音设备</cfg>";
        // The literal is UTF-8, so its bytes are converted to match the declared encoding. The
        // ASCII markup stays the same.
        WriteWholeFile(dir / "gbk.xml", ToGbk(body));
        CXml xml;
        ASSERT_TRUE(xml.LoadFile(dir / "gbk.xml")) << encoding;
        EXPECT_EQ(xml.GetRootElement()->GetText(), "录音设备") << encoding;
        EXPECT_EQ(xml.GetRootElement()->GetAttr("title"), "打开资源") << encoding;
    }
}

TEST(CXml, ExternalEntitiesAndDtdsAreNeverRead) {
    TempDir dir;
    WriteWholeFile(dir / "secret.txt", "SECRET");
    WriteWholeFile(dir / "ext.dtd", "<!ENTITY fromdtd \"DTDTEXT\">");
    // Names two outside sources: a text file through an external entity, and a DTD file that would
    // define fromdtd.
    std::string text = "<!DOCTYPE r SYSTEM \"" + (dir / "ext.dtd") +
                       "\" [<!ENTITY x SYSTEM \"file://" + (dir / "secret.txt") +
                       "\">]><r>&x;&fromdtd;</r>";
    for (bool fromFile : {false, true}) {
        CXml xml;
        if (fromFile) {
            WriteWholeFile(dir / "doc.xml", text);
            // The result is left unchecked, because refusing the document and loading it without
            // the outside text both meet this test.
            xml.LoadFile(dir / "doc.xml");
        } else {
            xml.LoadText(text);
        }
        auto root = xml.GetRootElement();
        EXPECT_EQ(root->GetText().find("SECRET"), std::string::npos);
        EXPECT_EQ(root->GetText().find("DTDTEXT"), std::string::npos);
        EXPECT_EQ(root->GetOuterXml().find("SECRET"), std::string::npos);
    }
}

// A small document that declares entities could expand into gigabytes:
// every declaration is refused at once, whatever the references.
TEST(CXml, DocumentsDeclaringEntitiesAreRefusedQuicklyWithFlatMemory) {
    // 10000 characters referenced 10000 times would expand to 100 million bytes.
    std::string chunk(10000, 'x');
    std::string manyReferences;
    for (int i = 0; i < 10000; ++i)
        manyReferences += "&e;";
    std::string laughs = "<!DOCTYPE r [<!ENTITY a \"lol\">";
    // Entities b to k each repeat the one before ten times, so k would stand for 10^10 copies of
    // "lol", about 30 GB.
    for (char name = 'b'; name <= 'k'; ++name) {
        laughs += std::string("<!ENTITY ") + name + " \"";
        for (int i = 0; i < 10; ++i)
            laughs += std::string("&") + static_cast<char>(name - 1) + ";";
        laughs += "\">";
    }
    laughs += "]><r>&k;</r>";
    // In order: references in text, references in an attribute, a parameter entity that declares
    // another entity, a declaration that is not used, and the nested chain.
    const std::string documents[] = {
        "<!DOCTYPE cfg [<!ENTITY e \"" + chunk + "\">]><cfg><DelMod><m>" + manyReferences +
            "</m></DelMod></cfg>",
        "<!DOCTYPE r [<!ENTITY e \"" + chunk + "\">]><r a=\"" + manyReferences + "\"/>",
        "<!DOCTYPE r [<!ENTITY % p \"<!ENTITY e 'x'>\"> %p;]><r>&e;</r>",
        "<!DOCTYPE r [<!ENTITY e \"unused\">]><r/>",
        laughs,
    };
    TempDir dir;
    rusage before{};
    getrusage(RUSAGE_SELF, &before);
    auto start = std::chrono::steady_clock::now();
    for (const std::string& text : documents) {
        // Shortened, because some of these documents are thousands of characters long.
        SCOPED_TRACE(text.substr(0, 60));
        CXml fromText;
        EXPECT_FALSE(fromText.LoadText(text));
        EXPECT_TRUE(fromText.GetRootElement()->IsNull());
        WriteWholeFile(dir / "pelmocfg.xml", text);
        CXml fromFile;
        EXPECT_FALSE(fromFile.LoadFile(dir / "pelmocfg.xml"));
        EXPECT_EQ(fromFile.GetRootElement()->GetText(), "");
    }
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
    rusage after{};
    getrusage(RUSAGE_SELF, &after);
    // ru_maxrss is the peak of the process and does not fall again, so memory that was taken and
    // freed in between counts too. The limit is 64 MiB, given in KiB as Linux reports it.
    EXPECT_LT(after.ru_maxrss - before.ru_maxrss, 64 * 1024) << "KiB";

    // A document type without entities is still a document.
    CXml plain;
    EXPECT_TRUE(plain.LoadText("<!DOCTYPE cfg><cfg><v>1</v></cfg>"));
    EXPECT_EQ(plain.FindNode("v")->GetText(), "1");
}

TEST(CXml, WhitespaceOnlyTextIsDropped) {
    CXml xml;
    ASSERT_TRUE(xml.LoadText("<a>\n  <b> x </b>\n  <c>  </c>\n</a>"));
    // Spaces next to real text stay, as in " x ", while c loses its blank text and is written with
    // a closing tag, not as <c/>.
    EXPECT_EQ(xml.GetRootElement()->GetOuterXml(), "<a><b> x </b><c></c></a>");
}

TEST(CXml, LoadTextIgnoresADeclaredEncoding) {
    CXml xml;
    // The string is already UTF-8, so following the GBK declaration would garble the text.
    ASSERT_TRUE(xml.LoadText("<?xml version=\"1.0\" encoding=\"GBK\"?><a>未知</a>"));
    EXPECT_EQ(xml.GetRootElement()->GetText(), "未知");
}

TEST(CXml, NodesOutliveTheirDocument) {
    CXmlNodeRef node;
    CXmlNodesRef list;
    {
        auto xml = std::make_unique<CXml>();
        ASSERT_TRUE(xml->LoadText("<a><b>t</b><c/></a>"));
        node = xml->FindNode("b");
        list = xml->GetRootElement()->GetChildElements();
        // Closes the document and then destroys it, so from here on the node and the list alone
        // must keep the tree alive.
        xml->Close();
    }
    EXPECT_EQ(node->GetText(), "t");
    EXPECT_EQ(list->GetCount(), 2);
    // A copy by value has to hold the tree too, as the list it came from is released before the
    // copy is used.
    CXmlNode copy = *list->GetAt(1);
    list.reset();
    EXPECT_EQ(copy.GetTagName(), "c");
    node.reset(); // last references go after the document object
}

TEST(CXml, ReplacedChildrenStayValidForOtherNodeObjects) {
    CXml xml;
    ASSERT_TRUE(xml.LoadText("<a><b><c>old</c></b></a>"));
    auto c = xml.FindNode("b/c");
    // Setting the text removes c from the tree while the test still holds it. The removed node
    // must stay readable with its old text.
    EXPECT_TRUE(xml.FindNode("b")->SetText("new"));
    EXPECT_EQ(c->GetText(), "old");
    EXPECT_EQ(xml.GetRootElement()->GetOuterXml(), "<a><b>new</b></a>");
}

TEST(CXml, DocumentsAboveOneMebibyteAreRefusedUnread) {
    // A document of exactly n bytes: one element whose text fills it up.
    auto document = [](size_t n) {
        const std::string head = "<cfg><v>", tail = "</v></cfg>";
        // The head has 8 characters and the tail 10, so the text is n - 18 long, the number
        // checked below.
        return head + std::string(n - head.size() - tail.size(), 'x') + tail;
    };
    TempDir dir;
    const std::string path = dir / "pelmocfg.xml";
    // The limit itself is still accepted and one byte more is refused.
    for (size_t size : {kMaxOutsideDocumentSize, kMaxOutsideDocumentSize + 1}) {
        SCOPED_TRACE(size);
        const bool fits = size <= kMaxOutsideDocumentSize;
        const std::string text = document(size);
        ASSERT_EQ(text.size(), size);
        CXml fromText;
        EXPECT_EQ(fromText.LoadText(text), fits);
        WriteWholeFile(path, text);
        CXml fromFile;
        EXPECT_EQ(fromFile.LoadFile(path), fits);
        EXPECT_EQ(fromFile.FindNode("v")->GetText().size(), fits ? size - 18 : 0u);
    }
    // What has no size to check (a device) is cut off after the limit.
    CXml fromPipe;
    // The device has no end, so a read without a limit would not return.
    EXPECT_FALSE(fromPipe.LoadFile("/dev/zero"));
}
