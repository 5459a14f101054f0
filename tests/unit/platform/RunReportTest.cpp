// What a running host says about its journal, and how long `run --for` runs.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <sstream>

#include "platform/JournalReport.h"
#include "platform/cli/RunDuration.h"

using platform::TJournalHealth;
using platform::TJournalReporter;

// One reporter is fed the steps in order. The first failure, at 1 s, is reported; 2 s is silent;
// 12 s repeats it as "still"; 13 s reports the recovery. At 14 s the dropped rows make Report
// return true.
TEST(JournalReport, SaysWhenTheJournalFailsStillFailsRecoversAndLosesRows) {
    const auto t0 = TJournalReporter::Clock::now();
    const auto health = [](bool failing, std::size_t waiting, std::uint64_t dropped,
                           std::uint64_t written, const char* reason) {
        TJournalHealth h;
        h.failing = failing;
        h.waiting = waiting;
        h.limit = 100;
        h.dropped = dropped;
        h.written = written;
        h.reason = reason;
        return h;
    };
    const auto failing = [&](std::size_t waiting, std::uint64_t dropped = 0) {
        return health(true, waiting, dropped, 0, "database or disk is full");
    };
    struct Step {
        TJournalHealth health;
        int afterSeconds;
        // An empty text means the step must write nothing at all to the stream.
        const char* says; // "" for nothing
        bool stop;
    };
    const Step steps[] = {
        {health(false, 0, 0, 0, ""), 0, "", false},
        {failing(3), 1, "cannot be written (database or disk is full); 3 rows wait", false},
        {failing(5), 2, "", false},
        {failing(9), 12, "still cannot be written (database or disk is full); 9 rows wait", false},
        {health(false, 0, 0, 9, "database or disk is full"), 13,
         "written again; 9 rows that waited", false},
        {failing(100, 2), 14, "JOURNAL ROWS LOST: 2 states or events", true},
    };
    TJournalReporter reporter;
    for (const Step& step : steps) {
        SCOPED_TRACE(step.afterSeconds);
        std::ostringstream err;
        EXPECT_EQ(reporter.Report(step.health, t0 + std::chrono::seconds(step.afterSeconds), err),
                  step.stop);
        if (*step.says == '\0') {
            EXPECT_EQ(err.str(), "");
        } else {
            EXPECT_NE(err.str().find(step.says), std::string::npos) << err.str();
        }
    }
    std::ostringstream last;
    // Four rows still waiting at exit, with none spooled, count as lost, so ReportLeftOver returns
    // true.
    EXPECT_TRUE(TJournalReporter::ReportLeftOver(failing(4), last));
    EXPECT_NE(last.str().find("4 states or events could not be written"), std::string::npos);

    // Rows the spool keeps are not lost: the next start writes them.
    auto spooled = failing(4);
    spooled.spoolPath = "/run/korvath/k.spool";
    spooled.spooled = 4;
    std::ostringstream kept;
    // When every waiting row was spooled (4 of 4), nothing is lost: the result is false and the
    // text names the spool file. With one row short (3 of 4), it is true again.
    EXPECT_FALSE(TJournalReporter::ReportLeftOver(spooled, kept));
    EXPECT_NE(kept.str().find("kept in '/run/korvath/k.spool'"), std::string::npos) << kept.str();
    spooled.spooled = 3; // one missed the spool's own disk
    EXPECT_TRUE(TJournalReporter::ReportLeftOver(spooled, kept));
}

// RunDuration throws on NaN, infinity, zero and negative values. Otherwise it converts seconds to
// milliseconds (2.5 becomes 2500), raises tiny positive values to 1 ms, and caps anything above
// kLongestRunSeconds at that value.
TEST(RunDuration, RefusesWhatIsNotAFinitePositiveTimeAndClampsTheRest) {
    for (double bad : {std::nan(""), std::numeric_limits<double>::infinity(), 0.0, -1.0}) {
        EXPECT_THROW(platform::RunDuration(bad), std::invalid_argument) << bad;
    }
    using std::chrono::milliseconds;
    EXPECT_EQ(platform::RunDuration(2.5), milliseconds(2500));
    EXPECT_EQ(platform::RunDuration(1e-6), milliseconds(1));
    const auto longest = platform::RunDuration(platform::kLongestRunSeconds);
    EXPECT_EQ(platform::RunDuration(9.3e9), longest);
    EXPECT_EQ(platform::RunDuration(1e300), longest);
    // Far enough from where the clock's arithmetic would overflow.
    EXPECT_LT(longest.count(), std::chrono::steady_clock::duration::max().count() / 1000000 / 2);
}
