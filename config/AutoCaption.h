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
#include <string>
#include <string_view>

namespace config {

// value (unsigned 16-bit) in decimal, left-padded with '0' to at least width
// characters; never cut.
std::string Expand(std::uint16_t value, std::uint16_t width);

// The numbers a template's tags refer to. A node without the node a tag
// names gives 0 for it.
struct TCaptionNumbers {
    std::int32_t ownNumber = 0;        // %A#
    std::int32_t parentNumber = 0;     // %OA#
    std::int32_t ownerNumber = 0;      // %ODA#
    std::int32_t ownerOwnerNumber = 0; // %ODA2#
};

// Expands a template (UTF-8) with those numbers.
std::string ExpandTemplate(std::string_view captionTemplate, const TCaptionNumbers& numbers);

} // namespace config
