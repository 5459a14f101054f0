// The journal's side of the platform store: shown states, state resets, link
// states and events, and what happens to them while the database cannot
// take them.
#include <algorithm>
#include <cstdio>
#include <limits>
#include <map>
#include <string>
#include <unordered_map>
#include <utility>

#include "platform/CodeNames.h"
#include "platform/DateTime.h"
#include "platform/store/BacklogSpool.h"
#include "platform/store/JournalBacklog.h"
#include "platform/store/ManyRows.h"
#include "platform/store/PlatformStore.h"
#include "platform/store/SqlArrayText.h"

namespace platform {

namespace {

constexpr auto kRetryPeriod = std::chrono::seconds(1);
constexpr double kSecondsPerDay = 86400.0;

bool IsState(const TJournalWrite& write) {
    return write.kind == TJournalWrite::Kind::State || write.kind == TJournalWrite::Kind::Reset;
}

// A link state changes a column, not a row of the journal.
bool MakesRow(const TJournalWrite& write) {
    return write.kind != TJournalWrite::Kind::Link;
}

// The driver's time of the alarm an event records (a platform date-time).
std::optional<double> AlarmTimeOf(const TJournalWrite& write) {
    if (write.kind == TJournalWrite::Kind::Event &&
        (write.event.event == kAlarmEvent || write.event.event == kSecondAlarmEvent))
        return write.event.time;
    return std::nullopt;
}

double SecondsSince(std::chrono::steady_clock::time_point then) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - then).count();
}

// Runs a read that checks or completes a journal write. A database that
// cannot be reached now (a server away) cannot be read either: the write is
// kept all the same, and checked when it is written.
template <class Read> void ReadUnlessAway(Read read) {
    try {
        read();
    } catch (const TDatabaseError& e) {
        if (!e.CannotWriteNow())
            throw;
    }
}

} // namespace

// ---------------------------------------------------------------- operations

std::int64_t TPlatformStore::RecordState(std::int32_t objectId, std::int32_t code, double time,
                                         std::optional<std::string> contextJson) {
    auto lock = m_db->Lock();
    // Its look-ups read nothing that held journal writes change.
    TDatabase::TPendingKept held(*m_db);
    ReadUnlessAway([&] { RequireObject(objectId); });
    TJournalWrite write;
    write.kind = TJournalWrite::Kind::State;
    write.objectId = objectId;
    write.code = code;
    write.time = time;
    write.context = std::move(contextJson);
    const std::int64_t changeId = Journal(std::move(write));
    TStoreChange change;
    change.objectId = objectId;
    change.code = code;
    change.time = time;
    Notify(change);
    return changeId;
}

std::int64_t TPlatformStore::ResetState(std::int32_t objectId, double time) {
    auto lock = m_db->Lock();
    TDatabase::TPendingKept held(*m_db);
    ReadUnlessAway([&] { RequireObject(objectId); });
    TJournalWrite write;
    write.kind = TJournalWrite::Kind::Reset;
    write.objectId = objectId;
    write.time = time;
    const std::int64_t changeId = Journal(std::move(write));
    TStoreChange change;
    change.objectId = objectId;
    change.time = time;
    Notify(change);
    return changeId;
}

void TPlatformStore::SetLinkState(std::int32_t id, std::int32_t linkState) {
    auto lock = m_db->Lock();
    TDatabase::TPendingKept held(*m_db);
    ReadUnlessAway([&] { RequireObject(id); });
    TJournalWrite write;
    write.kind = TJournalWrite::Kind::Link;
    write.objectId = id;
    write.code = linkState;
    write.time = NowDateTime();
    Journal(write);
    TStoreChange change;
    change.kind = TStoreChange::Kind::Link;
    change.objectId = id;
    change.code = linkState;
    change.time = write.time;
    Notify(change);
}

std::int64_t TPlatformStore::PostEvent(const TEventRecord& record) {
    auto lock = m_db->Lock();
    TDatabase::TPendingKept held(*m_db);
    TJournalWrite write;
    write.kind = TJournalWrite::Kind::Event;
    write.objectId = record.objectId;
    write.event = record;
    // Without it (the server away) the row takes the name it has when
    // it is written.
    ReadUnlessAway([&] {
        if (const auto row = FindObject(record.objectId))
            write.objectName = row->name;
    });
    TStoreChange change;
    change.kind = TStoreChange::Kind::Event;
    change.objectId = record.objectId;
    change.code = record.event;
    change.time = record.time;
    change.value = record.value;
    change.objectName = write.objectName;
    const std::int64_t id = Journal(std::move(write));
    Notify(change);
    return id;
}

// ---------------------------------------------------------------- writing

std::int64_t TPlatformStore::Journal(TJournalWrite write) {
    const auto asked = std::chrono::steady_clock::now();
    write.madeAt = NowDateTime();
    if (write.kind == TJournalWrite::Kind::Event && write.event.stateChangeId)
        write.event.stateChangeId = m_backlog->Resolve(*write.event.stateChangeId);
    // What waits goes first: a write never overtakes an older one.
    if (!m_backlog->Empty())
        FlushJournalLocked(false);
    if (!m_backlog->Empty())
        return KeepJournalWrite(std::move(write), {});
    const bool inside = m_db->InTransaction();
    if (inside && m_db->InWriteTransaction())
        return HoldJournalWrite(std::move(write), asked);
    try {
        write.id = WriteJournalRow(write);
        if (inside)
            m_backlog->Unsettled(write);
        if (MakesRow(write)) {
            if (inside)
                m_uncommitted.push_back({AlarmTimeOf(write), asked});
            else
                CountWritten(AlarmTimeOf(write), SecondsSince(asked));
        }
        return write.id;
    } catch (const TDatabaseError& e) {
        if (!e.CannotWriteNow())
            throw;
        // SQLite may have rolled the whole transaction back by itself: the
        // writes made in it so far wait as well, before this one.
        if (inside && m_db->TransactionLost() && m_backlog->TakeBackUnsettled() != 0)
            m_spoolBehind = true;
        return KeepJournalWrite(std::move(write), e.what());
    }
}

std::int64_t TPlatformStore::WriteJournalRow(const TJournalWrite& write) {
    TTransaction transaction(*m_db);
    std::int64_t id = 0;
    switch (write.kind) {
    case TJournalWrite::Kind::State:
    case TJournalWrite::Kind::Reset: {
        const bool reset = write.kind == TJournalWrite::Kind::Reset;
        RequireObject(write.objectId);
        // The new id comes back with the row: on a server, asking for it
        // would be a second round trip for every row of a storm.
        auto insert = m_db->Prepare(
            "INSERT INTO state_changes (object_id, state, time, context, recorded_at) "
            "VALUES (?, ?, ?, ?, ?) RETURNING id");
        insert.Bind(1, write.objectId)
            .Bind(2, reset ? 0 : write.code)
            .Bind(3, write.time)
            .Bind(4, write.context)
            .Bind(5, write.madeAt);
        if (!insert.Step())
            throw TDatabaseError("A new state change was not stored");
        id = insert.Int64(0);
        insert.Run();
        // A shown state marks the object reachable again; a reset leaves the
        // link state as it was.
        m_db->Prepare(reset ? "UPDATE objects SET state = ?, state_time = ?, state_change_id = ? "
                              "WHERE id = ?"
                            : "UPDATE objects SET state = ?, state_time = ?, state_change_id = ?, "
                              "link_state = 0 WHERE id = ?")
            .Bind(1, reset ? 0 : write.code)
            .Bind(2, write.time)
            .Bind(3, id)
            .Bind(4, write.objectId)
            .Run();
        break;
    }
    case TJournalWrite::Kind::Link:
        RequireObject(write.objectId);
        m_db->Prepare("UPDATE objects SET link_state = ? WHERE id = ?")
            .Bind(1, write.code)
            .Bind(2, write.objectId)
            .Run();
        break;
    case TJournalWrite::Kind::Event: {
        // A state change that never reached the database (lost past the
        // limit, or of an object deleted meanwhile) is not referred to.
        const std::int64_t changeId = write.event.stateChangeId.value_or(-1);
        auto insert = m_db->Prepare(
            "INSERT INTO events (object_id, object_name, event, time, value, state, "
            "state_change_id, posted_at, machine, driver_id) VALUES (?1, coalesce(?2, (SELECT "
            "name FROM objects WHERE id = ?1)), ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10) RETURNING id");
        insert.Bind(1, write.event.objectId)
            .Bind(2, write.objectName)
            .Bind(3, write.event.event)
            .Bind(4, write.event.time)
            .Bind(5, write.event.value)
            .Bind(6, write.event.state)
            .Bind(8, write.madeAt)
            .Bind(9, m_machine)
            .Bind(10, DriverObjectOf(write.event.objectId));
        if (changeId >= 0)
            insert.Bind(7, changeId);
        else
            insert.BindNull(7);
        if (!insert.Step())
            throw TDatabaseError("A new event was not stored");
        id = insert.Int64(0);
        insert.Run();
        break;
    }
    }
    transaction.Commit();
    return id;
}

// ---------------------------------------------------------------- held writes

namespace {

std::string InsertStatesSql(std::size_t rows) {
    return "INSERT INTO state_changes (id, object_id, state, time, context, recorded_at) VALUES " +
           RowList("(?, ?, ?, ?, ?, ?)", rows);
}

std::string InsertEventsSql(std::size_t rows) {
    return "INSERT INTO events (id, object_id, object_name, event, time, value, state, "
           "state_change_id, posted_at, machine, driver_id) VALUES " +
           RowList("(?, ?, coalesce(?, (SELECT name FROM objects WHERE id = ?)), ?, ?, ?, ?, ?, ?, "
                   "?, ?)",
                   rows);
}

// What a row of "shown" leaves on its object: the state it shows, or the
// link state, or both; a column it does not set keeps its value.
constexpr const char* kUpdateShownStates =
    "UPDATE objects SET "
    "state = CASE WHEN shown.has_state = 1 THEN shown.state ELSE objects.state END, "
    "state_time = CASE WHEN shown.has_state = 1 THEN shown.state_time "
    "ELSE objects.state_time END, "
    "state_change_id = CASE WHEN shown.has_state = 1 THEN shown.change_id "
    "ELSE objects.state_change_id END, "
    "link_state = CASE WHEN shown.has_link = 1 THEN shown.link_state "
    "ELSE objects.link_state END ";

// The typed first row tells PostgreSQL the columns' types, which a list of
// bare parameters outside an INSERT does not.
std::string UpdateObjectsSql(std::size_t rows) {
    return "WITH shown (id, has_state, state, state_time, change_id, has_link, link_state) AS "
           "(VALUES (CAST(? AS BIGINT), CAST(? AS BIGINT), CAST(? AS BIGINT), "
           "CAST(? AS DOUBLE PRECISION), CAST(? AS BIGINT), CAST(? AS BIGINT), CAST(? AS BIGINT))" +
           std::string(rows > 1 ? ", " : "") + RowList("(?, ?, ?, ?, ?, ?, ?)", rows - 1) +
           ") " + kUpdateShownStates + "FROM shown WHERE objects.id = shown.id";
}

// Binds the columns' arrays in order from parameter first on, and runs it.
template <class... Columns>
void RunWithArrays(TStatement statement, int first, const Columns&... columns) {
    int index = first;
    (statement.Bind(index++, columns.Text()), ...);
    statement.Run();
}

// The state change an event refers to, in the journal: none for one that
// never reached the database (lost past the limit, or of an object deleted
// meanwhile), whose provisional id is negative.
std::optional<std::int64_t> ReferredStateChange(const TJournalWrite& write) {
    const std::int64_t changeId = write.event.stateChangeId.value_or(-1);
    return changeId >= 0 ? std::optional(changeId) : std::nullopt;
}

// On PostgreSQL each kind of row goes in one statement of a fixed text,
// its columns bound as arrays (see TSqlArrayText), in the order given.
constexpr const char* kInsertStatesFromArraysSql =
    "INSERT INTO state_changes (id, object_id, state, time, context, recorded_at) "
    "SELECT * FROM unnest(CAST(? AS BIGINT[]), CAST(? AS BIGINT[]), CAST(? AS BIGINT[]), "
    "CAST(? AS DOUBLE PRECISION[]), CAST(? AS TEXT[]), CAST(? AS DOUBLE PRECISION[]))";

const std::string kUpdateObjectsFromArraysSql =
    std::string(kUpdateShownStates) +
    "FROM unnest(CAST(? AS BIGINT[]), CAST(? AS BIGINT[]), CAST(? AS BIGINT[]), "
    "CAST(? AS DOUBLE PRECISION[]), CAST(? AS BIGINT[]), CAST(? AS BIGINT[]), "
    "CAST(? AS BIGINT[])) "
    "AS shown (id, has_state, state, state_time, change_id, has_link, link_state) "
    "WHERE objects.id = shown.id";

constexpr const char* kInsertEventsFromArraysSql =
    "INSERT INTO events (id, object_id, object_name, event, time, value, state, "
    "state_change_id, posted_at, machine, driver_id) "
    "SELECT e.id, e.object_id, coalesce(e.object_name, (SELECT name FROM objects "
    "WHERE objects.id = e.object_id)), e.event, e.time, e.value, e.state, e.state_change_id, "
    "e.posted_at, CAST(? AS TEXT), e.driver_id "
    "FROM unnest(CAST(? AS BIGINT[]), CAST(? AS BIGINT[]), CAST(? AS TEXT[]), "
    "CAST(? AS BIGINT[]), CAST(? AS DOUBLE PRECISION[]), CAST(? AS TEXT[]), "
    "CAST(? AS BIGINT[]), CAST(? AS BIGINT[]), CAST(? AS DOUBLE PRECISION[]), "
    "CAST(? AS BIGINT[])) "
    "AS e (id, object_id, object_name, event, time, value, state, state_change_id, posted_at, "
    "driver_id)";

} // namespace

void TPlatformStore::THeldShown::Fold(const TJournalWrite& write) {
    switch (write.kind) {
    case TJournalWrite::Kind::State:
        hasState = true;
        state = write.code;
        time = write.time;
        changeId = write.id;
        // A shown state marks the object reachable again.
        hasLink = true;
        linkState = 0;
        break;
    case TJournalWrite::Kind::Reset:
        hasState = true;
        state = 0;
        time = write.time;
        changeId = write.id;
        break;
    case TJournalWrite::Kind::Link:
        hasLink = true;
        linkState = write.code;
        break;
    case TJournalWrite::Kind::Event:
        break;
    }
}

void TPlatformStore::THeldShown::ApplyTo(TObjectRow& row) const {
    if (hasState) {
        row.state = state;
        row.stateTime = time;
    }
    if (hasLink)
        row.linkState = linkState;
}

// A held write outlives a savepoint rolled back around it (transaction
// control never sends what is held): what the driver was told it journaled
// stays journaled, as it does when the whole transaction rolls back.
std::int64_t TPlatformStore::HoldJournalWrite(TJournalWrite write,
                                              std::chrono::steady_clock::time_point asked) {
    try {
        if (IsState(write))
            write.id = ReserveId(true);
        else if (write.kind == TJournalWrite::Kind::Event)
            write.id = ReserveId(false);
    } catch (const TDatabaseError& e) {
        if (!e.CannotWriteNow())
            throw;
        if (m_db->TransactionLost() && m_backlog->TakeBackUnsettled() != 0)
            m_spoolBehind = true;
        std::vector<TJournalWrite> held;
        held.swap(m_held);
        m_heldAsked.clear();
        m_heldShown.clear();
        m_db->SetWritesPending(!m_heldConfiguration.Empty());
        held.push_back(std::move(write));
        const bool state = IsState(held.back());
        KeepHeldJournal(std::move(held), e.what());
        return state && !m_backlog->Empty() ? m_backlog->Waiting().back().id : 0;
    }
    ShowHeldOnCachedRow(write);
    const std::int64_t id = write.id;
    m_held.push_back(std::move(write));
    m_heldAsked.push_back(asked);
    m_db->SetWritesPending(true);
    return id;
}

std::int64_t TPlatformStore::ReserveId(bool stateChange) {
    TIdBlock& block = stateChange ? m_stateIds : m_eventIds;
    if (block.next < block.end)
        return block.next++;
    if (m_db->Dialect() == TSqlDialect::Sqlite) {
        // The transaction holds the file's write lock: nobody else takes an
        // id before it ends, and its own rows take theirs from here on.
        auto s =
            m_db->Prepare(stateChange ? "SELECT seq FROM sqlite_sequence WHERE name = "
                                        "'state_changes'"
                                      : "SELECT seq FROM sqlite_sequence WHERE name = 'events'");
        block.next = (s.Step() ? s.Int64(0) : 0) + 1;
        block.end = std::numeric_limits<std::int64_t>::max();
        return block.next++;
    }
    // Other hosts write to the same tables at once: ids come from the
    // identity's sequence, a block at a time (a block's unused ids are a gap,
    // as a rolled-back row's are). The first block of a transaction is small:
    // most transactions hold a few rows.
    block.size = block.size == 0 ? 16 : std::min<std::int64_t>(block.size * 4, 1024);
    // The sequence is looked up once, not for every id (that look-up cost
    // more than the id itself).
    auto s = m_db->Prepare(
        stateChange ? "SELECT nextval((SELECT CAST(pg_get_serial_sequence('state_changes', 'id') "
                      "AS regclass))) FROM generate_series(1, ?)"
                    : "SELECT nextval((SELECT CAST(pg_get_serial_sequence('events', 'id') "
                      "AS regclass))) FROM generate_series(1, ?)");
    s.Bind(1, block.size);
    std::vector<std::int64_t> ids;
    while (s.Step())
        ids.push_back(s.Int64(0));
    if (ids.empty())
        throw TDatabaseError("No ids were reserved for the journal");
    // A sequence hands out increasing ids; one shared by others may skip.
    block.next = ids.front();
    block.end = ids.back() + 1;
    if (block.end - block.next != std::int64_t(ids.size())) {
        // Taken in between by another connection: use the run from the
        // first id only.
        std::size_t run = 1;
        while (run < ids.size() && ids[run] == ids[run - 1] + 1)
            ++run;
        block.end = ids.front() + std::int64_t(run);
    }
    return block.next++;
}

void TPlatformStore::ApplyHeld(TObjectRow& row) const {
    const auto it = m_heldShown.find(row.id);
    if (it != m_heldShown.end())
        it->second.ApplyTo(row);
}

void TPlatformStore::ShowHeldOnCachedRow(const TJournalWrite& write) {
    if (write.kind == TJournalWrite::Kind::Event)
        return;
    THeldShown& shown = m_heldShown[write.objectId];
    shown.objectId = write.objectId;
    shown.Fold(write);
    // Rows read in this transaction stay valid until the held writes are
    // sent (nothing changed in the database yet): they show what is held.
    if (m_cachedRowsStamp != m_db->SnapshotStamp())
        return;
    if (const auto it = m_cachedRows.find(write.objectId); it != m_cachedRows.end())
        shown.ApplyTo(it->second);
}

void TPlatformStore::WriteHeldJournal() {
    std::vector<TJournalWrite> writes;
    std::vector<std::chrono::steady_clock::time_point> asked;
    writes.swap(m_held);
    asked.swap(m_heldAsked);
    m_heldShown.clear();
    if (writes.empty())
        return;
    // The rows kept since the last write already show what is held (see
    // ShowHeldOnCachedRow): sending it leaves them as the database has them.
    const TSnapshotStamp before = m_db->SnapshotStamp();
    const bool rowsCurrent = before.Valid() && before == m_cachedRowsStamp;
    try {
        // All of them or none: a failure leaves nothing half written to be
        // written again.
        TTransaction savepoint(*m_db);
        SendHeldJournal(writes);
        savepoint.Commit();
        if (rowsCurrent)
            m_cachedRowsStamp = m_db->SnapshotStamp();
    } catch (const TDatabaseError& e) {
        if (!e.CannotWriteNow())
            throw;
        // The engine may have ended the whole transaction: what was written
        // in it before goes back to wait as well, in front.
        if (m_db->TransactionLost() && m_backlog->TakeBackUnsettled() != 0)
            m_spoolBehind = true;
        KeepHeldJournal(std::move(writes), e.what());
        return;
    }
    for (std::size_t i = 0; i < writes.size(); ++i) {
        m_backlog->Unsettled(writes[i]);
        if (MakesRow(writes[i]))
            m_uncommitted.push_back({AlarmTimeOf(writes[i]), asked[i]});
    }
}

void TPlatformStore::SendHeldJournal(const std::vector<TJournalWrite>& writes) {
    std::vector<const TJournalWrite*> states;
    std::vector<THeldEvent> events;
    std::vector<THeldShown> shown;
    std::unordered_map<std::int32_t, std::size_t> shownIndex;
    for (const TJournalWrite& write : writes) {
        if (write.kind == TJournalWrite::Kind::Event) {
            // Its driver object is looked up before anything is sent, while
            // the rows read for the writes are still the database's.
            events.push_back({&write, DriverObjectOf(write.event.objectId)});
            continue;
        }
        if (IsState(write))
            states.push_back(&write);
        const auto [it, added] = shownIndex.try_emplace(write.objectId, shown.size());
        if (added)
            shown.push_back({write.objectId});
        shown[it->second].Fold(write);
    }
    if (m_db->Dialect() == TSqlDialect::Postgres) {
        SendHeldAsArrays(states, shown, events);
        return;
    }
    SendManyToAStatement(*m_db, states, InsertStatesSql,
                         [](TStatement& insert, const TJournalWrite* write, std::size_t i) {
                             const int p = int(i) * 6;
                             insert.Bind(p + 1, write->id)
                                 .Bind(p + 2, write->objectId)
                                 .Bind(p + 3,
                                       write->kind == TJournalWrite::Kind::Reset ? 0 : write->code)
                                 .Bind(p + 4, write->time)
                                 .Bind(p + 5, write->context)
                                 .Bind(p + 6, write->madeAt);
                         });
    SendManyToAStatement(
        *m_db, shown, UpdateObjectsSql,
        [](TStatement& update, const THeldShown& row, std::size_t i) {
            const int p = int(i) * 7;
            update.Bind(p + 1, row.objectId).Bind(p + 2, std::int64_t(row.hasState));
            if (row.hasState)
                update.Bind(p + 3, row.state).Bind(p + 4, row.time).Bind(p + 5, row.changeId);
            else
                update.BindNull(p + 3).BindNull(p + 4).BindNull(p + 5);
            update.Bind(p + 6, std::int64_t(row.hasLink)).Bind(p + 7, row.linkState);
        });
    SendManyToAStatement(*m_db, events, InsertEventsSql,
                         [this](TStatement& insert, const THeldEvent& held, std::size_t i) {
                             const TJournalWrite* write = held.write;
                             const int p = int(i) * 12;
                             insert.Bind(p + 1, write->id)
                                 .Bind(p + 2, write->event.objectId)
                                 .Bind(p + 3, write->objectName)
                                 .Bind(p + 4, write->event.objectId)
                                 .Bind(p + 5, write->event.event)
                                 .Bind(p + 6, write->event.time)
                                 .Bind(p + 7, write->event.value)
                                 .Bind(p + 8, write->event.state)
                                 .Bind(p + 9, ReferredStateChange(*write))
                                 .Bind(p + 10, write->madeAt)
                                 .Bind(p + 11, m_machine)
                                 .Bind(p + 12, held.driver);
                         });
}

void TPlatformStore::SendHeldAsArrays(const std::vector<const TJournalWrite*>& states,
                                      const std::vector<THeldShown>& shown,
                                      const std::vector<THeldEvent>& events) {
    if (!states.empty()) {
        TSqlArrayText ids, objects, codes, times, contexts, madeAt;
        for (const TJournalWrite* write : states) {
            ids.Add(write->id);
            objects.Add(write->objectId);
            codes.Add(write->kind == TJournalWrite::Kind::Reset ? 0 : write->code);
            times.Add(write->time);
            contexts.Add(write->context);
            madeAt.Add(write->madeAt);
        }
        RunWithArrays(m_db->Prepare(kInsertStatesFromArraysSql), 1, ids, objects, codes, times,
                      contexts, madeAt);
    }
    if (!shown.empty()) {
        TSqlArrayText ids, hasState, codes, times, changeIds, hasLink, linkStates;
        for (const THeldShown& row : shown) {
            ids.Add(row.objectId);
            hasState.Add(std::int64_t(row.hasState));
            if (row.hasState) {
                codes.Add(row.state);
                times.Add(row.time);
                changeIds.Add(row.changeId);
            } else {
                codes.AddNull();
                times.AddNull();
                changeIds.AddNull();
            }
            hasLink.Add(std::int64_t(row.hasLink));
            linkStates.Add(row.linkState);
        }
        RunWithArrays(m_db->Prepare(kUpdateObjectsFromArraysSql), 1, ids, hasState, codes, times,
                      changeIds, hasLink, linkStates);
    }
    if (!events.empty()) {
        TSqlArrayText ids, objects, names, codes, times, values, eventStates, changeIds, postedAt,
            driverIds;
        for (const auto& [write, driver] : events) {
            ids.Add(write->id);
            objects.Add(write->event.objectId);
            names.Add(write->objectName);
            codes.Add(write->event.event);
            times.Add(write->event.time);
            values.Add(write->event.value);
            eventStates.Add(write->event.state);
            changeIds.Add(ReferredStateChange(*write));
            postedAt.Add(write->madeAt);
            driverIds.Add(driver);
        }
        auto insert = m_db->Prepare(kInsertEventsFromArraysSql);
        insert.Bind(1, m_machine);
        RunWithArrays(std::move(insert), 2, ids, objects, names, codes, times, values, eventStates,
                      changeIds, postedAt, driverIds);
    }
}

void TPlatformStore::KeepHeldJournal(std::vector<TJournalWrite> writes, const std::string& reason) {
    // The ids reserved for them were never written: states wait under
    // provisional ids, and the events held with them follow.
    std::map<std::int64_t, std::int64_t> renamed;
    for (TJournalWrite& write : writes) {
        if (write.kind == TJournalWrite::Kind::Event) {
            write.id = 0;
            if (write.event.stateChangeId) {
                const auto it = renamed.find(*write.event.stateChangeId);
                if (it != renamed.end())
                    write.event.stateChangeId = it->second;
            }
        }
        const std::int64_t reserved = write.id;
        const bool state = IsState(write);
        const std::int64_t provisional = KeepJournalWrite(std::move(write), reason);
        if (state && provisional != 0)
            renamed[reserved] = provisional;
    }
}

std::int64_t TPlatformStore::KeepJournalWrite(TJournalWrite write, const std::string& reason) {
    if (!reason.empty())
        m_failureReason = reason;
    const bool state = IsState(write);
    const bool kept = m_backlog->Keep(std::move(write));
    if (kept)
        SpoolKept();
    UpdateHealth();
    return kept && state ? m_backlog->Waiting().back().id : 0;
}

void TPlatformStore::FlushJournalLocked(bool force) {
    // Inside a transaction the waiting writes would share its fate; they go
    // when it has ended.
    if (m_backlog->Empty() || m_db->InTransaction())
        return;
    const auto now = std::chrono::steady_clock::now();
    if (!force && now - m_lastFlush < kRetryPeriod)
        return;
    m_lastFlush = now;
    std::map<std::int64_t, std::int64_t> realIds;
    std::size_t written = 0;
    std::vector<const TJournalWrite*> rows; // written, to be counted once committed
    std::size_t skipped = 0;
    try {
        TTransaction transaction(*m_db);
        if (m_restoredUnasked != 0) {
            const auto& waiting = m_backlog->Waiting();
            const auto count = static_cast<std::ptrdiff_t>(m_restoredUnasked);
            if (AlreadyWritten({waiting.begin(), waiting.begin() + count}))
                skipped = m_restoredUnasked;
        }
        for (const TJournalWrite& waiting : m_backlog->Waiting()) {
            if (written < skipped) {
                ++written;
                continue;
            }
            TJournalWrite write = waiting;
            if (write.kind == TJournalWrite::Kind::Event && write.event.stateChangeId) {
                auto it = realIds.find(*write.event.stateChangeId);
                if (it != realIds.end())
                    write.event.stateChangeId = it->second;
            }
            try {
                const std::int64_t id = WriteJournalRow(write);
                if (IsState(write))
                    realIds[write.id] = id;
                if (MakesRow(waiting))
                    rows.push_back(&waiting);
            } catch (const TInvalidRequest&) {
                // The object was deleted meanwhile: it shows nothing any more.
            }
            ++written;
        }
        transaction.Commit();
    } catch (const TDatabaseError& e) {
        if (!e.CannotWriteNow())
            throw;
        m_failureReason = e.what();
        UpdateHealth();
        return;
    }
    // They waited since they were made: the write latency counts the wait.
    const double committedAt = NowDateTime();
    for (const TJournalWrite* row : rows)
        CountWritten(AlarmTimeOf(*row),
                     std::max(0.0, (committedAt - row->madeAt) * kSecondsPerDay));
    m_restoredUnasked = 0;
    m_backlog->Written(written, realIds);
    m_writtenLater += written - skipped;
    if (m_spool && m_backlog->Empty())
        m_spool->Clear();
    UpdateHealth();
}

void TPlatformStore::TransactionEnded(bool committed) {
    std::vector<TUncommittedRow> rows;
    rows.swap(m_uncommitted);
    m_stateIds = {};
    m_eventIds = {};
    // Held writes are sent before a commit; after a rollback they wait.
    std::vector<TJournalWrite> held;
    held.swap(m_held);
    m_heldAsked.clear();
    m_heldShown.clear();
    m_heldConfiguration.Clear();
    ForgetTransactionReads();
    m_db->SetWritesPending(false);
    if (committed) {
        for (const TUncommittedRow& row : rows)
            CountWritten(row.alarmTime, SecondsSince(row.asked));
        m_backlog->Settled();
        return;
    }
    const bool takenBack = m_backlog->TakeBackUnsettled() != 0;
    if (!takenBack && held.empty())
        return;
    if (m_failureReason.empty())
        m_failureReason = "a transaction was rolled back";
    if (takenBack) {
        // They went in front of writes the spool already keeps.
        m_spoolBehind = true;
        SpoolKept();
    }
    KeepHeldJournal(std::move(held), {});
    UpdateHealth();
}

// ---------------------------------------------------------------- the spool

void TPlatformStore::SpoolKept() {
    if (!m_spool)
        return;
    if (m_spoolBehind)
        m_spoolBehind = !m_spool->Rewrite(m_backlog->Waiting());
    else
        m_spoolBehind = !m_spool->Append(m_backlog->Waiting().back());
}

bool TPlatformStore::AlreadyWritten(const std::vector<TJournalWrite>& writes) {
    // A flush writes everything that waits in one transaction and the spool
    // goes right after it commits: when the last row of the spool is in the
    // database, so is every other, and the earlier process was stopped
    // between the two.
    for (auto it = writes.rbegin(); it != writes.rend(); ++it) {
        if (it->kind == TJournalWrite::Kind::Link)
            continue;
        auto s = it->kind == TJournalWrite::Kind::Event
                     ? m_db->Prepare("SELECT 1 FROM events WHERE object_id = ? AND event = ? "
                                     "AND time = ? AND posted_at = ?")
                     : m_db->Prepare("SELECT 1 FROM state_changes WHERE object_id = ? AND "
                                     "state = ? AND time = ? AND recorded_at = ?");
        if (it->kind == TJournalWrite::Kind::Event)
            s.Bind(1, it->event.objectId).Bind(2, it->event.event).Bind(3, it->event.time);
        else
            s.Bind(1, it->objectId)
                .Bind(2, it->kind == TJournalWrite::Kind::Reset ? 0 : it->code)
                .Bind(3, it->time);
        s.Bind(4, it->madeAt);
        return s.Step();
    }
    // Link states only: writing them again changes nothing.
    return false;
}

TSpoolRecovery TPlatformStore::UseJournalSpool(const std::string& path) {
    auto lock = m_db->Lock();
    TSpoolRecovery recovery;
    m_spool = std::make_unique<TBacklogSpool>(path);
    std::vector<TJournalWrite> left;
    try {
        left = m_spool->Load();
    } catch (const std::runtime_error& e) {
        // Kept for a person to look at; this run starts a spool of its own.
        const std::string aside = path + ".unreadable";
        std::rename(path.c_str(), aside.c_str());
        recovery.problem = std::string(e.what()) + "; moved to '" + aside + "'";
    }
    if (!left.empty()) {
        // With the server away the question waits for it: they wait in
        // front of the others, asked about before they are written.
        std::optional<bool> written;
        try {
            written = AlreadyWritten(left);
        } catch (const TDatabaseError& e) {
            if (!e.CannotWriteNow())
                throw;
        }
        if (written.value_or(false)) {
            recovery.alreadyWritten = left.size();
            m_spool->Clear();
        } else {
            m_restoredUnasked = written ? 0 : left.size();
            recovery.restored = left.size();
            m_backlog->Restore(std::move(left));
            // The file now holds them; what is kept from here on follows.
            m_spoolBehind = !m_spool->Rewrite(m_backlog->Waiting());
            m_failureReason = "written by the host before this one";
        }
    }
    UpdateHealth();
    FlushJournalLocked(true);
    return recovery;
}

void TPlatformStore::UpdateHealth() {
    TJournalHealth health;
    health.failing = !m_backlog->Empty();
    health.waiting = m_backlog->Size();
    health.limit = m_backlog->Limit();
    health.dropped = m_backlog->Dropped();
    health.written = m_writtenLater;
    health.reason = m_failureReason;
    if (!m_backlog->Empty())
        health.waitingSince = m_backlog->Waiting().front().madeAt;
    if (m_spool) {
        health.spoolPath = m_spool->Path();
        health.spooled = m_spoolBehind ? 0 : std::min(m_spool->Count(), health.waiting);
        health.spoolError = m_spool->Error();
    }
    std::lock_guard<std::mutex> guard(m_healthMutex);
    m_health = health;
}

// ---------------------------------------------------------------- public

void TPlatformStore::SetJournalLimit(std::size_t limit) {
    auto lock = m_db->Lock();
    m_backlog->SetLimit(limit);
    UpdateHealth();
}

bool TPlatformStore::FlushJournal() {
    auto lock = m_db->Lock();
    FlushJournalLocked(true);
    // A spool that missed a write (its own disk full for a while) gets
    // another chance: at a stop it is what keeps the rows.
    if (m_spool && m_spoolBehind && !m_backlog->Empty()) {
        m_spoolBehind = !m_spool->Rewrite(m_backlog->Waiting());
        UpdateHealth();
    }
    return m_backlog->Empty();
}

void TPlatformStore::CountWritten(std::optional<double> alarmTime, double secondsSinceAsked) {
    std::lock_guard<std::mutex> guard(m_figuresMutex);
    ++m_figures.rows;
    m_figures.writeLatency.Observe(secondsSinceAsked);
    // The driver's clock and this one are the same machine's: a time from
    // the future is a clock step, counted as no wait.
    if (alarmTime)
        m_figures.alarmLatency.Observe(
            std::max(0.0, (NowDateTime() - *alarmTime) * kSecondsPerDay));
}

TJournalFigures TPlatformStore::JournalFigures() const {
    std::lock_guard<std::mutex> guard(m_figuresMutex);
    return m_figures;
}

TJournalHealth TPlatformStore::JournalHealth() const {
    std::lock_guard<std::mutex> guard(m_healthMutex);
    return m_health;
}

void TPlatformStore::RetryJournal() {
    auto lock = m_db->Lock();
    FlushJournalLocked(false);
}

} // namespace platform
