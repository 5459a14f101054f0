// The command line of a timing program: its options are declared with the
// variables they set, then parsed all at once. A typing slip must not run a
// minutes-long bench on numbers nobody asked for, so anything not declared,
// not a whole number or out of range ends the program with one line naming
// the option, and the usage built from the declarations.
//
//   bench::ArgParser args(argv[0]);
//   args.Integer("--panels", "N", &panels, 1, 255);
//   args.Baud("--baud", &baud);
//   args.ServerUri("--db", &server);
//   args.Flag("--memory", &memory);
//   if (const std::optional<int> exitCode = args.ParseMain(argc, argv))
//       return *exitCode;
#pragma once

#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace bench {

class ArgParser {
public:
    // program: the name the usage and the errors begin with (a path is cut
    // to its file name).
    explicit ArgParser(const std::string& program);

    // An option without a value: sets *value to true when given.
    void Flag(const char* name, bool* value);
    // An option with a whole number in min..max. note, when given, adds to
    // the range in the usage what the parser cannot check alone.
    void Integer(const char* name, const char* meta, int* value, int min, int max,
                 const char* note = nullptr);
    // An option with a baud rate the serial-port component knows (BaudCodes).
    void Baud(const char* name, long* value);
    // An option with a PostgreSQL server's URI (postgresql:// or
    // postgres://); none by default.
    void ServerUri(const char* name, std::string* value);

    // What Parse found: --help, an error, or neither (the program runs).
    struct Outcome {
        bool help = false;
        std::string error;
    };
    // Parses the arguments after the program's name, in order. The variables
    // change only when the whole line is good; an option not given keeps
    // its variable's value. The last of a repeated option counts.
    Outcome Parse(const std::vector<std::string>& args);

    // "usage: bench_load [--panels N (1..255, default 255)] ... [--help]"
    std::string Usage() const;

    // Parse for main(): the usage goes to stdout on --help; an error goes to
    // stderr with the usage. Answers the exit code when the program ends
    // here (0 after --help, 2 after an error), none when it runs.
    std::optional<int> ParseMain(int argc, char** argv);
    // An error found after parsing (one option checked against another),
    // reported as Parse's errors are; answers the exit code 2.
    int Fail(const std::string& error) const;

private:
    // The variable tells the kind: a flag, a whole number, a baud rate, a
    // server's URI.
    using Target = std::variant<bool*, int*, long*, std::string*>;
    struct Option {
        std::string name;
        Target value;
        std::string meta;
        std::string range; // as the usage shows it, with the default
        long long min = 0, max = 0;
    };

    const Option* Find(const std::string& name) const;
    // Checks text as the value of option; answers the error, or none with
    // the number in *number.
    std::optional<std::string> Check(const Option& option, const std::string& text,
                                     long long* number) const;

    std::string m_program;
    std::vector<Option> m_options;
};

} // namespace bench
