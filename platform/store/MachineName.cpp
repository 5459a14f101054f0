/*
 * Derives and checks the names that tell machines apart, makes a random identity for one run of a
 * host, and reads the wall clock. DefaultMachineName relies on CheckMachineName and falls back to
 * "localhost" whenever the shortened host name fails it.
 */
#include "platform/store/MachineName.h"

#include <unistd.h>

#include <cctype>
#include <chrono>
#include <random>
#include <stdexcept>

namespace platform {

namespace {

bool MachineNameChar(char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '_' || c == '-';
}

} // namespace

std::string DefaultMachineName() {
    char buffer[256] = {};
    // The buffer is zeroed and is passed one byte short, so the name stays terminated even when
    // gethostname truncates it.
    if (::gethostname(buffer, sizeof buffer - 1) != 0)
        return "localhost";
    std::string name(buffer);
    // A fully qualified name says the same as its first label on one site.
    if (const auto dot = name.find('.'); dot != std::string::npos)
        name.resize(dot);
    // A host name such as "-box", or one holding a space, fails the check and gives "localhost"
    // rather than an error.
    try {
        CheckMachineName(name);
    } catch (const std::invalid_argument&) {
        return "localhost";
    }
    return name;
}

void CheckMachineName(std::string_view name) {
    if (name.empty())
        throw std::invalid_argument("a machine name must not be empty");
    if (name.size() > kMaxMachineName)
        throw std::invalid_argument("a machine name has at most " +
                                    std::to_string(kMaxMachineName) + " characters");
    if (name.front() == '.' || name.front() == '-')
        throw std::invalid_argument("a machine name must not start with '.' or '-'");
    for (const char c : name)
        if (!MachineNameChar(c))
            throw std::invalid_argument(
                "a machine name holds only letters, digits, '.', '_' and '-' (not '" +
                std::string(1, c) + "')");
}

std::string NewHostInstanceId() {
    static const char* const kHex = "0123456789abcdef";
    std::random_device random;
    std::string id;
    // Sixteen hex digits of four bits each, taken from the low bits of each random_device draw,
    // make 64 random bits per run.
    for (int i = 0; i < 16; ++i)
        id += kHex[random() & 0xF];
    return id;
}

double WallSeconds() {
    return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

} // namespace platform
