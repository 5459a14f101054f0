/*
 * Queues journal writes in the order they were made while the database refuses them. States and
 * resets get descending negative ids that events can point to, until Written maps them to real
 * ones. Writes of a transaction still open are also copied to an unsettled list, which
 * TakeBackUnsettled puts back in front after a rollback, with fresh provisional ids.
 */
#include "platform/store/JournalBacklog.h"

#include <algorithm>
#include <iterator>
#include <utility>

namespace platform {

bool TJournalBacklog::Keep(TJournalWrite write) {
    // At or above the limit the write is counted and dropped; a limit of 0 drops every write.
    if (m_waiting.size() >= m_limit) {
        ++m_dropped;
        return false;
    }
    if (write.kind == TJournalWrite::Kind::State || write.kind == TJournalWrite::Kind::Reset)
        write.id = NextProvisionalId();
    // An event whose state was already written gets the real id now, through Resolve.
    if (write.kind == TJournalWrite::Kind::Event && write.event.stateChangeId)
        write.event.stateChangeId = Resolve(*write.event.stateChangeId);
    m_waiting.push_back(std::move(write));
    return true;
}

void TJournalBacklog::Restore(std::vector<TJournalWrite> writes) {
    // Moves the next provisional id below every restored one: with restored ids -5 and -2, the
    // next state gets -6. Real ids leave it as it is, since it never rises above 0. These writes
    // are added without the bound that Keep checks.
    for (const TJournalWrite& write : writes)
        m_lastProvisional = std::min(m_lastProvisional, write.id);
    m_waiting.insert(m_waiting.begin(), std::make_move_iterator(writes.begin()),
                     std::make_move_iterator(writes.end()));
}

void TJournalBacklog::Written(std::size_t count,
                              const std::map<std::int64_t, std::int64_t>& realIds) {
    // Stops early when fewer writes wait than count.
    for (std::size_t i = 0; i < count && !m_waiting.empty(); ++i)
        m_waiting.pop_front();
    for (const auto& [provisional, real] : realIds)
        m_realIds[provisional] = real;
}

std::size_t TJournalBacklog::TakeBackUnsettled() {
    if (m_unsettled.empty())
        return 0;
    // Their real ids were rolled back with them: the states get provisional
    // ones, and events of the same transaction follow them.
    std::map<std::int64_t, std::int64_t> renamed;
    // A state comes before its events in this order, so it is renamed before an event that names
    // it is reached.
    for (TJournalWrite& write : m_unsettled) {
        if (write.kind == TJournalWrite::Kind::State || write.kind == TJournalWrite::Kind::Reset) {
            const std::int64_t provisional = NextProvisionalId();
            renamed[write.id] = provisional;
            write.id = provisional;
        } else if (write.kind == TJournalWrite::Kind::Event && write.event.stateChangeId) {
            auto it = renamed.find(*write.event.stateChangeId);
            if (it != renamed.end())
                write.event.stateChangeId = it->second;
        }
    }
    // Events kept since the rollback may already name the old real ids.
    for (TJournalWrite& write : m_waiting) {
        if (write.kind != TJournalWrite::Kind::Event || !write.event.stateChangeId)
            continue;
        auto it = renamed.find(*write.event.stateChangeId);
        if (it != renamed.end())
            write.event.stateChangeId = it->second;
    }
    const std::size_t count = m_unsettled.size();
    m_waiting.insert(m_waiting.begin(), m_unsettled.begin(), m_unsettled.end());
    m_unsettled.clear();
    return count;
}

std::int64_t TJournalBacklog::Resolve(std::int64_t id) const {
    if (id >= 0)
        return id;
    auto it = m_realIds.find(id);
    return it == m_realIds.end() ? id : it->second;
}

} // namespace platform
