#include "platform/store/DatabaseFileLock.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <filesystem>

namespace platform {

namespace {

// Far beyond SQLite's own lock bytes (at 1 GiB) and any real file's end:
// locks past the end of a file are allowed and change nothing in it.
constexpr off_t kNameLockBase = off_t(1) << 40;
constexpr off_t kNameLockRange = off_t(1) << 20;

// Open-file-description locks: SQLite's locks on the file are
// process-wide fcntl locks, which closing any descriptor of the file would
// drop; these belong to this descriptor alone, and conflict even between
// two descriptors of one process.
bool OfdLock(int fd, short type, off_t start, off_t length) {
    struct flock lock {};
    lock.l_type = type;
    lock.l_whence = SEEK_SET;
    lock.l_start = start;
    lock.l_len = length;
    return ::fcntl(fd, F_OFD_SETLK, &lock) == 0;
}

// Whether another descriptor holds a lock in the range.
bool LockedElsewhere(int fd, off_t start, off_t length) {
    if (length <= 0)
        return false;
    struct flock lock {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    lock.l_start = start;
    lock.l_len = length;
    return ::fcntl(fd, F_OFD_GETLK, &lock) == 0 && lock.l_type != F_UNLCK;
}

std::uint64_t NameHash(const std::string& text) {
    std::uint64_t hash = 14695981039346656037ull; // FNV-1a
    for (const unsigned char c : text) {
        hash ^= c;
        hash *= 1099511628211ull;
    }
    return hash;
}

} // namespace

TDatabaseFileLock::TDatabaseFileLock(const std::string& databasePath) {
    m_fd = ::open(databasePath.c_str(), O_RDONLY | O_CLOEXEC);
    if (m_fd < 0) {
        m_reason = "cannot open '" + databasePath + "': " + std::strerror(errno);
        return;
    }
    std::error_code error;
    const auto canonical = std::filesystem::canonical(databasePath, error);
    const std::string name = error ? databasePath : canonical.string();
    const off_t byte = kNameLockBase + off_t(NameHash(name) % std::uint64_t(kNameLockRange));
    if (!OfdLock(m_fd, F_RDLCK, byte, 1)) {
        m_reason = "cannot lock '" + databasePath + "': " + std::strerror(errno);
        return;
    }
    // Checked after taking our own, so that of two hosts starting at once
    // under two names at least one sees the other.
    const bool otherName =
        LockedElsewhere(m_fd, kNameLockBase, byte - kNameLockBase) ||
        LockedElsewhere(m_fd, byte + 1, kNameLockBase + kNameLockRange - byte - 1);
    if (otherName) {
        OfdLock(m_fd, F_UNLCK, byte, 1);
        m_reason = "another korvath-host serves this database file under another of its "
                   "names (a hard link to it)";
        return;
    }
    m_byte = byte;
    m_held = true;
}

TDatabaseFileLock::~TDatabaseFileLock() {
    // The descriptor is not closed: closing any descriptor of a file drops
    // every fcntl lock the process holds on it, SQLite's included, while
    // its connection may still be open. It goes when the process ends.
    if (m_held)
        OfdLock(m_fd, F_UNLCK, off_t(m_byte), 1);
}

} // namespace platform
