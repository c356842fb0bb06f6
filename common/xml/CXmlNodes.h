#pragma once

#include "common/xml/CXmlNode.h"

#include <memory>
#include <optional>
#include <vector>

namespace pelmo {

// An ordered list of nodes, or no list at all (count -1).
class CXmlNodes {
public:
    CXmlNodes() = default;
    CXmlNodes(std::shared_ptr<XmlDocumentHolder> document, std::vector<_xmlNode*> nodes);

    int GetCount() const;
    CXmlNodeRef GetAt(int index) const;

private:
    std::shared_ptr<XmlDocumentHolder> m_document;
    std::optional<std::vector<_xmlNode*>> m_nodes;
};

} // namespace pelmo
