/*
 * Checks the length-prefixed BSTR layout, the UTF-8 and UTF-16 conversions with replacement of bad
 * bytes, and string SAFEARRAY variants with a chosen lower bound.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "com/Bstr.h"
#include "com/Variant.h"

TEST(Bstr, KeepsLengthPrefixAndTerminator) {
    BSTR s = SysAllocStringLen(u"ab\0cd", 5);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(SysStringLen(s), 5u);
    std::uint32_t bytes;
    // The four bytes before the string hold its length in bytes: 5 UTF-16 units × 2 = 10. The
    // embedded zero counts toward the length.
    std::memcpy(&bytes, reinterpret_cast<char*>(s) - 4, 4);
    EXPECT_EQ(bytes, 10u);
    EXPECT_EQ(s[5], 0);
    SysFreeString(s);
    EXPECT_EQ(SysStringLen(nullptr), 0u);
    EXPECT_EQ(SysAllocString(nullptr), nullptr);
}

TEST(Bstr, ConvertsUtf8BothWaysAndReplacesBrokenBytes) {
    EXPECT_EQ(BString("Драйвер ОПС \"Tremlo\"").utf8(), "Драйвер ОПС \"Tremlo\"");
    EXPECT_EQ(Utf16ToUtf8(Utf8ToUtf16("\xF0\x9F\x98\x80")), "\xF0\x9F\x98\x80");
    // A lead byte with nothing after it becomes U+FFFD.
    EXPECT_EQ(Utf8ToUtf16("a\xC3"), u"a\uFFFD");
    EXPECT_EQ(Utf8ToUtf16("\xED\xA0\x80"), u"\uFFFD"); // an encoded surrogate
}

TEST(Variant, StringArrayKeepsLowerBoundAndCopies) {
    VARIANT v;
    VariantInit(&v);
    // Two items from a lower bound of 3 give indices 3 and 4.
    ASSERT_EQ(com::MakeStringArray({"1.0.1", "1.0.2"}, 3, &v), S_OK);
    std::int32_t lo = 0, hi = 0;
    SafeArrayGetLBound(v.parray, 1, &lo);
    SafeArrayGetUBound(v.parray, 1, &hi);
    EXPECT_EQ(lo, 3);
    EXPECT_EQ(hi, 4);
    VARIANT copy;
    VariantInit(&copy);
    ASSERT_EQ(VariantCopy(&copy, &v), S_OK);
    VariantClear(&v);
    EXPECT_EQ(com::VariantStrings(copy), (std::vector<std::string>{"1.0.1", "1.0.2"}));
    std::int32_t outside = 5;
    BSTR item = nullptr;
    // Index 5 is past the upper bound of 4.
    EXPECT_EQ(SafeArrayGetElement(copy.parray, &outside, &item), E_INVALIDARG);
    VariantClear(&copy);

    ASSERT_EQ(com::MakeStringArray({}, 0, &v), S_OK);
    SafeArrayGetUBound(v.parray, 1, &hi);
    // An empty array's upper bound is one below its lower bound of 0.
    EXPECT_EQ(hi, -1); // an empty array
    VariantClear(&v);
}
