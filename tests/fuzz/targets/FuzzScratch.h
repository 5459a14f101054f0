// A private scratch directory for a fuzz target's files and settings, made
// once per process and removed when the process ends normally. Targets point
// KORVATH_HOME and KORVATH_REGISTRY_DIR at it so that fuzzing never touches
// the machine's settings.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace fuzz {

inline const std::string& ScratchDir() {
    // Never destroyed: the exit handler below still needs it.
    static const std::string* const dir = [] {
        std::string pattern =
            (std::filesystem::temp_directory_path() / "korvath-fuzz-XXXXXX").string();
        if (!::mkdtemp(pattern.data())) {
            std::perror("mkdtemp");
            std::abort();
        }
        return new std::string(pattern);
    }();
    static const bool removeAtExit = [] {
        std::atexit([] {
            std::error_code ec;
            std::filesystem::remove_all(*dir, ec);
        });
        return true;
    }();
    (void)removeAtExit;
    return *dir;
}

// Points the host directory and the registry hives at the scratch directory.
inline void UseScratchEnvironment() {
    ::setenv("KORVATH_HOME", ScratchDir().c_str(), 1);
    ::setenv("KORVATH_REGISTRY_DIR", ScratchDir().c_str(), 1);
}

} // namespace fuzz
