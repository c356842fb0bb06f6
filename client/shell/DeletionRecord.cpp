#include "client/shell/DeletionRecord.h"

#include "client/shell/ClearFolder.h"

namespace pelmo {

namespace {

constexpr const char* kDeletionListPath = "//config/DelMod";

void AppendEntry(CXml& record, const std::string& name, const std::string& version) {
    CXmlNodeRef entry = record.GetRootElement()->AppendElement(name);
    entry->SetText(version);
}

CXmlNode FindEntryByTagName(const CXml& record, const std::string& name) {
    CXmlNodesRef entries = record.GetRootElement()->GetChildElements();
    for (int i = 0; i < entries->GetCount(); ++i) {
        CXmlNode entry = *entries->GetAt(i);
        if (entry.GetTagName() == name)
            return entry;
    }
    return CXmlNode();
}

// A module the search cannot find (a prefixed name, say) counts as new on
// every start; its one entry is then refreshed rather than added again, so
// the record does not grow with each start.
void RecordAsNew(CXml& record, const std::string& name, const std::string& version) {
    CXmlNode existing = FindEntryByTagName(record, name);
    if (existing.IsNull())
        AppendEntry(record, name, version);
    else
        existing.SetText(version);
}

// Tag names come from the content site; an XML name cannot hold a "/", but
// the path stays one level below the settings folder whatever the parser allows.
void ClearModuleFolder(const std::string& settingsFolder, const std::string& name) {
    if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos)
        return;
    ClearFolder(settingsFolder + "/" + name);
}

} // namespace

void SyncDeletionRecord(const CXml& settings, CXml& record, const std::string& settingsFolder) {
    CXmlNode list = *settings.FindNode(kDeletionListPath);
    if (list.IsNull()) {
        ClearFolder(settingsFolder);
        return;
    }
    CXmlNodesRef modules = list.GetChildElements();
    for (int i = 0; i < modules->GetCount(); ++i) {
        CXmlNode module = *modules->GetAt(i);
        std::string name = module.GetTagName();
        std::string version = module.GetText();
        CXmlNode entry = *record.FindNode("//root/" + name);
        if (entry.IsNull()) {
            RecordAsNew(record, name, version);
        } else if (entry.GetText() != version) {
            entry.SetText(version);
        } else {
            continue;
        }
        ClearModuleFolder(settingsFolder, name);
    }
}

void StartNewDeletionRecord(const CXml& settings, CXml& record, const std::string& settingsFolder) {
    record.LoadText(std::string(kNewDeletionRecordText));
    CXmlNodesRef modules = settings.FindNode(kDeletionListPath)->GetChildElements();
    ClearFolder(settingsFolder);
    for (int i = 0; i < modules->GetCount(); ++i) {
        CXmlNode module = *modules->GetAt(i);
        AppendEntry(record, module.GetTagName(), module.GetText());
    }
}

} // namespace pelmo
