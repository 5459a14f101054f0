// A running host's hold on the database file under the name it opened it
// by. Hosts of several machines may share one file (on one computer), but
// only under one name: SQLite keeps its -wal file by name, so writes through
// a second name of the file (a hard link) would go to a -wal file of their
// own. Each host holds a shared lock on a byte of the file chosen by the
// name it uses; a host that finds a byte of another name locked is refused.
// Its claim in the database (TPlatformStore::ClaimRunningHost) keeps one
// host per machine.
//
// Threads: the thread that runs the host.
#pragma once

#include <string>

namespace platform {

class TDatabaseFileLock {
public:
    // Takes the lock, without waiting; Held() tells whether it was taken.
    explicit TDatabaseFileLock(const std::string& databasePath);
    // Lets go of the lock; the file stays open (see the .cpp).
    ~TDatabaseFileLock();
    TDatabaseFileLock(const TDatabaseFileLock&) = delete;
    TDatabaseFileLock& operator=(const TDatabaseFileLock&) = delete;

    bool Held() const { return m_held; }
    // Why it was not taken; empty when it was.
    const std::string& Reason() const { return m_reason; }

private:
    int m_fd = -1;
    long long m_byte = 0;
    bool m_held = false;
    std::string m_reason;
};

} // namespace platform
