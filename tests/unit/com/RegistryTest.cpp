/*
 * Tests a registry kept in files under the directory that KORVATH_REGISTRY_DIR names, so each test
 * works on a fresh hive tree of its own. `RegistryKey::Open` either creates a key or only finds
 * it, and the handle it returns reads and writes typed values. The static `KeyExists` and
 * `DeleteTree` work on paths directly. Key paths and value names match without regard to case, and
 * listings keep the spelling a name was created with.
 */
#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>

#include "com/Registry.h"

namespace {
class RegistryTest : public ::testing::Test {
protected:
    // `m_dir` is built before `SetUp` runs, so its path already exists, and the overwrite flag 1
    // replaces any directory inherited from the shell. Every `Open` in a test therefore lands in
    // this scratch folder, which `QTemporaryDir` removes afterwards.
    void SetUp() override { setenv("KORVATH_REGISTRY_DIR", m_dir.path().toUtf8().constData(), 1); }
    QTemporaryDir m_dir;
};
} // namespace

TEST_F(RegistryTest, KeysAndValuesAreCaselessAndKeepTheirTypes) {
    // A true third argument lets `Open` create the missing path; later opens that pass false only
    // find what exists.
    auto key = RegistryKey::Open(RegistryRoot::LocalMachine, "Software\\Orvessa\\DDebug", true);
    ASSERT_TRUE(key);
    EXPECT_TRUE(key->WriteInteger("DebugMode", 0));
    // The empty name stands for the key's unnamed value and is stored beside the named ones.
    EXPECT_TRUE(key->WriteString("", "default text"));

    // The path is written in other letter cases to show lookups ignore case; the fourth argument
    // true makes the handle read-only, so the `WriteInteger` below fails.
    auto again = RegistryKey::Open(RegistryRoot::LocalMachine, "SOFTWARE\\orvessa\\ddebug", false, true);
    ASSERT_TRUE(again);
    EXPECT_EQ(again->ReadInteger("debugmode"), 0);
    EXPECT_EQ(again->ReadString("DebugMode"), std::nullopt); // an integer is not a string
    EXPECT_EQ(again->ReadString(""), "default text");
    EXPECT_EQ(again->ReadInteger(""), std::nullopt);
    EXPECT_FALSE(again->WriteInteger("Other", 1)); // read-only
    // The unnamed value lists first, and `DebugMode` keeps the case it was written with rather
    // than the case it was read with.
    EXPECT_EQ(again->ValueNames(), (std::vector<std::string>{"", "DebugMode"}));

    // Only LocalMachine holds this path and the false third argument creates nothing, so
    // CurrentUser yields no key.
    EXPECT_EQ(RegistryKey::Open(RegistryRoot::CurrentUser, "Software\\Orvessa\\DDebug", false),
              std::nullopt); // hives are apart
}

TEST_F(RegistryTest, EmptyKeysExistAndTreesDelete) {
    // One creating open makes all four levels, and the empty leaf key counts as existing.
    ASSERT_TRUE(RegistryKey::Open(RegistryRoot::LocalMachine, "CLSID\\{A}\\Implemented Categories\\{C}", true));
    EXPECT_TRUE(RegistryKey::KeyExists(RegistryRoot::LocalMachine, "CLSID\\{a}\\Implemented Categories\\{c}"));
    auto clsid = RegistryKey::Open(RegistryRoot::LocalMachine, "CLSID", false);
    ASSERT_TRUE(clsid);
    EXPECT_EQ(clsid->SubKeyNames(), std::vector<std::string>{"{A}"});
    EXPECT_TRUE(RegistryKey::DeleteTree(RegistryRoot::LocalMachine, "clsid\\{A}"));
    EXPECT_FALSE(RegistryKey::KeyExists(RegistryRoot::LocalMachine, "CLSID\\{A}"));
    // The tree is already gone, so a second delete reports failure instead of succeeding quietly.
    EXPECT_FALSE(RegistryKey::DeleteTree(RegistryRoot::LocalMachine, "CLSID\\{A}"));
}

TEST_F(RegistryTest, HandEditedDecimalReadsAsInteger) {
    auto key = RegistryKey::Open(RegistryRoot::LocalMachine, "Software\\Orvessa\\Comm\\Ports", true);
    ASSERT_TRUE(key);
    key->WriteString("Plain", "42");
    key->WriteString("Word", "yes");
    key->WriteInteger("Negative", -5);
    EXPECT_EQ(key->ReadInteger("Plain"), 42);
    EXPECT_EQ(key->ReadInteger("Word"), std::nullopt);
    EXPECT_EQ(key->ReadInteger("Negative"), -5);
}

// Two processes writing the same hive at once lose nothing: each change is
// read, made and written under the hive folder's lock.
TEST_F(RegistryTest, WritersInTwoProcessesLoseNoValue) {
    constexpr int kValues = 40;
    const auto writeAll = [](const char* prefix) {
        auto key = RegistryKey::Open(RegistryRoot::LocalMachine, "Software\\Orvessa\\Shared", true);
        bool ok = key.has_value();
        for (int i = 0; ok && i < kValues; ++i)
            ok = key->WriteInteger(prefix + std::to_string(i), i);
        return ok;
    };
    // Each process writes 40 names under its own prefix into one shared key; any lost
    // read-modify-write would drop names from the final count of 80.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0)
        _exit(writeAll("child") ? 0 : 1);
    const bool parentOk = writeAll("parent");
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    ASSERT_TRUE(parentOk);
    auto key = RegistryKey::Open(RegistryRoot::LocalMachine, "Software\\Orvessa\\Shared", false);
    ASSERT_TRUE(key);
    EXPECT_EQ(key->ValueNames().size(), std::size_t(2 * kValues));
}
