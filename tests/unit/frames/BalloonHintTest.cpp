/*
 * Tests the balloon hint helper inside a shown window. Only one balloon exists at a time, and a
 * new hint destroys the previous one. The balloon's title, icon and text labels are found by
 * object name; it opens just below the edit and goes away when its window is deleted.
 */
#include <gtest/gtest.h>

#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QWidget>

#include "configurator/BalloonHint.h"

namespace {

// Returns the text of the balloon's label with the given object name, or an empty string when
// there is none.
QString LabelText(QWidget* balloon, const char* name) {
    auto* label = balloon->findChild<QLabel*>(QString::fromLatin1(name));
    return label ? label->text() : QString();
}

} // namespace

TEST(BalloonHint, OneBalloonAtATimeUnderTheEdit) {
    QWidget window;
    auto* edit = new QLineEdit(&window);
    edit->setGeometry(20, 30, 200, 20);
    window.show();

    ShowBalloonHint(edit, 2, QStringLiteral("Внимание"), QStringLiteral("first"));
    QWidget* first = CurrentBalloonHint();
    ASSERT_NE(first, nullptr);
    EXPECT_TRUE(first->isVisible());
    EXPECT_EQ(LabelText(first, "BalloonTitle"), QStringLiteral("Внимание"));
    EXPECT_NE(first->findChild<QLabel*>(QStringLiteral("BalloonIcon")), nullptr);
    // Its top edge is the bottom edge of the edit.
    EXPECT_EQ(first->y(), edit->mapToGlobal(QPoint(0, edit->height())).y());

    // QPointer turns null when the widget is destroyed, so this check proves the first balloon was
    // deleted, not just hidden.
    QPointer<QWidget> replaced(first);
    ShowBalloonHint(edit, 6, QStringLiteral("Внимание"), QStringLiteral("second"));
    EXPECT_TRUE(replaced.isNull());
    ASSERT_NE(CurrentBalloonHint(), nullptr);
    EXPECT_EQ(LabelText(CurrentBalloonHint(), "BalloonText"), QStringLiteral("second"));
    // Searching the window finds one text label, so the balloon sits in the window's object tree.
    EXPECT_EQ(window.findChildren<QLabel*>(QStringLiteral("BalloonText")).size(), 1);

    HideBalloonHint();
    EXPECT_EQ(CurrentBalloonHint(), nullptr);
    HideBalloonHint(); // hiding none is harmless
}

TEST(BalloonHint, GoesWithItsWindow) {
    auto* window = new QWidget;
    auto* edit = new QLineEdit(window);
    window->show();
    ShowBalloonHint(edit, 2, QStringLiteral("t"), QStringLiteral("x"));
    ASSERT_NE(CurrentBalloonHint(), nullptr);
    delete window;
    EXPECT_EQ(CurrentBalloonHint(), nullptr);
}
