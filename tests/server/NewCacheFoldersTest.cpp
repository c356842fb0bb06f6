// Folders made for a fetch that leaves no file go again, even when the
// process has no descriptor free as the fetch ends.

#include "client/server/NewCacheFolders.h"

#include "client/server/OpenBeneath.h"
#include "tests/support/TempDir.h"

#include <algorithm>
#include <filesystem>
#include <gtest/gtest.h>
#include <memory>
#include <sys/resource.h>
#include <unistd.h>
#include <vector>

namespace pelmo {
namespace {

namespace fs = std::filesystem;

// Takes every descriptor below a lowered limit while it lives.
class EveryDescriptorTaken {
public:
    EveryDescriptorTaken() {
        getrlimit(RLIMIT_NOFILE, &m_limit);
        rlimit lowered = m_limit;
        lowered.rlim_cur = std::min<rlim_t>(m_limit.rlim_cur, 1024);
        setrlimit(RLIMIT_NOFILE, &lowered);
        for (FileDescriptor taken(dup(0)); taken; taken = FileDescriptor(dup(0)))
            m_taken.push_back(std::move(taken));
    }
    ~EveryDescriptorTaken() {
        m_taken.clear();
        setrlimit(RLIMIT_NOFILE, &m_limit);
    }

private:
    rlimit m_limit{};
    std::vector<FileDescriptor> m_taken;
};

// The fetches hold their folders in turn; the last ends with no descriptor
// free, and only the folders that were there before stay.
TEST(NewCacheFoldersTest, MadeFoldersGoWithNoDescriptorFree) {
    struct Case {
        const char* existing;
        std::vector<const char*> fetches;
        const char* left;
    };
    const Case cases[] = {
        {"", {"a/b/c"}, ""},
        {"a", {"a/b/c"}, "a"},
        {"a/b", {"a/b/c/d"}, "a/b"},
        // The fetch that made them ends first.
        {"", {"a/b", "a/b"}, ""},
        {"", {"a/b", "a/b/c"}, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.existing) + " then " + c.fetches.back());
        TempDir temp;
        fs::path root = temp.Path() / "root";
        fs::create_directories(root / c.existing);
        FileDescriptor rootFolder = OpenFolder(root.string());
        std::vector<std::unique_ptr<NewCacheFolders>> fetches;
        for (const char* relative : c.fetches) {
            fetches.push_back(std::make_unique<NewCacheFolders>(rootFolder.Get(), relative));
            ASSERT_TRUE(fs::is_directory(root / relative));
        }
        fetches.erase(fetches.begin(), fetches.end() - 1);
        {
            EveryDescriptorTaken taken;
            ASSERT_LT(dup(0), 0);
            fetches.clear();
        }
        std::vector<std::string> left;
        for (const auto& entry : fs::recursive_directory_iterator(root))
            left.push_back(fs::relative(entry.path(), root).string());
        std::sort(left.begin(), left.end());
        std::vector<std::string> expected;
        for (fs::path path; const auto& part : fs::path(c.left)) {
            path /= part;
            expected.push_back(path.string());
        }
        EXPECT_EQ(left, expected);
    }
}

} // namespace
} // namespace pelmo
