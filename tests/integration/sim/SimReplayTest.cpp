// tremlo-sim --replay: an exchange log read back (time stamps of either
// regional setting, Windows-1251 or UTF-8, broken lines skipped), and the
// simulator answering each request with the reply the log recorded for it.
#include <gtest/gtest.h>

#include <array>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <unistd.h>

#include "SimProcess.h"
#include "protocol/TremloFrame.h"
#include "support/TextEncoding.h"
#include "tools/sim/SimReplayLog.h"

namespace {

using namespace simtest;
using tremlo_sim::ExchangeLog;
using tremlo_sim::ParseExchangeLog;
using tremlo_sim::ParseLogDateTime;

// Milliseconds in one day, 24 × 3600 × 1000; every expected time stamp below is a day count times
// this plus the time of day.
constexpr std::int64_t kDay = 86400000;
// 12.03.2024 00:00 as the parser counts: days since 1970 in milliseconds.
constexpr std::int64_t k12March2024 = 19794 * kDay;

// Each setting's form must land on the same instant, and malformed stamps must be rejected. For
// example, 10:15:30 is 10 × 3600000 + 15 × 60000 + 30000 = 36930000 ms, and 22:15:30 is 80130000.
// "12:00:05 AM" counts as hour 0, so it is only 5000 ms past midnight. Hour 25, "13 PM", a stamp
// without seconds and a word must all give no value.
TEST(SimReplayLogTest, ReadsTheDateTimesOfRussianAndEnglishSettings) {
    // Each case pairs a text with the expected milliseconds; nullopt means the parser must refuse
    // the text.
    const struct {
        const char* text;
        std::optional<std::int64_t> ms;
    } cases[] = {
        {"12.03.2024 10:15:30", k12March2024 + 36930000},
        {"12.03.2024", k12March2024},
        {"3/12/2024 10:15:30 AM", k12March2024 + 36930000},
        {"3/12/2024 10:15:30 PM", k12March2024 + 36930000 + 12 * 3600000},
        {"3/12/2024 12:00:05 AM", k12March2024 + 5000},
        {"03/12/24 22:15:30", k12March2024 + 80130000},
        {"13/03/2024 10:15:30", k12March2024 + kDay + 36930000}, // day first: 13 is no month
        {"2024-03-12 10:15:30", k12March2024 + 36930000},
        {"12.03.2024 25:00:00", std::nullopt},
        {"3/12/2024 13:00:00 PM", std::nullopt},
        {"12.03.2024 10:15", std::nullopt},
        {"вчера", std::nullopt},
    };
    // Streaming the text names the failing case, since one loop covers all of them.
    for (const auto& c : cases)
        EXPECT_EQ(ParseLogDateTime(c.text), c.ms) << c.text;
}

// Lines as the driver writes them: date-time, ":", milliseconds in three
// characters, " > ", the text; CR LF.
std::string Line(const std::string& stamp, int ms, const std::string& text) {
    // Eight characters leave room for the three-wide field plus its terminator, and for wider
    // numbers up to seven digits.
    char field[8];
    // "%3d" right-aligns the milliseconds, so 5 becomes "  5", as the driver pads them.
    std::snprintf(field, sizeof field, "%3d", ms);
    return stamp + ":" + field + " > " + text + "\r\n";
}

TEST(SimReplayLogTest, SkipsBrokenLinesWithAWarningAndKeepsTheRest) {
    const std::string stamp = "12.03.2024 10:15:31";
    std::string text;
    // Re-encoded to Windows-1251; the next line stays UTF-8, and both must still be read as
    // frames.
    text += support::Utf8ToCp1251(Line(stamp, 5, "Передано    10 93 00 01 E6 (5 байт)"));
    text += Line(stamp, 47, "Принято     10 13 00 01 7E (5 байт)"); // UTF-8 among 1251
    text += Line(stamp, 48, "TTremloThread.ExecuteEx: No answer from panel 2 Errcnt=2");
    text += Line(stamp, 49, "Принято     10 1G 00 (3 байт)");      // garbled
    text += Line(stamp, 50, "Принято     10 13 00 (4 байт)");      // count disagrees
    text += "12.03.2024 10:15:3";                                  // cut short...
    text += "\r\n" + Line(stamp, 51, "Принято     10 13 00 01 7"); // ...and cut short
    text += support::Utf8ToCp1251(Line("3/12/2024 10:15:32 AM", 0, "Передано    FF 01 (2 байт)"));

    // ParseExchangeLog fills this with the frames it kept and with one warning per line it
    // skipped.
    ExchangeLog log;
    ParseExchangeLog(text, "site.log", log);
    ASSERT_EQ(log.frames.size(), 3u);
    EXPECT_TRUE(log.frames[0].sent);
    // 10:15:31 is 36931000 ms past midnight; the three-character field adds 5.
    EXPECT_EQ(log.frames[0].ms, k12March2024 + 36931005);
    EXPECT_EQ(log.frames[0].bytes, (Bytes{0x10, 0x93, 0x00, 0x01, 0xE6}));
    EXPECT_FALSE(log.frames[1].sent);
    // 47 − 5: the gap comes from the millisecond fields alone, since both stamps share the same
    // second.
    EXPECT_EQ(log.frames[1].ms - log.frames[0].ms, 42);
    // The last frame has an English stamp in Windows-1251; a line starting with FF carries no
    // leading spaces in its dump.
    EXPECT_EQ(log.frames[2].bytes, (Bytes{0xFF, 0x01}));
    ASSERT_EQ(log.warnings.size(), 4u);
    EXPECT_EQ(log.warnings[0], "site.log:4: skipped (the dump is garbled)");
    EXPECT_NE(log.warnings[1].find("site.log:5: skipped (the dump holds 3 bytes"),
              std::string::npos);
    EXPECT_EQ(log.warnings[2], "site.log:6: skipped (no time stamp)");
    EXPECT_EQ(log.warnings[3], "site.log:7: skipped (the line is cut short)");
}

// A status request to one address, built by the driver's own BuildFrame into a fixed buffer and
// trimmed to the n bytes it reports.
Bytes Frame(std::uint8_t address) {
    TTremloCmd cmd{};
    cmd.Address = address;
    cmd.Code = tremlo_frame::kCmdStatusRequest;
    std::array<std::uint8_t, tremlo_frame::kBufferSize> buffer{};
    const std::size_t n = BuildFrame(cmd, buffer);
    return Bytes(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(n));
}

// Dumps are written in the driver's layout: three leading spaces unless the first byte is FF, then
// "%02X " per byte. With "Передано " or "Принято  " in front, this gives the same column as the
// hand-written lines above.
std::string Dump(const Bytes& bytes) {
    std::string text = bytes.front() == 0xFF ? "" : "   ";
    // Two hex digits, a space and the terminator.
    char hex[4];
    for (std::uint8_t b : bytes) {
        std::snprintf(hex, sizeof hex, "%02X ", b);
        text += hex;
    }
    // The last byte's trailing space plus this one leave two spaces before the count, e.g. "10 93
    // 00 01 99  (5 байт)".
    return text + " (" + std::to_string(bytes.size()) + " байт)";
}

class SimReplayTest : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp replaces the X's in place, so the template has to be a writable array.
        char dir[] = "/tmp/tremlo-replay-testXXXXXX";
        ASSERT_NE(mkdtemp(dir), nullptr);
        m_dir = dir;
    }
    // Removes the log files together with the directory, so tests never see each other's logs.
    void TearDown() override { std::filesystem::remove_all(m_dir); }

    std::string Write(const std::string& name, const std::string& text) {
        const std::string path = m_dir + "/" + name;
        // Stored as Windows-1251, the encoding the hand-written test above uses for driver lines.
        std::ofstream(path, std::ios::binary) << support::Utf8ToCp1251(text);
        return path;
    }

    std::string m_dir;
};

// Rotated files in any order; the broken line costs only itself: the
// request it answered is answered with silence, every other reply is
// replayed in order; a request past the log hears silence; the end says
// what was replayed and what was not.
TEST_F(SimReplayTest, AnswersEachRequestWithItsRecordedReply) {
    // Three distinct replies; a and b answer the same address-1 request in the two files, so their
    // order shows which file was replayed first.
    const Bytes a = {0x10, 0x13, 0x01, 0x01, 0xAA, 0x11};
    const Bytes b = {0x10, 0x13, 0x01, 0x01, 0xBB, 0x22};
    const Bytes c = {0x10, 0x13, 0x01, 0x03, 0xCC, 0x33};
    const std::string older = Line("12.03.2024 10:15:30", 0, "Передано " + Dump(Frame(1))) +
                              Line("12.03.2024 10:15:30", 20, "Принято  " + Dump(a)) +
                              Line("12.03.2024 10:15:30", 100, "Передано " + Dump(Frame(2))) +
                              Line("12.03.2024 10:15:30", 120, "Принято     10 1G (2 байт)");
    const std::string newer = Line("12.03.2024 10:15:31", 0, "Передано " + Dump(Frame(1))) +
                              Line("12.03.2024 10:15:31", 30, "Принято  " + Dump(b)) +
                              "12.03.2024 10:15:31:100 > Пере\r\n" +
                              Line("12.03.2024 10:15:31", 200, "Передано " + Dump(Frame(3))) +
                              Line("12.03.2024 10:15:31", 210, "Принято  " + Dump(c));
    // Rotated names: the newer file is passed first, yet a is expected before b, so replay follows
    // the time stamps and not the argument order.
    const std::string newerPath = Write("Line1.log", newer);
    const std::string olderPath = Write("Line1.log.1", older);

    SimProcess sim;
    ASSERT_TRUE(sim.Start({"--replay", newerPath, olderPath, "--baud", "0"})) << sim.Stderr();
    EXPECT_NE(sim.Stderr().find("Line1.log:3: skipped"), std::string::npos) << sim.Stderr();
    EXPECT_NE(sim.Stderr().find("Line1.log.1:4: skipped (the dump is garbled)"), std::string::npos)
        << sim.Stderr();
    const int fd = OpenRaw(sim.LinePath());
    ASSERT_GE(fd, 0);
    // One request and its collected reply, read in the driver's way (400 ms in all, 80 ms gap).
    const auto exchange = [&](std::uint8_t address) {
        EXPECT_TRUE(WriteBytes(fd, Frame(address)));
        return ReadReply(fd, Ms(400), Ms(80));
    };
    EXPECT_EQ(exchange(1), a);
    // The garbled reply is replayed as silence; the summary counts it as "with the recorded
    // silence".
    EXPECT_EQ(exchange(2), Bytes()) << "its reply was the garbled line";
    EXPECT_EQ(exchange(1), b);
    EXPECT_EQ(exchange(3), c);
    std::string line;
    // The announcement comes on standard output once the last recorded exchange has been played.
    ASSERT_TRUE(sim.ReadOutputLine(line, Ms(2000)));
    EXPECT_EQ(line, "replay: the log is used up; silence from here on");
    // A request past the log hears silence; it is the one counted below as "not in the log",
    // listed by its first four bytes.
    EXPECT_EQ(exchange(1), Bytes());
    close(fd);

    // A wait status of 0 means the process exited with code 0 after SIGTERM; the summary is then
    // read from what is left of its output.
    EXPECT_EQ(sim.Stop(SIGTERM), 0);
    std::string summary;
    // Reads until ReadOutputLine fails at the end of the output or after two silent seconds.
    while (sim.ReadOutputLine(line, Ms(2000)))
        summary += line + "\n";
    EXPECT_NE(summary.find("4 of 4 recorded exchanges replayed (3 with the recorded reply, 1 "
                           "with the recorded silence); 0 not replayed; 1 requests not in the log"),
              std::string::npos)
        << summary;
    EXPECT_NE(summary.find("not in the log: 1 x 10 93 00 01"), std::string::npos) << summary;
}

// A log holding only a diagnostic line has no frames. The simulator must exit with code 2, which
// is wait status 2 << 8 = 512. It must do so also when panels are given and when the log file is
// missing.
TEST_F(SimReplayTest, RefusesALogWithoutFrames) {
    const std::string path = Write(
        "empty.log", Line("12.03.2024 10:15:30", 0, "TTremloThread.ExecuteEx: Panel 1 offline"));
    std::string err;
    EXPECT_EQ(RunToEnd({"--replay", path}, err, Ms(5000)), 2 << 8) << err;
    EXPECT_NE(err.find("no frames to replay"), std::string::npos) << err;
    EXPECT_EQ(RunToEnd({"--replay", path, "--panels", "1"}, err, Ms(5000)), 2 << 8) << err;
    EXPECT_EQ(RunToEnd({"--replay", m_dir + "/missing.log"}, err, Ms(5000)), 2 << 8) << err;
}

} // namespace
