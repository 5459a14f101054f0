/*
 * Checks GUID text handling. MakeGuid parses at compile time into the Windows field layout, and
 * GuidToString prints upper-case text in braces. ParseGuid accepts lower case but rejects empty,
 * short, wrongly separated, non-hex or wrongly bracketed text.
 */
#include <gtest/gtest.h>

#include "com/Guid.h"

TEST(Guid, ParsesIntoWindowsLayoutAndPrintsBack) {
    constexpr GUID id = MakeGuid("{0002E005-0000-0000-C000-000000000046}");
    static_assert(id.Data1 == 0x0002E005 && id.Data4[0] == 0xC0 && id.Data4[7] == 0x46);
    EXPECT_EQ(GuidToString(id), "{0002E005-0000-0000-C000-000000000046}");
    auto lower = ParseGuid("{8ab0c878-2c34-4ddc-aa73-bc698daf0038}");
    ASSERT_TRUE(lower);
    EXPECT_EQ(GuidToString(*lower), "{8AB0C878-2C34-4DDC-AA73-BC698DAF0038}");
}

TEST(Guid, RejectsMalformedText) {
    for (const char* text : {"", "{}", "{8AB0C878-2C34-4DDC-AA73-BC698DAF003}",
                             "{8AB0C878_2C34-4DDC-AA73-BC698DAF0038}",
                             "{8AB0C878-2C34-4DDC-AA73-BC698DAF003G}",
                             "(8AB0C878-2C34-4DDC-AA73-BC698DAF0038)"})
        EXPECT_FALSE(ParseGuid(text)) << text;
}
