/*
 * Runs the encoder library download against a local ContentSite and checks what arrives in the
 * program folder. Each test publishes a library and its signature, or withholds or spoils one of
 * them, and then starts the job built from folder, site address and public key. Success must leave
 * exactly the library there, and failure must leave nothing. The signature has to fit the
 * published name, the interface version and the bytes, not the bytes alone.
 */
#include "client/shell/LameDownloadThread.h"
#include "tests/support/ContentSite.h"
#include "tests/support/DeadAddress.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestSigning.h"

#include <filesystem>
#include <gtest/gtest.h>
#include <sys/stat.h>

using namespace pelmo;
namespace fs = std::filesystem;

namespace {

// Comes to 70007 bytes, more than a 64 KiB buffer of 65536 holds at once.
const std::string kLibrary = std::string("\x7f"
                                         "ELF\x02\x01\x01",
                                         7) +
                             std::string(70000, 'L');

// m_temp comes first because the site and the program folder take their paths from it. Being
// destroyed last, it also outlives the running server.
class LameDownloadTest : public testing::Test {
protected:
    LameDownloadTest() : m_site(m_temp.Path() / "site"), m_programFolder(m_temp.Path() / "bin") {
        fs::create_directories(m_programFolder);
    }

    // The key is a parameter so that a test can pass an empty or malformed one while folder and
    // address stay valid.
    LameDownloadJob Job(const std::string& key) const {
        return {m_programFolder.string(), m_site.BaseUrl(), key};
    }
    // Nothing of a download may stay behind in the program folder.
    std::vector<std::string> ProgramFolderEntries() const {
        std::vector<std::string> names;
        for (auto& entry : fs::directory_iterator(m_programFolder))
            names.push_back(entry.path().filename().string());
        return names;
    }

    TempDir m_temp;
    ContentSite m_site;
    fs::path m_programFolder;
    TestKeyPair m_key = MakeTestKeyPair();
};

} // namespace

TEST_F(LameDownloadTest, AGoodSignatureInstallsTheLibrary) {
    ASSERT_TRUE(m_site.IsRunning());
    m_site.Publish("lame_enc.so", kLibrary);
    m_site.Publish("lame_enc.so.sig", SignPublished("lame_enc.so", "1", kLibrary, m_key));

    // The thread function reports success as 1; the failure tests call InstallEncoderLibrary
    // directly for its bool.
    EXPECT_EQ(LameDownloadThread(Job(m_key.publicBase64)), 1);

    std::string installed = EncoderLibraryPath(m_programFolder.string());
    EXPECT_EQ(ReadWholeFile(installed), kLibrary);
    struct stat status;
    ASSERT_EQ(stat(installed.c_str(), &status), 0);
    // The mask drops the file type bits. The mode must be exactly 0755, whatever a newly written
    // file would get by default.
    EXPECT_EQ(status.st_mode & 0777, 0755u);
    // Also shows that the signature file does not stay beside the library.
    EXPECT_EQ(ProgramFolderEntries(), std::vector<std::string>{"lame_enc.so"});
}

TEST_F(LameDownloadTest, NothingIsInstalledWithoutAValidSignature) {
    ASSERT_TRUE(m_site.IsRunning());
    TestKeyPair stranger = MakeTestKeyPair();
    struct Case {
        const char* what;
        std::string library;                  // empty: not published
        std::optional<std::string> signature; // nothing: not published
        std::string key;
    };
    std::string tampered = kLibrary;
    // Index 100 lies in the run of 'L', so one byte differs and the length stays the same.
    tampered[100] = 'X';
    // Rows for another name or version use the right key and the right bytes, so they fail only
    // because name and version are part of what is signed. The last row signs an empty library,
    // which is then not published.
    const Case cases[] = {
        {"no signature on the site", kLibrary, std::nullopt, m_key.publicBase64},
        {"signed by another key", kLibrary, SignPublished("lame_enc.so", "1", kLibrary, stranger),
         m_key.publicBase64},
        {"library changed after signing", tampered,
         SignPublished("lame_enc.so", "1", kLibrary, m_key), m_key.publicBase64},
        {"signature of nothing", kLibrary, std::string(64, '\0'), m_key.publicBase64},
        {"the client's signature", kLibrary, SignPublished("pelmo", "1", kLibrary, m_key),
         m_key.publicBase64},
        {"another interface version", kLibrary, SignPublished("lame_enc.so", "2", kLibrary, m_key),
         m_key.publicBase64},
        {"signature over the bytes alone", kLibrary, SignDetached(kLibrary, m_key),
         m_key.publicBase64},
        {"no signing key configured", kLibrary, SignPublished("lame_enc.so", "1", kLibrary, m_key),
         ""},
        {"malformed signing key", kLibrary, SignPublished("lame_enc.so", "1", kLibrary, m_key),
         "not-a-key"},
        {"no library on the site", "", SignPublished("lame_enc.so", "1", "", m_key),
         m_key.publicBase64},
    };
    for (const Case& c : cases) {
        // Empties the site so that a library or signature from the previous row cannot serve this
        // one. The server keeps running, as it looks up each path when asked.
        fs::remove_all(m_site.Root());
        fs::create_directories(m_site.Root());
        if (!c.library.empty())
            m_site.Publish("lame_enc.so", c.library);
        if (c.signature)
            m_site.Publish("lame_enc.so.sig", *c.signature);

        EXPECT_FALSE(InstallEncoderLibrary(Job(c.key))) << c.what;
        EXPECT_TRUE(ProgramFolderEntries().empty()) << c.what;
    }
}

TEST_F(LameDownloadTest, AnUnreachableSiteOrUnwritableFolderInstallsNothing) {
    // Must live until the call below is done, since it holds the port that refuses connections.
    DeadAddress dead;
    LameDownloadJob job{m_programFolder.string(), dead.BaseUrl(), m_key.publicBase64};
    EXPECT_FALSE(InstallEncoderLibrary(job));
    EXPECT_TRUE(ProgramFolderEntries().empty());

    // Library and signature are valid here, so the missing folder is what makes the install fail.
    m_site.Publish("lame_enc.so", kLibrary);
    m_site.Publish("lame_enc.so.sig", SignPublished("lame_enc.so", "1", kLibrary, m_key));
    LameDownloadJob missingFolder{(m_temp.Path() / "absent").string(), m_site.BaseUrl(),
                                  m_key.publicBase64};
    EXPECT_FALSE(InstallEncoderLibrary(missingFolder));
    // The install must not create the program folder itself.
    EXPECT_FALSE(fs::exists(m_temp.Path() / "absent"));
}
