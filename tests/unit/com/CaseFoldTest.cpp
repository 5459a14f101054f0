#include <gtest/gtest.h>

#include <QString>

#include "com/CaseFold.h"

// Folded property names are stored in existing databases, written when Qt
// folded them: every code point must fold as QString::toCaseFolded does.
TEST(CaseFold, EveryCodePointFoldsAsQtFolded) {
    int differences = 0;
    for (char32_t c = 0; c < 0x110000; ++c) {
        if (c >= 0xD800 && c < 0xE000)
            continue;
        const QString folded = QString::fromUcs4(&c, 1).toCaseFolded();
        const char32_t expected =
            folded.size() == 1 ? folded[0].unicode() : QChar::surrogateToUcs4(folded[0], folded[1]);
        if (FoldCodePoint(c) != expected && ++differences <= 10)
            ADD_FAILURE() << std::hex << "U+" << unsigned(c) << " folds to "
                          << unsigned(FoldCodePoint(c)) << ", Qt to " << unsigned(expected);
    }
    EXPECT_EQ(differences, 0);
}

TEST(CaseFold, NamesCompareCaselessly) {
    EXPECT_EQ(FoldCaseUtf8("ДатчиК Ǆ ΣΑΣ 𐐀 ß"), "датчик ǆ σασ 𐐨 ß");
    EXPECT_TRUE(EqualsCaseless(u"Software", u"SOFTWARE"));
    EXPECT_TRUE(EqualsCaseless(u"Ёлка", u"ёЛКА"));
    EXPECT_FALSE(EqualsCaseless(u"Software", u"Softwares"));
}
