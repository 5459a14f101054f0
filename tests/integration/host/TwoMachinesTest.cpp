// One site on two machines, "north" and "south": two korvath-host run
// processes on one database (a file, or a schema on the site's PostgreSQL
// server in the pg run), each as its machine, each with its own line of
// panels answered by tremlo-sim, and a third line assigned to no machine
// that either may run. What is shown: each host serves its own line, one
// events -f follows both, a killed host's unassigned line is taken over,
// and an assignment or a saved change made anywhere reaches the host that
// runs the driver object.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <csignal>
#include <map>
#include <set>
#include <thread>

#include "HostFixture.h"
#include "SimProcess.h"

namespace {

using namespace std::chrono_literals;
using hosttest::TRunningHost;
using hosttest::TRunningProcess;
using hosttest::TRunResult;
using Clock = std::chrono::steady_clock;

class TwoMachinesTest : public hosttest::HostFixture {
protected:
    void SetUp() override {
        HostFixture::SetUp();
        if (HasFatalFailure())
            return;
        for (auto* sim : {&m_northLine, &m_southLine, &m_spareLine})
            ASSERT_TRUE(sim->Start({"--panels", "1", "--baud", "115200"}));
        const auto driver = [](const char* name, const char* machine, int port,
                               const std::string& device) {
            std::string text = std::string(R"({"name": ")") + name + R"(", )";
            if (machine)
                text += std::string(R"("machine": ")") + machine + R"(", )";
            return text + R"("ports": [{"number": )" + std::to_string(port) + R"(, "device": ")" +
                   device +
                   R"("}], "panels": [{"number": 1, "lines": [{"number": 1, "sensors": [
                     {"number": 0, "name": ")" +
                   name + R"(-S0"}]}]}]})";
        };
        const std::string config = R"({"drivers": [)" +
                                   driver("North", "north", 1, m_northLine.LinePath()) + ", " +
                                   driver("South", "south", 2, m_southLine.LinePath()) + ", " +
                                   driver("Spare", nullptr, 3, m_spareLine.LinePath()) + "]}";
        const TRunResult imported = Host({"import", "-"}, config);
        ASSERT_EQ(imported.exitCode, 0) << imported.err;
    }

    std::unique_ptr<TRunningHost> StartMachine(const std::string& machine) {
        return StartHost({"--machine", machine});
    }

    // How the hosts name a driver object in their output.
    std::string Label(const std::string& name) {
        const std::int32_t id = IdOf(name);
        return id ? "[" + std::to_string(id) + "] \"" + name + "\"" : "(no " + name + ")";
    }

    simtest::SimProcess m_northLine, m_southLine, m_spareLine;
};

TEST_F(TwoMachinesTest, EachServesItsLineOneJournalFollowsBothAndTheUnassignedLineIsTakenOver) {
    const std::string north = Label("North"), south = Label("South"), spare = Label("Spare");
    auto northHost = StartMachine("north");
    ASSERT_TRUE(northHost->WaitFor("driver object " + spare + " runs")) << northHost->Output();
    ASSERT_TRUE(northHost->WaitFor("running as process")) << northHost->Output();
    auto southHost = StartMachine("south");
    ASSERT_TRUE(southHost->WaitFor("running as process")) << southHost->Output();
    EXPECT_NE(southHost->Output().find("driver object " + south + " runs"), std::string::npos)
        << southHost->Output();
    EXPECT_NE(southHost->Output().find("driver object " + spare +
                                       " is run by the host of machine \"north\""),
              std::string::npos)
        << southHost->Output();
    EXPECT_NE(northHost->Output().find("driver object " + north + " runs"), std::string::npos)
        << northHost->Output();
    EXPECT_EQ(northHost->Output().find(south + " runs"), std::string::npos) << northHost->Output();
    EXPECT_EQ(southHost->Output().find(north + " runs"), std::string::npos) << southHost->Output();

    // One journal: an alarm on each line, each with the machine that
    // journaled it.
    TRunningProcess events(KORVATH_HOST_PATH, {"--db", m_db, "events", "-f", "--json"});
    std::this_thread::sleep_for(3s); // both lines polled once at least
    ASSERT_EQ(m_northLine.Ask("set-sensor 1 1 0 armed"), "ok");
    ASSERT_EQ(m_southLine.Ask("set-sensor 1 1 0 armed"), "ok");
    std::map<std::string, std::set<std::string>> machinesOf; // object name -> machines
    const auto deadline = Clock::now() + 20s;
    std::string line;
    while (Clock::now() < deadline &&
           !(machinesOf.count("North-S0") && machinesOf.count("South-S0")) &&
           events.ReadLine(line, 1s)) {
        const auto row = nlohmann::json::parse(line);
        if (row["name"].is_string() && row["machine"].is_string())
            machinesOf[row["name"].get<std::string>()].insert(row["machine"].get<std::string>());
    }
    EXPECT_EQ(machinesOf["North-S0"], std::set<std::string>{"north"});
    EXPECT_EQ(machinesOf["South-S0"], std::set<std::string>{"south"});
    events.Stop(SIGTERM);

    // Status on either machine covers both.
    const TRunResult status = Host({"status"});
    EXPECT_NE(status.out.find("machine north"), std::string::npos) << status.out;
    EXPECT_NE(status.out.find("machine south"), std::string::npos) << status.out;

    // North dies: its lease on the unassigned line lapses and south takes
    // it over; the line assigned to north stays north's.
    EXPECT_EQ(northHost->Stop(SIGKILL), 128 + SIGKILL);
    EXPECT_TRUE(southHost->WaitFor("driver object " + spare + ": its lease is free again"))
        << southHost->Output();
    EXPECT_TRUE(southHost->WaitFor("driver object " + spare + " runs")) << southHost->Output();
    const TRunResult silent = Host({"status"});
    EXPECT_EQ(silent.exitCode, 2) << silent.out;
    EXPECT_NE(silent.out.find("machine north: CRITICAL"), std::string::npos) << silent.out;
    southHost->Drain();
    EXPECT_EQ(southHost->Output().find(north + " runs"), std::string::npos) << southHost->Output();
    EXPECT_EQ(southHost->Stop(SIGTERM), 0) << southHost->Output();
}

TEST_F(TwoMachinesTest, AnAssignmentOrASavedChangeMadeAnywhereReachesTheHostThatRunsIt) {
    const std::string south = Label("South"), spare = Label("Spare"), north = Label("North");
    auto northHost = StartMachine("north");
    ASSERT_TRUE(northHost->WaitFor("driver object " + spare + " runs")) << northHost->Output();
    ASSERT_TRUE(northHost->WaitFor("running as process")) << northHost->Output();
    auto southHost = StartMachine("south");
    ASSERT_TRUE(southHost->WaitFor("running as process")) << southHost->Output();

    // A second host as a machine already served is refused.
    const TRunResult twin = Host({"run", "--machine", "south", "--for", "3"});
    EXPECT_EQ(twin.exitCode, 1);
    EXPECT_NE(twin.err.find("as machine 'south'"), std::string::npos) << twin.err;

    // The unassigned line moves to south: north stops it, south starts it.
    const auto assigned = Clock::now();
    const TRunResult assign = Host({"assign", "Spare", "south"});
    ASSERT_EQ(assign.exitCode, 0) << assign.err;
    EXPECT_TRUE(northHost->WaitFor(spare + " was assigned to another machine; its line stopped"))
        << northHost->Output();
    EXPECT_TRUE(southHost->WaitFor("driver object " + spare + " runs")) << southHost->Output();
    // Within the two seconds the site promises, with room for a loaded machine.
    EXPECT_LT(Clock::now() - assigned, 6s);
    const TRunResult listed = Host({"assign"});
    EXPECT_NE(listed.out.find(spare + "  machine south  run by south"), std::string::npos)
        << listed.out;

    // A panel added to South (saved on "north", where this command runs)
    // reloads South on its host and nothing on north.
    const TRunResult added = Host({"add-panel", "South", "-"}, R"({"number": 2})");
    ASSERT_EQ(added.exitCode, 0) << added.err;
    EXPECT_TRUE(southHost->WaitFor("reloaded driver object " + south)) << southHost->Output();
    northHost->Drain();
    EXPECT_EQ(northHost->Output().find("reloaded driver object"), std::string::npos)
        << northHost->Output();

    // The export keeps the assignments.
    const TRunResult exported = Host({"export"});
    const auto description = nlohmann::json::parse(exported.out);
    std::map<std::string, std::string> machines;
    for (const auto& driver : description["drivers"])
        machines[driver["name"]] = driver.value("machine", "(none)");
    EXPECT_EQ(machines, (std::map<std::string, std::string>{
                            {"North", "north"}, {"South", "south"}, {"Spare", "south"}}));

    EXPECT_EQ(southHost->Stop(SIGTERM), 0) << southHost->Output();
    EXPECT_EQ(northHost->Stop(SIGTERM), 0) << northHost->Output();
}

} // namespace
