#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <cstdlib>

#include "com/Registry.h"

namespace {
class RegistryTest : public ::testing::Test {
protected:
    void SetUp() override { setenv("KORVATH_REGISTRY_DIR", m_dir.path().toUtf8().constData(), 1); }
    QTemporaryDir m_dir;
};
} // namespace

TEST_F(RegistryTest, KeysAndValuesAreCaselessAndKeepTheirTypes) {
    auto key = RegistryKey::Open(RegistryRoot::LocalMachine, "Software\\Orvessa\\DDebug", true);
    ASSERT_TRUE(key);
    EXPECT_TRUE(key->WriteInteger("DebugMode", 0));
    EXPECT_TRUE(key->WriteString("", "default text"));

    auto again = RegistryKey::Open(RegistryRoot::LocalMachine, "SOFTWARE\\orvessa\\ddebug", false, true);
    ASSERT_TRUE(again);
    EXPECT_EQ(again->ReadInteger("debugmode"), 0);
    EXPECT_EQ(again->ReadString("DebugMode"), std::nullopt); // an integer is not a string
    EXPECT_EQ(again->ReadString(""), "default text");
    EXPECT_EQ(again->ReadInteger(""), std::nullopt);
    EXPECT_FALSE(again->WriteInteger("Other", 1)); // read-only
    EXPECT_EQ(again->ValueNames(), (std::vector<std::string>{"", "DebugMode"}));

    EXPECT_EQ(RegistryKey::Open(RegistryRoot::CurrentUser, "Software\\Orvessa\\DDebug", false),
              std::nullopt); // hives are apart
}

TEST_F(RegistryTest, EmptyKeysExistAndTreesDelete) {
    ASSERT_TRUE(RegistryKey::Open(RegistryRoot::LocalMachine, "CLSID\\{A}\\Implemented Categories\\{C}", true));
    EXPECT_TRUE(RegistryKey::KeyExists(RegistryRoot::LocalMachine, "CLSID\\{a}\\Implemented Categories\\{c}"));
    auto clsid = RegistryKey::Open(RegistryRoot::LocalMachine, "CLSID", false);
    ASSERT_TRUE(clsid);
    EXPECT_EQ(clsid->SubKeyNames(), std::vector<std::string>{"{A}"});
    EXPECT_TRUE(RegistryKey::DeleteTree(RegistryRoot::LocalMachine, "clsid\\{A}"));
    EXPECT_FALSE(RegistryKey::KeyExists(RegistryRoot::LocalMachine, "CLSID\\{A}"));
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
