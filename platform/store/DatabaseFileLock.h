// The running host's hold on the database file itself. Its claim in the
// database (TPlatformStore::ClaimRunningHost) goes by what the file holds,
// which a second name of the file (a hard link) does not share with the
// first: SQLite keeps its -wal file by name. A lock on the open file goes by
// the file, whatever it is called.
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
    bool m_held = false;
    std::string m_reason;
};

} // namespace platform
