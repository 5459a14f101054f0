// A line that misbehaves, end to end: the driver instance on the SQLite
// platform polls tremlo-sim over a pseudo-terminal while the panels fall
// silent, answer late, in pieces, with noise, with broken check sums or under
// another address, and while the port is held, missing or dropped. What the
// driver makes of it is read where the platform keeps it (the journal, the
// objects' link states) and in the exchange log.
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <numeric>
#include <optional>
#include <ostream>

#include <gmock/gmock.h>

#include "FaultFixture.h"

namespace {

using namespace faults;

constexpr std::int32_t evPanelOffline = 4;
constexpr std::int32_t evRestored = 5; // also: armed, panel answering
constexpr std::int32_t evDisarmed = 16;
constexpr std::int32_t evPortFailed = 15;

class LineFaultsTest : public FaultTest {
protected:
    // The panel's next request is answered with these pieces by the
    // simulator itself: the first lateBy after the request, the others gap
    // after the one before.
    void ScriptReply(int panel, const std::vector<Bytes>& pieces, Ms gap = Ms(0),
                     Ms lateBy = Ms(0)) {
        std::string command = "next-reply " + std::to_string(panel);
        if (lateBy > Ms(0))
            command += " wait " + std::to_string(lateBy.count());
        for (std::size_t i = 0; i < pieces.size(); ++i) {
            if (i > 0)
                command += " then " + std::to_string(gap.count());
            command += " " + HexWords(pieces[i]);
        }
        Sim(command);
    }

    // The exchange-log lines of the pass-th pass (0 = first) of a line with
    // one panel: from the line after that pass's request up to the next
    // request.
    std::vector<std::string> PassLines(std::size_t pass) const {
        const auto log = ExchangeLog();
        std::vector<std::string> lines;
        std::size_t requests = 0;
        for (const std::string& line : log) {
            if (line.rfind("Передано", 0) == 0) {
                ++requests;
                continue;
            }
            if (requests == pass + 1)
                lines.push_back(line);
        }
        return lines;
    }
    std::size_t Requests() const {
        const auto log = ExchangeLog();
        return std::size_t(std::count_if(log.begin(), log.end(), [](const std::string& l) {
            return l.rfind("Передано", 0) == 0;
        }));
    }

    std::uint64_t Passes() const { return m_instance->PortObj()->PollThread().PassTimes().Count; }

    // A panel's figures as the instance offers them to the host.
    TTremloPanelInfo PanelInfo(int address) const {
        ComPtr<ITremloLineDiag> diag = m_instance.As<ITremloLineDiag>();
        std::vector<TTremloPanelInfo> panels(255);
        std::int32_t count = 0;
        EXPECT_EQ(diag->GetPanelInfo(255, panels.data(), &count), S_OK);
        for (std::int32_t i = 0; i < count; ++i)
            if (panels[std::size_t(i)].Address == address)
                return panels[std::size_t(i)];
        ADD_FAILURE() << "no panel " << address;
        return {};
    }
};

// ------------------------------------------------------------ silent panel

TEST_F(LineFaultsTest, SilentPanelGoesOfflineOnceWhileTheOtherIsStillServed) {
    StartSim({"--panels", "1,2", "--baud", "115200"});
    Serve({m_link,
           9,
           50,
           {{1, Range(0, 3), {}, {}}, {2, Range(0, 3), Range(0, 1), {{1, {{1, 1}, {1, 2}}}}}}});
    ASSERT_TRUE(WaitForEvent(PanelId(1), evRestored));
    ASSERT_TRUE(WaitForEvent(PanelId(2), evRestored));

    Sim("silence 2");
    ASSERT_TRUE(WaitForEvent(PanelId(2), evPanelOffline, Ms(5000)));
    // Two more silent passes after the offline declaration.
    ASSERT_TRUE(Eventually([&] {
        const auto log = ExchangeLog();
        return std::count(log.begin(), log.end(), NoAnswer(2, -1)) >= 2;
    }));
    // Panel 1 is still read: a change it reports arrives meanwhile.
    Sim("set-sensor 1 1 0 armed");
    ASSERT_TRUE(WaitForEvent(Id(1, okLine1, 0), evRestored));

    // The count goes 2, 1, 0, then offline; each later pass repeats the pair
    // with -1. Only panel 2 is ever missed.
    const auto log = ExchangeLog();
    ASSERT_GE(log.size(), 8u);
    EXPECT_EQ(
        std::vector<std::string>(log.begin(), log.begin() + 4),
        (std::vector<std::string>{NoAnswer(2, 2), NoAnswer(2, 1), NoAnswer(2, 0), Offline(2)}));
    for (std::size_t i = 4; i + 1 < log.size(); i += 2) {
        EXPECT_EQ(log[i], NoAnswer(2, -1));
        EXPECT_EQ(log[i + 1], Offline(2));
    }

    // One offline event however long the silence, shown as state 5; every
    // object of panel 2 lost, nothing of panel 1.
    EXPECT_EQ(CountOf(PanelId(2), evPanelOffline), 1u);
    EXPECT_EQ(Shown(PanelId(2)), 5);
    EXPECT_EQ(CountOf(PanelId(1), evPanelOffline), 0u);
    for (int s = 0; s <= 3; ++s) {
        EXPECT_EQ(LinkState(Id(2, okLine1, s)), 2) << s;
        EXPECT_EQ(LinkState(Id(1, okLine1, s)), 0) << s;
    }
    for (int s = 0; s <= 1; ++s)
        EXPECT_EQ(LinkState(Id(2, okLine2, s)), 2) << s;
    EXPECT_EQ(LinkState(Id(2, okZone, 1)), 2);

    // Back again: one more answering event, the objects shown again.
    Sim("revive 2");
    ASSERT_TRUE(Eventually([&] { return CountOf(PanelId(2), evRestored) == 2; }));
    ASSERT_TRUE(Eventually([&] { return LinkState(Id(2, okLine2, 1)) == 0; }));
    EXPECT_EQ(Shown(PanelId(2)), 34);
    EXPECT_EQ(LinkState(Id(2, okLine1, 0)), 0);
    EXPECT_EQ(CountOf(PanelId(2), evPanelOffline), 1u);
    EXPECT_EQ(DriverLog(), "");
}

// ------------------------------------------- replies broken on the wire
//
// Panel 1 is silenced in the simulator, which answers its first two
// requests with replies the test scripts. The read waits a second for a
// reply and 150 ms for the next byte, so that a simulator kept from the
// processor for a while on a busy machine still answers, and keeps a short
// pause short, in time. The first pass gets a good reply
// of a quiet panel (it stays in the driver's buffer). The second gets the
// case's bytes, built from a reply that arms sensor 0: the exchange log of
// that pass shows what was read and whether it counted as silence, and the
// journal whether the reply was analysed.

constexpr Ms kReadTotal(1000);
constexpr Ms kReadInterval(150);

const Bytes kQuiet = StatusReply(1);
const Bytes kArmed0 = StatusReply(1, {{0, 0x08}});
const Bytes kArmed01 = StatusReply(1, {{0, 0x08}, {1, 0x08}});

Bytes WithCrc8Wrong(Bytes frame) {
    frame.back() ^= 0xFF;
    return frame;
}
// Only the CRC-16 is wrong: the CRC-8 is made over the spoiled bytes.
Bytes WithCrc16Wrong(Bytes frame) {
    frame[frame.size() - 3] ^= 0x5A;
    frame.back() = Crc8(frame.data(), frame.size() - 1);
    return frame;
}

struct InjectionCase {
    const char* name;
    std::vector<Bytes> pieces;
    Ms gap;          // between pieces
    Ms lateBy;       // before the first piece, counted from the request
    bool accepted;   // the reply counts as the panel's answer
    Bytes readFirst; // what the pass reads (none: nothing within its time)
    Bytes left = {}; // what is thrown away before the next request (none: not checked)
};

void PrintTo(const InjectionCase& c, std::ostream* out) {
    *out << c.name;
}

const InjectionCase kInjectionCases[] = {
    {"GapUnderTheInterval",
     {Slice(kArmed0, 0, 40), Slice(kArmed0, 40, 112)},
     Ms(15),
     Ms(0),
     true,
     kArmed0},
    {"GapOverTheInterval",
     {Slice(kArmed0, 0, 40), Slice(kArmed0, 40, 112)},
     kReadInterval * 3,
     Ms(0),
     false,
     Slice(kArmed0, 0, 40)},
    // A prefix of the reply still in the buffer: what the buffer holds
    // beyond the bytes read must not complete it.
    {"PartialFrameThenSilence", {Slice(kQuiet, 0, 60)}, Ms(0), Ms(0), false, Slice(kQuiet, 0, 60)},
    {"NoiseBeforeAFrame",
     {Concat({0xFF, 0x00, 0x55}, kArmed0)},
     Ms(0),
     Ms(0),
     false,
     Concat({0xFF, 0x00, 0x55}, kArmed0)},
    // The read ends with the first frame; the second is thrown away before
    // the next request, so only sensor 0 is ever armed.
    {"TwoFramesAtOnce", {Concat(kArmed0, kArmed01)}, Ms(0), Ms(0), true, kArmed0, kArmed01},
    {"NoiseAfterAReply",
     {Concat(kArmed0, {0xFF, 0x00, 0x55})},
     Ms(0),
     Ms(0),
     true,
     kArmed0,
     {0xFF, 0x00, 0x55}},
    // A header announcing 200 bytes: no reply is that long, so the line is
    // read until it goes quiet, and the panel counts silent.
    {"HeaderAnnouncing200Bytes",
     {Concat({0x10, 0x13, 0xC8, 0x01}, Slice(kArmed0, 4, 40))},
     Ms(0),
     Ms(0),
     false,
     Concat({0x10, 0x13, 0xC8, 0x01}, Slice(kArmed0, 4, 40))},
    // Sent when the read is over.
    {"ReplyLaterThanTheTotalTimeOut", {kArmed0}, Ms(0), kReadTotal + Ms(250), false, {}},
    {"WrongCrc8", {WithCrc8Wrong(kArmed0)}, Ms(0), Ms(0), false, WithCrc8Wrong(kArmed0)},
    {"WrongCrc16", {WithCrc16Wrong(kArmed0)}, Ms(0), Ms(0), false, WithCrc16Wrong(kArmed0)},
};

class BrokenReplyTest : public LineFaultsTest,
                        public ::testing::WithParamInterface<InjectionCase> {};

TEST_P(BrokenReplyTest, CountsAsSilenceOrAsTheFirstFrameOnly) {
    const InjectionCase& c = GetParam();
    EnableExchangeLog();
    StartSim({"--panels", "1", "--baud", "0"});
    Sim("silence 1");
    // First pass: a good reply, the panel answers with every sensor disarmed.
    ScriptReply(1, {kQuiet});
    // Second pass: the case.
    ScriptReply(1, c.pieces, c.gap, c.lateBy);
    Serve({m_link,
           9,
           int(kReadInterval.count()),
           {{1, Range(0, 3), {}, {}}},
           int(kReadTotal.count())});
    ASSERT_TRUE(Eventually([&] { return Requests() >= 3; }));
    ASSERT_EQ(PassLines(0), std::vector<std::string>{ReceivedLine(kQuiet)});
    ASSERT_TRUE(WaitForEvent(PanelId(1), evRestored));
    ASSERT_TRUE(WaitForEvent(Id(1, okLine1, 0), evDisarmed));

    std::vector<std::string> expected;
    if (!c.readFirst.empty())
        expected.push_back(ReceivedLine(c.readFirst));
    if (!c.accepted)
        expected.push_back(NoAnswer(1, 2));
    // Bytes that come after the read has ended are thrown away before the
    // next request, on a line of their own.
    std::vector<std::string> read;
    std::vector<std::string> thrownAway;
    for (const std::string& line : PassLines(1))
        (line.rfind("Отброшено", 0) == 0 ? thrownAway : read).push_back(line);
    EXPECT_EQ(read, expected);
    if (!c.left.empty()) {
        EXPECT_EQ(thrownAway, std::vector<std::string>{DiscardedLine(c.left)});
    }
    // The diagnostics name a wrong check sum or length, and count the bytes
    // thrown away.
    const TTremloPanelInfo info = PanelInfo(1);
    const std::string name = c.name;
    EXPECT_EQ(info.BadCheckSum, name.rfind("WrongCrc", 0) == 0 ? 1u : 0u);
    EXPECT_EQ(info.BadLength, name == "HeaderAnnouncing200Bytes" ? 1u : 0u);
    EXPECT_EQ(info.BadCode + info.ForeignAddress, 0u);
    if (!c.left.empty()) {
        EXPECT_EQ(info.LateBytes, c.left.size());
    }

    if (c.accepted) {
        // Analysed once, as the first frame says.
        ASSERT_TRUE(WaitForEvent(Id(1, okLine1, 0), evRestored));
        EXPECT_EQ(Shown(Id(1, okLine1, 0)), 34);
        EXPECT_EQ(EventsOf(Id(1, okLine1, 1)), std::vector<std::int32_t>{evDisarmed});
        EXPECT_EQ(CountOf(PanelId(1), evPanelOffline), 0u);
    } else if (c.lateBy == Ms(0)) {
        // The broken reply was the first silent pass of three: the panel
        // goes offline at the third, and nothing of the reply was analysed.
        ASSERT_TRUE(WaitForEvent(PanelId(1), evPanelOffline, Ms(20000)));
        // The line posts the link state before it logs the offline line.
        ASSERT_TRUE(WaitForLogLine(Offline(1)));
        EXPECT_EQ(CountOf(PanelId(1), evPanelOffline), 1u);
        const auto log = ExchangeLog();
        std::vector<std::string> counts;
        for (const std::string& line : log)
            if (line.rfind("TTremloThread", 0) == 0)
                counts.push_back(line);
        ASSERT_GE(counts.size(), 4u);
        EXPECT_EQ(
            std::vector<std::string>(counts.begin(), counts.begin() + 4),
            (std::vector<std::string>{NoAnswer(1, 2), NoAnswer(1, 1), NoAnswer(1, 0), Offline(1)}));
        EXPECT_EQ(EventsOf(Id(1, okLine1, 0)), std::vector<std::int32_t>{evDisarmed});
    }
    EXPECT_EQ(DriverLog(), "");
}

INSTANTIATE_TEST_SUITE_P(Faults, BrokenReplyTest, ::testing::ValuesIn(kInjectionCases),
                         [](const auto& info) { return std::string(info.param.name); });

// ------------------------------------------------ another panel's address

struct AddressCase {
    const char* name;
    int address; // the address panel 1's replies carry
};

void PrintTo(const AddressCase& c, std::ostream* out) {
    *out << c.name;
}

class ReplyAddressTest : public LineFaultsTest,
                         public ::testing::WithParamInterface<AddressCase> {};

// Panel 1 (sensor 0 armed) and panel 2 (all disarmed) answer; then panel 1's
// replies carry another address. A reply counts only for the panel that was
// asked: panel 1 goes silent and offline, and what its replies say reaches
// no panel.
TEST_P(ReplyAddressTest, ReplyUnderAnotherAddressCountsAsSilence) {
    const AddressCase& c = GetParam();
    EnableExchangeLog();
    StartSim({"--panels", "1,2", "--baud", "0"});
    Sim("set-sensor 1 1 0 armed");
    Serve({m_link, 9, 50, {{1, Range(0, 3), {}, {}}, {2, Range(0, 3), {}, {}}}});
    ASSERT_TRUE(WaitForEvent(Id(1, okLine1, 0), evRestored));
    ASSERT_TRUE(WaitForEvent(Id(2, okLine1, 0), evDisarmed));
    ASSERT_TRUE(WaitForEvent(PanelId(2), 47));

    Sim("reply-address 1 " + std::to_string(c.address));
    // Panel 1 arms sensor 1 meanwhile: that news goes nowhere.
    Sim("set-sensor 1 1 1 armed");
    ASSERT_TRUE(WaitForEvent(PanelId(1), evPanelOffline, Ms(5000)));

    const auto log = ExchangeLog();
    EXPECT_NE(std::find(log.begin(), log.end(), NoAnswer(1, 0)), log.end());
    const std::string ignored = "TTremloThread.ReceiveMessage: Reply from panel " +
                                std::to_string(c.address) + " to panel 1 ignored";
    // Address 255 fails validation before any address is compared.
    EXPECT_EQ(std::find(log.begin(), log.end(), ignored) != log.end(), c.address != 255);
    EXPECT_EQ(CountOf(PanelId(2), evPanelOffline), 0u);
    EXPECT_GE(PanelInfo(1).ForeignAddress, 3u);
    EXPECT_EQ(PanelInfo(2).ForeignAddress, 0u);
    EXPECT_EQ(EventsOf(Id(1, okLine1, 1)), std::vector<std::int32_t>{evDisarmed});
    EXPECT_EQ(EventsOf(Id(2, okLine1, 0)), std::vector<std::int32_t>{evDisarmed});
    EXPECT_EQ(EventsOf(Id(2, okLine1, 1)), std::vector<std::int32_t>{evDisarmed});

    // Its own address again: panel 1 answers, and the news arrives for it.
    Sim("reply-address 1 own");
    ASSERT_TRUE(WaitForEvent(Id(1, okLine1, 1), evRestored));
    EXPECT_EQ(DriverLog(), "");
}

INSTANTIATE_TEST_SUITE_P(Faults, ReplyAddressTest,
                         ::testing::Values(AddressCase{"AnotherConfiguredPanel", 2},
                                           AddressCase{"APanelNotConfigured", 9},
                                           AddressCase{"TheInvalidAddress255", 255}),
                         [](const auto& info) { return std::string(info.param.name); });

// Panel 1's replies come later than its slot, while panel 2 is silent: each
// arrives during panel 2's read, and is not taken for panel 2's answer.
// Both panels go offline, and what panel 1 reports late is never analysed.
TEST_F(LineFaultsTest, ReplyLaterThanItsSlotIsNotCreditedToTheNextPanel) {
    EnableExchangeLog();
    StartSim({"--panels", "1,2", "--baud", "115200"});
    Serve({m_link, 9, 50, {{1, Range(0, 3), {}, {}}, {2, Range(0, 3), {}, {}}}});
    ASSERT_TRUE(WaitForEvent(PanelId(1), 47));
    ASSERT_TRUE(WaitForEvent(PanelId(2), 47));

    Sim("silence 2");
    Sim("delay 1 250"); // past the 200 ms the read of panel 1 waits
    Sim("set-sensor 1 1 0 armed");
    ASSERT_TRUE(WaitForEvent(PanelId(2), evPanelOffline, Ms(5000)));
    ASSERT_TRUE(WaitForEvent(PanelId(1), evPanelOffline, Ms(5000)));
    ASSERT_TRUE(
        WaitForLogLine("TTremloThread.ReceiveMessage: Reply from panel 1 to panel 2 ignored"));
    EXPECT_TRUE(WaitForLogLine(Offline(2), Ms(5000)));
    EXPECT_EQ(EventsOf(Id(1, okLine1, 0)), std::vector<std::int32_t>{evDisarmed});
    EXPECT_EQ(CountOf(PanelId(1), evRestored), 1u);
    EXPECT_EQ(CountOf(PanelId(2), evRestored), 1u);
    EXPECT_EQ(DriverLog(), "");
}

// Panel 1's reply is followed at once by a frame that would pass for panel
// 2's answer: it is thrown away before panel 2 is asked, and panel 2, silent,
// counts silent.
TEST_F(LineFaultsTest, FrameBehindAReplyIsThrownAwayBeforeTheNextRequest) {
    EnableExchangeLog();
    StartSim({"--panels", "1,2", "--baud", "0"});
    Sim("silence 1,2");
    const Bytes trailing = StatusReply(2, {{0, 0x08}});
    ScriptReply(1, {Concat(kQuiet, trailing)});
    Serve({m_link, 9, 50, {{1, Range(0, 3), {}, {}}, {2, Range(0, 3), {}, {}}}});

    ASSERT_TRUE(WaitForLogLine(NoAnswer(2, 2)));
    const auto log = ExchangeLog();
    const auto thrownAway = std::find(log.begin(), log.end(), DiscardedLine(trailing));
    ASSERT_NE(thrownAway, log.end());
    // Before panel 2's request, which is the next line.
    ASSERT_NE(thrownAway + 1, log.end());
    EXPECT_EQ((thrownAway + 1)->rfind("Передано    10 93 00 02", 0), 0u) << *(thrownAway + 1);
    ASSERT_TRUE(WaitForEvent(Id(1, okLine1, 0), evDisarmed));
    ASSERT_TRUE(WaitForEvent(PanelId(2), evPanelOffline, Ms(5000)));
    EXPECT_TRUE(EventsOf(Id(2, okLine1, 0)).empty());
    EXPECT_EQ(DriverLog(), "");
}

// ------------------------------------------------------ the port itself

// Holds a device the way another line does (an exclusive flock, TIOCEXCL)
// from a process of its own, until destroyed.
class PortHolder {
public:
    explicit PortHolder(const std::string& path) {
        int ready[2];
        if (pipe2(ready, O_CLOEXEC) != 0)
            return;
        m_pid = fork();
        if (m_pid == 0) {
            // Only async-signal-safe calls in the child of a threaded process.
            const int fd = open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
            const char held =
                fd >= 0 && flock(fd, LOCK_EX | LOCK_NB) == 0 && ioctl(fd, TIOCEXCL) == 0 ? '1'
                                                                                         : '0';
            if (write(ready[1], &held, 1) != 1 || held != '1')
                _exit(1);
            for (;;)
                pause();
        }
        close(ready[1]);
        char held = '0';
        m_held = m_pid > 0 && read(ready[0], &held, 1) == 1 && held == '1';
        close(ready[0]);
    }
    ~PortHolder() { Release(); }
    PortHolder(const PortHolder&) = delete;
    PortHolder& operator=(const PortHolder&) = delete;

    bool Held() const { return m_held; }
    void Release() {
        if (m_pid > 0) {
            kill(m_pid, SIGKILL);
            waitpid(m_pid, nullptr, 0);
        }
        m_pid = -1;
        m_held = false;
    }

private:
    pid_t m_pid = -1;
    bool m_held = false;
};

struct PortCase {
    const char* name;
    bool held; // else missing
};

void PrintTo(const PortCase& c, std::ostream* out) {
    *out << c.name;
}

class PortUnavailableTest : public LineFaultsTest,
                            public ::testing::WithParamInterface<PortCase> {};

// Restore cannot open the port: event 15 once, nothing written anywhere, and
// the line counts both panels silent, so they show offline. The line keeps
// trying the port: once it is there (after 3 s) the panels are polled and
// answer without another Restore.
TEST_P(PortUnavailableTest, RestoreReportsItAndTheLineTakesThePortWhenItComes) {
    StartSim({"--panels", "1,2", "--baud", "0"});
    std::optional<PortHolder> holder;
    if (GetParam().held) {
        holder.emplace(m_sim.LinePath());
        ASSERT_TRUE(holder->Held());
    } else {
        Sim("drop"); // the link goes with the line
    }
    Serve({m_link, 9, 50, {{1, Range(0, 3), {}, {}}, {2, {}, {}, {}}}});
    ASSERT_TRUE(WaitForEvent(PanelId(1), evPanelOffline, Ms(5000)));
    ASSERT_TRUE(WaitForEvent(PanelId(2), evPanelOffline, Ms(5000)));
    ASSERT_TRUE(WaitForLogLine(Offline(2), Ms(5000)));
    const auto log = ExchangeLog();
    ASSERT_GE(log.size(), 8u);
    EXPECT_EQ(
        std::vector<std::string>(log.begin(), log.begin() + 8),
        (std::vector<std::string>{NoAnswer(1, 2), NoAnswer(2, 2), NoAnswer(1, 1), NoAnswer(2, 1),
                                  NoAnswer(1, 0), Offline(1), NoAnswer(2, 0), Offline(2)}));
    EXPECT_EQ(CountOf(DriverId(), evPortFailed), 1u);
    EXPECT_EQ(LinkState(Id(1, okLine1, 3)), 2);
    EXPECT_TRUE(Received().empty());

    std::this_thread::sleep_for(Ms(3000));
    if (holder)
        holder->Release();
    else
        Sim("up");
    ASSERT_TRUE(WaitForEvent(PanelId(1), 47, Ms(20000)));
    ASSERT_TRUE(WaitForEvent(PanelId(2), 47, Ms(5000)));
    for (int address : {1, 2})
        EXPECT_EQ(EventsOf(PanelId(address)),
                  (std::vector<std::int32_t>{evPanelOffline, evRestored, 47}))
            << address;
    EXPECT_EQ(CountOf(DriverId(), evPortFailed), 1u);
    ASSERT_TRUE(Eventually([&] { return Shown(Id(1, okLine1, 3)) == 3; }));
    EXPECT_EQ(LinkState(Id(1, okLine1, 3)), 0);
    EXPECT_THAT(DriverLog(), ::testing::EndsWith("> TTremloThread.ExecuteEx: Port 1 opened\r\n"));
}

INSTANTIATE_TEST_SUITE_P(Faults, PortUnavailableTest,
                         ::testing::Values(PortCase{"HeldByAnotherProcess", true},
                                           PortCase{"MissingAtStart", false}),
                         [](const auto& info) { return std::string(info.param.name); });

// The line drops while the driver polls (the device's end closes) and comes
// back under the same name: both panels go offline once and answer again
// without a Restore; the driver log says once that the port was lost and
// once that it is back.
TEST_F(LineFaultsTest, LineDroppedAndRestoredWhilePollingIsServedAgain) {
    StartSim({"--panels", "1,2", "--baud", "0"});
    Serve({m_link, 9, 50, {{1, Range(0, 3), {}, {}}, {2, Range(0, 3), {}, {}}}});
    ASSERT_TRUE(WaitForEvent(PanelId(1), evRestored));
    ASSERT_TRUE(WaitForEvent(PanelId(2), evRestored));

    Sim("drop");
    ASSERT_TRUE(WaitForEvent(PanelId(1), evPanelOffline, Ms(5000)));
    ASSERT_TRUE(WaitForEvent(PanelId(2), evPanelOffline, Ms(5000)));
    // The objects are marked lost right after the offline event is posted.
    EXPECT_TRUE(Eventually([&] { return LinkState(Id(1, okLine1, 0)) == 2; }));
    EXPECT_TRUE(Eventually([&] { return LinkState(Id(2, okLine1, 3)) == 2; }));
    // While the port is down nothing is sent: the line counts the time it is
    // down, not passes or silences, and its thread is seen going round.
    ComPtr<ITremloLineDiag> diag = m_instance.As<ITremloLineDiag>();
    TTremloLineInfo line;
    const std::uint64_t passes = Passes();
    const std::uint64_t silences = PanelInfo(1).Silences;
    ASSERT_TRUE(
        Eventually([&] { return diag->GetLineInfo(&line) == S_OK && line.PortDownS >= 2; }));
    EXPECT_EQ(line.PortState, 2);
    EXPECT_EQ(line.Passes, passes);
    EXPECT_EQ(PanelInfo(1).Silences, silences);
    EXPECT_GE(line.LastPassAgeMs, 0);
    EXPECT_LT(line.LastPassAgeMs, 2000);

    Sim("up");
    ASSERT_TRUE(Eventually([&] { return CountOf(PanelId(1), evRestored) == 2; }));
    ASSERT_TRUE(Eventually([&] { return CountOf(PanelId(2), evRestored) == 2; }));
    ASSERT_TRUE(Eventually([&] { return LinkState(Id(2, okLine1, 3)) == 0; }));
    EXPECT_EQ(LinkState(Id(1, okLine1, 0)), 0);
    EXPECT_EQ(CountOf(PanelId(1), evPanelOffline), 1u);
    EXPECT_EQ(CountOf(PanelId(2), evPanelOffline), 1u);
    EXPECT_EQ(CountOf(DriverId(), evPortFailed), 0u);
    // Said once each way in the driver log.
    ASSERT_TRUE(Eventually([] { return DriverLog().find("Port 1 back") != std::string::npos; }));
    const std::string driverLog = DriverLog();
    const auto lost = driverLog.find("> TTremloThread.ExecuteEx: Port 1 lost\r\n");
    const auto back = driverLog.find("> TTremloThread.ExecuteEx: Port 1 back\r\n");
    ASSERT_NE(lost, std::string::npos) << driverLog;
    ASSERT_NE(back, std::string::npos) << driverLog;
    EXPECT_LT(lost, back);
    // The header's two lines, then those two.
    EXPECT_EQ(std::count(driverLog.begin(), driverLog.end(), '\n'), 4) << driverLog;
}

// ------------------------------------------------------------ diagnostics

// The figures the instance offers the host: the line runs passes over an
// open port, an answering panel has replies and round-trip times, a silenced
// one gathers silences and shows offline; stopping the line shows the port
// as not serving, and a line not loaded answers no panels.
TEST_F(LineFaultsTest, DiagnosticsFollowTheLine) {
    StartSim({"--panels", "1,2", "--baud", "115200"});
    TTremloInt& instance =
        Serve({m_link, 9, 50, {{1, Range(0, 3), {}, {}}, {2, Range(0, 3), {}, {}}}});
    ComPtr<ITremloLineDiag> diag = m_instance.As<ITremloLineDiag>();
    ASSERT_TRUE(diag);
    const auto panels = [&] {
        std::vector<TTremloPanelInfo> info(4);
        std::int32_t count = 0;
        EXPECT_EQ(diag->GetPanelInfo(std::int32_t(info.size()), info.data(), &count), S_OK);
        info.resize(std::size_t(std::min<std::int32_t>(count, 4)));
        return info;
    };
    ASSERT_TRUE(WaitForEvent(PanelId(2), evRestored));

    Sim("silence 2");
    ASSERT_TRUE(WaitForEvent(PanelId(2), evPanelOffline, Ms(5000)));
    const std::uint64_t silences = panels().at(1).Silences;
    ASSERT_TRUE(Eventually([&] { return panels().at(1).Silences >= silences + 2; }));

    TTremloLineInfo line;
    ASSERT_EQ(diag->GetLineInfo(&line), S_OK);
    EXPECT_EQ(line.PortNumber, 1);
    EXPECT_EQ(line.PortState, 1);
    EXPECT_EQ(line.PanelCount, 2);
    EXPECT_GE(line.Passes, 4u);
    EXPECT_GE(line.LastPassAgeMs, 0);
    EXPECT_LT(line.LastPassAgeMs, 5000);
    EXPECT_GT(line.LastPassEnded, 40000.0);
    EXPECT_GT(line.LastPassUs, 0);
    EXPECT_GE(line.SlowestPassUs, line.LastPassUs);
    EXPECT_GT(line.BytesIn, 112u);
    EXPECT_GT(line.BytesOut, 10u);
    EXPECT_EQ(line.PortLosses, 0u);

    // Every pass falls in one bucket of the histogram: read after the line's
    // figures, it holds at least their passes.
    ComPtr<ITremloPassTimes> passTimes = m_instance.As<ITremloPassTimes>();
    ASSERT_TRUE(passTimes);
    TTremloPassTimes times;
    ASSERT_EQ(passTimes->GetPassTimes(&times), S_OK);
    ASSERT_EQ(times.BoundCount, 12);
    EXPECT_TRUE(std::is_sorted(times.UpperBoundS, times.UpperBoundS + times.BoundCount));
    const std::uint64_t binned =
        std::accumulate(times.Counts, times.Counts + times.BoundCount + 1, std::uint64_t(0));
    EXPECT_GE(binned, line.Passes);
    EXPECT_EQ(times.Counts[times.BoundCount], 0u); // none took a minute
    EXPECT_GT(times.SumS, 0.0);
    EXPECT_LE(times.SumS, double(binned) * double(line.SlowestPassUs) / 1e6 + 1e-6);

    const auto info = panels();
    ASSERT_EQ(info.size(), 2u);
    EXPECT_EQ(info[0].Address, 1);
    EXPECT_EQ(info[0].LinkState, 3);
    EXPECT_GT(info[0].Replies, 0u);
    EXPECT_EQ(info[0].Silences, 0u);
    EXPECT_GT(info[0].LastRoundTripUs, 0);
    EXPECT_GE(info[0].WorstRoundTripUs, info[0].LastRoundTripUs);
    EXPECT_EQ(info[1].Address, 2);
    EXPECT_EQ(info[1].LinkState, 2);
    EXPECT_GE(info[1].Silences, 5u);

    // Room for one panel: one copied, both counted.
    TTremloPanelInfo one;
    std::int32_t count = 0;
    ASSERT_EQ(diag->GetPanelInfo(1, &one, &count), S_OK);
    EXPECT_EQ(count, 2);
    EXPECT_EQ(one.Address, 1);
    EXPECT_EQ(diag->GetPanelInfo(1, nullptr, &count), E_INVALIDARG);

    ASSERT_EQ(instance.Wait(), S_OK);
    ASSERT_EQ(diag->GetLineInfo(&line), S_OK);
    EXPECT_EQ(line.PortState, 0);
    ASSERT_EQ(instance.Finalize(), S_OK);
    ASSERT_EQ(diag->GetLineInfo(&line), S_OK);
    EXPECT_EQ(line.PanelCount, 0);
    EXPECT_EQ(line.Passes, 0u);
    ASSERT_EQ(diag->GetPanelInfo(0, nullptr, &count), S_OK);
    EXPECT_EQ(count, 0);
}

} // namespace
