#pragma once

#include "common/xml/Xml.h"

#include <string>
#include <string_view>

namespace pelmo {

// The deletion record (VerDel.Dat) remembers, per module folder of the cache,
// the version for which that folder was last cleared. The content site's
// settings file lists the current versions under //config/DelMod. Entries are
// never removed from the record.

// What a new record starts from.
inline constexpr std::string_view kNewDeletionRecordText = R"(<?xml version="1.0"?><root></root>)";

// With a record from an earlier run: every module whose version changed, or
// that the record does not know, gets its record entry updated and then its
// folder cleared. Without a DelMod list the whole settings folder is cleared.
void SyncDeletionRecord(const CXml& settings, CXml& record, const std::string& settingsFolder);

// First run (no usable record): the record becomes a new one listing every
// DelMod entry, and the whole settings folder is cleared.
void StartNewDeletionRecord(const CXml& settings, CXml& record, const std::string& settingsFolder);

} // namespace pelmo
