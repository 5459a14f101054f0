// The scratch site of a host process test: a folder of its own with the
// registry, korvath-host's home and state directories, a database (an
// SQLite file in the folder, or a schema of the test's own on the test
// server when KORVATH_TEST_PG names one) made with init and the driver and
// serial component registered, and korvath-host processes run on it.
#pragma once

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <nlohmann/json.hpp>

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "HostProcess.h"
#include "tests/common/TestStore.h"

namespace hosttest {

// A `korvath-host run` left running, and all it printed that the test has
// read so far (for waiting on it and for failure messages). Used by the
// test's thread only.
class TRunningHost {
public:
    explicit TRunningHost(const std::vector<std::string>& args);

    // Reads until a line matches (or holds the text); false on time-out or
    // at the end of the output.
    bool WaitFor(const std::function<bool(const std::string&)>& match,
                 std::chrono::milliseconds timeout = std::chrono::seconds(15));
    bool WaitFor(const std::string& text,
                 std::chrono::milliseconds timeout = std::chrono::seconds(15));
    // Takes in what came meanwhile, waiting no longer than `quiet` per line.
    void Drain(std::chrono::milliseconds quiet = std::chrono::milliseconds(200));
    // Signals the host, waits for it and takes in the rest of its output;
    // the exit code as TRunningProcess::Stop gives it.
    int Stop(int signal, std::chrono::milliseconds timeout = std::chrono::seconds(10));

    pid_t Pid() const { return m_process.Pid(); }
    const std::string& Output() const { return m_output; }

private:
    TRunningProcess m_process;
    std::string m_output;
};

class HostFixture : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    std::string Path(const std::string& name) const;
    // korvath-host on the test's database, run to its end.
    TRunResult Host(std::vector<std::string> args, const std::string& input = {});
    // `korvath-host run` with the arguments, left running.
    std::unique_ptr<TRunningHost> StartHost(const std::vector<std::string>& args = {});
    // The id of the one object of that name, 0 when there is none or more.
    std::int32_t IdOf(const std::string& name);
    // Waits for a journal entry of the object with the event and an id past
    // `after`, as `events --json` shows it; the entry, null on time-out.
    nlohmann::json WaitForEvent(std::int32_t objectId, int event,
                                std::chrono::milliseconds timeout = std::chrono::seconds(15),
                                std::int64_t after = 0);
    // The id of the journal's last entry, 0 for an empty journal.
    std::int64_t LastEventId();

    QTemporaryDir m_dir;
    std::optional<TestStore> m_store; // the file in m_dir, or a schema on the test server
    std::string m_db;                 // what --db takes
};

} // namespace hosttest
