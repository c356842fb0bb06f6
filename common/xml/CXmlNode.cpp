/*
 * Reads, changes, searches and serializes single libxml2 nodes through small objects that pair a
 * raw node pointer with a shared reference to the document's holder. That reference keeps the tree
 * allocated, so the pointer is borrowed and nothing here frees an attached node. A default-made
 * object has no node, and the methods test for that before touching libxml2, answering with "",
 * false, a null node or a list without content. Nodes that are found or created come back as new
 * objects sharing the same holder, while nodes cut out by SetText go to the holder.
 */
#include "common/xml/CXmlNode.h"

#include "common/xml/CXmlNodes.h"
#include "common/xml/XmlDocumentHolder.h"

#include <cstring>
#include <libxml/xmlsave.h>
#include <libxml/xpath.h>
#include <libxml/xpathInternals.h>

namespace pelmo {

namespace {

// Takes ownership: the text is copied and then released with xmlFree. Pass only strings libxml2
// allocated for the caller, since a borrowed one such as node->name would be freed under the tree.
std::string TakeString(xmlChar* text) {
    if (!text)
        return {};
    std::string result(reinterpret_cast<const char*>(text));
    xmlFree(text);
    return result;
}

const xmlChar* Chars(const std::string& text) {
    return BAD_CAST text.c_str();
}

// The name under which an attribute is found: "prefix:name" or "name".
std::string QualifiedName(xmlAttrPtr attribute) {
    std::string name = reinterpret_cast<const char*>(attribute->name);
    if (attribute->ns && attribute->ns->prefix)
        return reinterpret_cast<const char*>(attribute->ns->prefix) + (":" + name);
    return name;
}

// The type test must come first, because only an element has the properties field. Prefixes are
// compared as written, not by namespace URI: "href" does not find an attribute written as
// "x:href".
xmlAttrPtr FindAttribute(xmlNodePtr element, const std::string& name) {
    if (element->type != XML_ELEMENT_NODE)
        return nullptr;
    for (xmlAttrPtr attribute = element->properties; attribute; attribute = attribute->next)
        if (QualifiedName(attribute) == name)
            return attribute;
    return nullptr;
}

bool IsTreeNode(xmlNodePtr node) {
    // Namespace entries in an XPath result are not nodes of the tree.
    return node && node->type != XML_NAMESPACE_DECL;
}

} // namespace

CXmlNode::CXmlNode(std::shared_ptr<XmlDocumentHolder> document, _xmlNode* node)
    : m_document(std::move(document)), m_node(node) {}

std::string CXmlNode::GetTagName() const {
    if (!m_node)
        return {};
    switch (m_node->type) {
    case XML_DOCUMENT_NODE:
        return "#document";
    case XML_TEXT_NODE:
        return "#text";
    case XML_CDATA_SECTION_NODE:
        return "#cdata-section";
    case XML_COMMENT_NODE:
        return "#comment";
    default:
        break;
    }
    if (!m_node->name)
        return {};
    std::string name = reinterpret_cast<const char*>(m_node->name);
    // Only elements get their prefix: <a:b> gives "a:b", whereas an attribute node a:b gives just
    // "b".
    if (m_node->type == XML_ELEMENT_NODE && m_node->ns && m_node->ns->prefix)
        return reinterpret_cast<const char*>(m_node->ns->prefix) + (":" + name);
    return name;
}

std::string CXmlNode::GetText() const {
    if (!m_node)
        return {};
    return TakeString(xmlNodeGetContent(m_node));
}

bool CXmlNode::SetText(const std::string& text) {
    if (!m_node || m_node->type == XML_DOCUMENT_NODE)
        return false;
    if (m_node->type == XML_ELEMENT_NODE || m_node->type == XML_ATTRIBUTE_NODE) {
        // Other node objects may still refer to the old children.
        while (xmlNodePtr child = m_node->children) {
            xmlUnlinkNode(child);
            m_document->KeepDetached(child);
        }
        // The text goes in raw, so "&" or "<" is stored as itself and escaped only on output. With
        // the children gone, xmlAddChild has no neighbouring text node to merge this one into.
        xmlNodePtr textNode = xmlNewDocText(m_document->Document(), Chars(text));
        if (!textNode)
            return false;
        return xmlAddChild(m_node, textNode) != nullptr;
    }
    // The remaining kinds, such as text, CDATA and comments, hold their content in the node
    // itself. It is emptied first because xmlNodeAddContent appends.
    xmlNodeSetContent(m_node, nullptr);
    xmlNodeAddContent(m_node, Chars(text));
    return true;
}

std::string CXmlNode::GetAttr(const std::string& name,
                              const std::optional<std::string>& fallback) const {
    std::string value;
    if (m_node)
        if (xmlAttrPtr attribute = FindAttribute(m_node, name))
            value = TakeString(xmlNodeGetContent(reinterpret_cast<xmlNodePtr>(attribute)));
    // A missing attribute and a="" look alike here: both give the fallback, or "" without one.
    if (value.empty() && fallback)
        return *fallback;
    return value;
}

std::string CXmlNode::GetOuterXml() const {
    if (!m_node)
        return {};
    XmlErrorSilencer silence;
    xmlBufferPtr buffer = xmlBufferCreate();
    if (!buffer)
        return {};
    // An explicit UTF-8 encoding keeps non-ASCII text as it is, not as &#...;
    // empty elements are written as a start and an end tag, so that an empty
    // string argument of a movie call reads as "" and not as its own tag.
    xmlSaveCtxtPtr save = xmlSaveToBuffer(buffer, "UTF-8", XML_SAVE_NO_DECL | XML_SAVE_NO_EMPTY);
    std::string result;
    if (save) {
        if (m_node->type == XML_DOCUMENT_NODE)
            xmlSaveDoc(save, m_node->doc);
        else
            xmlSaveTree(save, m_node);
        // Closing flushes the pending output into the buffer, so it must come before the content
        // is read.
        xmlSaveClose(save);
        result.assign(reinterpret_cast<const char*>(xmlBufferContent(buffer)),
                      static_cast<size_t>(xmlBufferLength(buffer)));
    }
    xmlBufferFree(buffer);
    return result;
}

std::string CXmlNode::GetInnerXml() const {
    std::string outer = GetOuterXml();
    // UTF-8 trail bytes never equal '<' or '>', so byte positions are safe.
    size_t first = outer.find('>');
    // For <a>hi<b></b></a> the first ">" is at 2 and the last "<" at 14, which leaves the 11
    // characters "hi<b></b>" and its surroundings cut at those two positions.
    size_t last = outer.rfind('<');
    if (first == std::string::npos || last == std::string::npos)
        return outer;
    // A comment such as <!--x--> has its last "<" at 0, so it is returned whole. An empty <a></a>
    // passes with 2 and 3 and gives "".
    if (first == 0 || last == 0 || first >= last)
        return outer;
    return outer.substr(first + 1, last - first - 1);
}

CXmlNodeRef CXmlNode::AppendElement(const std::string& name) {
    if (!m_node)
        return std::make_shared<CXmlNode>();
    xmlNodePtr element = xmlNewDocNode(m_document->Document(), nullptr, Chars(name), nullptr);
    if (!element)
        return std::make_shared<CXmlNode>();
    // Once attached, the element belongs to the tree; if attaching fails it is still owned here
    // and must be freed.
    if (!xmlAddChild(m_node, element)) {
        xmlFreeNode(element);
        return std::make_shared<CXmlNode>();
    }
    return std::make_shared<CXmlNode>(m_document, element);
}

CXmlNodeRef CXmlNode::FindNode(const std::string& xpath) const {
    auto none = std::make_shared<CXmlNode>();
    if (!m_node)
        return none;
    XmlErrorSilencer silence;
    xmlXPathContextPtr context = xmlXPathNewContext(m_document->Document());
    if (!context)
        return none;
    context->node = m_node;
    context->error = [](void*, xmlErrorPtr) {};
    xmlXPathCompExprPtr compiled = xmlXPathCtxtCompile(context, Chars(xpath));
    xmlXPathObjectPtr result = compiled ? xmlXPathCompiledEval(compiled, context) : nullptr;
    // Expressions that yield a number, string or boolean, such as count(b), give a null node, as
    // do syntax errors and empty results.
    if (result && result->type == XPATH_NODESET && !xmlXPathNodeSetIsEmpty(result->nodesetval)) {
        // A node set is not necessarily in document order, so it is sorted before its first entry
        // is taken.
        xmlXPathNodeSetSort(result->nodesetval);
        xmlNodePtr first = result->nodesetval->nodeTab[0];
        if (IsTreeNode(first))
            none = std::make_shared<CXmlNode>(m_document, first);
    }
    xmlXPathFreeObject(result);
    xmlXPathFreeCompExpr(compiled);
    xmlXPathFreeContext(context);
    return none;
}

// Takes a snapshot of the direct children; later edits do not change the list. A childless element
// gives a count of 0, a null node -1.
CXmlNodesRef CXmlNode::GetChildElements() const {
    if (!m_node)
        return std::make_shared<CXmlNodes>();
    std::vector<xmlNodePtr> children;
    for (xmlNodePtr child = m_node->children; child; child = child->next)
        if (child->type == XML_ELEMENT_NODE)
            children.push_back(child);
    return std::make_shared<CXmlNodes>(m_document, std::move(children));
}

} // namespace pelmo
