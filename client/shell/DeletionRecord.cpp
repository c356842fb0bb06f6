#include "DeletionRecord.h"

#include "ClearFolder.h"

namespace pelmo {

namespace {

constexpr const char* kDeletionListPath = "//config/DelMod";

void AppendEntry(CXml& record, const std::string& name, const std::string& version) {
    CXmlNodeRef entry = record.GetRootElement()->AppendElement(name);
    entry->SetText(version);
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
            AppendEntry(record, name, version);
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
