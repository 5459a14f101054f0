/*
 * Expands caption templates by scanning for '%' and matching the tag table, whose entries each
 * point at a TCaptionNumbers member. Expand formats each matched number.
 */
#include "config/AutoCaption.h"

#include <array>

#include "support/DriverLog.h"

namespace config {

namespace {

struct TTag {
    std::string_view name;
    // Member pointer to the TCaptionNumbers field this tag reads.
    std::int32_t TCaptionNumbers::*value;
};

// Longest first: "%ODA2#" must win over "%ODA#".
constexpr std::array<TTag, 4> kTags{{
    {"%ODA2#", &TCaptionNumbers::ownerOwnerNumber},
    {"%ODA#", &TCaptionNumbers::ownerNumber},
    {"%OA#", &TCaptionNumbers::parentNumber},
    {"%A#", &TCaptionNumbers::ownNumber},
}};

bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}

} // namespace

std::string Expand(std::uint16_t value, std::uint16_t width) {
    try {
        std::string text = std::to_string(value);
        // Pads and never truncates: Expand(7, 3) gives "007", and Expand(1234, 2) gives "1234".
        if (text.size() < width)
            text.insert(0, width - text.size(), '0');
        return text;
    } catch (...) {
        WriteDriverLog("Expand: Exception");
        return {};
    }
}

std::string ExpandTemplate(std::string_view rest, const TCaptionNumbers& numbers) {
    std::string result;
    while (!rest.empty()) {
        const std::size_t percent = rest.find('%');
        if (percent == std::string_view::npos) {
            result += rest;
            break;
        }
        result += rest.substr(0, percent);
        rest.remove_prefix(percent);
        bool matched = false;
        for (const TTag& tag : kTags) {
            // The size check guarantees a width character after the tag, so "%A#" at the very end
            // stays literal.
            if (rest.size() > tag.name.size() && rest.starts_with(tag.name) &&
                IsDigit(rest[tag.name.size()])) {
                // The width is a single digit, so widths run from 0 to 9.
                const auto width = static_cast<std::uint16_t>(rest[tag.name.size()] - '0');
                rest.remove_prefix(tag.name.size() + 1);
                // The value is taken as unsigned 16-bit, as the captions
                // always did.
                result += Expand(static_cast<std::uint16_t>(numbers.*tag.value), width);
                matched = true;
                break;
            }
        }
        if (!matched) {
            // When no tag matches, the '%' is emitted alone and scanning resumes at the next
            // character. So "%%A#2" yields "%" followed by the expanded tag.
            result += '%';
            rest.remove_prefix(1);
        }
    }
    return result;
}

} // namespace config
