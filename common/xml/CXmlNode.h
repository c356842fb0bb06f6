#pragma once

#include <memory>
#include <optional>
#include <string>

struct _xmlNode;

namespace pelmo {

class CXmlNode;
class CXmlNodes;
class XmlDocumentHolder;

// Shared handles; they always hold an object (a missing result is a null node
// or a list without an engine list inside, never an empty handle).
using CXmlNodeRef = std::shared_ptr<CXmlNode>;
using CXmlNodesRef = std::shared_ptr<CXmlNodes>;

// One node of a document, or none. Copies denote the same node; a node keeps
// its document alive, so it may outlive the CXml that produced it.
class CXmlNode {
public:
    CXmlNode() = default;
    CXmlNode(std::shared_ptr<XmlDocumentHolder> document, _xmlNode* node);

    bool IsNull() const { return m_node == nullptr; }

    std::string GetTagName() const;
    // Text of the node and all its descendants, entities resolved.
    std::string GetText() const;
    // Replaces the node's content by one text node (an attribute: its value).
    bool SetText(const std::string& text);
    // The attribute's value; the fallback, when given, also for an empty value.
    std::string GetAttr(const std::string& name,
                        const std::optional<std::string>& fallback = std::nullopt) const;
    std::string GetOuterXml() const;
    // What lies between the first ">" and the last "<" of the outer markup;
    // the outer markup itself when there is no such part.
    std::string GetInnerXml() const;
    CXmlNodeRef AppendElement(const std::string& name);
    // First match in document order of an XPath 1.0 expression with this
    // node as context node.
    CXmlNodeRef FindNode(const std::string& xpath) const;
    CXmlNodesRef GetChildElements() const;

private:
    std::shared_ptr<XmlDocumentHolder> m_document;
    _xmlNode* m_node = nullptr;
};

} // namespace pelmo
