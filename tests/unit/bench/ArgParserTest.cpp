// The bench programs' command line: what a good line sets, what each kind of
// slip is refused with (and that it changes nothing), --help, and the usage
// built from the declarations.
#include <gtest/gtest.h>

#include <climits>
#include <optional>
#include <string>
#include <vector>

#include "BenchArgs.h"

namespace {

// Options as a program like bench_storm declares them, with its defaults.
struct StormOptions {
    // These initial values are the defaults that ExpectDefaults checks, so a refused line or
    // --help must leave every one of them as it was.
    int panels = 255, passes = 2;
    long baud = 115200;
    bool memory = false, noBatches = false;
    // The name is given with a directory, yet the usage and error texts start with "bench_x", so
    // only the part after the last slash is shown.
    bench::ArgParser args{"/somewhere/bin/bench_x"};

    // The usage lists the options in this declaration order. Parse writes straight into these
    // fields, so the parser keeps their addresses.
    StormOptions() {
        args.Integer("--panels", "N", &panels, 1, 255);
        args.Baud("--baud", &baud);
        args.Integer("--passes", "K", &passes, 1, INT_MAX);
        args.Flag("--memory", &memory);
        args.Flag("--no-batch", &noBatches);
    }
    // Copying is deleted because args holds the addresses of this object's own fields, so a copy's
    // parser would still write into the original.
    StormOptions(const StormOptions&) = delete;
    StormOptions& operator=(const StormOptions&) = delete;

    void ExpectDefaults() const {
        EXPECT_EQ(panels, 255);
        EXPECT_EQ(baud, 115200);
        EXPECT_EQ(passes, 2);
        EXPECT_FALSE(memory);
        EXPECT_FALSE(noBatches);
    }
};

// Each declaration shows its value name, its range and its default. An upper bound of INT_MAX
// shows as "at least 1" instead of a number, and --help always comes last.
const char* const kStormUsage =
    "usage: bench_x [--panels N (1..255, default 255)] "
    "[--baud B (300|600|1200|2400|4800|9600|19200|38400|57600|115200|230400, default 115200)] "
    "[--passes K (at least 1, default 2)] [--memory] [--no-batch] [--help]";

// Brackets keep an empty or space-led argument visible in the trace, e.g. {"--panels", " 5"} gives
// "[--panels] [ 5] ".
std::string Line(const std::vector<std::string>& args) {
    std::string line;
    for (const std::string& a : args)
        line += "[" + a + "] ";
    return line;
}

// A good line gives no error and no help request, and sets only the options it names; every other
// field keeps its default.
TEST(ArgParser, GoodLinesSetWhatTheyNameAndKeepTheRest) {
    struct Case {
        std::vector<std::string> args;
        int panels;
        long baud;
        int passes;
        bool memory, noBatches;
    };
    const Case cases[] = {
        {{}, 255, 115200, 2, false, false},
        {{"--panels", "1"}, 1, 115200, 2, false, false},
        {{"--memory"}, 255, 115200, 2, true, false},
        {{"--baud", "300", "--passes", "2147483647"}, 255, 300, INT_MAX, false, false},
        {{"--no-batch", "--baud", "230400", "--panels", "255", "--memory", "--passes", "1"},
         255,
         230400,
         1,
         true,
         true},
        // A repeated option: the last one counts, as a script appending to
        // a default line expects.
        {{"--panels", "3", "--panels", "16"}, 16, 115200, 2, false, false},
    };
    // Each case gets fresh options, so nothing carries over from the previous line.
    for (const Case& c : cases) {
        SCOPED_TRACE(Line(c.args));
        StormOptions o;
        const bench::ArgParser::Outcome outcome = o.args.Parse(c.args);
        EXPECT_FALSE(outcome.help);
        EXPECT_EQ(outcome.error, "");
        EXPECT_EQ(o.panels, c.panels);
        EXPECT_EQ(o.baud, c.baud);
        EXPECT_EQ(o.passes, c.passes);
        EXPECT_EQ(o.memory, c.memory);
        EXPECT_EQ(o.noBatches, c.noBatches);
    }
}

// Each error text names the offending option or argument. The whole line is checked before
// anything is written.
TEST(ArgParser, BadLinesAreRefusedByNameAndChangeNothing) {
    struct Case {
        std::vector<std::string> args;
        std::string error;
    };
    // The only values --baud accepts, in the order the usage and the errors list them.
    const std::string bauds = "300|600|1200|2400|4800|9600|19200|38400|57600|115200|230400";
    const Case cases[] = {
        // Not declared.
        {{"--frob"}, "unknown option '--frob'"},
        {{"--memory=1"}, "unknown option '--memory=1'"},
        {{"-h"}, "unknown option '-h'"},
        {{"16"}, "unexpected argument '16'"},
        {{"--memory", "yes"}, "unexpected argument 'yes'"},
        // A value missing at the end of the line.
        {{"--panels"}, "--panels needs a value (N)"},
        {{"--memory", "--passes"}, "--passes needs a value (K)"},
        // Not a whole number, or more than one.
        {{"--panels", "abc"}, "--panels: 'abc' is not a whole number"},
        {{"--panels", "5x"}, "--panels: '5x' is not a whole number"},
        {{"--panels", ""}, "--panels: '' is not a whole number"},
        {{"--panels", " 5"}, "--panels: ' 5' is not a whole number"},
        {{"--panels", "+5"}, "--panels: '+5' is not a whole number"},
        {{"--panels", "0x10"}, "--panels: '0x10' is not a whole number"},
        {{"--passes", "1.5"}, "--passes: '1.5' is not a whole number"},
        {{"--panels", "--memory"}, "--panels: '--memory' is not a whole number"},
        {{"--baud", "fast"}, "--baud: 'fast' is not a whole number"},
        // Out of range, within and beyond the variable's type.
        {{"--panels", "0"}, "--panels: 0 is out of range (1..255)"},
        {{"--panels", "256"}, "--panels: 256 is out of range (1..255)"},
        {{"--panels", "-1"}, "--panels: -1 is out of range (1..255)"},
        {{"--passes", "0"}, "--passes: 0 is out of range (at least 1)"},
        {{"--passes", "2147483648"}, "--passes: 2147483648 is out of range (at least 1)"},
        {{"--passes", "99999999999999999999"},
         "--passes: 99999999999999999999 is out of range (at least 1)"},
        {{"--baud", "9601"}, "--baud: 9601 is not a baud rate of the serial port (" + bauds + ")"},
        {{"--baud", "0"}, "--baud: 0 is not a baud rate of the serial port (" + bauds + ")"},
        {{"--baud", "99999999999999999999"},
         "--baud: 99999999999999999999 is not a baud rate of the serial port (" + bauds + ")"},
        // Good options before the slip are not applied either.
        {{"--panels", "16", "--memory", "--baud", "9600", "--passes", "x"},
         "--passes: 'x' is not a whole number"},
    };
    // A fresh object per case lets ExpectDefaults prove that nothing was written, including the
    // options the last case gives correctly before its slip.
    for (const Case& c : cases) {
        SCOPED_TRACE(Line(c.args));
        StormOptions o;
        const bench::ArgParser::Outcome outcome = o.args.Parse(c.args);
        EXPECT_FALSE(outcome.help);
        EXPECT_EQ(outcome.error, c.error);
        o.ExpectDefaults();
    }
}

// --help counts wherever it appears, even ahead of an unknown option, which is then not reported.
// The options before it are not applied either.
TEST(ArgParser, HelpAnywhereAsksForTheUsageAndChangesNothing) {
    for (const std::vector<std::string>& args : {std::vector<std::string>{"--help"},
                                                 {"--panels", "16", "--memory", "--help"},
                                                 {"--help", "--frob"}}) {
        SCOPED_TRACE(Line(args));
        StormOptions o;
        const bench::ArgParser::Outcome outcome = o.args.Parse(args);
        EXPECT_TRUE(outcome.help);
        EXPECT_EQ(outcome.error, "");
        o.ExpectDefaults();
    }
}

// Checks the usage built from StormOptions' declarations against the expected text.
TEST(ArgParser, UsageListsEveryDeclarationWithRangeAndDefault) {
    StormOptions o;
    EXPECT_EQ(o.args.Usage(), kStormUsage);

    // A bound that depends on another option is only shown: the program
    // checks it after parsing.
    int alarms = 200;
    // A name without a directory is shown as given.
    bench::ArgParser alarm("bench_alarm");
    // The extra text goes between the range and the default, e.g. "(1..51000, at most 200 x N,
    // default 200)".
    alarm.Integer("--alarms", "K", &alarms, 1, 51000, "at most 200 x N");
    EXPECT_EQ(alarm.Usage(), "usage: bench_alarm [--alarms K (1..51000, at most 200 x N, "
                             "default 200)] [--help]");
}

TEST(ArgParser, ADatabaseIsAServersUriOrRefused) {
    struct Case {
        std::vector<std::string> args;
        std::string db, error;
    };
    const Case cases[] = {
        {{}, "", ""},
        {{"--db", "postgresql:///postgres?host=/tmp/s"}, "postgresql:///postgres?host=/tmp/s", ""},
        {{"--db", "postgres://h/db", "--runs", "2"}, "postgres://h/db", ""},
        {{"--db"}, "", "--db needs a value (URI)"},
        {{"--db", "platform.db"}, "", "--db: 'platform.db' is not a postgresql:// URI"},
        {{"--db", ""}, "", "--db: '' is not a postgresql:// URI"},
        {{"--db", "postgresql://h/db", "--runs", "x"}, "", "--runs: 'x' is not a whole number"},
    };
    // The usage is compared after every parse: it still says "default 5" after "--runs 2", so
    // defaults are taken when an option is declared, not read back from the variable later.
    for (const Case& c : cases) {
        SCOPED_TRACE(Line(c.args));
        int runs = 5;
        std::string db;
        bench::ArgParser args("bench_load");
        args.Integer("--runs", "K", &runs, 1, INT_MAX);
        args.ServerUri("--db", &db);
        const bench::ArgParser::Outcome outcome = args.Parse(c.args);
        EXPECT_EQ(outcome.error, c.error);
        EXPECT_EQ(db, c.db);
        EXPECT_EQ(args.Usage(), "usage: bench_load [--runs K (at least 1, default 5)] "
                                "[--db URI (postgresql://..., default none)] [--help]");
    }
}

// ParseMain as main() calls it: where the text goes and the exit code.
struct MainRun {
    // Empty when ParseMain lets main() go on; otherwise it holds the code main() should return.
    std::optional<int> exit;
    std::string out, err;
};

// args is taken by value so that the argv pointers point into this copy's strings for the whole
// call. The program name goes first, and a trailing null ends the list as in a real argv; argc
// does not count it.
MainRun RunMain(StormOptions& o, std::vector<std::string> args) {
    args.insert(args.begin(), "bench_x");
    std::vector<char*> argv;
    for (std::string& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    // Both streams are captured before the call, so everything ParseMain prints ends up in the
    // result.
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    MainRun run;
    run.exit = o.args.ParseMain(int(args.size()), argv.data());
    run.out = testing::internal::GetCapturedStdout();
    run.err = testing::internal::GetCapturedStderr();
    return run;
}

// A good line returns nothing and prints nothing. --help returns 0 with the usage on stdout. An
// error returns 2 and prints "program: error" and then the usage on stderr.
TEST(ArgParser, MainPrintsHelpToStdoutAndErrorsToStderr) {
    {
        StormOptions o;
        const MainRun run = RunMain(o, {"--panels", "2", "--memory"});
        EXPECT_EQ(run.exit, std::nullopt);
        EXPECT_EQ(run.out + run.err, "");
        EXPECT_EQ(o.panels, 2);
        EXPECT_TRUE(o.memory);
    }
    {
        StormOptions o;
        const MainRun run = RunMain(o, {"--help"});
        EXPECT_EQ(run.exit, 0);
        EXPECT_EQ(run.out, std::string(kStormUsage) + "\n");
        EXPECT_EQ(run.err, "");
    }
    {
        StormOptions o;
        const MainRun run = RunMain(o, {"--panels", "abc"});
        EXPECT_EQ(run.exit, 2);
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(run.err, "bench_x: --panels: 'abc' is not a whole number\n" +
                               std::string(kStormUsage) + "\n");
    }
    {
        // An error between options, found by the program after parsing.
        StormOptions o;
        testing::internal::CaptureStderr();
        // Fail prints in the same format as a parse error and returns 2, so a program can return
        // its result straight from main().
        EXPECT_EQ(o.args.Fail("--passes: more than the line allows"), 2);
        EXPECT_EQ(testing::internal::GetCapturedStderr(),
                  "bench_x: --passes: more than the line allows\n" + std::string(kStormUsage) +
                      "\n");
    }
}

} // namespace
