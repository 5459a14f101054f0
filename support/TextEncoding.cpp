/*
 * Converts between Windows-1251 and Unicode through two lookup tables built once from iconv: 256
 * entries to UTF-16, and a map back for the bytes 0x80 to 0xFF. UTF-8 on either side goes through
 * the UTF-16 conversions of com/Bstr.h. IsValidUtf8 lets Utf8OrCp1251ToUtf8 choose how to read
 * bytes of unknown encoding.
 */
#include "support/TextEncoding.h"

#include <array>
#include <cerrno>
#include <iconv.h>
#include <unordered_map>

#include "com/Bstr.h"

namespace support {

namespace {

constexpr char16_t kReplacement = 0xFFFD;

// The code page is a single-byte table, so iconv is asked once per byte when
// the tables are first needed; conversions then need no iconv descriptor
// (which is not safe to share between threads) and cannot fail half-way.
struct Cp1251Tables {
    std::array<char16_t, 256> toUnicode{};
    std::unordered_map<char16_t, char> fromUnicode;

    Cp1251Tables() {
        iconv_t cd = iconv_open("UTF-16LE", "WINDOWS-1251");
        for (int b = 0; b < 256; ++b) {
            char16_t unit = b < 0x80 ? char16_t(b) : kReplacement;
            if (b >= 0x80 && cd != iconv_t(-1)) {
                char in = char(b);
                unsigned char out[4] = {};
                char* inPtr = &in;
                char* outPtr = reinterpret_cast<char*>(out);
                std::size_t inLeft = 1, outLeft = sizeof out;
                // Resets the descriptor's state so each byte converts on its own; only an output
                // of exactly one little-endian UTF-16 unit is taken, otherwise the byte keeps
                // U+FFFD and gets no reverse entry. When iconv_open fails, every byte above 0x7F
                // maps to U+FFFD and every non-ASCII character later becomes '?'.
                iconv(cd, nullptr, nullptr, nullptr, nullptr);
                if (iconv(cd, &inPtr, &inLeft, &outPtr, &outLeft) != std::size_t(-1) &&
                    sizeof out - outLeft == 2)
                    unit = char16_t(out[0] | (out[1] << 8));
            }
            toUnicode[b] = unit;
            if (b >= 0x80 && unit != kReplacement)
                fromUnicode.emplace(unit, char(b));
        }
        if (cd != iconv_t(-1))
            iconv_close(cd);
    }
};

const Cp1251Tables& Tables() {
    // The language initialises this function-local static once, on first use, even under
    // concurrent first calls.
    static const Cp1251Tables tables;
    return tables;
}

} // namespace

std::string Utf16ToCp1251(std::u16string_view text) {
    const Cp1251Tables& t = Tables();
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char16_t c = text[i];
        if (c < 0x80) {
            out += char(c);
            continue;
        }
        // A surrogate pair is one character outside the code page: one '?'.
        if (c >= 0xD800 && c < 0xDC00 && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
            text[i + 1] < 0xE000)
            ++i;
        const auto found = t.fromUnicode.find(c);
        out += found == t.fromUnicode.end() ? '?' : found->second;
    }
    return out;
}

std::string Utf8ToCp1251(std::string_view utf8) {
    // Bstr's decoder turns each invalid sequence into U+FFFD, which the code
    // page lacks, so it comes out as '?'.
    return Utf16ToCp1251(Utf8ToUtf16(utf8));
}

std::string Cp1251ToUtf8(std::string_view cp1251) {
    const Cp1251Tables& t = Tables();
    std::u16string wide;
    wide.reserve(cp1251.size());
    for (const char c : cp1251)
        wide += t.toUnicode[static_cast<unsigned char>(c)];
    return Utf16ToUtf8(wide);
}

bool IsValidUtf8(std::string_view bytes) {
    std::size_t i = 0;
    while (i < bytes.size()) {
        const auto lead = static_cast<unsigned char>(bytes[i]);
        std::size_t length = 0;
        char32_t code = 0, minimum = 0;
        if (lead < 0x80) {
            ++i;
            continue;
        } else if ((lead & 0xE0) == 0xC0) {
            length = 2, code = lead & 0x1F, minimum = 0x80;
        } else if ((lead & 0xF0) == 0xE0) {
            length = 3, code = lead & 0x0F, minimum = 0x800;
        } else if ((lead & 0xF8) == 0xF0) {
            length = 4, code = lead & 0x07, minimum = 0x10000;
        } else {
            // A continuation byte (0x80-0xBF) or 0xF8-0xFF as lead byte fails.
            return false;
        }
        if (i + length > bytes.size())
            return false;
        for (std::size_t k = 1; k < length; ++k) {
            const auto next = static_cast<unsigned char>(bytes[i + k]);
            if ((next & 0xC0) != 0x80)
                return false;
            code = (code << 6) | (next & 0x3F);
        }
        // C0 80 decodes to 0, below the 2-byte minimum 0x80, so it fails as overlong; ED A0 80
        // decodes to the surrogate 0xD800 and fails.
        if (code < minimum || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF))
            return false;
        i += length;
    }
    return true;
}

std::string Utf8OrCp1251ToUtf8(std::string_view bytes) {
    constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";
    // The mark is dropped before the check and so is absent from the result; pure ASCII passes the
    // check and comes back unchanged.
    if (bytes.substr(0, kByteOrderMark.size()) == kByteOrderMark)
        bytes.remove_prefix(kByteOrderMark.size());
    return IsValidUtf8(bytes) ? std::string(bytes) : Cp1251ToUtf8(bytes);
}

} // namespace support
