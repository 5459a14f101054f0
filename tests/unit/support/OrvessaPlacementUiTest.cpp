// Window placement through TOrvessaRegistry on real (offscreen) windows.
#include <gtest/gtest.h>

#include <QApplication>
#include <QWidget>

#include "ScratchEnvironment.h"
#include "com/Registry.h"
#include "support/unOrvessaRegistry.h"

namespace {

// The last part of the key equals the form's objectName, which SetUp sets.
constexpr const char* kFormKey = "Software\\Orvessa\\Config\\Forms\\FormTremloConfig";

class OrvessaPlacementTest : public ScratchEnvironment {
protected:
    // Every test starts from an unshown form with designed bounds x 40, y 50, 300 by 200.
    void SetUp() override {
        ScratchEnvironment::SetUp();
        m_form.setObjectName("FormTremloConfig");
        m_form.setGeometry(40, 50, 300, 200); // the designed bounds
    }
    // Returns nullopt when the key cannot be opened or the value is missing.
    static std::optional<std::int64_t> Stored(const char* name) {
        const auto key = RegistryKey::Open(RegistryRoot::CurrentUser, kFormKey, false, true);
        return key ? key->ReadInteger(name) : std::nullopt;
    }
    static void Store(const char* name, std::int64_t value) {
        auto key = RegistryKey::Open(RegistryRoot::CurrentUser, kFormKey, true);
        ASSERT_TRUE(key);
        ASSERT_TRUE(key->WriteInteger(name, value));
    }

    QWidget m_form;
};

} // namespace

// With nothing stored, the first restore writes the designed bounds: Right 40 + 300 = 340, Bottom
// 50 + 200 = 250, Maximized 0. The form keeps its geometry, and CloseKey drops the form pointer.
TEST_F(OrvessaPlacementTest, FirstShowCreatesTheFormKeyWithTheDesignedBounds) {
    TOrvessaRegistry registry("Config");
    registry.OpenFormKey(&m_form);
    EXPECT_EQ(registry.Form(), &m_form);
    registry.RestorePlacement();
    registry.CloseKey();
    EXPECT_EQ(registry.Form(), nullptr);

    EXPECT_EQ(Stored("Left"), 40);
    EXPECT_EQ(Stored("Top"), 50);
    EXPECT_EQ(Stored("Right"), 340);
    EXPECT_EQ(Stored("Bottom"), 250);
    EXPECT_EQ(Stored("Maximized"), 0);
    EXPECT_EQ(m_form.geometry(), QRect(40, 50, 300, 200));
    EXPECT_FALSE(m_form.isMaximized());
}

// The stored rectangle is 300 wide, running from 100 left of the desktop's right edge to 200
// beyond it. On restore it is shifted so its right edge meets the desktop's, keeping width 300 and
// height 200 at y 20.
TEST_F(OrvessaPlacementTest, RectangleBeyondTheDesktopsRightEdgeMovesLeftKeepingItsWidth) {
    const QRect desktop = TOrvessaRegistry::DesktopRect();
    ASSERT_FALSE(desktop.isEmpty());
    const int right = desktop.x() + desktop.width();
    Store("Left", right - 100);
    Store("Top", 20);
    Store("Right", right + 200);
    Store("Bottom", 220);
    TOrvessaRegistry registry("Config");
    registry.OpenFormKey(&m_form);
    registry.RestorePlacement();
    EXPECT_EQ(m_form.geometry(), QRect(right - 300, 20, 300, 200));
}

// Saving a maximized form stores its normal rectangle plus Maximized 1. Restoring onto another
// widget with the same name maximizes it, and showNormal brings back the stored rectangle.
TEST_F(OrvessaPlacementTest, MaximizedWindowKeepsItsRestoredRectangle) {
    m_form.show();
    m_form.showMaximized();
    QApplication::processEvents();
    ASSERT_TRUE(m_form.isMaximized());

    TOrvessaRegistry registry("Config");
    registry.OpenFormKey(&m_form);
    registry.SavePlacement();
    registry.CloseKey();
    EXPECT_EQ(Stored("Left"), 40);
    EXPECT_EQ(Stored("Top"), 50);
    EXPECT_EQ(Stored("Right"), 340);
    EXPECT_EQ(Stored("Bottom"), 250);
    EXPECT_EQ(Stored("Maximized"), 1);

    QWidget next;
    next.setObjectName("FormTremloConfig");
    next.setGeometry(0, 0, 100, 100);
    registry.OpenFormKey(&next);
    registry.RestorePlacement();
    next.show();
    QApplication::processEvents();
    EXPECT_TRUE(next.isMaximized());
    next.showNormal();
    QApplication::processEvents();
    EXPECT_EQ(next.geometry(), QRect(40, 50, 300, 200));
}
