// Shared pieces of the serial-line tests: a scratch home and registry with
// the serial-port component registered, a driver-instance stand-in behind
// the line's owner interface, and a recorder of the analysis thread's
// messages.
#pragma once

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <mutex>
#include <string>
#include <tuple>
#include <vector>

#include "com/Creation.h"
#include "protocol/TremloLineOwner.h"
#include "protocol/TremloProtInt.h"
#include "support/HostPaths.h"
#include "support/TextEncoding.h"

// The owner as the driver instance would be: the index reads answer from
// tables the test fills before the line runs.
class TestLineOwner : public ITremloLineOwner {
public:
    // Logging is off unless a test sets logEnabled.
    bool LogEnabled() const override { return logEnabled.load(); }
    std::string LogPath() const override { return logPath; }
    // A triple with no entry reads as state 0, so any sensor not filled in has no state flags.
    std::int32_t StateOf(int address, int kind, int number) const override {
        const auto it = states.find({address, kind, number});
        return it == states.end() ? 0 : it->second;
    }
    // A sensor with no entry gets -1, that is, no zone, so zone commands never reach it.
    std::int32_t ZoneOf(int address, int line, int sensor) const override {
        const auto it = zones.find({address, line, sensor});
        return it == zones.end() ? -1 : it->second;
    }

    // This is atomic so a test can switch logging from its own thread while another thread reads
    // it without a data race.
    std::atomic<bool> logEnabled{false};
    std::string logPath;
    std::map<std::tuple<int, int, int>, std::int32_t> states; // (address, kind, number)
    std::map<std::tuple<int, int, int>, std::int32_t> zones;  // (address, line, sensor)
};

// Collects what the analysis thread hands to its handler.
class MessageRecorder {
public:
    // The handler captures this, so the recorder must outlive every thread that can still call it.
    // Each message is copied under the lock and every waiter is woken.
    TTremloAnalyseThread::MessageHandler Handler() {
        return [this](const TTremloCmd& message) {
            std::lock_guard guard(m_mutex);
            m_messages.push_back(message);
            m_changed.notify_all();
        };
    }
    // This returns a copy taken under the lock, so the caller can inspect it while the handler
    // keeps appending.
    std::vector<TTremloCmd> Messages() const {
        std::lock_guard guard(m_mutex);
        return m_messages;
    }
    // Waits until pred holds for the messages so far; false on time-out.
    bool WaitUntil(const std::function<bool(const std::vector<TTremloCmd>&)>& pred,
                   std::chrono::milliseconds timeout = std::chrono::milliseconds(10000)) {
        // The predicate is rechecked after each notify and after spurious wake-ups, and it runs
        // with m_mutex held. It must therefore not call Messages() or Clear(), because locking the
        // non-recursive mutex again would deadlock. The result is false only when the time-out
        // passes with the predicate still false.
        std::unique_lock lock(m_mutex);
        return m_changed.wait_for(lock, timeout, [&] { return pred(m_messages); });
    }
    void Clear() {
        std::lock_guard guard(m_mutex);
        m_messages.clear();
    }
    bool WaitForCount(std::size_t count,
                      std::chrono::milliseconds timeout = std::chrono::milliseconds(10000)) {
        // A count of 0 is satisfied at once.
        return WaitUntil([count](const auto& m) { return m.size() >= count; }, timeout);
    }

private:
    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<TTremloCmd> m_messages;
};

// This keeps the original order and matches on both state and address. Parsed replies carry
// LinkState 0, so asking for state 0 would match them too.
inline std::vector<TTremloCmd> LinkStateMessages(const std::vector<TTremloCmd>& messages,
                                                 int address, std::uint8_t state) {
    std::vector<TTremloCmd> found;
    for (const auto& m : messages)
        if (m.LinkState == state && m.Address == address)
            found.push_back(m);
    return found;
}

class LineFixture : public ::testing::Test {
protected:
    // The environment variables point at the scratch directory before the library is registered,
    // so the registration and later lookups use it rather than the real home. A failed ASSERT here
    // stops the test before its body runs.
    void SetUp() override {
        ASSERT_TRUE(m_dir.isValid());
        setenv("KORVATH_HOME", m_dir.path().toUtf8().constData(), 1);
        setenv("KORVATH_REGISTRY_DIR", m_dir.path().toUtf8().constData(), 1);
        ASSERT_EQ(com::RegisterServerLibrary(BesideTest("libkcomm.so")), S_OK);
        ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED)));
        // Keeping the exchange log inside the scratch directory means each test starts without
        // one.
        owner.logPath = Path("exchange.log");
    }
    // This undoes SetUp in reverse order.
    void TearDown() override {
        CoUninitialize();
        unsetenv("KORVATH_HOME");
        unsetenv("KORVATH_REGISTRY_DIR");
    }

    // Resolving /proc/self/exe gives the directory of the running test binary, wherever the tests
    // were launched from. This only works on Linux.
    static std::string BesideTest(const std::string& name) {
        return (std::filesystem::read_symlink("/proc/self/exe").parent_path() / name).string();
    }
    std::string Path(const std::string& name) const {
        return m_dir.path().toStdString() + "/" + name;
    }

    // The texts of a log's lines in UTF-8, without time stamps.
    static std::vector<std::string> LogTexts(const std::string& path, const std::string& marker) {
        std::ifstream in(path, std::ios::binary);
        const std::string text = support::Cp1251ToUtf8(
            std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()));
        std::vector<std::string> lines;
        std::size_t pos = 0;
        for (std::size_t end; (end = text.find("\r\n", pos)) != std::string::npos; pos = end + 2) {
            const std::string line = text.substr(pos, end - pos);
            // Only the first occurrence of the marker counts, so the text after it may itself
            // contain the marker.
            const auto at = line.find(marker);
            if (at != std::string::npos)
                lines.push_back(line.substr(at + marker.size()));
        }
        return lines;
    }
    // The two logs are cut at different markers: " > " here and "> " in the driver log.
    std::vector<std::string> ExchangeLog() const { return LogTexts(owner.logPath, " > "); }
    std::vector<std::string> DriverLog() const { return LogTexts(support::DriverLogPath(), "> "); }

    TestLineOwner owner;

private:
    // QTemporaryDir deletes the directory and its logs when the fixture is destroyed.
    QTemporaryDir m_dir;
};
