/*
 * Checks ClearFolder on real folders built under a fresh TempDir in each test, judging both the
 * returned bool and what is left on disk. MakeTree lays out the usual content, and the tests add
 * what makes removal hard: symbolic links, a path longer than PATH_MAX and a subfolder that
 * refuses writing. The last test makes the call in an unprivileged child, because root is not held
 * back by permission bits.
 */
#include "client/shell/ClearFolder.h"

#include "tests/support/TempDir.h"
#include "tests/support/Unprivileged.h"

#include <fcntl.h>
#include <filesystem>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace pelmo;
namespace fs = std::filesystem;

namespace {

// Mixes an empty folder, nested folders, a dot file and a name with '='. A walk that skipped one
// of them would leave its parent non-empty, and the root could not be removed.
void MakeTree(const fs::path& root) {
    fs::create_directories(root / "swf" / "lesson1");
    fs::create_directories(root / "empty");
    WriteWholeFile(root / "pelmocfg.xml", "<config/>");
    WriteWholeFile(root / "swf" / "a.swf", "FWS");
    WriteWholeFile(root / "swf" / "lesson1" / "v=2b.swf", "FWS");
    WriteWholeFile(root / "swf" / ".hidden", "x");
}

} // namespace

TEST(ClearFolder, RemovesTheWholeTree) {
    TempDir temp;
    fs::path cache = temp.Path() / "sz";
    MakeTree(cache);
    EXPECT_TRUE(ClearFolder(cache.string()));
    EXPECT_FALSE(fs::exists(cache));
    EXPECT_TRUE(fs::exists(temp.Path()));
}

TEST(ClearFolder, MissingFolderOrAFileIsNotRemoved) {
    TempDir temp;
    EXPECT_FALSE(ClearFolder(temp / "missing"));
    // An empty path counts as a missing folder and gives false.
    EXPECT_FALSE(ClearFolder(""));
    WriteWholeFile(temp.Path() / "file", "keep");
    EXPECT_FALSE(ClearFolder(temp / "file"));
    EXPECT_EQ(ReadWholeFile(temp.Path() / "file"), "keep");
}

TEST(ClearFolder, LinksInsideAreRemovedNeverFollowed) {
    TempDir temp;
    fs::path outside = temp.Path() / "outside";
    fs::create_directories(outside / "deeper");
    WriteWholeFile(outside / "precious.txt", "mine");
    WriteWholeFile(outside / "deeper" / "more.txt", "mine too");
    fs::path cache = temp.Path() / "sz";
    MakeTree(cache);
    fs::create_directory_symlink(outside, cache / "swf" / "linked-folder");
    fs::create_symlink(outside / "precious.txt", cache / "linked-file");
    // The target does not exist, so a check that follows links would take this entry for absent
    // and leave it in the folder.
    fs::create_symlink(temp.Path() / "nowhere", cache / "dangling");

    EXPECT_TRUE(ClearFolder(cache.string()));

    EXPECT_FALSE(fs::exists(fs::symlink_status(cache)));
    EXPECT_TRUE(fs::is_directory(fs::symlink_status(outside)));
    EXPECT_EQ(ReadWholeFile(outside / "precious.txt"), "mine");
    EXPECT_EQ(ReadWholeFile(outside / "deeper" / "more.txt"), "mine too");
}

TEST(ClearFolder, AFolderThatIsALinkLosesOnlyTheLink) {
    TempDir temp;
    fs::path outside = temp.Path() / "outside";
    MakeTree(outside);
    fs::path module = temp.Path() / "A";
    fs::create_directory_symlink(outside, module);

    // With a trailing slash the system resolves the link to the folder behind it, so that form is
    // tried as well as the bare name.
    for (std::string path : {module.string() + "/", module.string()}) {
        // The first pass removes the link, so the second needs a new one. symlink_status looks at
        // the link itself, not at its target.
        if (!fs::exists(fs::symlink_status(module)))
            fs::create_directory_symlink(outside, module);
        EXPECT_TRUE(ClearFolder(path)) << path;
        EXPECT_FALSE(fs::exists(fs::symlink_status(module))) << path;
        EXPECT_TRUE(fs::exists(outside / "swf" / "lesson1" / "v=2b.swf")) << path;
    }
}

TEST(ClearFolder, TreesDeeperThanAnyPathBuffer) {
    TempDir temp;
    fs::path cache = temp.Path() / "sz";
    fs::create_directory(cache);
    // Built relative to open folders: the full path is far beyond PATH_MAX.
    const std::string name(200, 'd');
    int fd = open(cache.c_str(), O_RDONLY | O_DIRECTORY);
    ASSERT_GE(fd, 0);
    // Each level adds 201 bytes with its slash, so 40 levels give 8040, against 4096 for PATH_MAX
    // on Linux. One name at a time is passed, relative to the open parent.
    for (int depth = 0; depth < 40; ++depth) {
        ASSERT_EQ(mkdirat(fd, name.c_str(), 0755), 0);
        int file = openat(fd, "f.swf", O_WRONLY | O_CREAT, 0644);
        ASSERT_GE(file, 0);
        close(file);
        int child = openat(fd, name.c_str(), O_RDONLY | O_DIRECTORY);
        close(fd);
        ASSERT_GE(child, 0);
        fd = child;
    }
    close(fd);
    EXPECT_TRUE(ClearFolder(cache.string()));
    EXPECT_FALSE(fs::exists(cache));
}

TEST(ClearFolder, WhatCannotBeDeletedStaysAndTheWalkGoesOn) {
    TempDir temp;
    fs::path cache = temp.Path() / "sz";
    MakeTree(cache);
    fs::create_directories(cache / "locked");
    WriteWholeFile(cache / "locked" / "stays.swf", "FWS");
    if (geteuid() == 0) {
        // The unprivileged child must reach and own the tree.
        fs::permissions(temp.Path(), fs::perms::others_exec, fs::perm_options::add);
        // The recursive iterator does not yield its starting folder, so that one changes owner
        // separately.
        ASSERT_EQ(lchown(cache.c_str(), 65534, 65534), 0);
        for (auto& entry : fs::recursive_directory_iterator(cache))
            ASSERT_EQ(lchown(entry.path().c_str(), 65534, 65534), 0);
    }
    // Without write permission on the folder its entries cannot be unlinked, while read and search
    // still let the walk list them. This has to follow the writing of stays.swf.
    fs::permissions(cache / "locked", fs::perms::owner_read | fs::perms::owner_exec);

    int removed = RunUnprivileged([&] { return ClearFolder(cache.string()) ? 1 : 0; });

    // One entry that stays makes the whole result false, even though the rest is gone.
    EXPECT_EQ(removed, 0);
    EXPECT_TRUE(fs::exists(cache / "locked" / "stays.swf"));
    EXPECT_FALSE(fs::exists(cache / "swf"));
    EXPECT_FALSE(fs::exists(cache / "pelmocfg.xml"));
    fs::permissions(cache / "locked", fs::perms::owner_all);
}
