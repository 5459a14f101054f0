// A component library's version data, read from its file without loading it:
// the "Name=Value" lines a library keeps in an ELF section of its own (the
// counterpart of a Windows version resource). Loading would run the
// library's initialisers; reading the file runs nothing, so `info` is safe on
// any file it is pointed at.
#pragma once

#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

// The file cannot be read, is not a 64-bit little-endian ELF file, or its
// headers point outside it. The text names the file and the reason.
class TElfError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The name of the section the driver libraries keep their version data in.
inline constexpr std::string_view kVersionSection = ".korvath.version";

// The contents of the named section; nullopt when the file has no such
// section (or no section table at all).
std::optional<std::string> ReadElfSection(const std::string& path, std::string_view name);

// The non-empty lines of a version section, without line ends and the NUL
// bytes that pad and terminate it.
std::vector<std::string> VersionLines(const std::string& section);

} // namespace platform
