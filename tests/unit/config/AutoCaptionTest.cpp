// Caption templates and their expansion.
#include <gtest/gtest.h>

#include "config/AutoCaption.h"

namespace {

using config::ExpandTemplate;
using config::TCaptionNumbers;

struct CaptionCase {
    const char* captionTemplate;
    TCaptionNumbers numbers; // own, parent, owner, owner's owner
    const char* expected;
};

TEST(AutoCaption, TemplatesExpandTheirTags) {
    const CaptionCase cases[] = {
        {"Прибор %A#3", {7, 0, 0, 0}, "Прибор 007"},
        {"Линия %A#1", {2, 7, 7, 0}, "Линия 2"},
        {"Датчик %ODA#3.%OA#1.%A#3", {15, 2, 7, 1}, "Датчик 007.2.015"},
        {"Зона %ODA#3.%A#1", {3, 4, 7, 1}, "Зона 007.3"},
        {"Приборы", {5, 1, 1, 1}, "Приборы"},
        {"%ODA2#2/%ODA#1", {0, 0, 4, 9}, "09/4"},
        // Widths pad, never cut; width 0 prints the bare number.
        {"%A#3", {1234, 0, 0, 0}, "1234"},
        {"%A#0", {7, 0, 0, 0}, "7"},
        // Only one digit is the width.
        {"%A#12", {7, 0, 0, 0}, "72"},
        // Without a digit the text stays as it is.
        {"%A#x", {7, 0, 0, 0}, "%A#x"},
        {"100%", {7, 0, 0, 0}, "100%"},
        {"a %A#", {7, 0, 0, 0}, "a %A#"},
        {"%%A#2", {7, 0, 0, 0}, "%07"},
        {"%OD%A#1", {7, 0, 0, 0}, "%OD7"},
        // Numbers are taken as unsigned 16-bit.
        {"%A#1", {-1, 0, 0, 0}, "65535"},
    };
    for (const CaptionCase& c : cases)
        EXPECT_EQ(ExpandTemplate(c.captionTemplate, c.numbers), c.expected) << c.captionTemplate;
}

TEST(AutoCaption, ExpandPadsWithZeros) {
    EXPECT_EQ(config::Expand(7, 3), "007");
    EXPECT_EQ(config::Expand(0, 0), "0");
    EXPECT_EQ(config::Expand(65535, 2), "65535");
    EXPECT_EQ(config::Expand(42, 9), "000000042");
}

} // namespace
