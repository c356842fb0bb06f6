/*
 * Frees a document with its detached nodes, and swaps libxml2's error handlers for silent ones
 * while a guard lives. Guards must end in reverse order of creation, since each puts back what it
 * found.
 */
#include "common/xml/XmlDocumentHolder.h"

#include <libxml/globals.h>
#include <libxml/xmlerror.h>

namespace pelmo {

XmlDocumentHolder::~XmlDocumentHolder() {
    // Detached nodes go first: xmlFreeNode consults the document's string dictionary, which
    // xmlFreeDoc releases.
    for (xmlNodePtr node : m_detached)
        xmlFreeNode(node);
    xmlFreeDoc(m_document);
}

namespace {

void IgnoreGenericError(void*, const char*, ...) {}
void IgnoreStructuredError(void*, xmlErrorPtr) {}

} // namespace

XmlErrorSilencer::XmlErrorSilencer()
    : m_genericContext(xmlGenericErrorContext), m_generic(xmlGenericError),
      m_structuredContext(xmlStructuredErrorContext), m_structured(xmlStructuredError) {
    xmlSetGenericErrorFunc(nullptr, IgnoreGenericError);
    xmlSetStructuredErrorFunc(nullptr, IgnoreStructuredError);
}

XmlErrorSilencer::~XmlErrorSilencer() {
    xmlSetGenericErrorFunc(m_genericContext, m_generic);
    xmlSetStructuredErrorFunc(m_structuredContext, m_structured);
}

} // namespace pelmo
