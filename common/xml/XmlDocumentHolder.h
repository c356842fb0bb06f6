#pragma once

#include <libxml/tree.h>
#include <vector>

namespace pelmo {

// Owns one libxml2 document for as long as any document object, node or list
// refers to it. Nodes cut out of the tree (by SetText) stay here until the
// document goes, so that a node object never points at freed memory.
class XmlDocumentHolder {
public:
    explicit XmlDocumentHolder(xmlDocPtr document) : m_document(document) {}
    ~XmlDocumentHolder();
    XmlDocumentHolder(const XmlDocumentHolder&) = delete;
    XmlDocumentHolder& operator=(const XmlDocumentHolder&) = delete;

    xmlDocPtr Document() const { return m_document; }
    void KeepDetached(xmlNodePtr node) { m_detached.push_back(node); }

private:
    xmlDocPtr m_document;
    std::vector<xmlNodePtr> m_detached;
};

// Routes libxml2's error reports away from stderr for the life of the guard.
class XmlErrorSilencer {
public:
    XmlErrorSilencer();
    ~XmlErrorSilencer();
    XmlErrorSilencer(const XmlErrorSilencer&) = delete;
    XmlErrorSilencer& operator=(const XmlErrorSilencer&) = delete;

private:
    void* m_genericContext;
    xmlGenericErrorFunc m_generic;
    void* m_structuredContext;
    xmlStructuredErrorFunc m_structured;
};

} // namespace pelmo
