/*
 * Appends lines to two kinds of log file, each line through a fresh open, one write and a close.
 * WriteLogFile serves the driver log: it may first delete an oversized file, then writes under a
 * process-wide mutex and an exclusive flock(), adding a header when the file is empty. WriteLog
 * serves exchange logs under its own recursive lock: it refuses symbolic links, empties a file
 * past the block limit and appends a millisecond-stamped line. The support:: functions build UTF-8
 * texts, which both writers convert to Windows-1251.
 */
#include "support/DriverLog.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <set>
#include <sys/file.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

#include "support/HostPaths.h"
#include "support/TextEncoding.h"

namespace {

constexpr std::string_view kLineEnd = "\r\n";
constexpr auto kLockWait = std::chrono::seconds(1);
constexpr auto kLockRetry = std::chrono::milliseconds(5);

// Writes all of data; false on any error.
bool WriteAll(int fd, std::string_view data) {
    // A short write advances past the bytes already written and loops; EINTR retries the same
    // call.
    while (!data.empty()) {
        const ssize_t n = ::write(fd, data.data(), data.size());
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        data.remove_prefix(std::size_t(n));
    }
    return true;
}

// Owns one descriptor and closes it on scope exit, so every early return below releases the file;
// a negative value is held as empty.
class FileDescriptor {
public:
    explicit FileDescriptor(int fd) : m_fd(fd) {}
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    ~FileDescriptor() {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    int get() const { return m_fd; }
    explicit operator bool() const { return m_fd >= 0; }

private:
    int m_fd;
};

// Another process may be writing its line: wait for it rather than lose ours.
// A file system without flock() support is written without the lock.
bool LockExclusive(int fd) {
    // Non-blocking tries every 5 ms until one second has passed, about 200 tries at most. Another
    // error returns true only for the no-lock-support codes, so the line is then written unlocked;
    // any other error gives the line up.
    const auto deadline = std::chrono::steady_clock::now() + kLockWait;
    for (;;) {
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0)
            return true;
        if (errno == EINTR)
            continue;
        if (errno != EWOULDBLOCK)
            return errno == ENOLCK || errno == EOPNOTSUPP || errno == ENOSYS;
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(kLockRetry);
    }
}

// Threads of this process queue here instead of spinning on each other's
// flock(): a second descriptor of the same file conflicts like another process.
std::mutex& DriverLogLock() {
    static std::mutex lock;
    return lock;
}

} // namespace

namespace support {

std::string DriverLogHeader(std::string_view exeName, const std::tm& local,
                            const UserLocale& locale) {
    std::string name(exeName);
    // Only ASCII letters are upper-cased; other bytes, including UTF-8 sequences, pass through
    // unchanged.
    for (char& c : name)
        if (c >= 'a' && c <= 'z')
            c = char(c - 'a' + 'A');
    return name + " Log of " + FormatDateTime(local, locale);
}

std::string DriverLogLine(std::string_view text, const std::tm& local, const UserLocale& locale) {
    if (text.empty())
        return {};
    return FormatDateTime(local, locale) + "> " + std::string(text);
}

std::string ExchangeLogLine(std::string_view text, const LocalInstant& when,
                            const UserLocale& locale) {
    if (text.empty())
        return {};
    char milliseconds[16];
    // %3d pads to width three with blanks, so 7 ms gives "  7" and the stamps of one file line up.
    std::snprintf(milliseconds, sizeof milliseconds, "%3d", when.milliseconds);
    return FormatDateTime(when.time, locale) + ":" + milliseconds + " > " + std::string(text);
}

} // namespace support

void WriteLogFile(const std::string& givenPath, std::string_view text, int sizeLimitMiB) {
    const std::string path = givenPath.empty() ? support::DriverLogPath() : givenPath;
    // Only an existing file is measured, and a limit of 0 or less skips this step. Example: a
    // limit of 5 and a 5,242,880-byte file give 5.0 MiB, so the file is deleted and the line
    // starts a new file with a header.
    if (sizeLimitMiB > 0 && std::filesystem::exists(path)) {
        const double mebibytes = double(std::filesystem::file_size(path)) / 1048576.0;
        if (double(sizeLimitMiB) <= mebibytes) {
            std::error_code ignored;
            std::filesystem::remove(path, ignored);
        }
    }

    try {
        std::lock_guard guard(DriverLogLock());
        int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
        if (fd < 0 && errno == ENOENT)
            fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
        const FileDescriptor file(fd);
        if (!file || !LockExclusive(fd))
            return;

        // The header goes into a file that is still empty once we hold the
        // lock: of two writers that both found no file, only the first writes
        // it.
        struct stat info {};
        if (::fstat(fd, &info) != 0)
            return;
        const support::LocalInstant now = support::LocalNow();
        const support::UserLocale& locale = support::UserLocale::Environment();
        std::string bytes;
        if (info.st_size == 0) {
            bytes += support::Utf8ToCp1251(
                support::DriverLogHeader(support::HostExeName(), now.time, locale));
            bytes += kLineEnd;
            bytes += std::string(59, '-');
            bytes += kLineEnd;
        }
        bytes += support::Utf8ToCp1251(support::DriverLogLine(text, now.time, locale));
        bytes += kLineEnd;
        // A failed or partial write is not reported; the descriptor closes, releasing the flock(),
        // when file leaves scope.
        WriteAll(fd, bytes);
    } catch (...) {
        // A log line must never take its writer down.
    }
}

void WriteDriverLog(std::string_view text) noexcept {
    try {
        // An empty path selects the driver log, and a limit of 0 skips the measuring step, which
        // is the only part that can raise.
        WriteLogFile(std::string(), text, 0);
    } catch (...) {
    }
}

std::recursive_mutex& WriteLogCS() {
    static std::recursive_mutex lock;
    return lock;
}

void WriteLog(const std::string& path, std::string_view text) noexcept {
    try {
        std::lock_guard guard(WriteLogCS());
        // A symbolic link planted in the log's place is not followed; the
        // driver log says so once per path.
        int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC | O_NOFOLLOW);
        // With O_NOFOLLOW, ELOOP means the last path component is a symbolic link. The set of
        // reported paths lives for the whole process and is guarded by the recursive lock taken
        // above.
        if (fd < 0 && errno == ELOOP) {
            static std::set<std::string> reported;
            if (reported.insert(path).second)
                WriteDriverLog("WriteLog: " + path +
                               " is a symbolic link; the exchange log is not written there");
            return;
        }
        if (fd >= 0) {
            struct stat info {};
            // Example: 10,485,888 bytes / 128 = 81,921 blocks, past the limit of 81,920, so the
            // file is emptied; with O_APPEND the line then lands at offset 0. Only a failed
            // truncate gives the line up.
            if (::fstat(fd, &info) == 0 &&
                std::uint64_t(info.st_size) / 128 > support::kExchangeLogBlockLimit &&
                ::ftruncate(fd, 0) != 0) {
                ::close(fd);
                return;
            }
        } else if (errno == ENOENT) {
            fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0666);
        }
        const FileDescriptor file(fd);
        if (!file)
            return;
        std::string bytes = support::Utf8ToCp1251(support::ExchangeLogLine(
            text, support::LocalNow(), support::UserLocale::Environment()));
        bytes += kLineEnd;
        WriteAll(file.get(), bytes);
    } catch (...) {
    }
}

std::string BytesToHex(const std::uint8_t* bytes, std::size_t count) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    std::string text;
    if (count == 0 || !bytes)
        return text;
    text.reserve(3 + 3 * count);
    // Only the first byte decides the leading blanks; each byte then adds three characters, so
    // {0x10, 0x93} gives "   10 93 ".
    if (bytes[0] != 0xFF)
        text = "   ";
    for (std::size_t i = 0; i < count; ++i) {
        text += kDigits[bytes[i] >> 4];
        text += kDigits[bytes[i] & 0x0F];
        text += ' ';
    }
    return text;
}
