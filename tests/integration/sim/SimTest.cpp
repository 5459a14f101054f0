// tremlo-sim as the driver meets it: a process on a pseudo-terminal, talked
// to with frames built and checked by the driver's own frame code.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "SimProcess.h"
#include "protocol/TremloFrame.h"

namespace {
using namespace simtest;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Frame bytes for any command, through the driver's BuildFrame; only the n bytes it reports are
// kept.
Bytes Frame(const TTremloCmd& cmd) {
    std::array<std::uint8_t, tremlo_frame::kBufferSize> buffer{};
    const std::size_t n = BuildFrame(cmd, buffer);
    return Bytes(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(n));
}

// A bare request with code 0x93 and no data, as the driver's polling thread sends it.
TTremloCmd StatusRequest(std::uint8_t address) {
    TTremloCmd cmd{};
    cmd.Address = address;
    cmd.Code = 0x93;
    return cmd;
}

// Arming map with the given (line, sensor) pairs armed.
TTremloCmd ArmingMap(std::uint8_t address, std::initializer_list<std::pair<int, int>> armed) {
    TTremloCmd cmd{};
    cmd.Address = address;
    cmd.Code = 0x8A;
    cmd.Length = 28;
    for (auto [line, s] : armed)
        cmd.Data[(line == 2 ? 13 : 0) + s / 8] |= static_cast<std::uint8_t>(1u << (s % 8));
    return cmd;
}

int SensorCode(const TTremloCmd& msg, int line, int s) {
    const std::uint8_t b = msg.Data[(line == 2 ? 50 : 0) + s / 2];
    return (s % 2) ? b >> 4 : b & 0x0F;
}

class SimTest : public ::testing::Test {
protected:
    void SetUp() override {
        char dir[] = "/tmp/tremlo-sim-testXXXXXX";
        ASSERT_NE(mkdtemp(dir), nullptr);
        dir_ = dir;
    }
    // The line is closed before the process object goes, and the directory (configs, links,
    // sockets) is removed last.
    void TearDown() override {
        if (fd_ >= 0)
            close(fd_);
        sim_.reset();
        fs::remove_all(dir_);
    }

    // Starts the simulator at 9600 baud (unless args say otherwise) and
    // opens its line.
    void Start(std::vector<std::string> args) {
        // Each Start builds a fresh process, so a test may start only once: the fd of a previous
        // start would be overwritten.
        sim_ = std::make_unique<SimProcess>();
        ASSERT_TRUE(sim_->Start(args)) << sim_->Stderr();
        fd_ = OpenRaw(sim_->LinePath());
        ASSERT_GE(fd_, 0) << sim_->LinePath();
    }

    std::string Write(const std::string& name, const std::string& text) {
        const std::string path = dir_ + "/" + name;
        // Written as given, in UTF-8, unlike the replay fixture's Windows-1251 logs.
        std::ofstream(path) << text;
        return path;
    }

    // One exchange as the polling thread makes it.
    Bytes Exchange(const TTremloCmd& cmd, Ms total = Ms(400)) {
        EXPECT_TRUE(WriteBytes(fd_, Frame(cmd)));
        return ReadReply(fd_, total);
    }

    // The validated message of an exchange, or none.
    std::optional<TTremloCmd> Poll(const TTremloCmd& cmd) {
        const Bytes reply = Exchange(cmd);
        if (!ValidateReply(reply, &cmd))
            return std::nullopt;
        return MessageFromFrame(reply, 0);
    }

    std::string dir_;
    std::unique_ptr<SimProcess> sim_;
    int fd_ = -1;
};

TEST_F(SimTest, StatusReplyIsTheFrameThePanelSends) {
    const std::string config = Write("panels.json", R"({"panels": [
        {"address": 1, "status": 32, "line1": {"0": "armed"}},
        {"address": 2, "status": 33, "line2": {"98-99": 10}}]})");
    Start({"--config", config});

    // Sensor 0 of line 1 armed, status 0x20: a frame known byte for byte.
    Bytes expected{0x10, 0x13, 0x6B, 0x01, 0x08};
    // Zeros up to byte 103 keep every other sensor quiet, so the status 0x20 lands at byte 104,
    // data byte 100.
    expected.resize(5 + 99, 0x00);
    expected.push_back(0x20);
    // The last three bytes are the checks. As the corrupt test reads them, bytes 109–110 hold the
    // CRC-16 with the low byte first, and byte 111 holds the CRC-8 over the 111 bytes before it;
    // the frame is 112 bytes.
    expected.insert(expected.end(), {0, 0, 0, 0, 0x36, 0xBE, 0x5D});
    EXPECT_EQ(Exchange(StatusRequest(1)), expected);

    const auto msg = Poll(StatusRequest(2));
    ASSERT_TRUE(msg.has_value());
    EXPECT_EQ(msg->Address, 2);
    // Status 33 = 0x21.
    EXPECT_EQ(msg->Data[100], 0x21);
    EXPECT_EQ(SensorCode(*msg, 2, 98), 10);
    EXPECT_EQ(SensorCode(*msg, 2, 99), 10);
    EXPECT_EQ(SensorCode(*msg, 2, 97), 0);
    EXPECT_EQ(SensorCode(*msg, 1, 98), 0);
}

// The map replaces the armed bits and keeps the rest. Sensor 0, armed by command but absent from
// the map, is disarmed; sensor 5 keeps its alarm bit 0x2 next to the armed bit 0x8. Panel 3 shares
// none of it.
TEST_F(SimTest, ArmingMapSetsTheArmedBitsOfTheNextStatus) {
    Start({"--panels", "1,3", "--baud", "0"});
    ASSERT_EQ(sim_->Ask("set-sensor 1 1 0 armed"), "ok");
    ASSERT_EQ(sim_->Ask("set-sensor 1 1 5 alarm"), "ok");

    const TTremloCmd map = ArmingMap(1, {{1, 1}, {1, 5}, {2, 99}});
    const Bytes ack = Exchange(map);
    // The acknowledgement is validated against the map request itself.
    ASSERT_TRUE(ValidateReply(ack, &map));
    EXPECT_EQ(ack[1], 0x0A);

    const auto msg = Poll(StatusRequest(1));
    ASSERT_TRUE(msg.has_value());
    EXPECT_EQ(SensorCode(*msg, 1, 0), 0);         // disarmed by the map
    EXPECT_EQ(SensorCode(*msg, 1, 1), 0x8);       // armed
    EXPECT_EQ(SensorCode(*msg, 1, 5), 0x8 | 0x2); // armed, alarm kept
    EXPECT_EQ(SensorCode(*msg, 2, 99), 0x8);
    EXPECT_EQ(SensorCode(*msg, 2, 1), 0);
    // The other panel is untouched.
    const auto other = Poll(StatusRequest(3));
    ASSERT_TRUE(other.has_value());
    EXPECT_EQ(SensorCode(*other, 2, 99), 0);
}

// Address 9 is not simulated, so it gets no reply.
TEST_F(SimTest, SilentAndUnknownPanelsDoNotAnswer) {
    Start({"--panels", "1-2", "--baud", "0"});
    EXPECT_TRUE(Exchange(StatusRequest(9)).empty());

    ASSERT_EQ(sim_->Ask("silence 1"), "ok");
    EXPECT_TRUE(Exchange(StatusRequest(1)).empty());
    // A silent panel does not take an arming map either.
    ASSERT_EQ(sim_->Ask("set-sensor 1 1 3 armed"), "ok");
    // An empty map would clear sensor 3's armed bit; after the revive, sensor 3 is still armed,
    // which shows the map was not taken.
    EXPECT_TRUE(Exchange(ArmingMap(1, {})).empty());
    EXPECT_TRUE(Poll(StatusRequest(2)).has_value());

    ASSERT_EQ(sim_->Ask("revive 1"), "ok");
    const auto msg = Poll(StatusRequest(1));
    ASSERT_TRUE(msg.has_value());
    EXPECT_EQ(SensorCode(*msg, 1, 3), 0x8);
}

// Each kind spoils exactly one reply. The reply keeps the full 112 bytes but fails validation, and
// the reply after it is sound again.
TEST_F(SimTest, CorruptedRepliesFailValidationOnce) {
    Start({"--panels", "4", "--baud", "0"});
    for (const char* kind : {"crc8", "crc16", "length", "start"}) {
        ASSERT_EQ(sim_->Ask(std::string("corrupt 4 ") + kind), "ok");
        const TTremloCmd req = StatusRequest(4);
        const Bytes bad = Exchange(req);
        EXPECT_EQ(bad.size(), 112u) << kind;
        EXPECT_FALSE(ValidateReply(bad, &req)) << kind;
        EXPECT_TRUE(Poll(req).has_value()) << kind << ": the next reply is sound";
    }
    // Only the CRC-16 is wrong: the CRC-8 over the spoilt bytes still holds.
    ASSERT_EQ(sim_->Ask("corrupt 4 crc16"), "ok");
    const Bytes bad = Exchange(StatusRequest(4));
    ASSERT_EQ(bad.size(), 112u);
    // The CRC-8 still matches the bytes as sent, so only the CRC-16 can make ValidateReply refuse
    // this reply.
    EXPECT_EQ(Crc8(bad.data(), 111), bad[111]);
    EXPECT_NE(Crc16(bad.data(), 109), bad[109] | (bad[110] << 8));

    ASSERT_EQ(sim_->Ask("corrupt 4 start"), "ok");
    // "none" withdraws the pending start corruption before it is used, so the next reply
    // validates.
    ASSERT_EQ(sim_->Ask("corrupt 4 none"), "ok");
    EXPECT_TRUE(Poll(StatusRequest(4)).has_value());
}

TEST_F(SimTest, ReplyAddressAndDelay) {
    Start({"--panels", "1", "--baud", "0"});
    // A reply carrying address 5 still passes ValidateReply for a request to 1.
    ASSERT_EQ(sim_->Ask("reply-address 1 5"), "ok");
    auto msg = Poll(StatusRequest(1));
    ASSERT_TRUE(msg.has_value());
    EXPECT_EQ(msg->Address, 5);

    ASSERT_EQ(sim_->Ask("reply-address 1 255"), "ok");
    const TTremloCmd req = StatusRequest(1);
    const Bytes reply = Exchange(req);
    ASSERT_EQ(reply.size(), 112u);
    // Byte 3 holds the reply address; 255 there is refused.
    EXPECT_EQ(reply[3], 0xFF);
    EXPECT_FALSE(ValidateReply(reply, &req));

    ASSERT_EQ(sim_->Ask("reply-address 1 own"), "ok");
    ASSERT_EQ(sim_->Ask("delay 1 400"), "ok");
    // With a 400 ms delay, the 200 ms read ends empty and the reply arrives later on the same
    // line.
    EXPECT_TRUE(Exchange(req, Ms(200)).empty());
    const Bytes late = ReadReply(fd_, Ms(1000));
    EXPECT_TRUE(ValidateReply(late, &req));
    EXPECT_EQ(late[3], 1);
}

TEST_F(SimTest, RepliesTakeAtLeastTheirWireTime) {
    Start({"--panels", "1"}); // 9600 baud by default
    const Bytes request = Frame(StatusRequest(1));
    const auto sent = Clock::now();
    ASSERT_TRUE(WriteBytes(fd_, request));
    Clock::time_point last{};
    const Bytes reply = ReadReply(fd_, Ms(1000), Ms(80), &last);
    ASSERT_EQ(reply.size(), 112u);
    const double seconds = std::chrono::duration<double>(last - sent).count();
    // 112 bytes × 10 bits each at 9600 baud ≈ 0.117 s, measured from before the write to the
    // arrival of the last byte.
    EXPECT_GE(seconds, 112 * 10 / 9600.0);
}

// Noise bytes, including a stray 10 10 93, come before the real frame. The five-byte request is
// then sent as 3 + 2 bytes. Both requests must be answered, and exactly two requests must appear
// in the simulator's frame log.
TEST_F(SimTest, FramesAreFoundInPiecesAndNoise) {
    Start({"--panels", "1", "--baud", "0"});
    const TTremloCmd req = StatusRequest(1);
    const Bytes frame = Frame(req);

    // Noise, then the frame split over two writes (how the pieces are read
    // is up to the machine; AssemblerTest splits them at known times).
    ASSERT_TRUE(WriteBytes(fd_, {0x00, 0xFF, 0x10, 0x10, 0x93}));
    ASSERT_TRUE(WriteBytes(fd_, {frame[0], frame[1], frame[2]}));
    ASSERT_TRUE(WriteBytes(fd_, {frame[3], frame[4]}));
    EXPECT_TRUE(ValidateReply(ReadReply(fd_), &req));

    // A stray start with a long length right before a real frame: the
    // partial frame is given up after the gap and the real one answered.
    Bytes stray{0x10, 0x93, 0x50, 0x01};
    stray.insert(stray.end(), frame.begin(), frame.end());
    ASSERT_TRUE(WriteBytes(fd_, stray));
    EXPECT_TRUE(ValidateReply(ReadReply(fd_, Ms(600)), &req));

    const auto frames = sim_->Command("frames");
    ASSERT_FALSE(frames.empty());
    EXPECT_EQ(frames.back(), "ok");
    int requests = 0;
    for (const auto& l : frames)
        requests += l.find(" rx 10 93 00 01 99") != std::string::npos;
    EXPECT_EQ(requests, 2);
}

TEST_F(SimTest, RawBytesGoOutAsGiven) {
    Start({"--panels", "1", "--baud", "0"});
    // Hex is taken in either case ("ab" → 0xAB), and no frame rules are applied.
    ASSERT_EQ(sim_->Ask("raw 10 13 00 01 4C ab"), "ok");
    EXPECT_EQ(ReadReply(fd_), (Bytes{0x10, 0x13, 0x00, 0x01, 0x4C, 0xAB}));
}

// Scripted replies answer requests in turn, also from a silenced panel, and
// take their time from the request: no piece leaves before its time.
TEST_F(SimTest, NextReplyAnswersTheNextRequestInPiecesOnTheSimulatorsTime) {
    Start({"--panels", "1", "--baud", "0"});
    ASSERT_EQ(sim_->Ask("silence 1"), "ok");
    ASSERT_EQ(sim_->Ask("next-reply 1 wait 150 AA BB then 100 CC"), "ok");
    ASSERT_EQ(sim_->Ask("next-reply 1 DD"), "ok");

    ASSERT_EQ(sim_->Ask("frames clear"), "ok");
    ASSERT_TRUE(WriteBytes(fd_, Frame(StatusRequest(1))));
    Bytes got;
    const auto end = Clock::now() + Ms(10000);
    // Pieces arrive apart, so reads of 200 ms each are repeated until all three bytes are in, or
    // ten seconds pass.
    while (got.size() < 3 && Clock::now() < end) {
        const Bytes more = ReadReply(fd_, Ms(200));
        got.insert(got.end(), more.begin(), more.end());
    }
    EXPECT_EQ(got, (Bytes{0xAA, 0xBB, 0xCC}));
    // When each went, by the simulator's log (rounded to milliseconds): the
    // pause after the request, and the one after the first piece left.
    std::vector<std::pair<double, std::string>> log;
    for (const std::string& line : sim_->Command("frames"))
        if (line != "ok")
            log.emplace_back(std::stod(line), line.substr(line.find(' ') + 1));
    ASSERT_EQ(log.size(), 3u);
    EXPECT_EQ(log[0].second, "rx 10 93 00 01 99");
    EXPECT_EQ(log[1].second, "tx AA BB");
    EXPECT_EQ(log[2].second, "tx CC");
    // Half a millisecond under 150 ms (and 100 ms below), because the times are rounded to
    // milliseconds.
    EXPECT_GE(log[1].first - log[0].first, 0.1485);
    EXPECT_GE(log[2].first - log[1].first, 0.0985);

    EXPECT_EQ(Exchange(StatusRequest(1)), (Bytes{0xDD}));
    EXPECT_TRUE(Exchange(StatusRequest(1)).empty()) << "the replies are used up";
}

// The link starts out pointing at the line. After "drop", the open end sees a hang-up, the link is
// gone and raw sends are refused. "up" answers "ok " followed by the new path, and the link is
// pointed there.
TEST_F(SimTest, DropHangsUpAndUpRepointsTheLink) {
    const std::string link = dir_ + "/ttyTremlo";
    Start({"--panels", "1", "--baud", "0", "--link", link});
    EXPECT_EQ(fs::read_symlink(link).string(), sim_->LinePath());

    ASSERT_EQ(sim_->Ask("drop"), "ok");
    pollfd p{fd_, POLLIN, 0};
    ASSERT_EQ(poll(&p, 1, 1000), 1);
    EXPECT_TRUE(p.revents & POLLHUP);
    EXPECT_FALSE(fs::is_symlink(link));
    // rfind at 0 tests that the answer starts with "error:".
    EXPECT_EQ(sim_->Ask("raw 00").rfind("error:", 0), 0u);
    close(fd_);
    fd_ = -1;

    const std::string answer = sim_->Ask("up");
    ASSERT_EQ(answer.rfind("ok /dev/", 0), 0u) << answer;
    ASSERT_TRUE(fs::is_symlink(link));
    // substr(3) skips "ok ".
    EXPECT_EQ(fs::read_symlink(link).string(), answer.substr(3));
    fd_ = OpenRaw(link);
    ASSERT_GE(fd_, 0);
    EXPECT_TRUE(Poll(StatusRequest(1)).has_value());
}

TEST_F(SimTest, ControlSocketTakesCommands) {
    const std::string path = dir_ + "/control";
    // --no-stdin: the socket is the only way commands arrive. The socket must be created with mode
    // 0600.
    Start({"--panels", "1", "--baud", "0", "--control", path, "--no-stdin"});
    struct stat st {};
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    const int s = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // addr is zeroed, and copying at most the size minus one keeps the path terminated.
    std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
    ASSERT_EQ(connect(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    // Three commands in one write; each gets its own answer line in order, and a bad one does not
    // stop the rest.
    const std::string text = "set-status 1 0x21\nbogus\nset-sensor 1 3 0 armed\n";
    ASSERT_EQ(write(s, text.data(), text.size()), static_cast<ssize_t>(text.size()));
    std::string answers;
    // Answers may come in several reads, so reading goes on until three newlines are in.
    while (std::count(answers.begin(), answers.end(), '\n') < 3) {
        pollfd p{s, POLLIN, 0};
        ASSERT_EQ(poll(&p, 1, 3000), 1);
        char buffer[512];
        const ssize_t n = read(s, buffer, sizeof buffer);
        ASSERT_GT(n, 0);
        answers.append(buffer, static_cast<std::size_t>(n));
    }
    EXPECT_EQ(answers.substr(0, 3), "ok\n");
    EXPECT_NE(answers.find("error: unknown command 'bogus'"), std::string::npos) << answers;
    EXPECT_NE(answers.find("error: line '3' is outside 1..2"), std::string::npos) << answers;
    close(s);

    const auto msg = Poll(StatusRequest(1));
    ASSERT_TRUE(msg.has_value());
    // The set-status sent over the socket shows up in the status at data byte 100.
    EXPECT_EQ(msg->Data[100], 0x21);
}

TEST_F(SimTest, BadControlInputIsAnsweredWithAnError) {
    Start({"--panels", "1", "--baud", "0"});
    // The length is given explicitly so all nine bytes, including 0xFF, make up the line.
    const std::string binary("\x01\x02\xff\x10 junk", 9);
    for (const std::string& line : {std::string("set-sensor 1 1 100 armed"),
                                    std::string("set-sensor 2 1 0 armed"),
                                    std::string("set-sensor 1 1 0 purple"),
                                    std::string("set-sensor 1 1 0 16"),
                                    std::string("set-sensor 1 1 0 armed disarmed"),
                                    std::string("set-status 1 256"),
                                    std::string("set-status 1"),
                                    std::string("corrupt 1 crc32"),
                                    std::string("delay 1 -5"),
                                    std::string("reply-address 1 256"),
                                    std::string("raw 1"),
                                    std::string("raw zz"),
                                    std::string("silence 1-"),
                                    std::string("silence 3-1"),
                                    std::string("quit now"),
                                    std::string("next-reply 1"),
                                    std::string("next-reply 2 10"),
                                    std::string("next-reply 1 10 wait 5 13"),
                                    std::string("next-reply 1 then 5 10"),
                                    std::string("next-reply 1 10 then 13"),
                                    std::string("next-reply 1 wait 600001 10"),
                                    std::string("next-reply 1 10 then 5"),
                                    std::string(5000, 'x'),
                                    binary}) {
        // Every malformed line must be answered with "error: " and must not end the process, as
        // the poll and the clean quit afterwards show.
        const std::string answer = sim_->Ask(line);
        EXPECT_EQ(answer.rfind("error: ", 0), 0u) << line.substr(0, 40) << " -> " << answer;
    }
    EXPECT_TRUE(Poll(StatusRequest(1)).has_value());
    EXPECT_EQ(sim_->Ask("quit"), "ok");
    const int status = sim_->Wait(Ms(3000));
    ASSERT_NE(status, -1);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

// "@0" silences panel 7 and "@0.6" revives it. The undated set-sensor runs together with the
// revive, so the first reply already carries it.
TEST_F(SimTest, ScriptRunsCommandsOnTime) {
    const std::string script = Write("demo.txt", "# demo\n@0 silence 7\n@0.6 revive 7\n"
                                                 "set-sensor 7 2 50 alarm fault\n");
    // Taken before Start, and the script's clock starts later, so 600 ms from here is a lower
    // bound for the revive.
    const auto started = Clock::now(); // the script's clock starts later
    Start({"--panels", "7", "--baud", "0", "--script", script});
    // Asked until it answers: not before the script revives it, and then
    // with what the script set together with the revival.
    std::optional<TTremloCmd> msg;
    Clock::time_point answered{};
    while (!msg && Clock::now() < started + Ms(20000)) {
        msg = Poll(StatusRequest(7));
        answered = Clock::now();
    }
    ASSERT_TRUE(msg.has_value()) << sim_->Stderr();
    EXPECT_GE(answered - started, Ms(600)) << "answered while the script had it silenced";
    // Alarm is 0x2 (see the arming test), so the remaining 0x4 comes from "fault".
    EXPECT_EQ(SensorCode(*msg, 2, 50), 0x6);
}

TEST_F(SimTest, TerminationSignalsExitCleanly) {
    // Each signal gets its own link and socket names, so the second run cannot meet what the first
    // left behind.
    for (int sig : {SIGINT, SIGTERM}) {
        const std::string link = dir_ + "/tty" + std::to_string(sig);
        const std::string control = dir_ + "/ctl" + std::to_string(sig);
        SimProcess sim;
        ASSERT_TRUE(sim.Start({"--panels", "1", "--link", link, "--control", control}));
        ASSERT_TRUE(fs::is_symlink(link));
        const int status = sim.Stop(sig);
        ASSERT_NE(status, -1);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << sig;
        // symlink_status keeps a dangling link from counting as missing.
        EXPECT_FALSE(fs::exists(fs::symlink_status(link))) << sig;
        EXPECT_FALSE(fs::exists(fs::symlink_status(control))) << sig;
    }
}

// Each command line must end by itself, exit with a non-zero code and write something to standard
// error. The bad files cover broken JSON, an unknown key, a duplicate address, an out-of-range
// code, script times going backwards and an unknown verb.
TEST_F(SimTest, BadCommandLinesFailWithAMessage) {
    const std::string badJson = Write("bad.json", "{\"panels\": [ {\"address\": 1,,] }");
    const std::string badKey = Write("key.json", R"({"panels": [{"address": 1, "colour": 3}]})");
    const std::string twice =
        Write("twice.json", R"({"panels": [{"address": 1}, {"address": 1}]})");
    const std::string badCode =
        Write("code.json", R"({"panels": [{"address": 1, "line1": [99]}]})");
    const std::string badScript = Write("bad.txt", "@1 silence 1\n@0.5 revive 1\n");
    const std::string badVerb = Write("verb.txt", "@1 explode 1\n");
    const std::string regular = Write("plain-file", "x");
    const std::vector<std::vector<std::string>> cases = {
        {},
        {"--panels", "1-x"},
        {"--panels", "300"},
        {"--panels", ""},
        {"--panels", "1", "--baud", "fast"},
        {"--panels", "1", "--baud", "-1"},
        {"--panels", "1", "--unknown"},
        {"--config", dir_ + "/missing.json"},
        {"--config", badJson},
        {"--config", badKey},
        {"--config", twice},
        {"--config", badCode},
        {"--panels", "1", "--script", badScript},
        {"--panels", "1", "--script", badVerb},
        {"--panels", "1", "--link", regular},
        {"--panels", "1", "--control", regular},
        {"--panels", "1", "--device", dir_ + "/no-such-tty"},
        {"--panels", "1", "--device", "/dev/null", "--baud", "12345"},
    };
    for (const auto& args : cases) {
        std::string err;
        const int status = RunToEnd(args, err, Ms(5000));
        std::string shown;
        for (const auto& a : args)
            shown += a + " ";
        ASSERT_NE(status, -1) << shown << "did not end";
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) != 0) << shown;
        EXPECT_FALSE(err.empty()) << shown;
    }
    // The plain file given as --link and --control must still hold its "x".
    EXPECT_EQ(std::ifstream(regular).get(), 'x'); // never clobbered
}
} // namespace
