/*
 * Implements ArgParser. Each declaration stores an Option holding a typed pointer to the caller's
 * variable, together with the usage text for that option; that text includes the default, read
 * from the variable when the option is declared. Parse walks the arguments in order, finds each
 * option by its exact name and checks the value with Check. It keeps every checked value in a list
 * and writes the variables only after the last argument has passed. ParseMain wraps Parse for
 * main() and prints the usage or the error. Options must therefore be declared, with their
 * variables already holding their defaults, before Parse, Usage or ParseMain is called.
 */
#include "BenchArgs.h"

#include <charconv>
#include <climits>
#include <cstdio>
#include <filesystem>
#include <type_traits>
#include <utility>

#include "BenchSupport.h"

namespace bench {

namespace {

// "300|600|...|230400"
std::string BaudList() {
    // Lists the rates in the map's ascending key order, putting "|" only between entries.
    std::string list;
    for (const auto& entry : BaudCodes())
        list += (list.empty() ? "" : "|") + std::to_string(entry.first);
    return list;
}

// "1..255", or "at least 1" for a count with no upper bound of its own
// (INT_MAX only keeps the number within the variable).
std::string Bounds(long long min, long long max) {
    return max == INT_MAX ? "at least " + std::to_string(min)
                          : std::to_string(min) + ".." + std::to_string(max);
}

} // namespace

// For example, "./build/bench_load" keeps "bench_load".
ArgParser::ArgParser(const std::string& program)
    : m_program(std::filesystem::path(program).filename().string()) {}

// A flag has an empty meta and range, so Usage shows only "[name]" and Parse takes no value after
// it.
void ArgParser::Flag(const char* name, bool* value) {
    m_options.push_back({name, value, {}, {}});
}

void ArgParser::Integer(const char* name, const char* meta, int* value, int min, int max,
                        const char* note) {
    // Example: Integer("--panels", "N", &panels, 1, 255) with panels holding 255 gives "1..255,
    // default 255".
    std::string range = Bounds(min, max);
    if (note)
        range += std::string(", ") + note;
    // min and max are widened to long long so that Check compares them against the parsed long
    // long without narrowing.
    m_options.push_back(
        {name, value, meta, range + ", default " + std::to_string(*value), min, max});
}

void ArgParser::Baud(const char* name, long* value) {
    // min and max stay 0 here, because Check tests a baud value for membership in BaudCodes and
    // not against a range.
    m_options.push_back({name, value, "B", BaudList() + ", default " + std::to_string(*value)});
}

void ArgParser::ServerUri(const char* name, std::string* value) {
    // The range text is fixed, and *value is not read for a default.
    m_options.push_back({name, value, "URI", "postgresql://..., default none"});
}

ArgParser::Outcome ArgParser::Parse(const std::vector<std::string>& args) {
    // A checked value waits here until the whole line has passed, so a bad later argument leaves
    // every variable untouched.
    struct Given {
        const Option* option;
        long long number;
        std::string text;
    };
    std::vector<Given> given;
    for (std::size_t i = 0; i < args.size(); ++i) {
        // --help ends parsing at once, but an error in an earlier argument has already returned. A
        // "--help" that follows a value-taking option is consumed as that option's value.
        if (args[i] == "--help")
            return {true, {}};
        const Option* option = Find(args[i]);
        // A text starting with '-' is reported as an unknown option and anything else as an
        // unexpected argument.
        if (!option)
            return {false,
                    (args[i].rfind('-', 0) == 0 ? "unknown option '" : "unexpected argument '") +
                        args[i] + "'"};
        // A flag records 1, which the visit below turns into true.
        long long number = 1; // a flag's true
        std::string text;
        if (!std::holds_alternative<bool*>(option->value)) {
            // A value-taking option given last fails with, for example, "--panels needs a value
            // (N)".
            if (i + 1 == args.size())
                return {false, option->name + " needs a value (" + option->meta + ")"};
            text = args[++i];
            if (std::optional<std::string> error = Check(*option, text, &number))
                return {false, *error};
        }
        given.push_back({option, number, std::move(text)});
    }
    // The variables are written in argument order, so a repeated option's last value is the one
    // that stays.
    for (const Given& g : given) {
        if (std::string* const* target = std::get_if<std::string*>(&g.option->value)) {
            **target = g.text;
            continue;
        }
        std::visit(
            [number = g.number](auto* target) {
                using Value = std::remove_pointer_t<decltype(target)>;
                // The lambda is instantiated for std::string* too, where assigning a number would
                // not compile. That case never runs, because strings were handled above.
                if constexpr (std::is_arithmetic_v<Value>)
                    *target = static_cast<Value>(number);
            },
            g.option->value);
    }
    // An Outcome with no help and an empty error tells the caller to run.
    return {};
}

std::string ArgParser::Usage() const {
    std::string usage = "usage: " + m_program;
    for (const Option& option : m_options) {
        usage += " [" + option.name;
        if (!option.meta.empty())
            usage += " " + option.meta + " (" + option.range + ")";
        usage += "]";
    }
    return usage + " [--help]";
}

std::optional<int> ArgParser::ParseMain(int argc, char** argv) {
    // argv[0] is skipped, and with argc of 1 or less the list is empty.
    const Outcome outcome = Parse(argc > 1 ? std::vector<std::string>(argv + 1, argv + argc)
                                           : std::vector<std::string>{});
    if (outcome.help) {
        std::printf("%s\n", Usage().c_str());
        std::fflush(stdout);
        return 0;
    }
    if (!outcome.error.empty())
        return Fail(outcome.error);
    return std::nullopt;
}

int ArgParser::Fail(const std::string& error) const {
    // Writes "program: error", a newline, then the usage, all to stderr.
    std::fprintf(stderr, "%s: %s\n%s\n", m_program.c_str(), error.c_str(), Usage().c_str());
    return 2;
}

const ArgParser::Option* ArgParser::Find(const std::string& name) const {
    // This is a linear search by exact name, so a name declared twice resolves to its first
    // declaration.
    for (const Option& option : m_options)
        if (option.name == name)
            return &option;
    return nullptr;
}

std::optional<std::string> ArgParser::Check(const Option& option, const std::string& text,
                                            long long* number) const {
    // Only the scheme prefix is checked here; the rest of the URI goes to the platform as written.
    if (std::holds_alternative<std::string*>(option.value)) {
        // Only a server: a file would need a schema of its own as well, and
        // the SQLite runs already have --memory and their scratch file.
        if (text.starts_with("postgresql://") || text.starts_with("postgres://"))
            return std::nullopt;
        return option.name + ": '" + text + "' is not a postgresql:// URI";
    }
    // from_chars takes no sign '+', no blank and no base prefix: the value
    // is the plain digits a script writes, all of it.
    const char* end = text.data() + text.size();
    const auto [stop, error] = std::from_chars(text.data(), end, *number);
    // invalid_argument means there were no digits at all, and stop != end catches trailing text
    // such as "12x". An overflowing number falls through and is reported below.
    if (error == std::errc::invalid_argument || stop != end)
        return option.name + ": '" + text + "' is not a whole number";
    if (std::holds_alternative<long*>(option.value)) {
        // An overflowing text is reported as not a baud rate, because error must be clear before
        // the map lookup.
        if (error == std::errc() && BaudCodes().count(long(*number)))
            return std::nullopt;
        return option.name + ": " + text + " is not a baud rate of the serial port (" + BaudList() +
               ")";
    }
    // Example: "--panels 300" with 1..255 gives "--panels: 300 is out of range (1..255)".
    if (error == std::errc::result_out_of_range || *number < option.min || *number > option.max)
        return option.name + ": " + text + " is out of range (" + Bounds(option.min, option.max) +
               ")";
    return std::nullopt;
}

} // namespace bench
