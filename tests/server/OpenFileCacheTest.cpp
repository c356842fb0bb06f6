#include "client/server/OpenFileCache.h"

#include "client/server/ConnectionBounds.h"
#include "client/server/HTTPServer.h"
#include "tests/net/FaultSite.h"
#include "tests/server/RawClient.h"
#include "tests/support/TempDir.h"

#include <atomic>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace pelmo {
namespace {

namespace fs = std::filesystem;

std::shared_ptr<const FileDescriptor> OpenShared(const fs::path& path) {
    return std::make_shared<const FileDescriptor>(open(path.c_str(), O_RDONLY | O_CLOEXEC));
}

std::string ReadAll(const OpenFileCache::File& file) {
    std::string bytes(file.size, '\0');
    ssize_t got = pread(file.descriptor->Get(), bytes.data(), bytes.size(), 0);
    return got == static_cast<ssize_t>(bytes.size()) ? bytes : "(short read)";
}

// This process's descriptors that lead to a deleted regular file below folder.
int DeletedFilesHeldBelow(const fs::path& folder) {
    int held = 0;
    for (const auto& entry : fs::directory_iterator("/proc/self/fd")) {
        std::error_code error;
        std::string target = fs::read_symlink(entry.path(), error).string();
        if (!error && target.starts_with(folder.string()) && target.ends_with(" (deleted)") &&
            fs::is_regular_file(entry.path(), error))
            ++held;
    }
    return held;
}

TEST(OpenFileCacheTest, KeepsTheLeastRecentlyUsedOutWithinItsCapacity) {
    TempDir temp;
    for (const char* name : {"a", "b", "c"})
        WriteWholeFile(temp.Path() / name, name);
    OpenFileCache cache(2);
    cache.Keep(temp / "a", OpenShared(temp.Path() / "a"));
    cache.Keep(temp / "b", OpenShared(temp.Path() / "b"));
    ASSERT_TRUE(cache.Find(temp / "a"));
    cache.Keep(temp / "c", OpenShared(temp.Path() / "c"));
    EXPECT_FALSE(cache.Find(temp / "b"));
    ASSERT_TRUE(cache.Find(temp / "a"));
    EXPECT_EQ(ReadAll(*cache.Find(temp / "c")), "c");

    OpenFileCache none(0);
    none.Keep(temp / "a", OpenShared(temp.Path() / "a"));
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
        cache.Keep(file, OpenShared(file));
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
    OpenFileCache cache(8);
    for (int i = 0; i < 3; ++i) {
        fs::path file = temp.Path() / ("f" + std::to_string(i));
        WriteWholeFile(file, "bytes");
        cache.Keep(file, OpenShared(file));
        fs::remove(file);
    }
    EXPECT_EQ(DeletedFilesHeldBelow(temp.Path()), 3);
    cache.Clear();
    EXPECT_EQ(DeletedFilesHeldBelow(temp.Path()), 0);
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
                if (!file) {
                    auto opened = OpenShared(path);
                    struct stat status;
                    if (!*opened || fstat(opened->Get(), &status) != 0)
                        continue;
                    cache.Keep(path, opened);
                    file = OpenFileCache::File{opened, static_cast<uint64_t>(status.st_size)};
                }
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

// The server over a cache folder, fetching from the fault site's /files/.
class ServerOpenFilesTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(site.IsRunning());
        server.SetLogFolder((temp.Path() / "log").string());
        ASSERT_EQ(server.Start(cache.string(), "INDEX.HTML", 0, 20000), 1);
    }
    void TearDown() override { server.Shutdown(); }
    std::string Body(const std::string& target) {
        RawClient client(server.GetPort());
        client.Send("GET " + target + " HTTP/1.0\r\n\r\n");
        auto response = ParseResponse(client.ReadUntilClose());
        return response ? response->statusLine + " " + response->body : "(no response)";
    }

    TempDir temp;
    FaultSite site{temp.Path()};
    fs::path cache = temp.Path() / "sz";
    CHTTPServer server{site.Url() + "files/"};
};

TEST_F(ServerOpenFilesTest, KeptFilesAnswerWhatTheCacheHoldsNow) {
    fs::create_directories(site.Root() / "swf");
    WriteWholeFile(site.Root() / "swf/lesson.swf", "from the site");
    fs::create_directories(cache / "swf");
    WriteWholeFile(cache / "swf/lesson.swf", "cached");
    EXPECT_EQ(Body("/swf/lesson.swf"), "HTTP/1.0 200 OK cached");

    WriteWholeFile(cache / "swf/lesson.swf.part", "a newer copy");
    fs::rename(cache / "swf/lesson.swf.part", cache / "swf/lesson.swf");
    EXPECT_EQ(Body("/swf/lesson.swf"), "HTTP/1.0 200 OK a newer copy");

    // A module cleared: its files are fetched again, and none stays held.
    fs::remove_all(cache / "swf");
    server.ForgetOpenFiles();
    EXPECT_EQ(DeletedFilesHeldBelow(cache), 0);
    EXPECT_EQ(Body("/swf/lesson.swf"), "HTTP/1.0 200 OK from the site");

    // A folder replaced by a link out of the cache is not followed.
    fs::create_directories(temp.Path() / "elsewhere");
    WriteWholeFile(temp.Path() / "elsewhere/lesson.swf", "outside");
    fs::remove_all(cache / "swf");
    fs::create_directory_symlink(temp.Path() / "elsewhere", cache / "swf");
    EXPECT_EQ(Body("/swf/lesson.swf"), "HTTP/1.0 404 Resource not found ");
}

} // namespace
} // namespace pelmo
