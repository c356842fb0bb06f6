#include "common/folders/Folders.h"

#include <cstdlib>
#include <filesystem>
#include <gtest/gtest.h>

using namespace pelmo;

namespace {

// Restores one environment variable when the test ends.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const char* value) : m_name(name) {
        if (const char* old = std::getenv(name))
            m_old = old, m_had = true;
        value ? setenv(name, value, 1) : unsetenv(name);
    }
    ~ScopedEnv() { m_had ? setenv(m_name, m_old.c_str(), 1) : unsetenv(m_name); }

private:
    const char* m_name;
    std::string m_old;
    bool m_had = false;
};

} // namespace

TEST(Folders, UserDataFolderPrefersAppDataThenXdgThenHome) {
    ScopedEnv home("HOME", "/home/pupil");
    {
        ScopedEnv appData("APPDATA", "/tmp/appdata/");
        ScopedEnv xdg("XDG_DATA_HOME", "/xdg");
        EXPECT_EQ(UserDataFolder(), "/tmp/appdata/pelmodata");
        EXPECT_EQ(SettingsFolder(), "/tmp/appdata/pelmodata/sz");
    }
    ScopedEnv noAppData("APPDATA", nullptr);
    {
        ScopedEnv xdg("XDG_DATA_HOME", "/xdg");
        EXPECT_EQ(UserDataFolder(), "/xdg/pelmodata");
    }
    ScopedEnv relativeXdg("XDG_DATA_HOME", "relative");
    EXPECT_EQ(UserDataFolder(), "/home/pupil/.local/share/pelmodata");
}

TEST(Folders, RunLogFolderPrefersSettingThenXdgState) {
    ScopedEnv home("HOME", "/home/pupil");
    EXPECT_EQ(RunLogFolder("/var/log/pelmo/"), "/var/log/pelmo");
    {
        ScopedEnv xdg("XDG_STATE_HOME", "/state");
        EXPECT_EQ(RunLogFolder(""), "/state/pelmo");
    }
    ScopedEnv noXdg("XDG_STATE_HOME", nullptr);
    EXPECT_EQ(RunLogFolder(""), "/home/pupil/.local/state/pelmo");
}

TEST(Folders, ProgramFolderIsTheFolderOfThisExecutable) {
    auto self = std::filesystem::read_symlink("/proc/self/exe");
    EXPECT_EQ(ProgramFolder(), self.parent_path().string());
    EXPECT_NE(ProgramFolder().back(), '/');
}
