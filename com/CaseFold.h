// Simple Unicode case folding, one code point at a time. Caseless names (the
// registry's keys and values, the platform's property names) compare by it.
// The table is Qt 6's QString::toCaseFolded, which folded the property names
// stored in existing databases before the service dropped Qt: a different
// folding would lose them (a unit test compares every code point with Qt).
//
// Threads: any (pure functions).
#pragma once

#include <string>
#include <string_view>

#include "com/Api.h"

KCOM_API char32_t FoldCodePoint(char32_t c);
KCOM_API std::u16string FoldCase(std::u16string_view text);
// UTF-8 in and out; an invalid byte becomes U+FFFD, as in the rest of the
// runtime's conversions.
KCOM_API std::string FoldCaseUtf8(std::string_view utf8);
KCOM_API bool EqualsCaseless(std::u16string_view a, std::u16string_view b);
