#include <gtest/gtest.h>

#include "support/TextEncoding.h"

TEST(TextEncoding, Utf8ToCp1251) {
    const std::pair<std::string, std::string> cases[] = {
        {"Write on COM-port failed!", "Write on COM-port failed!"},
        {"Передано", "\xCF\xE5\xF0\xE5\xE4\xE0\xED\xEE"},
        {"байт", "\xE1\xE0\xE9\xF2"},
        {"Ёё №", "\xA8\xB8 \xB9"},
        {"€", "\x88"},
        {"日本", "??"},          // not in the code page
        {"a\U0001F600b", "a?b"}, // one character outside the basic plane: one '?'
        {"a\xFF"
         "b",
         "a?b"}, // not UTF-8
        {std::string("a\0b", 3), std::string("a\0b", 3)},
        {"", ""},
    };
    for (const auto& [utf8, cp1251] : cases)
        EXPECT_EQ(support::Utf8ToCp1251(utf8), cp1251) << utf8;
}

TEST(TextEncoding, EveryAssignedByteRoundTrips) {
    std::string all;
    for (int b = 1; b < 256; ++b)
        if (b != 0x98) // the one byte without a character
            all += char(b);
    EXPECT_EQ(support::Utf8ToCp1251(support::Cp1251ToUtf8(all)), all);
    EXPECT_EQ(support::Cp1251ToUtf8("\xC4\xE0"), "Да");
    EXPECT_EQ(support::Cp1251ToUtf8("\x98"), "\xEF\xBF\xBD");
}
