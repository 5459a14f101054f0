/*
 * Checks the Russian word forms picked for a number. The selected-items phrase gives 11, 14 and
 * 112 the plural form. The metre word goes by the last digit of the whole metres only, so 11 takes
 * the singular and 1.9 counts as 1.
 */
#include <gtest/gtest.h>

#include <string>

#include "configurator/CountWords.h"

TEST(CountWords, SelectedCountAgreesWithTheCount) {
    const struct {
        int count;
        const char* word;
    } cases[] = {
        {1, " элемент выбран."},       {2, " элемента выбрано."},   {4, " элемента выбрано."},
        {5, " элементов выбрано."},    {11, " элементов выбрано."}, {14, " элементов выбрано."},
        {21, " элемент выбран."},      {102, " элемента выбрано."}, {112, " элементов выбрано."},
        {1000, " элементов выбрано."},
    };
    for (const auto& c : cases)
        EXPECT_EQ(std::string(SelectedCountWord(c.count)), c.word) << c.count;
}

TEST(CountWords, MetreWordFollowsTheLastDigitOfTheWholeMetres) {
    const struct {
        double length;
        const char* word;
    } cases[] = {
        {0.0, "метров"}, {1.0, "метр"},    {1.9, "метр"},     {2.5, "метра"},
        {4.0, "метра"},  {5.0, "метров"},  {11.0, "метр"},    {12.5, "метра"},
        {14.0, "метра"}, {20.0, "метров"}, {1e300, "метров"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(std::string(MetreWord(c.length)), c.word) << c.length;
}
