// Any bytes as an XML text and an XPath query (the first line is the query):
// loading, querying and reading the result back must end without fault.

#include "common/xml/Xml.h"

#include <cstddef>
#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string input(reinterpret_cast<const char*>(data), size);
    auto newline = input.find('\n');
    std::string xpath = input.substr(0, newline);
    std::string text = newline == std::string::npos ? std::string() : input.substr(newline + 1);

    pelmo::CXml xml;
    xml.LoadText(text);
    pelmo::CXmlNodeRef found = xml.FindNode(xpath);
    if (found->IsNull())
        found = xml.GetRootElement();
    found->GetTagName();
    found->GetText();
    found->GetAttr("id", std::string("none"));
    found->GetOuterXml();
    found->GetInnerXml();
    found->FindNode(xpath);
    pelmo::CXmlNodesRef children = found->GetChildElements();
    for (int i = 0; i < children->GetCount(); ++i)
        children->GetAt(i)->GetOuterXml();
    found->SetText("x");
    xml.GetRootElement()->GetOuterXml();
    return 0;
}
