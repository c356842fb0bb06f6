#include "common/xml/CXml.h"

#include "common/files/FileBytes.h"
#include "common/xml/XmlDocumentHolder.h"

#include <atomic>
#include <climits>
#include <cstdio>
#include <fcntl.h>
#include <libxml/entities.h>
#include <libxml/hash.h>
#include <libxml/parser.h>
#include <libxml/xmlsave.h>
#include <mutex>
#include <optional>
#include <unistd.h>

namespace pelmo {

namespace {

// No network, no DTD loading, no entity substitution (so no external entity
// is ever read), no messages on stderr.
constexpr int kParseOptions = XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING;

void InitializeLibxml() {
    static std::once_flag once;
    std::call_once(once, [] { xmlInitParser(); });
}

bool IsWhitespaceOnly(const xmlChar* text) {
    if (!text)
        return true;
    for (; *text; ++text)
        if (*text != ' ' && *text != '\t' && *text != '\r' && *text != '\n')
            return false;
    return true;
}

// Text nodes that hold only white space are not kept, as if the document had
// been written without indentation; xml:space="preserve" keeps them.
void DropWhitespaceTextNodes(xmlNodePtr parent) {
    xmlNodePtr child = parent->children;
    while (child) {
        xmlNodePtr next = child->next;
        if (child->type == XML_TEXT_NODE && IsWhitespaceOnly(child->content) &&
            xmlNodeGetSpacePreserve(child) != 1) {
            xmlUnlinkNode(child);
            xmlFreeNode(child);
        } else if (child->type == XML_ELEMENT_NODE) {
            DropWhitespaceTextNodes(child);
        }
        child = next;
    }
}

bool CanOpenForReading(const std::string& path) {
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    close(fd);
    return true;
}

// Entity declarations have no place in settings files or movie calls, and
// expanding their references (in GetText, on saving) multiplies a small
// document into gigabytes: the first one ends the parse.
void RefuseEntityDeclaration(void* parser, const xmlChar*, int, const xmlChar*, const xmlChar*,
                             xmlChar*) {
    auto* context = static_cast<xmlParserCtxtPtr>(parser);
    *static_cast<bool*>(context->_private) = true;
    xmlStopParser(context);
}

bool DeclaresEntities(xmlDocPtr document) {
    for (xmlDtdPtr subset : {document->intSubset, document->extSubset}) {
        if (subset && ((subset->entities &&
                        xmlHashSize(static_cast<xmlHashTablePtr>(subset->entities)) > 0) ||
                       (subset->pentities &&
                        xmlHashSize(static_cast<xmlHashTablePtr>(subset->pentities)) > 0)))
            return true;
    }
    return false;
}

// Parses bytes into a document; nullptr when they are not well-formed or
// declare an entity.
xmlDocPtr ParseBytes(const std::string& bytes, const char* url, const char* forcedEncoding,
                     int extraOptions) {
    if (bytes.size() > INT_MAX)
        return nullptr;
    XmlErrorSilencer silence;
    xmlParserCtxtPtr context = xmlNewParserCtxt();
    if (!context)
        return nullptr;
    bool declaresEntity = false;
    context->_private = &declaresEntity;
    context->sax->entityDecl = RefuseEntityDeclaration;
    xmlDocPtr document = xmlCtxtReadMemory(context, bytes.data(), static_cast<int>(bytes.size()),
                                           url, forcedEncoding, kParseOptions | extraOptions);
    bool wellFormed = context->wellFormed && !declaresEntity;
    xmlFreeParserCtxt(context);
    if (document && (!wellFormed || DeclaresEntities(document))) {
        xmlFreeDoc(document);
        return nullptr;
    }
    if (document)
        DropWhitespaceTextNodes(reinterpret_cast<xmlNodePtr>(document));
    return document;
}

// Writes the whole document to a sibling temporary file and renames it over
// the target, so a failed save never leaves a truncated file behind.
bool WriteDocument(xmlDocPtr document, const std::string& path) {
    static std::atomic<unsigned> counter{0};
    std::string temporary =
        path + ".tmp." + std::to_string(getpid()) + "." + std::to_string(counter++);
    // 0666 so that the umask decides, as for any file the user creates.
    int fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0)
        return false;
    XmlErrorSilencer silence;
    xmlSaveCtxtPtr save = xmlSaveToFd(fd, "UTF-8", XML_SAVE_FORMAT);
    bool written = save && xmlSaveDoc(save, document) >= 0;
    if (save)
        written = xmlSaveClose(save) >= 0 && written;
    written = fsync(fd) == 0 && written;
    written = close(fd) == 0 && written;
    if (written && rename(temporary.c_str(), path.c_str()) == 0)
        return true;
    unlink(temporary.c_str());
    return false;
}

} // namespace

CXml::~CXml() {
    Close();
}

bool CXml::CreateDocument() {
    Close();
    InitializeLibxml();
    xmlDocPtr empty = xmlNewDoc(BAD_CAST "1.0");
    if (!empty)
        return false;
    m_document = std::make_shared<XmlDocumentHolder>(empty);
    m_path.clear();
    return true;
}

bool CXml::LoadFile(const std::string& path) {
    if (!CanOpenForReading(path))
        return false;
    if (!CreateDocument())
        return false;
    m_path = path;
    auto bytes = ReadFileBytes(path, kMaxOutsideDocumentSize);
    if (!bytes)
        return false;
    xmlDocPtr parsed = ParseBytes(*bytes, path.c_str(), nullptr, 0);
    if (!parsed)
        return false;
    m_document = std::make_shared<XmlDocumentHolder>(parsed);
    return true;
}

bool CXml::LoadText(const std::string& text) {
    if (!CreateDocument() || text.size() > kMaxOutsideDocumentSize)
        return false;
    // The text is already decoded: a declared encoding must not re-decode it.
    xmlDocPtr parsed = ParseBytes(text, nullptr, "UTF-8", XML_PARSE_IGNORE_ENC);
    if (!parsed)
        return false;
    m_document = std::make_shared<XmlDocumentHolder>(parsed);
    return true;
}

bool CXml::SaveFile(const std::string& path) {
    if (!m_document)
        return false;
    if (path.empty())
        return !m_path.empty() && WriteDocument(m_document->Document(), m_path);
    if (!WriteDocument(m_document->Document(), path))
        return false;
    m_path = path;
    return true;
}

void CXml::Close() {
    m_document.reset();
    m_path.clear();
}

CXmlNodeRef CXml::GetRootElement() const {
    if (!m_document)
        return std::make_shared<CXmlNode>();
    xmlNodePtr root = xmlDocGetRootElement(m_document->Document());
    if (!root)
        return std::make_shared<CXmlNode>();
    return std::make_shared<CXmlNode>(m_document, root);
}

CXmlNodeRef CXml::FindNode(const std::string& xpath) const {
    CXmlNodeRef root = GetRootElement();
    if (root->IsNull())
        return root;
    return root->FindNode(xpath);
}

} // namespace pelmo
