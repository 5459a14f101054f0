// The library's version data, the counterpart of a Windows version resource:
// kept in its own ELF section, ".korvath.version", as "Name=Value" lines
// (UTF-8), so that tools read it from the file without loading the library
// (korvath-host info LIB).
#pragma once

inline constexpr const char* kVersionSectionName = ".korvath.version";
