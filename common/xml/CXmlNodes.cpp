/*
 * Keeps a fixed list of node pointers together with the holder that keeps them allocated; a
 * default-made list counts -1, an empty one 0, and an index out of range gives a null node.
 */
#include "common/xml/CXmlNodes.h"

namespace pelmo {

CXmlNodes::CXmlNodes(std::shared_ptr<XmlDocumentHolder> document, std::vector<_xmlNode*> nodes)
    : m_document(std::move(document)), m_nodes(std::move(nodes)) {}

int CXmlNodes::GetCount() const {
    if (!m_nodes)
        return -1;
    return static_cast<int>(m_nodes->size());
}

CXmlNodeRef CXmlNodes::GetAt(int index) const {
    if (!m_nodes || index < 0 || static_cast<size_t>(index) >= m_nodes->size())
        return std::make_shared<CXmlNode>();
    return std::make_shared<CXmlNode>(m_document, (*m_nodes)[static_cast<size_t>(index)]);
}

} // namespace pelmo
