/*
 * Tests CXmlNode, the handle to a single node: its inner XML, attributes, text and names, the
 * XPath searches that start from it, and changes made through it. A default-constructed CXmlNode
 * is the null node, and each test also checks that it answers with an empty value, false or
 * another null node. That rule is what lets calls be chained without testing every step.
 */
#include "common/xml/Xml.h"

#include <gtest/gtest.h>
#include <unistd.h>

using namespace pelmo;

namespace {

// Returns the node by value. A failed parse is reported but does not stop the test, and an xpath
// without a match gives the null node.
CXmlNode Load(CXml& xml, const std::string& text, const std::string& xpath) {
    EXPECT_TRUE(xml.LoadText(text)) << text;
    return *xml.FindNode(xpath);
}

} // namespace

TEST(CXmlNode, InnerXml) {
    struct Case {
        const char* document;
        const char* xpath;
        const char* inner;
    };
    // Inner XML keeps markup as written: escapes stay escaped and comments stay in. For a text
    // node it is the text itself.
    const Case cases[] = {
        {"<r><s>abc</s></r>", "s", "abc"},
        {"<r><s><t>x</t></s></r>", "s", "<t>x</t>"},
        {"<r><s/></r>", "s", ""},
        {"<r><s></s></r>", "s", ""},
        {"<r><s>abc</s></r>", "s/text()", "abc"},
        {"<r><s>a &amp; b &lt;c&gt;</s></r>", "s", "a &amp; b &lt;c&gt;"},
        {"<r><s a=\"1\">中文</s></r>", "s", "中文"},
        {"<r><s>x<!--c-->y</s></r>", "s", "x<!--c-->y"},
    };
    for (const auto& c : cases) {
        CXml xml;
        EXPECT_EQ(Load(xml, c.document, c.xpath).GetInnerXml(), c.inner) << c.document;
    }
    EXPECT_EQ(CXmlNode().GetInnerXml(), "");
}

TEST(CXmlNode, AttributesAndFallbacks) {
    CXml xml;
    CXmlNode node = Load(xml, "<r><m name=\"A\" empty=\"\" xml:lang=\"zh\"/></r>", "m");
    EXPECT_EQ(node.GetAttr("name"), "A");
    EXPECT_EQ(node.GetAttr("name", "fb"), "A");
    EXPECT_EQ(node.GetAttr("empty"), "");
    // The fallback replaces an empty value as well as an absent one, so a caller who passes one
    // cannot tell the two apart.
    EXPECT_EQ(node.GetAttr("empty", "fb"), "fb");
    EXPECT_EQ(node.GetAttr("absent"), "");
    EXPECT_EQ(node.GetAttr("absent", "0"), "0");
    EXPECT_EQ(node.GetAttr("xml:lang"), "zh");
    EXPECT_EQ(CXmlNode().GetAttr("name", "fb"), "fb");
}

TEST(CXmlNode, ChildElementsSkipTextAndComments) {
    CXml xml;
    CXmlNode node = Load(xml, "<r>text<!-- c --><a/>more<?pi x?><b/></r>", "/r");
    auto children = node.GetChildElements();
    ASSERT_EQ(children->GetCount(), 2);
    EXPECT_EQ(children->GetAt(0)->GetTagName(), "a");
    EXPECT_EQ(children->GetAt(1)->GetTagName(), "b");
    // An index past either end gives a null node, so it needs no range check first.
    EXPECT_TRUE(children->GetAt(2)->IsNull());
    EXPECT_TRUE(children->GetAt(-1)->IsNull());

    auto none = CXmlNode().GetChildElements();
    // The null node's list reports -1 and not 0; a loop from 0 up to the count still runs zero
    // times.
    EXPECT_EQ(none->GetCount(), -1);
    EXPECT_TRUE(none->GetAt(0)->IsNull());
}

TEST(CXmlNode, FindNodeContextAndFailures) {
    CXml xml;
    ASSERT_TRUE(xml.LoadText("<r><a><b>1</b></a><b>2</b></r>"));
    CXmlNode a = *xml.FindNode("a");
    EXPECT_EQ(a.FindNode("b")->GetText(), "1") << "relative to the node";
    EXPECT_EQ(a.FindNode("//b")->GetText(), "1") << "first in document order";
    EXPECT_EQ(a.FindNode("/r/b")->GetText(), "2") << "absolute from the root";
    EXPECT_EQ(xml.FindNode("b")->GetText(), "2") << "document element is the context";
    EXPECT_EQ(xml.FindNode("a/b/..")->GetTagName(), "a");
    EXPECT_TRUE(xml.FindNode("count(//b)")->IsNull()) << "not a node set";
    EXPECT_TRUE(xml.FindNode("nothing")->IsNull());
    EXPECT_TRUE(CXmlNode().FindNode("/r")->IsNull());
    EXPECT_TRUE(CXml().FindNode("/r")->IsNull());

    // A malformed expression is a null node and prints nothing.
    testing::internal::CaptureStderr();
    EXPECT_TRUE(xml.FindNode("//[[@")->IsNull());
    EXPECT_TRUE(xml.FindNode("")->IsNull());
    EXPECT_FALSE(xml.LoadText("<unclosed"));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

TEST(CXmlNode, TextAndTagNames) {
    CXml xml;
    ASSERT_TRUE(xml.LoadText("<r><a>x<b>y</b>&amp;&#x41;&lt;</a></r>"));
    CXmlNode a = *xml.FindNode("a");
    // Joins the text of all descendants in document order and decodes references, so &#x41;
    // becomes A.
    EXPECT_EQ(a.GetText(), "xy&A<");
    EXPECT_EQ(a.GetTagName(), "a");
    // Nodes that are not elements report names beginning with #.
    EXPECT_EQ(xml.FindNode("a/text()")->GetTagName(), "#text");
    EXPECT_EQ(xml.FindNode("/")->GetTagName(), "#document");
    EXPECT_EQ(CXmlNode().GetTagName(), "");
    EXPECT_EQ(CXmlNode().GetText(), "");
}

TEST(CXmlNode, SetTextAndAppendElement) {
    CXml xml;
    ASSERT_TRUE(xml.LoadText("<r a=\"1\"><m>old<k/></m></r>"));
    CXmlNode m = *xml.FindNode("m");
    // The argument is plain text, not markup: it replaces all children, the k element included,
    // and is escaped on output.
    EXPECT_TRUE(m.SetText("a < b & c"));
    EXPECT_EQ(m.GetOuterXml(), "<m>a &lt; b &amp; c</m>");
    // SetText also works on an attribute node found by XPath.
    EXPECT_TRUE(xml.FindNode("@a")->SetText("2"));
    EXPECT_EQ(xml.GetRootElement()->GetAttr("a"), "2");
    EXPECT_FALSE(CXmlNode().SetText("x"));

    // The result refers to the element inside the tree, so setting text on this copy changes the
    // document.
    CXmlNode added = *xml.GetRootElement()->AppendElement("Mod");
    ASSERT_FALSE(added.IsNull());
    added.SetText("v");
    EXPECT_EQ(xml.GetRootElement()->GetOuterXml(),
              "<r a=\"2\"><m>a &lt; b &amp; c</m><Mod>v</Mod></r>");
    EXPECT_TRUE(CXmlNode().AppendElement("x")->IsNull());
}
