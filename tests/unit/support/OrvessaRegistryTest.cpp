#include <gtest/gtest.h>

#include "ScratchEnvironment.h"
#include "com/Registry.h"
#include "support/OrvessaRegistryKey.h"
#include "support/unOrvessaRegistry.h"

using OrvessaRegistryTest = ScratchEnvironment;

TEST_F(OrvessaRegistryTest, KeyPathIsBelowTheMakersKey) {
    EXPECT_EQ(TOrvessaRegistryKey("Config").KeyPath(), "\\Software\\Orvessa\\Config");
    EXPECT_EQ(TOrvessaRegistryKey("DDebug").SectionName(), "DDebug");
}

TEST_F(OrvessaRegistryTest, MissingValuesAreWrittenBackWithTheirDefaults) {
    TOrvessaRegistryKey registry("Config");
    registry.OpenMachineKey(false);
    ASSERT_TRUE(registry.IsOpen());
    EXPECT_EQ(registry.ReadInteger("ViewStyle", 2), 2);
    EXPECT_TRUE(registry.ReadBool("StatusBar", true));
    EXPECT_FALSE(registry.ReadBool("AutoSort", false));
    registry.CloseKey();

    const auto key =
        RegistryKey::Open(RegistryRoot::LocalMachine, "Software\\Orvessa\\Config", false, true);
    ASSERT_TRUE(key);
    EXPECT_EQ(key->ReadInteger("ViewStyle"), 2);
    EXPECT_EQ(key->ReadInteger("StatusBar"), 1);
    EXPECT_EQ(key->ReadInteger("AutoSort"), 0);

    // Stored values win over defaults and stay as they are.
    registry.OpenMachineKey(false);
    EXPECT_EQ(registry.ReadInteger("ViewStyle", 9), 2);
    EXPECT_TRUE(registry.ReadBool("StatusBar", false));
    EXPECT_EQ(key->ReadInteger("StatusBar"), 1);
}

TEST_F(OrvessaRegistryTest, AnyNonZeroIsTrueAndAWrongTypeIsTheDefault) {
    auto key = RegistryKey::Open(RegistryRoot::LocalMachine, "Software\\Orvessa\\Config", true);
    ASSERT_TRUE(key);
    key->WriteInteger("Captions", 5);
    key->WriteString("LogoInform", "not a number");
    TOrvessaRegistryKey registry("Config");
    registry.OpenMachineKey(false);
    EXPECT_TRUE(registry.ReadBool("Captions", false));
    EXPECT_EQ(registry.ReadInteger("LogoInform", 3), 3);
    EXPECT_EQ(key->ReadString("LogoInform"), "not a number") << "not overwritten";
}

TEST_F(OrvessaRegistryTest, ReadOnlyKeyNeverGainsAValue) {
    TOrvessaRegistryKey registry("DDebug");
    registry.OpenMachineKey(true); // the key does not exist: nothing is created
    EXPECT_FALSE(registry.IsOpen());
    EXPECT_TRUE(registry.ReadBool("DebugMode", true));
    EXPECT_FALSE(RegistryKey::KeyExists(RegistryRoot::LocalMachine, "Software\\Orvessa\\DDebug"));

    auto key = RegistryKey::Open(RegistryRoot::LocalMachine, "Software\\Orvessa\\DDebug", true);
    ASSERT_TRUE(key);
    registry.OpenMachineKey(true);
    EXPECT_TRUE(registry.IsOpen());
    EXPECT_TRUE(registry.ReadOnly());
    EXPECT_TRUE(registry.ReadBool("DebugMode", true));
    EXPECT_FALSE(key->ValueExists("DebugMode"));
    EXPECT_THROW(registry.WriteBool("DebugMode", false), ERegistryException);
    EXPECT_FALSE(key->ValueExists("DebugMode"));
}

TEST_F(OrvessaRegistryTest, WritesWithoutAnOpenKeyRaise) {
    TOrvessaRegistryKey registry("Config");
    EXPECT_THROW(registry.WriteInteger("Left", 1), ERegistryException);
    EXPECT_EQ(registry.ReadInteger("Left", 7), 7);
    registry.OpenMachineKey(false);
    EXPECT_NO_THROW(registry.WriteInteger("Left", 1));
    EXPECT_EQ(registry.ReadInteger("Left", 7), 1);
}

TEST(OrvessaPlacement, RectangleIsKeptOnTheDesktopsRightAndBottomEdges) {
    const QRect desktop(0, 0, 1920, 1080);
    struct Case {
        QRect stored;
        QRect kept;
    };
    const Case cases[] = {
        {QRect(1800, 100, 400, 300), QRect(1520, 100, 400, 300)}, // beyond the right edge
        {QRect(100, 900, 400, 300), QRect(100, 780, 400, 300)},   // beyond the bottom
        {QRect(1700, 950, 400, 300), QRect(1520, 780, 400, 300)}, // both
        {QRect(1520, 780, 400, 300), QRect(1520, 780, 400, 300)}, // exactly on the edges
        {QRect(-50, -20, 400, 300), QRect(-50, -20, 400, 300)},   // left and top are not checked
    };
    for (const Case& c : cases)
        EXPECT_EQ(TOrvessaRegistry::KeepOnDesktop(c.stored, desktop), c.kept) << c.stored.x();
    // A desktop of two screens side by side.
    EXPECT_EQ(TOrvessaRegistry::KeepOnDesktop(QRect(3700, 0, 400, 300), QRect(0, 0, 3840, 1080)),
              QRect(3440, 0, 400, 300));
}
