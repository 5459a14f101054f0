// The journal's backlog kept on disk as well as in memory, so that rows the
// database could not take survive the host stopping or being killed: a
// restart during a long outage (disk full, the lock held, the server away)
// writes them at the next start instead of losing them.
//
// The file holds every write that waits, one JSON object a line, in order.
// It is appended to as writes are kept and removed once the backlog has been
// written. A line torn by a crash mid-append is the last one and is skipped.
// The file lives off the database's disk where it can (the service's runtime
// directory): a full database disk must not stop the spool as well.
//
// Threads: not thread-safe; the store uses it with the database locked.
#pragma once

#include <deque>
#include <string>
#include <vector>

#include "platform/store/JournalBacklog.h"

namespace platform {

class TBacklogSpool {
public:
    explicit TBacklogSpool(std::string path) : m_path(std::move(path)) {}
    ~TBacklogSpool();
    TBacklogSpool(const TBacklogSpool&) = delete;
    TBacklogSpool& operator=(const TBacklogSpool&) = delete;

    const std::string& Path() const { return m_path; }

    // What an earlier process left, in order. Raises std::runtime_error
    // naming the file when it exists but cannot be read (or is no regular
    // file).
    std::vector<TJournalWrite> Load() const;

    // Adds one kept write at the end. False when the file cannot take it
    // (the write then waits in memory only); Error() says why.
    bool Append(const TJournalWrite& write);
    // Replaces the file's content with what waits now (after writes were
    // taken back in front of the others).
    bool Rewrite(const std::deque<TJournalWrite>& waiting);
    // Nothing waits any more.
    void Clear();

    // How many writes the file holds, as far as this process knows.
    std::size_t Count() const { return m_count; }
    const std::string& Error() const { return m_error; }

private:
    bool OpenForAppend();
    bool WriteAll(int fd, const std::string& text);
    void Close();

    std::string m_path;
    int m_fd = -1;
    std::size_t m_count = 0;
    std::string m_error;
};

// One write as a line of the file, and back (std::runtime_error on a line
// that is no such write).
std::string SpoolLine(const TJournalWrite& write);
TJournalWrite SpoolWriteFromLine(const std::string& line);

} // namespace platform
