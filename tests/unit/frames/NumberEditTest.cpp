// The numeric edit's key filter, typed through real key events.
#include <gtest/gtest.h>

#include <QTest>

#include "configurator/NumberEdit.h"

namespace {

struct TypingCase {
    const char* start;  // text before typing
    int caret;          // caret position before typing
    const char* typed;  // characters typed one by one
    const char* result; // text afterwards
};

} // namespace

TEST(NumberEdit, KeyFilterWithCommaSeparator) {
    const TypingCase cases[] = {
        {"", 0, "5,5", "5,5"},  // a plain decimal
        {"", 0, ",", ""},       // separator at the start
        {"-", 1, ",", "-"},     // separator right after a lone sign
        {"", 0, "5,5,", "5,5"}, // a second separator
        {"", 0, "5-", "5"},     // sign after a digit
        {"", 0, "-12", "-12"},  // leading sign then digits
        {"", 0, "+3", "+3"},    // plus sign
        {"", 0, "ab.x 7", "7"}, // letters, the foreign separator, blanks
        {"", 0, "-0", "-0"},    // minus zero is typed as such
        {"12", 0, "-", "-12"},  // sign typed at the front of digits
    };
    for (const auto& c : cases) {
        TNumberEdit edit;
        edit.SetSeparator(QLatin1Char(','));
        edit.setText(QString::fromUtf8(c.start));
        edit.setCursorPosition(c.caret);
        QTest::keyClicks(&edit, QString::fromUtf8(c.typed));
        EXPECT_EQ(edit.text().toStdString(), c.result) << c.start << " + " << c.typed;
    }
}

TEST(NumberEdit, BackspaceAndPasteAreNotFiltered) {
    TNumberEdit edit;
    edit.SetSeparator(QLatin1Char('.'));
    QTest::keyClicks(&edit, QStringLiteral("12"));
    QTest::keyClick(&edit, Qt::Key_Backspace);
    EXPECT_EQ(edit.text(), QStringLiteral("1"));
    edit.insert(QStringLiteral("x,9")); // what a paste does
    EXPECT_EQ(edit.text(), QStringLiteral("1x,9"));
}

TEST(NumberEdit, DefaultSeparatorIsThePoint) {
    TNumberEdit edit;
    EXPECT_EQ(edit.Separator(), QLatin1Char('.'));
    QTest::keyClicks(&edit, QStringLiteral("5,5.5"));
    EXPECT_EQ(edit.text(), QStringLiteral("55.5"));
}
