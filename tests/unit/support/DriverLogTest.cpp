/*
 * Exercises the driver log (WriteDriverLog, WriteLogFile), the exchange log (WriteLog), and the
 * pure line builders DriverLogHeader, DriverLogLine, ExchangeLogLine and BytesToHex. A new driver
 * log starts with an upper-cased title line and a rule of 59 dashes, then gets one CR LF
 * terminated line per write, with text converted to Windows-1251. The exchange log has no header.
 * Further tests pin down the size at which each log starts over, waiting on another descriptor's
 * flock, concurrent writers from threads and a forked child, symbolic links, and unwritable paths,
 * where writes are dropped without error.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <set>
#include <thread>

#include "ScratchEnvironment.h"
#include "support/DriverLog.h"
#include "support/HostPaths.h"
#include "support/TextEncoding.h"

namespace {

using namespace std::chrono_literals;

class DriverLogTest : public ScratchEnvironment {
protected:
    // The scratch directory plus the executable's name plus ".log"; HostPathsTest checks the same
    // rule through DriverLogPath.
    std::string logPath() const { return file("support_tests.log"); }

    // The date-time texts a line written between the two instants can carry.
    static std::set<std::string> TimesBetween(const support::LocalInstant& a,
                                              const support::LocalInstant& b) {
        // The set holds the formatted "before" and "after" times, so a write taking under a second
        // carries one of them even if it crosses a second boundary.
        const auto& locale = support::UserLocale::Environment();
        return {support::FormatDateTime(a.time, locale), support::FormatDateTime(b.time, locale)};
    }
    // Whether line is "<one of times><suffix>".
    static bool HasTimePrefix(const std::string& line, const std::set<std::string>& times,
                              const std::string& suffix) {
        // The line must equal a time plus the suffix exactly, so no extra characters are allowed
        // around the stamp.
        for (const std::string& t : times)
            if (line == t + suffix)
                return true;
        return false;
    }
};

// tm_mon counts from zero, so 2 shows as month 03 in the expected texts. Fields mktime would fill
// stay zero, which the date-time formats used here do not show.
std::tm At(int hour, int minute, int second) {
    std::tm t{};
    t.tm_year = 2024 - 1900;
    t.tm_mon = 2;
    t.tm_mday = 12;
    t.tm_hour = hour;
    t.tm_min = minute;
    t.tm_sec = second;
    return t;
}

} // namespace

// Expects title, dashes, first entry, then an empty last piece because the file ends in CR LF. The
// second write adds one line (5 pieces) and no second header.
TEST_F(DriverLogTest, NewLogGetsTheHeaderThenEachWriteOneLine) {
    const auto before = support::LocalNow();
    WriteDriverLog("TTremloInt.Load: Exception");
    const auto after = support::LocalNow();
    const auto times = TimesBetween(before, after);

    auto lines = SplitCrLf(ReadFile(logPath()));
    ASSERT_EQ(lines.size(), 4u);
    const std::string title = "SUPPORT_TESTS Log of ";
    ASSERT_TRUE(lines[0].starts_with(title)) << lines[0];
    EXPECT_TRUE(times.count(lines[0].substr(title.size()))) << lines[0];
    EXPECT_EQ(lines[1], std::string(59, '-'));
    EXPECT_TRUE(HasTimePrefix(lines[2], times, "> TTremloInt.Load: Exception")) << lines[2];
    EXPECT_EQ(lines[3], ""); // the file ends with CR LF

    WriteDriverLog("TTremloNet.Open: Exception");
    lines = SplitCrLf(ReadFile(logPath()));
    ASSERT_EQ(lines.size(), 5u);
    EXPECT_TRUE(lines[3].ends_with("> TTremloNet.Open: Exception"));
}

// An empty text adds a bare CR LF with no time stamp, matching DriverLogLine returning "" for "".
TEST_F(DriverLogTest, EmptyTextWritesAnEmptyLine) {
    WriteDriverLog("first");
    const std::string before = ReadFile(logPath());
    WriteDriverLog("");
    EXPECT_EQ(ReadFile(logPath()), before + "\r\n");
}

// Only the Cyrillic part changes bytes; ASCII and the time-stamp separator are the same in
// Windows-1251.
TEST_F(DriverLogTest, TextIsWrittenInWindows1251) {
    WriteDriverLog("GetChildListByType: Error: число элементов более 1. SDN=5, Type=2");
    EXPECT_TRUE(ReadFile(logPath()).ends_with(
        "> GetChildListByType: Error: " + support::Utf8ToCp1251("число элементов более 1") +
        ". SDN=5, Type=2\r\n"));
}

// The header upper-cases ASCII letters only and omits the time at exactly 00:00:00, like
// FormatDateTime. An empty text yields an empty line with no stamp.
TEST_F(DriverLogTest, LineBuildersForAFixedInstant) {
    const support::UserLocale ru("ru_RU.UTF-8");
    EXPECT_EQ(support::DriverLogHeader("Server", At(10, 15, 30), ru),
              "SERVER Log of 12.03.2024 10:15:30");
    EXPECT_EQ(support::DriverLogHeader("korvath-host", At(0, 0, 0), ru),
              "KORVATH-HOST Log of 12.03.2024");
    EXPECT_EQ(support::DriverLogHeader("Сервер1", At(0, 0, 0), ru), // only ASCII letters change
              "Сервер1 Log of 12.03.2024");
    EXPECT_EQ(support::DriverLogLine("TTremloInt.Load: Exception", At(10, 15, 31), ru),
              "12.03.2024 10:15:31> TTremloInt.Load: Exception");
    EXPECT_EQ(support::DriverLogLine("", At(10, 15, 31), ru), "");
}

// With limit 1, a file of 1048575 bytes is appended to, while one of 1048576 bytes is deleted and
// replaced by a fresh file with its header: reaching the size is enough.
TEST_F(DriverLogTest, SizeLimitDeletesALogThatReachedIt) {
    const std::string path = file("limited.log");
    for (const auto& [size, kept] : {std::pair{1048575u, true}, std::pair{1048576u, false}}) {
        std::filesystem::remove(path);
        WriteFile(path, "old\r\n");
        std::filesystem::resize_file(path, size);
        WriteLogFile(path, "new", 1);
        const std::string content = ReadFile(path);
        if (kept) {
            EXPECT_GT(content.size(), size);
            EXPECT_TRUE(content.starts_with("old\r\n"));
            EXPECT_TRUE(content.ends_with("> new\r\n"));
        } else {
            const auto lines = SplitCrLf(content);
            ASSERT_EQ(lines.size(), 4u) << "a new file with its header";
            EXPECT_TRUE(lines[0].starts_with("SUPPORT_TESTS Log of "));
        }
    }
    // Without a limit nothing is deleted.
    std::filesystem::resize_file(path, 3 * 1048576);
    WriteLogFile(path, "again", 0);
    EXPECT_GT(std::filesystem::file_size(path), 3u * 1048576);
}

// flock locks belong to the open file description, so this separate descriptor blocks the writer's
// own lock even within one process. The writer must wait the 200 ms rather than drop the line.
TEST_F(DriverLogTest, WaitsForAnotherWritersLockInsteadOfLosingTheLine) {
    WriteDriverLog("first");
    const int other = ::open(logPath().c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(other, 0);
    ASSERT_EQ(::flock(other, LOCK_EX), 0); // as another process's writer holds it
    std::thread release([other] {
        std::this_thread::sleep_for(200ms);
        ::flock(other, LOCK_UN);
    });
    WriteDriverLog("second");
    release.join();
    ::close(other);
    EXPECT_TRUE(ReadFile(logPath()).ends_with("> second\r\n"));
}

// The lock is held for the whole write, so the writer gives up and the file stays byte for byte as
// before.
TEST_F(DriverLogTest, GivesUpAfterABoundedWaitForAStuckLock) {
    WriteDriverLog("first");
    const std::string before = ReadFile(logPath());
    const int other = ::open(logPath().c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_EQ(::flock(other, LOCK_EX), 0);
    WriteDriverLog("lost"); // returns (after about a second) without the line
    ::close(other);
    EXPECT_EQ(ReadFile(logPath()), before);
}

// A forked child writes 200 lines while 4 threads write 50 each. A single header (2 lines) plus
// 400 entries plus the trailing empty piece gives 403, which also shows that the two processes did
// not both write a header.
TEST_F(DriverLogTest, ConcurrentWritersOfTwoProcessesLoseNoLine) {
    constexpr int kThreads = 4, kPerThread = 50, kChildLines = 200;
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        for (int i = 0; i < kChildLines; ++i)
            WriteDriverLog("child " + std::to_string(i));
        ::_exit(0);
    }
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([t] {
            for (int i = 0; i < kPerThread; ++i)
                WriteDriverLog("thread " + std::to_string(t) + " line " + std::to_string(i));
        });
    for (auto& th : threads)
        th.join();
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

    const auto lines = SplitCrLf(ReadFile(logPath()));
    ASSERT_EQ(lines.size(), 2u + kThreads * kPerThread + kChildLines + 1);
    EXPECT_TRUE(lines[0].starts_with("SUPPORT_TESTS Log of "));
    EXPECT_EQ(lines[1], std::string(59, '-'));
    std::set<std::string> texts;
    // Skips the two header lines and the trailing empty piece; the text is whatever follows the
    // first "> ".
    for (std::size_t i = 2; i + 1 < lines.size(); ++i) {
        const auto mark = lines[i].find("> ");
        ASSERT_NE(mark, std::string::npos) << lines[i];
        texts.insert(lines[i].substr(mark + 2));
    }
    EXPECT_EQ(texts.size(), std::size_t(kThreads * kPerThread + kChildLines));
    EXPECT_TRUE(texts.count("child 199") && texts.count("thread 3 line 49"));
}

TEST_F(DriverLogTest, UnwritableLogIsSilentlyLost) {
    // Neither call creates the missing directories; both return without reporting anything.
    WriteLogFile(file("no/such/dir/x.log"), "text", 0);
    WriteLog(file("no/such/dir/x.log"), "text");
    EXPECT_FALSE(std::filesystem::exists(file("no")));
}

// Milliseconds are right-aligned in three columns (5 as "  5", 47 as " 47") and followed by " > ".
// An empty text still gives an empty line.
TEST_F(DriverLogTest, ExchangeLineHasThreeCharacterMilliseconds) {
    const support::UserLocale ru("ru_RU.UTF-8");
    const std::pair<int, const char*> cases[] = {
        {5, "12.03.2024 10:15:31:  5 > x"},
        {47, "12.03.2024 10:15:31: 47 > x"},
        {0, "12.03.2024 10:15:31:  0 > x"},
        {999, "12.03.2024 10:15:31:999 > x"},
    };
    for (const auto& [ms, line] : cases)
        EXPECT_EQ(support::ExchangeLogLine("x", {At(10, 15, 31), ms}, ru), line);
    EXPECT_EQ(support::ExchangeLogLine("", {At(10, 15, 31), 5}, ru), "");

    const std::uint8_t frame[] = {0x10, 0x93, 0x00, 0x01, 0xA4};
    // The line builder adds nothing around the hex dump: its leading blanks and trailing space
    // come from BytesToHex.
    EXPECT_EQ(support::ExchangeLogLine("Передано " + BytesToHex(frame) + " (5 байт)",
                                       {At(10, 15, 31), 47}, ru),
              "12.03.2024 10:15:31: 47 > Передано    10 93 00 01 A4  (5 байт)");
}

// No header is written; an empty text becomes a bare CR LF, and trailing spaces in the text are
// kept.
TEST_F(DriverLogTest, ExchangeLogAppendsWithoutHeaderAndEmptyTextIsABareLineEnd) {
    const std::string path = file("Line1.log");
    WriteLog(path, "TTremloThread.ExecuteEx: Panel 7 offline");
    WriteLog(path, "");
    WriteLog(path, "Принято  ");
    const auto lines = SplitCrLf(ReadFile(path));
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_TRUE(lines[0].ends_with(" > TTremloThread.ExecuteEx: Panel 7 offline")) << lines[0];
    EXPECT_EQ(lines[1], "");
    EXPECT_TRUE(lines[2].ends_with(" > " + support::Utf8ToCp1251("Принято  ")));
    EXPECT_EQ(lines[3], "");
}

// Writing through a link leaves the target untouched, and the driver log gets the reason only once
// across two writes.
TEST_F(DriverLogTest, AnExchangeLogThatIsALinkIsNotFollowedAndTheDriverLogSaysWhy) {
    const std::string target = file("elsewhere.txt");
    WriteFile(target, "keep\r\n");
    const std::string link = file("Line1.log");
    std::filesystem::create_symlink(target, link);
    WriteLog(link, "Передано FF 01");
    WriteLog(link, "Принято  FF 01");
    EXPECT_EQ(ReadFile(target), "keep\r\n");
    const std::string log = support::Cp1251ToUtf8(ReadFile(logPath()));
    const std::string why = link + " is a symbolic link";
    const auto first = log.find(why);
    ASSERT_NE(first, std::string::npos) << log;
    EXPECT_EQ(log.find(why, first + 1), std::string::npos) << "said once: " << log;
}

// The threshold is 10485888 bytes (10485760 + 128): 10485887 is still appended to, while 10485888
// and larger start over with just the new line and the trailing empty piece.
TEST_F(DriverLogTest, ExchangeLogStartsOverFrom10485888Bytes) {
    const std::string path = file("Line1.log");
    const std::pair<std::uintmax_t, bool> cases[] = {
        {10485760, true}, {10485887, true}, {10485888, false}, {20000000, false}};
    for (const auto& [size, appended] : cases) {
        std::filesystem::remove(path);
        WriteFile(path, "old\r\n");
        std::filesystem::resize_file(path, size);
        WriteLog(path, "new line");
        if (appended) {
            EXPECT_GT(std::filesystem::file_size(path), size) << size;
            std::ifstream in(path, std::ios::binary);
            std::string head(5, '\0');
            in.read(head.data(), 5);
            EXPECT_EQ(head, "old\r\n") << size;
        } else {
            const auto lines = SplitCrLf(ReadFile(path));
            ASSERT_EQ(lines.size(), 2u) << size;
            EXPECT_TRUE(lines[0].ends_with(" > new line"));
        }
    }
}

// 400 lines of over 200 characters from 4 threads must each end with the full run of 'x', so no
// line is split by another thread's write.
TEST_F(DriverLogTest, ExchangeLogLinesOfManyThreadsStayWhole) {
    const std::string path = file("Line1.log");
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&path, t] {
            for (int i = 0; i < 100; ++i)
                WriteLog(path, "thread " + std::to_string(t) + std::string(200, 'x'));
        });
    for (auto& th : threads)
        th.join();
    const auto lines = SplitCrLf(ReadFile(path));
    ASSERT_EQ(lines.size(), 401u);
    for (std::size_t i = 0; i < 400; ++i)
        EXPECT_TRUE(lines[i].ends_with(std::string(200, 'x'))) << lines[i];
}

// Each byte becomes two upper-case hex digits and a space, with three leading blanks unless the
// first byte is 0xFF; an empty input gives "".
TEST(BytesToHex, DumpsOfFrames) {
    const std::pair<std::vector<std::uint8_t>, std::string> cases[] = {
        {{0x10, 0x93, 0x00, 0x01}, "   10 93 00 01 "},
        {{0xFF, 0x01}, "FF 01 "},
        {{0x10}, "   10 "},
        {{0xab, 0xFF}, "   AB FF "},
        {{}, ""},
    };
    for (const auto& [bytes, text] : cases)
        EXPECT_EQ(BytesToHex(bytes), text);
}
