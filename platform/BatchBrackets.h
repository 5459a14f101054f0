// The brackets of IKBatch: one database transaction per thread that opened
// one, nested by depth.
//
// Threads: any. A thread's bracket holds the database's lock from its
// outermost Begin to its outermost End (see TTransaction), so the other
// threads' database calls wait for it; Begin and End of one bracket must be
// called on the same thread.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <thread>

#include "platform/store/Database.h"

namespace platform {

class TBatchBrackets {
public:
    explicit TBatchBrackets(std::shared_ptr<TDatabase> database) : m_db(std::move(database)) {}
    ~TBatchBrackets();
    TBatchBrackets(const TBatchBrackets&) = delete;
    TBatchBrackets& operator=(const TBatchBrackets&) = delete;

    // Opens the calling thread's bracket, or joins the one it has open (an
    // inner bracket takes the outer one's mode).
    void Begin(TTransaction::Mode mode);
    // Closes one level; the outermost commits. Raises TDatabaseError when
    // the thread has no open bracket or the commit fails (the bracket is
    // closed and its changes rolled back then).
    void End();
    // How deep the calling thread's bracket is; 0 outside one.
    int Depth() const;

private:
    struct TOpen {
        int depth = 0;
        std::unique_ptr<TTransaction> transaction;
    };

    std::shared_ptr<TDatabase> m_db;
    mutable std::mutex m_mutex; // guards m_open only; never held while waiting for the database
    std::map<std::thread::id, TOpen> m_open;
};

} // namespace platform
