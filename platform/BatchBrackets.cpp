#include "platform/BatchBrackets.h"

namespace platform {

TBatchBrackets::~TBatchBrackets() {
    // A bracket left open by a thread that has gone can no longer be
    // committed on its thread; its transaction rolls back with the map.
    std::lock_guard<std::mutex> guard(m_mutex);
    m_open.clear();
}

void TBatchBrackets::Begin(TTransaction::Mode mode) {
    const auto self = std::this_thread::get_id();
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        auto it = m_open.find(self);
        if (it != m_open.end()) {
            ++it->second.depth;
            return;
        }
    }
    // Waits for the database's lock (another thread's bracket) without
    // holding m_mutex, so that thread can still end its own bracket.
    auto transaction = std::make_unique<TTransaction>(*m_db, mode);
    std::lock_guard<std::mutex> guard(m_mutex);
    m_open[self] = TOpen{1, std::move(transaction)};
}

void TBatchBrackets::End() {
    const auto self = std::this_thread::get_id();
    std::unique_ptr<TTransaction> finished;
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        auto it = m_open.find(self);
        if (it == m_open.end())
            throw TDatabaseError("End of a batch that was not begun on this thread");
        if (--it->second.depth > 0)
            return;
        finished = std::move(it->second.transaction);
        m_open.erase(it);
    }
    // On failure the transaction's destructor rolls back.
    finished->Commit();
}

int TBatchBrackets::Depth() const {
    std::lock_guard<std::mutex> guard(m_mutex);
    auto it = m_open.find(std::this_thread::get_id());
    return it == m_open.end() ? 0 : it->second.depth;
}

} // namespace platform
