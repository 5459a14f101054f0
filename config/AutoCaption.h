// Caption templates: literal text with tags that a node's numbers replace
// ("Датчик %ODA#3.%OA#1.%A#3" gives "Датчик 007.2.015"). A tag is one of
// "%ODA2#" (number of the owner device's owner device), "%ODA#" (number of
// the owner device), "%OA#" (number of the parent folder), "%A#" (the node's
// own number, or the number asked for), followed by one digit: the minimum
// width. A "%" that starts no complete tag is literal text.
//
// Pure functions; any thread.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace config {

// value (unsigned 16-bit) in decimal, left-padded with '0' to at least width
// characters; never cut.
std::string Expand(std::uint16_t value, std::uint16_t width);

// The numbers a template's tags refer to.
struct TCaptionNumbers {
    std::function<std::int32_t()> ownNumber;          // %A#
    std::function<std::int32_t()> parentNumber;       // %OA#
    std::function<std::int32_t()> ownerNumber;        // %ODA#
    std::function<std::int32_t()> ownerOwnerNumber;   // %ODA2#
};

// Expands a template (UTF-8) with those numbers.
std::string ExpandTemplate(std::string_view captionTemplate, const TCaptionNumbers& numbers);

} // namespace config
