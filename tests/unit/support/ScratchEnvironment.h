// A scratch host directory and registry per test: KORVATH_HOME and
// KORVATH_REGISTRY_DIR point into a temporary directory for the test's life.
#pragma once

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

class ScratchEnvironment : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(m_dir.isValid());
        setenv("KORVATH_HOME", dir().c_str(), 1);
        setenv("KORVATH_REGISTRY_DIR", dir().c_str(), 1);
    }
    void TearDown() override {
        unsetenv("KORVATH_HOME");
        unsetenv("KORVATH_REGISTRY_DIR");
    }

    std::string dir() const { return m_dir.path().toStdString(); }
    std::string file(const std::string& name) const { return dir() + "/" + name; }

    static std::string ReadFile(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    static void WriteFile(const std::string& path, const std::string& content) {
        std::ofstream(path, std::ios::binary) << content;
    }
    // Splits at CR LF; the text after the last CR LF is the last element.
    static std::vector<std::string> SplitCrLf(const std::string& text) {
        std::vector<std::string> lines;
        std::size_t pos = 0;
        for (std::size_t crlf; (crlf = text.find("\r\n", pos)) != std::string::npos; pos = crlf + 2)
            lines.push_back(text.substr(pos, crlf - pos));
        lines.push_back(text.substr(pos));
        return lines;
    }

private:
    QTemporaryDir m_dir;
};
