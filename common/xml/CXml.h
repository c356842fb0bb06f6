#pragma once

#include "common/files/FileBytes.h"
#include "common/xml/CXmlNode.h"

#include <memory>
#include <string>

namespace pelmo {

// One XML document, loaded from a file or a text and saved back to a file.
// States: empty (no document), loaded, or created without content (after a
// failed parse). Strings cross as UTF-8.
class CXml {
public:
    CXml() = default;
    ~CXml();
    CXml(const CXml&) = delete;
    CXml& operator=(const CXml&) = delete;

    // A file that cannot be opened leaves the object exactly as it was. A
    // file or text above kMaxOutsideDocumentSize is refused unread, as a
    // document that is not well-formed.
    bool LoadFile(const std::string& path);
    // The text is a whole document in UTF-8; an encoding it declares is ignored.
    bool LoadText(const std::string& text);
    // Without a path: the remembered path. With one: it becomes remembered on success.
    bool SaveFile(const std::string& path = std::string());
    void Close();

    CXmlNodeRef GetRootElement() const;
    // Evaluated with the document element as context node.
    CXmlNodeRef FindNode(const std::string& xpath) const;

private:
    bool CreateDocument();

    std::shared_ptr<XmlDocumentHolder> m_document;
    std::string m_path;
};

} // namespace pelmo
