/*
 * Checks how module versions under DelMod in the settings, compared with a stored record, decide
 * which module folders are cleared. The fixture fills a folder with four modules and a settings
 * file. Tests with an existing record call SyncDeletionRecord, those for a first run call
 * StartNewDeletionRecord, and both kinds then look at the folders left and the entries recorded.
 * Two tests also save and reload the record, as happens between program starts.
 */
#include "client/shell/DeletionRecord.h"

#include "tests/support/TempDir.h"

#include <filesystem>
#include <gtest/gtest.h>
#include <map>

using namespace pelmo;
namespace fs = std::filesystem;

namespace {

// Places delMod between two other children of config, so it is not the first element there. An
// empty string gives settings without DelMod.
std::string SettingsText(const std::string& delMod) {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?><config><Client>3</Client>" + delMod +
           "<FilePELMO>pelmo</FilePELMO></config>";
}

// The record's entries, tag name to text, in document order is not needed here.
std::map<std::string, std::string> Entries(const CXml& record) {
    std::map<std::string, std::string> entries;
    CXmlNodesRef children = record.GetRootElement()->GetChildElements();
    for (int i = 0; i < children->GetCount(); ++i) {
        CXmlNodeRef child = children->GetAt(i);
        // Appending instead of assigning makes duplicates visible: an element A recorded twice
        // with 2 gives "2;2;", not "2;".
        entries[child->GetTagName()] += child->GetText() + ";";
    }
    return entries;
}

class DeletionRecordTest : public testing::Test {
protected:
    DeletionRecordTest() : m_folder(m_temp.Path() / "sz") {
        for (const char* module : {"A", "B", "C", "Old"}) {
            fs::create_directories(m_folder / module / "swf");
            WriteWholeFile(m_folder / module / "swf" / "x.swf", "FWS");
        }
        WriteWholeFile(m_folder / "pelmocfg.xml", "<config/>");
    }

    bool Cached(const std::string& module) const { return fs::exists(m_folder / module); }
    std::string Folder() const { return m_folder.string(); }

    // Declared before m_folder, whose path is derived from it in the constructor.
    TempDir m_temp;
    fs::path m_folder;
};

} // namespace

TEST_F(DeletionRecordTest, ChangedAndNewModulesAreClearedAndRecorded) {
    CXml settings, record;
    // Here A goes from 1 to 2, B stays at 1, and C meets only a lowercase c in the record. The
    // text and the comment inside DelMod are not modules and must leave no entry.
    ASSERT_TRUE(settings.LoadText(
        SettingsText("<DelMod>text<!-- note --><A>2</A><B>1</B><C>v1</C></DelMod>")));
    ASSERT_TRUE(record.LoadText("<root><A>1</A><B>1</B><c>v1</c><Old>7</Old></root>"));

    SyncDeletionRecord(settings, record, Folder());

    EXPECT_FALSE(Cached("A")) << "version changed";
    EXPECT_TRUE(Cached("B")) << "same version";
    EXPECT_FALSE(Cached("C")) << "new to the record (names are case-sensitive)";
    EXPECT_TRUE(Cached("Old")) << "left DelMod";
    EXPECT_TRUE(fs::exists(m_folder / "pelmocfg.xml"));
    // A is updated and C added, while c and Old keep their entries although DelMod does not list
    // them.
    std::map<std::string, std::string> expected{
        {"A", "2;"}, {"B", "1;"}, {"c", "v1;"}, {"C", "v1;"}, {"Old", "7;"}};
    EXPECT_EQ(Entries(record), expected);

    // The next start with the same settings removes nothing.
    fs::create_directories(m_folder / "A");
    fs::create_directories(m_folder / "C");
    SyncDeletionRecord(settings, record, Folder());
    for (const char* module : {"A", "B", "C", "Old"})
        EXPECT_TRUE(Cached(module)) << module;
    EXPECT_EQ(Entries(record), expected);
}

TEST_F(DeletionRecordTest, WithoutDelModTheWholeFolderGoes) {
    CXml settings, record;
    ASSERT_TRUE(settings.LoadText(SettingsText("")));
    ASSERT_TRUE(record.LoadText("<root><A>1</A></root>"));

    SyncDeletionRecord(settings, record, Folder());

    EXPECT_FALSE(fs::exists(m_folder));
    // With no versions to compare, the record keeps its old entry.
    EXPECT_EQ(Entries(record), (std::map<std::string, std::string>{{"A", "1;"}}));
}

TEST_F(DeletionRecordTest, OnlyTheFirstDelModCountsAndOnlyUnderConfig) {
    CXml settings, record;
    // Each DelMod names a different module, so the folder that disappears tells which one was
    // read: B for the nested element, A for the first under config, C for the second.
    ASSERT_TRUE(
        settings.LoadText(SettingsText("<other><DelMod><B>9</B></DelMod></other><DelMod><A>2</A></"
                                       "DelMod><DelMod><C>5</C></DelMod>")));
    ASSERT_TRUE(record.LoadText("<root><A>1</A><B>1</B><C>1</C></root>"));

    SyncDeletionRecord(settings, record, Folder());

    EXPECT_FALSE(Cached("A"));
    EXPECT_TRUE(Cached("B"));
    EXPECT_TRUE(Cached("C"));
}

TEST_F(DeletionRecordTest, FirstRunClearsEverythingAndRecordsEveryModule) {
    CXml settings, record;
    ASSERT_TRUE(
        settings.LoadText(SettingsText("<DelMod><A>2</A><B>1</B><Zh>课程一</Zh></DelMod>")));

    // The record has loaded nothing at this point; the call itself gives it a root and entries.
    StartNewDeletionRecord(settings, record, Folder());

    EXPECT_FALSE(fs::exists(m_folder));
    EXPECT_EQ(Entries(record),
              (std::map<std::string, std::string>{{"A", "2;"}, {"B", "1;"}, {"Zh", "课程一;"}}));
    ASSERT_TRUE(record.SaveFile(m_temp / "VerDel.Dat"));
    CXml reloaded;
    ASSERT_TRUE(reloaded.LoadFile(m_temp / "VerDel.Dat"));
    // Comparing after a reload also shows that the non-ASCII version text survives the file.
    EXPECT_EQ(Entries(reloaded), Entries(record));
}

TEST_F(DeletionRecordTest, FirstRunWithoutDelModWritesAnEmptyRecord) {
    CXml settings, record;
    ASSERT_TRUE(settings.LoadText(SettingsText("")));

    StartNewDeletionRecord(settings, record, Folder());

    EXPECT_FALSE(fs::exists(m_folder));
    EXPECT_EQ(record.GetRootElement()->GetTagName(), "root");
    EXPECT_TRUE(Entries(record).empty());
    // Pins the starting text's length in bytes, so an added space or newline would fail here.
    EXPECT_EQ(kNewDeletionRecordText.size(), 34u);
}
TEST_F(DeletionRecordTest, APrefixedNameIsClearedEachStartButRecordedOnce) {
    // "//root/x:A" cannot match, so the module counts as new on every start.
    CXml settings, record;
    ASSERT_TRUE(settings.LoadText(SettingsText("<DelMod><x:A xmlns:x=\"urn:x\">2</x:A></DelMod>")));
    ASSERT_TRUE(record.LoadText(std::string(kNewDeletionRecordText)));
    for (int start = 0; start < 3; ++start) {
        // The folder is made anew on each pass, so its absence afterwards comes from that pass's
        // call.
        fs::create_directories(m_folder / "x:A");
        SyncDeletionRecord(settings, record, Folder());
        EXPECT_FALSE(Cached("x:A"));
        ASSERT_TRUE(record.SaveFile(m_temp / "VerDel.Dat"));
        ASSERT_TRUE(record.LoadFile(m_temp / "VerDel.Dat"));
        // Still "2;" after the third pass: the entry is not added again, although the module is
        // treated as new.
        EXPECT_EQ(Entries(record), (std::map<std::string, std::string>{{"x:A", "2;"}}));
    }
}
