// The serial line against tremlo-sim over a pseudo-terminal: the port object
// opens the simulator's line through the serial-port component and the port
// map, as the driver does.
#include <gtest/gtest.h>

#include <poll.h>

#include <sstream>
#include <thread>

#include "com/ClassFactory.h"
#include "components/comm/PortMap.h"
#include "components/comm/SerialPort.h"
#include "support/DriverLog.h"
#include "tests/integration/sim/SimProcess.h"
#include "tests/unit/comm/PtyPair.h"
#include "tests/unit/line/LineFixture.h"

namespace {

using namespace std::chrono_literals;
using Bytes = std::vector<std::uint8_t>;

// Drives a TTremloPortObj against a tremlo-sim process over a pseudo-terminal, with port number
// kPort mapped to the simulator's line path through the port map. Helpers build the exact frames
// the line sends or should see, and compare them with what the simulator reports as received. The
// exchange log and the recorded messages show what the line concluded from those frames. Each test
// starts the line, activates the poll and analyse threads, and steers the simulator with commands
// such as silence, revive, corrupt or next-reply. It then deactivates before checking, so the logs
// no longer change. TPlainComm, registered under CLSID_CoComm, runs the same line without
// ICommLine.
constexpr std::int32_t kPort = 3;

// Exchange-log line for a missed answer, where errcnt is the count left after this miss. In the
// silent-panel test it steps 2, 1, 0, then Offline; later passes repeat it with -1.
std::string NoAnswer(int address, int errcnt) {
    return "TTremloThread.ExecuteEx: No answer from panel " + std::to_string(address) +
           " Errcnt=" + std::to_string(errcnt);
}
// Logged right after the NoAnswer line whose count reaches 0 or below.
std::string Offline(int address) {
    return "TTremloThread.ExecuteEx: Panel " + std::to_string(address) + " offline";
}

// BuildFrame fills a fixed buffer and returns the length used, and only those n bytes are kept, so
// comparisons with received frames are byte-exact.
Bytes Frame(const TTremloCmd& cmd) {
    std::array<std::uint8_t, tremlo_frame::kBufferSize> buffer{};
    const std::size_t n = BuildFrame(cmd, buffer);
    return {buffer.begin(), buffer.begin() + long(n)};
}

// Code 0x93 with no data; the test below pins its dump for address 1 as 5 bytes.
Bytes StatusRequest(std::uint8_t address) {
    TTremloCmd cmd{};
    cmd.Address = address;
    cmd.Code = 0x93;
    return Frame(cmd);
}

// Code 0x8A with 28 data bytes, all zero except the listed index/value pairs.
Bytes ArmingMap(std::uint8_t address,
                std::initializer_list<std::pair<std::size_t, std::uint8_t>> bytes) {
    TTremloCmd cmd{};
    cmd.Address = address;
    cmd.Code = 0x8A;
    cmd.Length = 28;
    for (auto [index, value] : bytes)
        cmd.Data[index] = value;
    return Frame(cmd);
}

// The simulator's answer to a status request of a quiet panel.
Bytes QuietStatusReply(std::uint8_t address) {
    // Only one data byte is set; the rest of the 107 stay zero.
    TTremloCmd reply{};
    reply.Address = address;
    reply.Code = 0x13;
    reply.Length = 107;
    reply.Data[100] = 0x20;
    // The framed reply gets its checksums rewritten: a CRC-16 over all but the last three bytes,
    // stored low byte first, then a CRC-8 over everything before the last byte. The CRC-8
    // therefore covers the CRC-16 just written, so the order matters. The result is 112 bytes
    // long, as the log checks expect.
    Bytes frame = Frame(reply);
    const std::uint16_t crc = Crc16(frame.data(), frame.size() - 3);
    frame[frame.size() - 3] = std::uint8_t(crc);
    frame[frame.size() - 2] = std::uint8_t(crc >> 8);
    frame.back() = Crc8(frame.data(), frame.size() - 1);
    return frame;
}

// Each whitespace-separated hex token becomes one byte, in order.
Bytes ParseHex(const std::string& text) {
    Bytes bytes;
    std::istringstream in(text);
    std::string byte;
    while (in >> byte)
        bytes.push_back(std::uint8_t(std::stoul(byte, nullptr, 16)));
    return bytes;
}

// Polls every 10 ms. It returns false only once the deadline has passed while pred still fails,
// and pred is always tested before the deadline.
template <class Pred> bool Eventually(Pred pred, std::chrono::milliseconds timeout = 10s) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!pred()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(10ms);
    }
    return true;
}

// A serial component with only the operations of IComm and ICommTimeOuts
// (no ICommLine), with the Windows meaning of the read time-outs, as a
// replacement component may be: the line must keep in step without it.
class TPlainComm final : public ComObject<IComm, ICommTimeOuts> {
public:
    // -1 for true and 0 for false, the COM boolean convention also used by Write and Read.
    HRESULT GetOpened(std::int16_t* opened) override {
        *opened = m_port.IsOpen() ? -1 : 0;
        return S_OK;
    }
    // The device path is looked up through the port map at open time, together with the codes
    // gathered by the Set* calls. Port number and codes must therefore be set before opening.
    HRESULT SetOpened(std::int16_t opened) override {
        if (!opened)
            m_port.Close();
        else
            m_port.Open(comm::DevicePathOfPort(m_portNumber), m_codes);
        return S_OK;
    }
    HRESULT SetPort(std::int32_t portNumber) override {
        m_portNumber = portNumber;
        return S_OK;
    }
    HRESULT SetBaudRate(std::int32_t code) override {
        m_codes.baudRate = code;
        return S_OK;
    }
    // The object itself implements ICommTimeOuts, so it hands out its own interface.
    HRESULT GetTimeOuts(ICommTimeOuts** timeOuts) override {
        return QueryInterface(ICommTimeOuts::iid, reinterpret_cast<void**>(timeOuts));
    }
    HRESULT GetStatus(std::int32_t* status) override {
        *status = m_port.IsOpen() ? 3 : 1;
        return S_OK;
    }
    HRESULT Write(const std::uint8_t* buffer, std::int32_t count, std::int16_t* ok) override {
        *ok = m_port.Write(buffer, std::size_t(count)) ? -1 : 0;
        return S_OK;
    }
    // ok is always -1, and count is whatever SerialPort read, possibly 0. How long a read waits is
    // left to the port's read time-outs.
    HRESULT Read(std::uint8_t* buffer, std::int32_t maximum, std::int32_t* count,
                 std::int16_t* ok) override {
        *count = std::int32_t(m_port.Read(buffer, std::size_t(maximum)));
        *ok = -1;
        return S_OK;
    }
    HRESULT SetParity(std::int32_t code) override {
        m_codes.parity = code;
        return S_OK;
    }
    HRESULT SetDataBits(std::int32_t code) override {
        m_codes.dataBits = code;
        return S_OK;
    }
    HRESULT SetStopBits(std::int32_t code) override {
        m_codes.stopBits = code;
        return S_OK;
    }
    // Each time-out setter changes one field of the port's current ReadTimeOuts and keeps the
    // others.
    HRESULT SetReadInterval(std::int32_t ms) override {
        return Set(&comm::ReadTimeOuts::interval, ms);
    }
    HRESULT SetReadTotalMultiplier(std::int32_t ms) override {
        return Set(&comm::ReadTimeOuts::totalMultiplier, ms);
    }
    HRESULT SetReadTotalConstant(std::int32_t ms) override {
        return Set(&comm::ReadTimeOuts::totalConstant, ms);
    }

private:
    // Read-modify-write through a member pointer, so setting one time-out never resets another.
    HRESULT Set(std::int32_t comm::ReadTimeOuts::*field, std::int32_t value) {
        comm::ReadTimeOuts t = m_port.TimeOuts();
        t.*field = value;
        m_port.SetTimeOuts(t);
        return S_OK;
    }

    comm::SerialPort m_port;
    comm::SerialCodes m_codes;
    // Stays 1 until SetPort is called.
    std::int32_t m_portNumber = 1;
};

class LineSimTest : public LineFixture {
protected:
    // The port, built on the fixture's owner, is destroyed before the fixture tears down.
    void TearDown() override {
        port.reset();
        LineFixture::TearDown();
    }

    // Starts the simulator with the given panels and a port object polling
    // the given addresses over it; nothing is activated yet.
    void StartLine(const std::string& simPanels, std::initializer_list<int> addresses) {
        ASSERT_TRUE(sim.Start({"--panels", simPanels, "--baud", "0"})) << sim.Stderr();
        // The port object opens by number, so the number must map to the simulator's line before
        // MakePort.
        ASSERT_TRUE(comm::SetDevicePathOfPort(kPort, sim.LinePath()));
        MakePort(addresses);
    }
    // Replaces any previous port. Panels are added in the given order, which the logs show is the
    // order of each pass. Messages from the analyse thread go to the recorder.
    void MakePort(std::initializer_list<int> addresses) {
        TSerialSettings settings = DefaultSerialSettings;
        settings.PortNumber = kPort;
        port = std::make_unique<TTremloPortObj>(settings, owner);
        for (int a : addresses)
            port->AddPanel(a);
        port->AnalyseThread().SetOnMessage(recorder.Handler());
    }
    // The poll thread's result is what the tests treat as whether the port opened; the analyse
    // thread is started after it.
    bool Activate() {
        const bool opened = port->PollThread().SetActive(true);
        port->AnalyseThread().SetActive(true);
        return opened;
    }
    // Turning the poll thread off is expected to return false. The deactivation test shows it
    // returns only after the running pass ends.
    void Deactivate() {
        EXPECT_FALSE(port->PollThread().SetActive(false));
        port->AnalyseThread().SetActive(false);
    }
    // Only the first two characters are compared, so replies with text after "ok" pass.
    void SimOk(const std::string& command) {
        ASSERT_EQ(sim.Ask(command).substr(0, 2), "ok") << command;
    }

    // The frames the simulator received since its list was last cleared.
    std::vector<Bytes> Received() {
        std::vector<Bytes> frames;
        for (const std::string& line : sim.Command("frames")) {
            // Frames received appear as lines holding " rx " followed by hex bytes.
            const auto at = line.find(" rx ");
            if (at != std::string::npos)
                frames.push_back(ParseHex(line.substr(at + 4)));
        }
        return frames;
    }
    // Counts every matching message recorded so far, so a state reached a second time needs times
    // = 2.
    bool LinkStateReached(int address, std::uint8_t state, std::size_t times = 1) {
        return recorder.WaitUntil(
            [&](const auto& m) { return LinkStateMessages(m, address, state).size() >= times; });
    }
    // at() throws if the index is out of range.
    TTremloProtPanel& Panel(std::size_t index) { return *port->PanelList().at(index); }

    simtest::SimProcess sim;
    std::unique_ptr<TTremloPortObj> port;
    MessageRecorder recorder;
};

} // namespace

TEST_F(LineSimTest, SilentPanelCountsDownGoesOfflineOnceAndComesBack) {
    StartLine("1", {1});
    ASSERT_TRUE(Activate());
    // This test steps panel 1 to state 3 while it answers and to state 2 after silence.
    ASSERT_TRUE(LinkStateReached(1, 3));

    SimOk("silence 1");
    ASSERT_TRUE(LinkStateReached(1, 2));
    Deactivate();

    // A pass may have run between the offline message and the deactivation:
    // it repeats the pair with the count below zero.
    const std::vector<std::string> log = ExchangeLog();
    // Three misses count 2, 1, 0 before the single offline line.
    const std::vector<std::string> expected{NoAnswer(1, 2), NoAnswer(1, 1), NoAnswer(1, 0),
                                            Offline(1)};
    ASSERT_GE(log.size(), expected.size());
    EXPECT_EQ(std::vector<std::string>(log.begin(), log.begin() + 4), expected);
    // Any later pass adds exactly one pair: a miss at -1, then Offline.
    for (std::size_t i = 4; i < log.size(); i += 2) {
        EXPECT_EQ(log[i], NoAnswer(1, -1));
        ASSERT_LT(i + 1, log.size());
        EXPECT_EQ(log[i + 1], Offline(1));
    }
    const auto messages = recorder.Messages();
    // Repeated offline passes still produce just one state-2 message.
    EXPECT_EQ(LinkStateMessages(messages, 1, 2).size(), 1u);
    EXPECT_EQ(LinkStateMessages(messages, 1, 3).size(), 1u);
    EXPECT_TRUE(std::any_of(messages.begin(), messages.end(), [](const TTremloCmd& m) {
        return m.Code == 0x13 && m.Address == 1 && m.Length == 107 && m.LinkState == 0;
    }));
    EXPECT_LE(Panel(0).AnswerCounter, 0);

    SimOk("revive 1");
    ASSERT_TRUE(Activate());
    // Two, because the first state-3 message from before the silence is still recorded.
    ASSERT_TRUE(LinkStateReached(1, 3, 2));
    Deactivate();
    EXPECT_EQ(Panel(0).LinkState, 3);
    EXPECT_EQ(Panel(0).AnswerCounter, 3);
    EXPECT_EQ(LinkStateMessages(recorder.Messages(), 1, 2).size(), 1u);
    EXPECT_TRUE(DriverLog().empty());
}

TEST_F(LineSimTest, WithEnableLogTheFramesAreDumpedAndABadReplyCountsAsSilence) {
    // With logging on, each frame is dumped: "Передано" for sent and "Принято" for received, with
    // hex and byte count.
    owner.logEnabled = true;
    StartLine("1,2", {1, 2});
    SimOk("silence 2");
    ASSERT_TRUE(Activate());
    // Four log lines make one full pass over both panels.
    ASSERT_TRUE(Eventually([&] { return ExchangeLog().size() >= 4; }));
    SimOk("corrupt 1 crc16");
    ASSERT_TRUE(Eventually([&] {
        const auto log = ExchangeLog();
        return std::find(log.begin(), log.end(), NoAnswer(1, 2)) != log.end();
    }));
    Deactivate();

    const std::vector<std::string> log = ExchangeLog();
    const std::string sent1 = "Передано " + BytesToHex(StatusRequest(1)) + " (5 байт)";
    const std::string got1 = "Принято  " + BytesToHex(QuietStatusReply(1)) + " (112 байт)";
    const std::string sent2 = "Передано " + BytesToHex(StatusRequest(2)) + " (5 байт)";
    // Pins the hex dump format of the helper against a literal line.
    EXPECT_EQ(sent1, "Передано    10 93 00 01 99  (5 байт)");
    // Every pass: panel 1 asked and answering, panel 2 asked and silent.
    ASSERT_GE(log.size(), 4u);
    EXPECT_EQ(std::vector<std::string>(log.begin(), log.begin() + 4),
              (std::vector<std::string>{sent1, got1, sent2, NoAnswer(2, 2)}));

    // The spoiled reply is dumped, then counted as silence.
    const auto bad = std::find(log.begin(), log.end(), NoAnswer(1, 2));
    ASSERT_NE(bad, log.end());
    // The spoiled reply is dumped just before its miss. It shares the good reply's header but not
    // its bytes.
    ASSERT_GE(bad - log.begin(), 2);
    EXPECT_EQ(*(bad - 2), sent1);
    EXPECT_EQ((bad - 1)->rfind("Принято     10 13 6B 01 ", 0), 0u) << *(bad - 1);
    EXPECT_NE(*(bad - 1), got1);
    // A single miss at count 2 does not take the panel offline.
    EXPECT_EQ(LinkStateMessages(recorder.Messages(), 1, 2).size(), 0u);
}

TEST_F(LineSimTest, CommandForASilentPanelIsResentUntilOfflineThenDropped) {
    // Owner states decide which bits the arming map carries.
    owner.states[{1, 1, 5}] = ITremloLineOwner::sfArmed;
    owner.states[{1, 2, 9}] = ITremloLineOwner::sfArmed;
    StartLine("1", {1});
    ASSERT_TRUE(Activate());
    ASSERT_TRUE(LinkStateReached(1, 3));
    Deactivate();

    SimOk("silence 1");
    SimOk("frames clear");
    TKorvathCmd arm;
    arm.PanelAddress = 1;
    arm.Kind = 1;
    arm.Item = 3;
    arm.Action = 1;
    // Queued while inactive, so the first pass after activation sends it.
    port->PollThread().Commands().AddMsg(&arm);
    ASSERT_TRUE(Activate());
    ASSERT_TRUE(LinkStateReached(1, 2));
    ASSERT_TRUE(Eventually([&] { return Received().size() >= 5; }));
    Deactivate();

    // Sensors 3 and 5 of line 1, sensor 9 of line 2 (byte 13 + 1, bit 1).
    const Bytes map = ArmingMap(1, {{0, 0x28}, {14, 0x02}});
    std::vector<Bytes> frames = Received();
    ASSERT_GE(frames.size(), 5u);
    // The arming map goes out once per miss, three times, after which only status requests are
    // sent and no 0x8A command stays pending.
    EXPECT_EQ(frames[0], map);
    EXPECT_EQ(frames[1], map);
    EXPECT_EQ(frames[2], map);
    EXPECT_EQ(frames[3], StatusRequest(1));
    EXPECT_EQ(frames[4], StatusRequest(1));
    EXPECT_FALSE(port->PollThread().Pending(1).has_value() &&
                 port->PollThread().Pending(1)->Code == 0x8A);

    // Offline now: a new command goes out once and is dropped at the end of
    // that pass.
    SimOk("frames clear");
    // Sent to a panel already offline, it goes out once and is then dropped.
    port->PollThread().Commands().AddMsg(&arm);
    ASSERT_TRUE(Activate());
    ASSERT_TRUE(Eventually([&] { return Received().size() >= 3; }));
    Deactivate();
    frames = Received();
    ASSERT_GE(frames.size(), 3u);
    EXPECT_EQ(frames[0], map);
    EXPECT_EQ(frames[1], StatusRequest(1));
    EXPECT_EQ(frames[2], StatusRequest(1));
}

TEST_F(LineSimTest, DeactivatingDuringAPassReturnsAfterThePass) {
    StartLine("1,2", {1, 2});
    SimOk("silence 1,2");
    // Only the poll thread runs, so the exchange log alone shows the passes.
    ASSERT_TRUE(port->PollThread().SetActive(true));
    // Panel 1 has just been asked: the pass now reads for 200 ms per panel.
    ASSERT_TRUE(Eventually([&] { return !Received().empty(); }, 10s));
    EXPECT_FALSE(port->PollThread().SetActive(false));

    auto count = [](const std::vector<std::string>& log, int address) {
        return std::count_if(log.begin(), log.end(), [&](const std::string& l) {
            // The 47-character prefix ends at the address, so misses match whatever their Errcnt.
            return l.rfind(NoAnswer(address, 0).substr(0, 47), 0) == 0;
        });
    };
    const std::vector<std::string> atReturn = ExchangeLog();
    EXPECT_GE(count(atReturn, 1), 1);
    // Equal counts for both panels, matching the pass count, show that deactivation waited for the
    // pass to finish.
    EXPECT_EQ(count(atReturn, 1), count(atReturn, 2));
    EXPECT_EQ(port->PollThread().PassTimes().Count, std::uint64_t(count(atReturn, 2)));
    // No pass runs after the return, so the log stays the same.
    std::this_thread::sleep_for(600ms);
    EXPECT_EQ(ExchangeLog(), atReturn);
}

TEST_F(LineSimTest, PortThatCannotBeOpenedStillCountsEveryPanelOffline) {
    PtyPair pty;
    ASSERT_TRUE(pty.ok());
    // The same device held by another line: refused as "access denied".
    ComPtr<IComm> holder;
    // A second component opens the pseudo-terminal under kPort + 1 and holds it for the "device
    // held" case.
    ASSERT_EQ(CoCreateInstance(CLSID_CoComm, nullptr, CLSCTX_INPROC_SERVER, IComm::iid,
                               holder.GetVoidAddressOf()),
              S_OK);
    ASSERT_TRUE(comm::SetDevicePathOfPort(kPort + 1, pty.slavePath()));
    holder->SetPort(kPort + 1);
    ASSERT_EQ(holder->SetOpened(-1), S_OK);

    struct Case {
        const char* what;
        std::string device;
    } cases[] = {{"missing device", Path("no-such-tty")}, {"device held", pty.slavePath()}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(comm::SetDevicePathOfPort(kPort, c.device));
        // Removing the owner's log file and clearing the recorder lets each case start fresh.
        std::remove(owner.logPath.c_str());
        recorder.Clear();
        MakePort({4, 6});
        // Opening fails, yet passes still run and count both panels down.
        EXPECT_FALSE(Activate());
        ASSERT_TRUE(LinkStateReached(4, 2));
        ASSERT_TRUE(LinkStateReached(6, 2));
        Deactivate();
        const std::vector<std::string> log = ExchangeLog();
        ASSERT_GE(log.size(), 8u);
        // Each pass records one miss per panel, so the two panels' lines interleave until both are
        // offline.
        EXPECT_EQ(std::vector<std::string>(log.begin(), log.begin() + 8),
                  (std::vector<std::string>{NoAnswer(4, 2), NoAnswer(6, 2), NoAnswer(4, 1),
                                            NoAnswer(6, 1), NoAnswer(4, 0), Offline(4),
                                            NoAnswer(6, 0), Offline(6)}));
        port.reset();
    }
    // Nothing was written to the held device.
    pollfd p{pty.master(), POLLIN, 0};
    EXPECT_EQ(::poll(&p, 1, 0), 0);
}

// With a component that cannot purge, the line drains what waits before a
// request with reads that do not wait: a frame behind panel 1's reply is
// thrown away, and silent panel 2 is not credited with it.
TEST_F(LineSimTest, WithoutThePurgeOfTheComponentStrayInputIsStillThrownAway) {
    com::ClassDescription description;
    description.clsid = CLSID_CoComm;
    description.progId = "Test.PlainComm";
    // Registered under CLSID_CoComm, so the port object creates TPlainComm in place of the usual
    // component.
    com::ComObjectFactory<TPlainComm> factory(description);
    ASSERT_EQ(com::RegisterInProcessClass(CLSID_CoComm, &factory), S_OK);
    owner.logEnabled = true;
    StartLine("1,2", {1, 2});
    SimOk("silence 1,2");
    // The simulator answers panel 1's request with its reply and, right
    // behind it, one that would pass for panel 2's.
    const Bytes trailing = QuietStatusReply(2);
    Bytes both = QuietStatusReply(1);
    both.insert(both.end(), trailing.begin(), trailing.end());
    // The next-reply command takes hex bytes to answer panel 1's next request with.
    std::string reply = "next-reply 1";
    for (std::uint8_t b : both) {
        char hex[4];
        std::snprintf(hex, sizeof hex, " %02X", b);
        reply += hex;
    }
    SimOk(reply);
    ASSERT_TRUE(Activate());
    ASSERT_TRUE(LinkStateReached(1, 3));
    ASSERT_TRUE(LinkStateReached(2, 2));
    Deactivate();
    port.reset();
    // Revoked only after the port is gone, since the port used the class until then.
    com::RevokeInProcessClass(CLSID_CoComm);

    const auto log = ExchangeLog();
    // "Отброшено" marks drained input. It is followed directly by the request to panel 2, so the
    // stray frame is thrown away before that request is sent.
    const std::string thrownAway = "Отброшено " + BytesToHex(trailing) + " (112 байт)";
    const auto at = std::find(log.begin(), log.end(), thrownAway);
    ASSERT_NE(at, log.end());
    ASSERT_NE(at + 1, log.end());
    EXPECT_EQ(*(at + 1), "Передано " + BytesToHex(StatusRequest(2)) + " (5 байт)");
    const auto messages = recorder.Messages();
    // No message credits silent panel 2 with the stray frame.
    EXPECT_TRUE(std::none_of(messages.begin(), messages.end(), [](const TTremloCmd& m) {
        return m.Address == 2 && m.LinkState == 0;
    }));
}
