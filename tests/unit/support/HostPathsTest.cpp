/*
 * Checks where host files go. KORVATH_HOME, which the scratch environment points at its directory,
 * names the host directory; without it, the directory of /proc/self/exe is used. The driver log
 * path is that directory plus the executable's name plus ".log".
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "ScratchEnvironment.h"
#include "support/HostPaths.h"

using HostPathsTest = ScratchEnvironment;

TEST_F(HostPathsTest, HomeVariableNamesTheDirectoryElseTheExecutablesOwn) {
    EXPECT_EQ(support::HostDirectory(), dir() + "/");
    EXPECT_EQ(support::HostExeName(), "support_tests");
    EXPECT_EQ(support::DriverLogPath(), dir() + "/support_tests.log");

    unsetenv("KORVATH_HOME");
    const auto exeDir = std::filesystem::read_symlink("/proc/self/exe").parent_path().string();
    EXPECT_EQ(support::HostDirectory(), exeDir + "/");
    EXPECT_EQ(support::DriverLogPath(), exeDir + "/support_tests.log");
}

// Only the last extension is removed; dots in directory names are ignored, and a name that starts
// with a dot is kept whole.
TEST(HostPaths, FileNameLosesDirectoryAndOnlyTheLastExtension) {
    const std::pair<const char*, const char*> cases[] = {
        {"/srv/Server.exe", "Server"}, {"korvath-host", "korvath-host"},
        {"/a/b.c/host", "host"},       {"/a/archive.tar.gz", "archive.tar"},
        {"/a/.hidden", ".hidden"},     {"", ""},
    };
    for (const auto& [path, name] : cases)
        EXPECT_EQ(support::FileNameWithoutExtension(path), name) << path;
}
