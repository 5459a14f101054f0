#include "platform/store/DatabaseFileLock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace platform {

TDatabaseFileLock::TDatabaseFileLock(const std::string& databasePath) {
    m_fd = ::open(databasePath.c_str(), O_RDONLY | O_CLOEXEC);
    if (m_fd < 0) {
        m_reason = "cannot open '" + databasePath + "': " + std::strerror(errno);
        return;
    }
    // flock, not fcntl: SQLite's own locks on the file are fcntl locks,
    // which are independent of it.
    if (::flock(m_fd, LOCK_EX | LOCK_NB) == 0) {
        m_held = true;
        return;
    }
    m_reason = errno == EWOULDBLOCK
                   ? "another korvath-host serves this database file under another of its "
                     "names (a hard link to it)"
                   : "cannot lock '" + databasePath + "': " + std::strerror(errno);
}

TDatabaseFileLock::~TDatabaseFileLock() {
    // The descriptor is not closed: closing any descriptor of a file drops
    // every fcntl lock the process holds on it, SQLite's included, while
    // its connection may still be open. It goes when the process ends.
    if (m_held)
        ::flock(m_fd, LOCK_UN);
}

} // namespace platform
