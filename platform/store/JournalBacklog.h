// What the journal keeps in memory while the database cannot take its
// writes (disk full, I/O errors, the file locked for too long): shown
// states, state resets, link states and events, in the order they were
// made, up to a bound.
//
// A state kept here has no row id yet; it is handed a provisional one
// (negative) that events may refer to, and the real one replaces it when the
// row is written.
//
// Threads: not thread-safe; the store uses it with the database locked.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/store/PlatformStore.h"

namespace platform {

// One write of the journal's side of the platform.
struct TJournalWrite {
    enum class Kind { State, Reset, Link, Event };
    Kind kind = Kind::State;
    std::int32_t objectId = 0;
    std::int32_t code = 0; // the state or link state
    double time = 0.0;
    std::optional<std::string> context; // a state's context values (JSON)
    TEventRecord event;                 // Kind::Event
    std::optional<std::string> objectName;
    double madeAt = 0.0; // when the platform was asked (recorded_at, posted_at)
    std::int64_t id = 0; // a state's change id: real once written, else provisional
};

class TJournalBacklog {
public:
    explicit TJournalBacklog(std::size_t limit) : m_limit(limit) {}

    bool Empty() const { return m_waiting.empty(); }
    std::size_t Size() const { return m_waiting.size(); }
    std::size_t Limit() const { return m_limit; }
    void SetLimit(std::size_t limit) { m_limit = limit; }
    std::uint64_t Dropped() const { return m_dropped; }

    // Keeps a write at the end; a state gets its provisional id. False (and
    // the write counted as dropped) past the bound.
    bool Keep(TJournalWrite write);
    const std::deque<TJournalWrite>& Waiting() const { return m_waiting; }
    // Puts writes an earlier process kept (with their provisional ids) in
    // front of everything; later provisional ids do not collide with theirs.
    void Restore(std::vector<TJournalWrite> writes);
    // The first count writes were written; states map their provisional ids
    // to the real ones given.
    void Written(std::size_t count, const std::map<std::int64_t, std::int64_t>& realIds);

    // Writes made inside a transaction that has not ended yet: on a
    // rollback they go back before everything kept since.
    void Unsettled(const TJournalWrite& write) { m_unsettled.push_back(write); }
    void Settled() { m_unsettled.clear(); }
    // Answers how many were taken back.
    std::size_t TakeBackUnsettled();

    // The real id of a state change id handed out (itself when real or not
    // known).
    std::int64_t Resolve(std::int64_t id) const;

private:
    std::int64_t NextProvisionalId() { return --m_lastProvisional; }

    std::size_t m_limit;
    std::deque<TJournalWrite> m_waiting;
    std::vector<TJournalWrite> m_unsettled;
    std::map<std::int64_t, std::int64_t> m_realIds; // provisional -> real
    std::int64_t m_lastProvisional = 0;
    std::uint64_t m_dropped = 0;
};

} // namespace platform
