// Shared fixture of the runtime tests: a scratch registry, a joined thread,
// and the paths of the component libraries built next to the test program.
#pragma once

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "com/ClassRegistry.h"
#include "com/Creation.h"
#include "com/ErrorInfo.h"
#include "com/Registry.h"

inline std::string BinaryDirFile(const std::string& name) {
    return (std::filesystem::read_symlink("/proc/self/exe").parent_path() / name).string();
}
inline std::string TestLibraryPath() {
    return BinaryDirFile("libkcom_testlib.so");
}
inline std::string DebugLibraryPath() {
    return BinaryDirFile("libkdebug.so");
}

// The default value of a machine-hive key, or nullopt.
inline std::optional<std::string> ReadDefault(const std::string& path,
                                              const std::string& name = {}) {
    auto key = RegistryKey::Open(RegistryRoot::LocalMachine, path, false, true);
    return key ? key->ReadString(name) : std::nullopt;
}

class ComRuntimeTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(m_dir.isValid());
        setenv("KORVATH_REGISTRY_DIR", m_dir.path().toUtf8().constData(), 1);
        ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED)));
    }
    void TearDown() override {
        CoUninitialize();
        com::TakeErrorText();
        unsetenv("KORVATH_REGISTRY_DIR");
    }

    QTemporaryDir m_dir;
};
