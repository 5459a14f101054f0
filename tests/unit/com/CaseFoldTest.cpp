#include <gtest/gtest.h>

#include <QList>
#include <QString>

#include "com/CaseFold.h"

// Folded property names are stored in existing databases, written when Qt
// folded them: every code point must fold as QString::toCaseFolded does.
TEST(CaseFold, EveryCodePointFoldsAsQtFolded) {
    int differences = 0;
    for (char32_t c = 0; c < 0x110000; ++c) {
        if (c >= 0xD800 && c < 0xE000)
            continue;
        // Not fromUcs4 for the basic plane: it drops U+FEFF as a byte-order mark.
        const QString text = c < 0x10000 ? QString(QChar(char16_t(c))) : QString::fromUcs4(&c, 1);
        const QString folded = text.toCaseFolded();
        const QList<uint> code = folded.toUcs4();
        const char32_t expected = code.size() == 1 ? char32_t(code[0]) : char32_t(-1);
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
