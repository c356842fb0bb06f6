#include "client/server/OpenFileCache.h"

#include "client/server/ConnectionBounds.h"
#include "tests/support/HeldFiles.h"
#include "tests/support/TempDir.h"

#include <atomic>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <gtest/gtest.h>
#include <optional>
#include <sys/resource.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace pelmo {
namespace {

namespace fs = std::filesystem;

// Opens path and has cache keep it, as the server does with a file it opened;
// the file as opened, or none when it cannot be.
std::optional<OpenFileCache::File> KeepOpened(OpenFileCache& cache, const std::string& path) {
    auto opened = std::make_shared<const FileDescriptor>(open(path.c_str(), O_RDONLY | O_CLOEXEC));
    struct stat status;
    if (!*opened || fstat(opened->Get(), &status) != 0)
        return std::nullopt;
    cache.Keep(path, opened, status);
    return OpenFileCache::File{opened, static_cast<uint64_t>(status.st_size)};
}

std::string ReadAll(const OpenFileCache::File& file) {
    std::string bytes(file.size, '\0');
    ssize_t got = pread(file.descriptor->Get(), bytes.data(), bytes.size(), 0);
    return got == static_cast<ssize_t>(bytes.size()) ? bytes : "(short read)";
}

TEST(OpenFileCacheTest, KeepsTheLeastRecentlyUsedOutWithinItsCapacity) {
    TempDir temp;
    for (const char* name : {"a", "b", "c"})
        WriteWholeFile(temp.Path() / name, name);
    OpenFileCache cache(2);
    KeepOpened(cache, temp / "a");
    KeepOpened(cache, temp / "b");
    ASSERT_TRUE(cache.Find(temp / "a"));
    KeepOpened(cache, temp / "c");
    EXPECT_FALSE(cache.Find(temp / "b"));
    ASSERT_TRUE(cache.Find(temp / "a"));
    EXPECT_EQ(ReadAll(*cache.Find(temp / "c")), "c");

    OpenFileCache none(0);
    KeepOpened(none, temp / "a");
    EXPECT_FALSE(none.Find(temp / "a"));
}

// What may happen to a kept file's name between two requests, and what the
// second request must get.
TEST(OpenFileCacheTest, AFileIsAnsweredOnlyWhileItsNameLeadsToIt) {
    struct Case {
        const char* what;
        std::function<void(const fs::path& file, const fs::path& outside)> change;
        const char* expected; // nullptr: not answered from the kept file
    };
    const std::vector<Case> cases = {
        {"unchanged", [](const fs::path&, const fs::path&) {}, "old bytes"},
        {"rewritten in place, shorter",
         [](const fs::path& file, const fs::path&) { WriteWholeFile(file, "new"); }, "new"},
        {"a newer copy renamed over it",
         [](const fs::path& file, const fs::path&) {
             WriteWholeFile(file.string() + ".part", "newer copy");
             fs::rename(file.string() + ".part", file);
         },
         nullptr},
        {"deleted", [](const fs::path& file, const fs::path&) { fs::remove(file); }, nullptr},
        {"replaced by a link to a file outside",
         [](const fs::path& file, const fs::path& outside) {
             fs::remove(file);
             fs::create_symlink(outside, file);
         },
         nullptr},
        {"replaced by a folder",
         [](const fs::path& file, const fs::path&) {
             fs::remove(file);
             fs::create_directory(file);
         },
         nullptr},
    };
    for (const Case& c : cases) {
        TempDir temp;
        fs::path file = temp.Path() / "swf/movie.swf";
        fs::path outside = temp.Path() / "secret";
        fs::create_directories(file.parent_path());
        WriteWholeFile(file, "old bytes");
        WriteWholeFile(outside, "secret");
        OpenFileCache cache(4);
        KeepOpened(cache, file.string());
        c.change(file, outside);
        std::optional<OpenFileCache::File> kept = cache.Find(file);
        if (!c.expected) {
            EXPECT_FALSE(kept) << c.what;
            EXPECT_FALSE(cache.Find(file)) << c.what << ": let go";
            continue;
        }
        ASSERT_TRUE(kept) << c.what;
        EXPECT_EQ(ReadAll(*kept), c.expected) << c.what;
    }
}

TEST(OpenFileCacheTest, ClearLetsDeletedFilesGo) {
    TempDir temp;
    OpenFileCache cache(8, std::chrono::hours(1)); // no sweep meanwhile
    for (int i = 0; i < 3; ++i) {
        fs::path file = temp.Path() / ("f" + std::to_string(i));
        WriteWholeFile(file, "bytes");
        KeepOpened(cache, file.string());
        fs::remove(file);
    }
    EXPECT_EQ(DeletedFilesHeldBelow(temp.Path()), 3);
    cache.Clear();
    EXPECT_EQ(DeletedFilesHeldBelow(temp.Path()), 0);
}

// A file deleted or replaced behind the cache's back (not by a clearing) is
// let go at the next request of any file once a sweep is due, and not
// before its interval: its disk space is not held until its own name is
// asked for again.
TEST(OpenFileCacheTest, FilesDeletedBehindItsBackGoAtTheNextRequestOfAnyFile) {
    using namespace std::chrono_literals;
    const struct {
        const char* what;
        std::function<void(const fs::path&)> change;
    } changes[] = {
        {"deleted", [](const fs::path& file) { fs::remove(file); }},
        {"replaced",
         [](const fs::path& file) {
             WriteWholeFile(file.string() + ".new", "newer");
             fs::rename(file.string() + ".new", file);
         }},
    };
    for (const auto& c : changes) {
        SCOPED_TRACE(c.what);
        TempDir temp;
        OpenFileCache cache(8, 200ms);
        const fs::path gone = temp.Path() / "gone", other = temp.Path() / "other";
        WriteWholeFile(gone, "bytes");
        WriteWholeFile(other, "other");
        ASSERT_TRUE(KeepOpened(cache, gone.string()));
        ASSERT_TRUE(KeepOpened(cache, other.string()));
        c.change(gone);
        ASSERT_EQ(DeletedFilesHeldBelow(temp.Path()), 1);
        ASSERT_TRUE(cache.Find(other.string())); // within the interval: not yet
        EXPECT_EQ(DeletedFilesHeldBelow(temp.Path()), 1);
        std::this_thread::sleep_for(250ms);
        auto kept = cache.Find(other.string());
        EXPECT_EQ(DeletedFilesHeldBelow(temp.Path()), 0);
        ASSERT_TRUE(kept); // the file still named stays
        EXPECT_EQ(ReadAll(*kept), "other");
    }
}

// Threads asking for files that another thread keeps replacing each get one
// whole version, never a mix or another file.
TEST(OpenFileCacheTest, ThreadsFindingWhileFilesAreReplaced) {
    TempDir temp;
    const std::vector<std::string> names = {"a", "b", "c"};
    auto version = [](const std::string& name, int v) {
        return std::string(1000 + v, name[0]) + std::to_string(v);
    };
    for (const auto& name : names)
        WriteWholeFile(temp.Path() / name, version(name, 0));
    OpenFileCache cache(2);
    std::atomic<bool> done{false};
    std::atomic<int> wrong{0};
    std::vector<std::thread> readers;
    for (int t = 0; t < 4; ++t) {
        readers.emplace_back([&, t] {
            for (int i = 0; !done; ++i) {
                const std::string& name = names[static_cast<size_t>(i + t) % names.size()];
                std::string path = temp / name;
                std::optional<OpenFileCache::File> file = cache.Find(path);
                if (!file)
                    file = KeepOpened(cache, path);
                if (!file)
                    continue;
                std::string bytes = ReadAll(*file);
                if (bytes.empty() || bytes[0] != name[0] || bytes.size() < 1001 ||
                    bytes != version(name, static_cast<int>(bytes.size()) - 1001))
                    ++wrong;
            }
        });
    }
    for (int v = 1; v < 200; ++v) {
        const std::string& name = names[static_cast<size_t>(v) % names.size()];
        WriteWholeFile(temp.Path() / (name + ".part"), version(name, v % 10));
        fs::rename(temp.Path() / (name + ".part"), temp.Path() / name);
        if (v % 50 == 0)
            cache.Clear();
    }
    done = true;
    for (auto& reader : readers)
        reader.join();
    EXPECT_EQ(wrong, 0);
}

TEST(OpenFileCacheTest, OnlyDescriptorsTheConnectionsLeaveOverAreSpent) {
    rlimit saved{};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);
    auto spareUnder = [&](rlim_t limit) {
        rlimit lowered = saved;
        lowered.rlim_cur = std::min(limit, saved.rlim_max);
        setrlimit(RLIMIT_NOFILE, &lowered);
        size_t spare = SpareDescriptors(ConnectionCap(ConnectionBounds{}), 32);
        setrlimit(RLIMIT_NOFILE, &saved);
        return spare;
    };
    EXPECT_EQ(spareUnder(64), 0u);    // six connections take all but the server's own
    EXPECT_EQ(spareUnder(548), 20u);  // 64 connections, 16 held, 20 left
    EXPECT_EQ(spareUnder(4096), 32u); // at most what was asked for
}

} // namespace
} // namespace pelmo
