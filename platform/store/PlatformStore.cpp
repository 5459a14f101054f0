/*
 * Keeps a tree of objects, along with their links, properties, journal events, process locks,
 * config-save notices, running-host claims and queued requests, on one shared TDatabase that is
 * either a file or a PostgreSQL server. Object reads go through caches that are tied to the
 * database's snapshot stamp, and KeepRowsOf drops all of them once the stamp moves. Inside a write
 * transaction on a server, reads start one statement at a time; after sixteen of them, the whole
 * subtree of the driver object is read at once. While a write transaction is open, column and
 * property writes are held in m_heldConfiguration. They go out through WriteHeld, which the
 * constructor registers as the database's pending writer, and ShowHeld lays the held values over
 * every row that is read. When the database cannot take writes now, FindObject and Exists answer
 * from the last rows read or from a configuration copy.
 */
#include "platform/store/PlatformStore.h"

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include "platform/CodeNames.h"
#include "platform/DateTime.h"
#include "platform/ProcessInfo.h"
#include "platform/store/BacklogSpool.h"
#include "platform/store/ConfigurationCopy.h"
#include "platform/store/HostRegistry.h"
#include "platform/store/JournalBacklog.h"
#include "platform/store/ManyRows.h"
#include "platform/store/MachineName.h"
#include "platform/store/SqlArrayText.h"

namespace platform {

namespace {

// Lists or rows read alone in a write transaction before the rest of the
// driver object's subtree is read at once: more than the analysis of a
// reply needs, far fewer than a save of a line makes.
constexpr int kPiecemealReads = 16;

// The order of these columns is the order of the indices ReadObjectRow reads, 0 to 13. A column
// added here or moved needs the same change there.
constexpr const char* kObjectColumns =
    "id, parent_id, type, number, name, folder_flag, folder_init, net_key1, net_key2, "
    "context_key, link_state, state, state_time, machine";

// The object ?1 and its whole subtree, as "tree". UNION, not UNION ALL: a
// hand-edited database with a cycle of parents still ends.
constexpr const char* kTree =
    "WITH RECURSIVE tree(id) AS (SELECT CAST(?1 AS BIGINT) UNION SELECT o.id FROM objects o "
    "JOIN tree t ON o.parent_id = t.id) ";

// Wording shared by the error messages that name an object.
std::string ObjectText(std::int32_t id) {
    return "object " + std::to_string(id);
}

// Narrows a database row id to the 32-bit object id. Zero, negative values and anything above
// 2147483647 raise an error: 2147483647 passes and 2147483648 raises.
std::int32_t CheckedId(std::int64_t id) {
    if (id <= 0 || id > std::numeric_limits<std::int32_t>::max())
        throw TDatabaseError("The database has run out of 32-bit object ids");
    return static_cast<std::int32_t>(id);
}

// Checks made before any property is written. An empty name is refused, and so is a float that is
// NaN. Infinities and all other values pass.
void CheckWritable(std::string_view name, const TPropertyValue& value) {
    if (name.empty())
        throw TInvalidRequest("A property needs a name");
    if (value.type == TPropertyValue::Type::Float && std::isnan(value.real))
        throw TInvalidRequest("Property \"" + std::string(name) + "\" cannot hold NaN");
}

} // namespace

// Takes a share of the database and raises std::invalid_argument when it is null. Every callback
// below captures this, so the destructor clears all three before the members go away.
TPlatformStore::TPlatformStore(std::shared_ptr<TDatabase> database)
    : m_db(std::move(database)), m_batches(m_db),
      m_backlog(std::make_unique<TJournalBacklog>(kDefaultJournalLimit)),
      m_machine(DefaultMachineName()), m_instance(NewHostInstanceId()) {
    if (!m_db)
        throw std::invalid_argument("TPlatformStore needs a database");
    // Told whether each transaction ended with a commit or not.
    m_db->SetTransactionListener([this](bool committed) { TransactionEnded(committed); });
    // Savepoint events carry their nesting level. m_heldConfiguration follows them, so a savepoint
    // that is rolled back also drops what was held inside it.
    m_db->SetSavepointListener([this](int level, TDatabase::TSavepointEvent event) {
        switch (event) {
        case TDatabase::TSavepointEvent::Begun:
            m_heldConfiguration.SavepointBegun(level);
            break;
        case TDatabase::TSavepointEvent::Released:
            m_heldConfiguration.SavepointReleased(level);
            break;
        case TDatabase::TSavepointEvent::RolledBack:
            m_heldConfiguration.SavepointRolledBack(level);
            // What was sent in it and held before it is held again.
            if (!m_heldConfiguration.Empty())
                m_db->SetWritesPending(true);
            break;
        }
    });
    // The database calls this when it needs the held writes sent, for example before a statement
    // that has to see them.
    m_db->SetPendingWriter([this] { WriteHeld(); });
}

// Order of the teardown: the journal is flushed first, while the callbacks are still set. The
// callbacks are then cleared, then the host claim is withdrawn, and the locks go last. Nothing
// here lets an exception leave the destructor.
TPlatformStore::~TPlatformStore() {
    // Open transactions end with this store's members; nothing can be kept
    // for them any more.
    try {
        FlushJournal();
    } catch (const std::exception&) {
    }
    m_db->SetTransactionListener({});
    m_db->SetSavepointListener({});
    m_db->SetPendingWriter({});
    try {
        ReleaseRunningHost();
    } catch (const std::exception&) {
        // The row is taken over once this process has ended.
    }
    // The set is taken out under the mutex and released outside it. ReleaseLock locks m_locksMutex
    // itself to erase each id, so looping over m_heldLocks while holding that mutex would block.
    std::set<std::int32_t> held;
    {
        std::lock_guard<std::mutex> guard(m_locksMutex);
        held.swap(m_heldLocks);
    }
    for (std::int32_t lockId : held) {
        try {
            ReleaseLock(lockId);
        } catch (const std::exception&) {
            // The database went away first; the lock is freed when this
            // process ends.
        }
    }
}

// ---------------------------------------------------------------- objects

TObjectRow TPlatformStore::ReadObjectRow(TStatement& s) {
    // The statement must be positioned on a row selected with kObjectColumns. The indices follow
    // that column list one for one.
    TObjectRow row;
    row.id = s.Int32(0);
    row.parentId = s.OptInt32(1);
    row.type = s.Int32(2);
    row.number = s.Int32(3);
    row.name = s.Text(4);
    row.folderFlag = s.Int32(5);
    row.folderInit = s.OptInt32(6);
    row.netKey1 = s.OptInt32(7);
    row.netKey2 = s.OptInt32(8);
    row.contextKey = s.Int32(9);
    row.linkState = s.Int32(10);
    row.state = s.OptInt32(11);
    row.stateTime = s.OptReal(12);
    row.machine = s.OptText(13);
    return row;
}

// The parent is checked and the row inserted in one transaction. An id that CheckedId refuses
// raises before the commit, so no row is kept. A new driver object is announced on the "objects
// <id>" channel so that hosts can pick it up.
std::int32_t TPlatformStore::CreateObject(std::optional<std::int32_t> parentId, std::int32_t type,
                                          std::int32_t number, std::string_view name,
                                          std::int32_t folderFlag) {
    TTransaction transaction(*m_db);
    if (parentId)
        RequireObject(*parentId);
    m_db->Prepare("INSERT INTO objects (parent_id, type, number, name, folder_flag) "
                  "VALUES (?, ?, ?, ?, ?)")
        .Bind(1, parentId)
        .Bind(2, type)
        .Bind(3, number)
        .Bind(4, name)
        .Bind(5, folderFlag)
        .Run();
    const std::int32_t id = CheckedId(m_db->LastInsertId());
    if (type == types::kDriver)
        m_db->Notify("objects " + std::to_string(id));
    transaction.Commit();
    return id;
}

// Returns false for a snapshot stamp that is not valid; nothing is then cached or looked up. A new
// stamp drops every cache, m_linksRead included, so rows of an earlier snapshot are never
// answered. A rows map that has grown past 64 buckets is replaced outright rather than cleared.
bool TPlatformStore::KeepRowsOf(const TSnapshotStamp& stamp) {
    if (!stamp.Valid())
        return false;
    if (stamp != m_cachedRowsStamp) {
        // clear() walks every bucket, as many as a full line's rows once
        // needed, and a batch of writes forgets the rows at each write.
        if (m_cachedRows.bucket_count() > 64)
            decltype(m_cachedRows)().swap(m_cachedRows);
        else
            m_cachedRows.clear();
        if (!m_cachedChildren.empty())
            decltype(m_cachedChildren)().swap(m_cachedChildren);
        if (!m_cachedProperties.empty())
            decltype(m_cachedProperties)().swap(m_cachedProperties);
        if (!m_cachedLinks.empty())
            decltype(m_cachedLinks)().swap(m_cachedLinks);
        m_linksRead.clear();
        m_cachedRowsStamp = stamp;
    }
    return true;
}

// Returns null both when the cache cannot be used under this stamp and when the id is not in it.
// Callers then read from the database.
const TObjectRow* TPlatformStore::CachedRow(const TSnapshotStamp& stamp, std::int32_t id) {
    if (!KeepRowsOf(stamp))
        return nullptr;
    const auto it = m_cachedRows.find(id);
    return it == m_cachedRows.end() ? nullptr : &it->second;
}

// Looks in four places in turn: the snapshot cache, then the driver's whole subtree (in a write
// transaction on a server, once enough single reads were made), then the object's siblings, and
// last the row alone. Rows read are cached only under a valid stamp, but they always go into
// m_lastKnownRows, which is what the fallback below answers from.
std::optional<TObjectRow> TPlatformStore::FindObject(std::int32_t id) {
    static const std::string sql =
        std::string("SELECT ") + kObjectColumns + " FROM objects WHERE id = ?";
    auto lock = m_db->Lock();
    const TSnapshotStamp stamp = m_db->SnapshotStamp();
    if (const TObjectRow* row = CachedRow(stamp, id))
        return *row;
    try {
        // Held writes change only what ShowHeld shows.
        TDatabase::TPendingKept held(*m_db);
        if (stamp.Valid() && ReadTreeOf(id))
            return *CachedRow(m_db->SnapshotStamp(), id);
        if (stamp.Valid() && ReadSiblings(id))
            return *CachedRow(stamp, id);
        auto s = m_db->Prepare(sql);
        s.Bind(1, id);
        // No such object: the result is empty, and nothing is cached for it.
        if (!s.Step())
            return std::nullopt;
        TObjectRow row = ReadObjectRow(s);
        ShowHeld(row);
        if (stamp.Valid())
            m_cachedRows.insert_or_assign(id, row);
        m_lastKnownRows.insert_or_assign(id, row);
        return row;
    } catch (const TDatabaseError& e) {
        // Only a failure of the "cannot write now" kind falls back; every other error propagates.
        // The object's last row read comes first, then the configuration copy set by
        // AnswerFromCopy. With neither, the error is raised again.
        if (!e.CannotWriteNow())
            throw;
        if (const auto known = m_lastKnownRows.find(id); known != m_lastKnownRows.end())
            return known->second;
        if (const TObjectRow* copied = m_copy ? m_copy->Row(id) : nullptr)
            return *copied;
        throw;
    }
}

// Same as FindObject, except that a missing object is raised as an invalid request rather than
// returned empty.
TObjectRow TPlatformStore::GetObject(std::int32_t id) {
    auto row = FindObject(id);
    if (!row)
        throw TInvalidRequest("There is no " + ObjectText(id));
    return *row;
}

// Follows the same path as FindObject, but without building a row when the cache cannot answer.
// When the database cannot take writes now, it answers true only for an id known from earlier
// reads or held in the configuration copy.
bool TPlatformStore::Exists(std::int32_t id) {
    auto lock = m_db->Lock();
    const TSnapshotStamp stamp = m_db->SnapshotStamp();
    if (CachedRow(stamp, id))
        return true;
    try {
        TDatabase::TPendingKept held(*m_db); // they make no object and delete none
        if (stamp.Valid() && (ReadTreeOf(id) || ReadSiblings(id)))
            return true;
        auto s = m_db->Prepare("SELECT 1 FROM objects WHERE id = ?");
        s.Bind(1, id);
        return s.Step();
    } catch (const TDatabaseError& e) {
        if (!e.CannotWriteNow() || !(m_lastKnownRows.contains(id) || (m_copy && m_copy->Holds(id))))
            throw;
        return true;
    }
}

void TPlatformStore::RequireObject(std::int32_t id) {
    if (!Exists(id))
        throw TInvalidRequest("There is no " + ObjectText(id));
}

// Steps the statement to its end and collects column 0 of each row as an id.
std::vector<std::int32_t> TPlatformStore::IdList(TStatement s) {
    std::vector<std::int32_t> ids;
    while (s.Step())
        ids.push_back(s.Int32(0));
    return ids;
}

// Without a valid snapshot stamp, only the ids are read and nothing is kept. Otherwise a list
// already kept is returned as it is. Then, when ReadsSubtree allows, the whole subtree is read.
// Failing both, the children's full rows are read and kept.
std::vector<std::int32_t> TPlatformStore::ChildrenInDatabase(std::int32_t id) {
    static const std::string rowsSql =
        std::string("SELECT ") + kObjectColumns + " FROM objects WHERE parent_id = ? ORDER BY id";
    auto lock = m_db->Lock();
    if (!KeepRowsOf(m_db->SnapshotStamp())) {
        auto s = m_db->Prepare("SELECT id FROM objects WHERE parent_id = ? ORDER BY id");
        s.Bind(1, id);
        return IdList(std::move(s));
    }
    if (const auto known = m_cachedChildren.find(id); known != m_cachedChildren.end())
        return known->second;
    if (ReadsSubtree()) {
        // A read bracket (Load) or the configurator's tree goes through the
        // whole subtree: on a server a statement per object is what it
        // cannot afford, so the subtree and its properties come at once,
        // in a write transaction all of the driver object's.
        const std::optional<std::int32_t> driver =
            m_db->InWriteTransaction() ? DriverObjectOf(id) : std::nullopt;
        // Outside a write transaction, and for an object with no driver ancestor, the subtree read
        // is that of the object itself.
        ReadSubtree(driver.value_or(id));
        if (const auto known = m_cachedChildren.find(id); known != m_cachedChildren.end())
            return known->second;
        // Rows read meanwhile were forgotten (a write came between): the
        // children alone, as below.
    }
    // A list of children is mostly asked for to go through them: their rows
    // are kept for the asks that follow.
    TDatabase::TPendingKept held(*m_db);
    // The children's rows are cached. The list itself is returned without being stored in
    // m_cachedChildren.
    auto s = m_db->Prepare(rowsSql);
    s.Bind(1, id);
    std::vector<std::int32_t> ids;
    while (s.Step()) {
        TObjectRow row = ReadObjectRow(s);
        ShowHeld(row);
        ids.push_back(row.id);
        m_lastKnownRows.insert_or_assign(row.id, row);
        m_cachedRows.insert_or_assign(row.id, std::move(row));
    }
    return ids;
}

// Reads every child of the object's parent and keeps their rows. For a root object, or an id that
// is not there, the inner select yields NULL. "parent_id = NULL" then matches no row, so the
// result is false and the caller reads the row on its own.
bool TPlatformStore::ReadSiblings(std::int32_t id) {
    // Inside a transaction an object is seldom asked for alone: the analysis
    // of a reply goes through the sensors of a line, the zones of a panel.
    // On a server a statement per object is a round trip each.
    static const std::string sql = std::string("SELECT ") + kObjectColumns +
                                   " FROM objects WHERE parent_id = "
                                   "(SELECT parent_id FROM objects WHERE id = ?) ORDER BY id";
    auto s = m_db->Prepare(sql);
    s.Bind(1, id);
    bool found = false;
    while (s.Step()) {
        TObjectRow row = ReadObjectRow(s);
        ShowHeld(row);
        found = found || row.id == id;
        m_lastKnownRows.insert_or_assign(row.id, row);
        m_cachedRows.insert_or_assign(row.id, std::move(row));
    }
    return found;
}

// Outside a write transaction, the answer is always yes. Inside one, files never read the subtree.
// A server answers no to the first 16 calls of the transaction and yes to the 17th, which also
// sets the flag; after that the answer is no, because the subtree was read already. Once the flag
// is set, the counter stops counting.
bool TPlatformStore::ReadsSubtree() {
    if (!m_db->InWriteTransaction())
        return true;
    // On a file a statement per list costs no round trip: reading the
    // whole tree would cost more than it saves.
    if (m_db->Dialect() != TSqlDialect::Postgres)
        return false;
    if (m_subtreeReadInTransaction || ++m_piecemealReads <= kPiecemealReads)
        return false;
    m_subtreeReadInTransaction = true;
    return true;
}

// True only when the object's row ends up cached. ReadSubtree reads the members below the driver,
// not the driver's own row, so for the driver object itself this is false unless that row was kept
// before.
bool TPlatformStore::ReadTreeOf(std::int32_t id) {
    if (!m_db->InWriteTransaction() || !ReadsSubtree())
        return false;
    const std::optional<std::int32_t> driver = DriverObjectOf(id);
    if (!driver)
        return false;
    // What is held goes first, so that the rows read show it.
    m_db->WritePending();
    ReadSubtree(*driver);
    return m_cachedRows.contains(id);
}

// Resets the counters and flags kept per transaction. The next write transaction then starts again
// with reads of one statement each, and may read the subtree once more.
void TPlatformStore::ForgetTransactionReads() {
    m_piecemealReads = 0;
    m_subtreeReadInTransaction = false;
    m_piecemealLinkReads = 0;
    m_linksReadInTransaction = false;
}

// Answers the links of one kind from a parent, or null when the database must be asked. A parent
// whose links were all read, but that has none of this kind, gets the shared empty list. On a
// server, once the single reads of this transaction pass 16, every link under the driver object is
// read at once.
const std::vector<TLinkRow>* TPlatformStore::CachedLinks(std::int32_t parentId,
                                                         std::int32_t kind) {
    static const std::string sql =
        std::string(kTree) +
        "SELECT tree.id, links.id, links.kind, links.child_id, links.position FROM tree "
        "LEFT JOIN links ON links.parent_id = tree.id "
        "ORDER BY tree.id, links.kind, links.position, links.id";
    static const std::vector<TLinkRow> none;
    if (!m_db->InTransaction() || !KeepRowsOf(m_db->SnapshotStamp()))
        return nullptr;
    if (const auto it = m_cachedLinks.find(LinksKey(parentId, kind)); it != m_cachedLinks.end())
        return &it->second;
    // The parent's links were read in full and none are of this kind.
    if (m_linksRead.contains(parentId))
        return &none;
    if (m_db->Dialect() != TSqlDialect::Postgres || m_linksReadInTransaction ||
        ++m_piecemealLinkReads <= kPiecemealReads)
        return nullptr;
    // The flag is set before the driver is looked up, so a parent with no driver object makes no
    // second attempt in this transaction. It also stops the recursive call at the end from reading
    // the links again.
    m_linksReadInTransaction = true;
    const std::optional<std::int32_t> driver = DriverObjectOf(parentId);
    if (!driver)
        return nullptr;
    // kTree includes the driver object itself. The LEFT JOIN returns one row, with NULL link
    // columns, for each member that has no links, so that member is still marked as read.
    auto s = m_db->Prepare(sql);
    s.Bind(1, *driver);
    while (s.Step()) {
        const std::int32_t parent = s.Int32(0);
        m_linksRead.insert(parent);
        if (s.IsNull(1))
            continue;
        const TLinkRow link{s.Int64(1), parent, s.Int32(2), s.Int32(3), s.Int64(4)};
        m_cachedLinks[LinksKey(parent, link.kind)].push_back(link);
    }
    // The cache is now filled, or this parent lies outside the driver's tree. Either way, the flag
    // set above makes this call answer without reading again.
    return CachedLinks(parentId, kind);
}

// Reads the rows of every member below id, then their property bags and links. Rows and lists of
// children are kept even when the second part fails. Bags and links are kept only when both
// statements succeed, and all of them go in together.
void TPlatformStore::ReadSubtree(std::int32_t id) {
    // UNION ALL, which a server walks in half the time of UNION, bounded in
    // depth so that a hand-edited database with a cycle of parents still
    // ends; the rows of such a cycle come more than once and are taken once.
    static const std::string subtree =
        "WITH RECURSIVE subtree (member, depth) AS (SELECT id, 1 FROM objects WHERE parent_id = ? "
        "UNION ALL SELECT objects.id, depth + 1 FROM objects "
        "JOIN subtree ON objects.parent_id = subtree.member WHERE depth < 64) ";
    static const std::string rowsSql = subtree + "SELECT " + kObjectColumns +
                                       " FROM objects JOIN subtree ON objects.id = subtree.member "
                                       "ORDER BY id";
    static const std::string propertiesOf =
        "SELECT object_id, scope, name, name_key, type, value FROM properties "
        "WHERE object_id IN (SELECT member FROM subtree) ORDER BY object_id, scope, name_key";
    static const std::string linksOf =
        "SELECT id, parent_id, kind, child_id, position FROM links "
        "WHERE parent_id IN (SELECT member FROM subtree) "
        "ORDER BY parent_id, kind, position, id";
    // A server walks the tree again for each statement, which costs it
    // more than the rest of the statement: the ids just read go along as
    // one array instead.
    static const std::string idsOfServer =
        "WITH subtree (member) AS (SELECT unnest(CAST(? AS BIGINT[]))) ";
    static const std::string serverPropertiesSql = idsOfServer + propertiesOf;
    static const std::string serverLinksSql = idsOfServer + linksOf;
    static const std::string filePropertiesSql = subtree + propertiesOf;
    static const std::string fileLinksSql = subtree + linksOf;
    const bool server = m_db->Dialect() == TSqlDialect::Postgres;
    const std::string& propertiesSql = server ? serverPropertiesSql : filePropertiesSql;
    const std::string& linksSql = server ? serverLinksSql : fileLinksSql;
    // Creates an empty list for id, so a childless object is answered from the cache.
    m_cachedChildren[id];
    std::vector<std::int32_t> ids;
    {
        auto s = m_db->Prepare(rowsSql);
        s.Bind(1, id);
        while (s.Step()) {
            TObjectRow row = ReadObjectRow(s);
            // The rows are ordered by id, so repeated copies of one row are adjacent. Comparing
            // with the last id read drops them.
            if (!ids.empty() && ids.back() == row.id)
                continue; // a cycle's
            // In id order a parent comes before its children, and each list
            // is in creation order.
            if (row.parentId)
                m_cachedChildren[*row.parentId].push_back(row.id);
            // Every member gets a list, even an empty one, so an ask for the children of a leaf
            // needs no statement.
            m_cachedChildren[row.id];
            ids.push_back(row.id);
            m_lastKnownRows.insert_or_assign(row.id, row);
            m_cachedRows.insert_or_assign(row.id, std::move(row));
        }
    }
    // Collected in local maps first. A failure partway through then leaves m_cachedProperties and
    // m_cachedLinks as they were.
    std::unordered_map<std::int64_t, std::vector<TCachedProperty>> properties;
    std::unordered_map<std::int32_t, std::vector<TLinkRow>> links;
    try {
        // Its own savepoint: on a server a failed statement would end the
        // whole bracket.
        TTransaction savepoint(*m_db);
        std::string idsText;
        if (server) {
            // All member ids go into one array literal, bound as text and cast to BIGINT[] by the
            // SQL. A file binds id instead and walks the tree again in each statement.
            TSqlArrayText array;
            for (const std::int32_t object : ids)
                array.Add(object);
            idsText = array.Text();
        }
        auto bindSubtree = [&](TStatement& statement) {
            if (server)
                statement.Bind(1, idsText);
            else
                statement.Bind(1, id);
        };
        auto s = m_db->Prepare(propertiesSql);
        bindSubtree(s);
        while (s.Step()) {
            // Scope 0 is the object scope; any other value is the state scope.
            const auto key = PropertiesKey(
                s.Int32(0), s.Int32(1) == 0 ? TPropertyScope::Object : TPropertyScope::State);
            // Each cached property holds its folded key (column 3), its name as stored (column 2),
            // and a value built from the type and value columns (4 and 5).
            properties[key].push_back({s.Text(3), {s.Text(2), ReadPropertyValue(s, 4, 5)}});
        }
        // The members of zones and perimeters: a statement per group is
        // what a server cannot afford either.
        auto l = m_db->Prepare(linksSql);
        bindSubtree(l);
        while (l.Step())
            links[l.Int32(1)].push_back(
                {l.Int64(0), l.Int32(1), l.Int32(2), l.Int32(3), l.Int64(4)});
        savepoint.Commit();
    } catch (const TDatabaseError&) {
        // Bags and links that cannot be read are read where each is asked
        // for, object by object, as they were before; the rows and lists
        // read stay.
        return;
    }
    // Every member counts as having its links read, so CachedLinks gives an empty list for a kind
    // it has none of, without querying.
    for (const std::int32_t object : ids)
        m_linksRead.insert(object);
    for (const auto& [parent, ofParent] : links)
        for (const TLinkRow& link : ofParent)
            m_cachedLinks[LinksKey(parent, link.kind)].push_back(link);
    // Each member gets both bags, empty when it has no properties. ReadPropertyInDatabase relies
    // on this to answer "none" from the cache.
    for (const std::int32_t object : ids)
        for (const TPropertyScope scope : {TPropertyScope::Object, TPropertyScope::State}) {
            const auto key = PropertiesKey(object, scope);
            auto found = properties.find(key);
            m_cachedProperties[key] =
                found == properties.end() ? std::vector<TCachedProperty>{} : std::move(found->second);
        }
}

// Null when no bag was ever read, or when the snapshot moved on. An empty map is answered without
// touching the stamp.
const std::vector<TPlatformStore::TCachedProperty>*
TPlatformStore::CachedProperties(std::int32_t objectId, TPropertyScope scope) {
    if (m_cachedProperties.empty() || !KeepRowsOf(m_db->SnapshotStamp()))
        return nullptr;
    const auto it = m_cachedProperties.find(PropertiesKey(objectId, scope));
    return it == m_cachedProperties.end() ? nullptr : &it->second;
}

// The lookups by type, name, root or all are read straight from the database. They use no cache,
// and held writes are not laid over them.
std::vector<std::int32_t> TPlatformStore::ObjectsOfTypeInDatabase(std::int32_t type) {
    auto s = m_db->Prepare("SELECT id FROM objects WHERE type = ? ORDER BY id");
    s.Bind(1, type);
    return IdList(std::move(s));
}

std::vector<std::int32_t> TPlatformStore::AllObjects() {
    return IdList(m_db->Prepare("SELECT id FROM objects ORDER BY id"));
}

std::vector<std::int32_t> TPlatformStore::RootObjects() {
    return IdList(m_db->Prepare("SELECT id FROM objects WHERE parent_id IS NULL ORDER BY id"));
}

std::vector<std::int32_t> TPlatformStore::ObjectsNamed(std::string_view name) {
    auto s = m_db->Prepare("SELECT id FROM objects WHERE name = ? ORDER BY id");
    s.Bind(1, name);
    return IdList(std::move(s));
}

// Binds the value as parameter 1 and the id as parameter 2. A statement that changes no row is
// taken to mean the object is not there.
void TPlatformStore::UpdateColumn(std::int32_t id, const char* sql, std::int64_t value) {
    auto s = m_db->Prepare(sql);
    s.Bind(1, value).Bind(2, id).Run();
    if (m_db->Changes() == 0)
        throw TInvalidRequest("There is no " + ObjectText(id));
}

// Writes are held exactly while a write transaction is open.
bool TPlatformStore::HoldsConfiguration() {
    return m_db->InWriteTransaction();
}

// The comparison is made against the row as shown, held values included. So SetNumber(5, 12) on an
// object that already shows 12 holds nothing and marks no pending write. folderInit is compared as
// an optional on both sides.
void TPlatformStore::HoldColumns(std::int32_t id, const THeldColumns& columns) {
    const TObjectRow row = GetObject(id); // raises for an object that is not there
    // The row shows what is held: a save that writes every node as it was
    // read sends nothing for it.
    if ((!columns.name || *columns.name == row.name) &&
        (!columns.number || *columns.number == row.number) &&
        (!columns.type || *columns.type == row.type) &&
        (!columns.folderInit || columns.folderInit == row.folderInit))
        return;
    m_heldConfiguration.HoldColumns(id, columns);
    m_db->SetWritesPending(true);
    // Rows read in this transaction stay valid until the held writes are
    // sent: they show what is held.
    if (m_cachedRowsStamp != m_db->SnapshotStamp())
        return;
    if (const auto it = m_cachedRows.find(id); it != m_cachedRows.end())
        ShowHeld(it->second);
}

// Overlays the held columns of this object, those that were held, onto a row just read. ApplyHeld
// then has its turn with the row.
void TPlatformStore::ShowHeld(TObjectRow& row) const {
    if (const THeldColumns* held = m_heldConfiguration.Columns(row.id)) {
        if (held->name)
            row.name = *held->name;
        if (held->number)
            row.number = *held->number;
        if (held->type)
            row.type = *held->type;
        if (held->folderInit)
            row.folderInit = *held->folderInit;
    }
    ApplyHeld(row);
}

// The held journal rows are written even when the configuration writes failed, and the
// configuration failure is raised after them. The snapshot is taken before the writes, so the
// writes cannot make the cache look current.
void TPlatformStore::WriteHeld() {
    const TSnapshotStamp before = m_db->SnapshotStamp();
    const bool rowsCurrent = before.Valid() && m_cachedRowsStamp == before;
    std::optional<TDatabaseError> failure;
    try {
        WriteHeldConfiguration();
    } catch (const TDatabaseError& e) {
        failure = e;
    }
    WriteHeldJournal();
    if (failure)
        throw *failure;
    // Nothing but these writes came between (a rollback would count in the
    // stamp's transaction), and the rows and bags kept show them already.
    const TSnapshotStamp after = m_db->SnapshotStamp();
    if (rowsCurrent && after.Valid() && after.transaction == before.transaction)
        m_cachedRowsStamp = after;
}

// Sends nothing when nothing is held. The held columns and properties are written in one savepoint
// of the open transaction.
void TPlatformStore::WriteHeldConfiguration() {
    if (m_heldConfiguration.Empty())
        return;
    try {
        // SQLite may have ended the transaction by itself: the writes would
        // go out one by one without what came before them.
        if (m_db->TransactionLost())
            throw TDatabaseError("Writing held changes: the transaction was lost", 0, true);
        // Its own savepoint: on a server a failed statement would end the
        // whole transaction; the failure ends it all the same, at its commit.
        TTransaction savepoint(*m_db);
        m_heldConfiguration.Send(*m_db);
        savepoint.Commit();
    } catch (const TDatabaseError& e) {
        // Every held write was answered as done: none of the transaction
        // may be kept without them.
        m_db->FailTransaction(e.what(), e.CannotWriteNow());
        throw;
    }
}

// In a write transaction, the name is held and only announced, and only on a server. Otherwise it
// is written in a transaction of its own. A missing object raises, and the transaction is left
// uncommitted.
void TPlatformStore::SetName(std::int32_t id, std::string_view name) {
    auto lock = m_db->Lock();
    if (HoldsConfiguration()) {
        THeldColumns columns;
        columns.name = std::string(name);
        HoldColumns(id, columns);
        // A driver object's name picks its settings file: its host reloads it.
        if (m_db->Dialect() == TSqlDialect::Postgres && GetObject(id).type == types::kDriver)
            m_db->Notify("objects " + std::to_string(id));
        return;
    }
    TTransaction transaction(*m_db);
    auto s = m_db->Prepare("UPDATE objects SET name = ? WHERE id = ?");
    s.Bind(1, name).Bind(2, id).Run();
    if (m_db->Changes() == 0)
        throw TInvalidRequest("There is no " + ObjectText(id));
    // A driver object's name picks its settings file: its host reloads it.
    // Only a server has hosts to tell; SQLite's poll.
    if (m_db->Dialect() == TSqlDialect::Postgres && GetObject(id).type == types::kDriver)
        m_db->Notify("objects " + std::to_string(id));
    transaction.Commit();
}

// Held in a write transaction, written at once otherwise. Either way, a missing object raises.
void TPlatformStore::SetNumber(std::int32_t id, std::int32_t number) {
    auto lock = m_db->Lock();
    if (HoldsConfiguration()) {
        THeldColumns columns;
        columns.number = number;
        HoldColumns(id, columns);
        return;
    }
    UpdateColumn(id, "UPDATE objects SET number = ? WHERE id = ?", number);
}

// The type before the change is read as shown, held values included, so a change held earlier in
// the transaction counts. Written outside a write transaction, the change is announced even when
// the type stays the same.
void TPlatformStore::SetType(std::int32_t id, std::int32_t type) {
    auto lock = m_db->Lock();
    if (HoldsConfiguration()) {
        const std::int32_t before = GetObject(id).type;
        THeldColumns columns;
        columns.type = type;
        HoldColumns(id, columns);
        // Hosts hear of objects that became driver objects or stopped
        // being ones; a type written again as it was changes nothing for them.
        if (before == types::kDriver || type == types::kDriver)
            m_db->Notify("objects " + std::to_string(id));
        return;
    }
    TTransaction transaction(*m_db);
    UpdateColumn(id, "UPDATE objects SET type = ? WHERE id = ?", type);
    // It may have become a driver object, or stopped being one.
    m_db->Notify("objects " + std::to_string(id));
    transaction.Commit();
}

// Held in a write transaction, written at once otherwise, like SetNumber.
void TPlatformStore::SetFolderInit(std::int32_t id, std::int32_t value) {
    auto lock = m_db->Lock();
    if (HoldsConfiguration()) {
        THeldColumns columns;
        columns.folderInit = value;
        HoldColumns(id, columns);
        return;
    }
    UpdateColumn(id, "UPDATE objects SET folder_init = ? WHERE id = ?", value);
}

// Written at once, even inside a write transaction; never held.
void TPlatformStore::SetContextKey(std::int32_t id, std::int32_t key) {
    UpdateColumn(id, "UPDATE objects SET context_key = ? WHERE id = ?", key);
}

// Writes the current time to updated_at straight away. It is never held, and a missing object
// raises.
void TPlatformStore::MarkUpdated(std::int32_t id) {
    auto s = m_db->Prepare("UPDATE objects SET updated_at = ? WHERE id = ?");
    s.Bind(1, NowDateTime()).Bind(2, id).Run();
    if (m_db->Changes() == 0)
        throw TInvalidRequest("There is no " + ObjectText(id));
}

// Both keys are written in one statement, never held. A missing object raises.
void TPlatformStore::SetNetKeys(std::int32_t id, std::int32_t key1, std::int32_t key2) {
    auto s = m_db->Prepare("UPDATE objects SET net_key1 = ?, net_key2 = ? WHERE id = ?");
    s.Bind(1, key1).Bind(2, key2).Bind(3, id).Run();
    if (m_db->Changes() == 0)
        throw TInvalidRequest("There is no " + ObjectText(id));
}

std::pair<std::int32_t, std::int32_t> TPlatformStore::NetKeys(std::int32_t id) {
    auto lock = m_db->Lock();
    std::optional<std::int32_t> current = id;
    // Parents are fixed when an object is made, so the chain has no cycle;
    // the bound only guards against a hand-edited file.
    for (int depth = 0; current && depth < 10000; ++depth) {
        const TObjectRow row = GetObject(*current);
        if (row.netKey1)
            return {*row.netKey1, row.netKey2.value_or(0)};
        if (row.type == types::kDriver)
            return {row.id, 0};
        current = row.parentId;
    }
    return {0, 0};
}

// Hashes the tree rooted at id with 64-bit FNV-1a: object rows, then properties, then links, then
// link properties. link_state, state, state_time and machine are not selected, so changes of state
// leave the digest as it is. Each row ends with "\n" and each query with "|", so a row that moves
// from one table to another changes the hash.
std::uint64_t TPlatformStore::ConfigurationDigestInDatabase(std::int32_t id) {
    // One read view, so that a save in another process lands wholly before
    // or after it.
    TTransaction view(*m_db, TTransaction::Mode::Read);
    static const std::string queries[] = {
        std::string(kTree) +
            "SELECT id, parent_id, type, number, name, folder_flag, folder_init, net_key1, "
            "net_key2, context_key FROM objects WHERE id IN (SELECT id FROM tree) ORDER BY id",
        std::string(kTree) +
            "SELECT object_id, scope, name, type, value FROM properties "
            "WHERE object_id IN (SELECT id FROM tree) ORDER BY object_id, scope, name_key",
        std::string(kTree) + "SELECT id, parent_id, kind, child_id, position FROM links "
                             "WHERE parent_id IN (SELECT id FROM tree) ORDER BY id",
        std::string(kTree) +
            "SELECT p.link_id, p.name, p.type, p.value FROM link_properties p JOIN links l "
            "ON l.id = p.link_id WHERE l.parent_id IN (SELECT id FROM tree) ORDER BY p.link_id, "
            "p.name_key",
    };
    // Each value with its type and length, so that no two different rows
    // feed alike.
    std::uint64_t hash = 1469598103934665603ull; // FNV-1a
    const auto feed = [&](std::string_view text) {
        for (const unsigned char c : text)
            hash = (hash ^ c) * 1099511628211ull;
    };
    for (const std::string& sql : queries) {
        auto s = m_db->Prepare(sql);
        s.Bind(1, id);
        while (s.Step()) {
            for (int c = 0; c < s.ColumnCount(); ++c) {
                // Example: an integer column that reads as "12" feeds its type code, ":", "2", ":"
                // and then the two characters, so the text "12" stored in a text column feeds a
                // different hash.
                const int type = int(s.ColumnType(c)); // before Text converts the value
                const std::string value = s.Text(c);
                feed(std::to_string(type) + ":" + std::to_string(value.size()) + ":");
                feed(value);
            }
            feed("\n");
        }
        feed("|");
    }
    // Ends the read view; nothing was written in it.
    view.Commit();
    return hash;
}

// Copies, in one read view, the digest and every row of each driver object's tree: objects,
// properties, links and link properties. It stamps the copy with the current time and this
// machine's name. Drivers are copied one after the other, each tree starting at the driver object
// itself.
TConfigurationCopy
TPlatformStore::ReadConfigurationCopy(const std::vector<std::int32_t>& driverIds) {
    static const std::string rowsSql =
        std::string(kTree) + "SELECT " + kObjectColumns +
        " FROM objects WHERE id IN (SELECT id FROM tree) ORDER BY id";
    static const std::string propertiesSql =
        std::string(kTree) + "SELECT object_id, scope, name, type, value FROM properties "
                            "WHERE object_id IN (SELECT id FROM tree) "
                            "ORDER BY object_id, scope, name_key";
    static const std::string linksSql = std::string(kTree) +
                                        "SELECT id, parent_id, kind, child_id, position FROM links "
                                        "WHERE parent_id IN (SELECT id FROM tree) ORDER BY id";
    static const std::string linkPropertiesSql =
        std::string(kTree) +
        "SELECT p.link_id, p.name, p.type, p.value FROM link_properties p JOIN links l "
        "ON l.id = p.link_id WHERE l.parent_id IN (SELECT id FROM tree) "
        "ORDER BY p.link_id, p.name_key";
    TConfigurationCopy::TContent content;
    content.writtenAt = NowDateTime();
    content.machine = m_machine;
    // One read view: the digests are those of the rows copied.
    TTransaction view(*m_db, TTransaction::Mode::Read);
    for (const std::int32_t id : driverIds) {
        content.drivers[id] = ConfigurationDigest(id);
        {
            auto s = m_db->Prepare(rowsSql);
            s.Bind(1, id);
            while (s.Step())
                content.objects.push_back(ReadObjectRow(s));
        }
        {
            auto s = m_db->Prepare(propertiesSql);
            s.Bind(1, id);
            while (s.Step())
                content.properties.push_back(
                    {s.Int32(0),
                    s.Int32(1) == 0 ? TPropertyScope::Object : TPropertyScope::State,
                    {s.Text(2), ReadPropertyValue(s, 3, 4)}});
        }
        {
            auto s = m_db->Prepare(linksSql);
            s.Bind(1, id);
            while (s.Step())
                content.links.push_back(
                    {s.Int64(0), s.Int32(1), s.Int32(2), s.Int32(3), s.Int64(4)});
        }
        {
            auto s = m_db->Prepare(linkPropertiesSql);
            s.Bind(1, id);
            while (s.Step())
                content.linkProperties.push_back({s.Int64(0), {s.Text(1), ReadPropertyValue(s, 2, 3)}});
        }
    }
    view.Commit();
    // Each driver's rows come in id order, but the lists of the drivers follow one another, so the
    // objects are sorted by id across all of them.
    std::sort(content.objects.begin(), content.objects.end(),
              [](const TObjectRow& a, const TObjectRow& b) { return a.id < b.id; });
    return TConfigurationCopy(std::move(content));
}

// Sets the copy that FindObject and Exists answer from when the database cannot take writes now. A
// null copy removes it.
void TPlatformStore::AnswerFromCopy(std::shared_ptr<const TConfigurationCopy> copy) {
    auto lock = m_db->Lock();
    m_copy = std::move(copy);
}

// The deleted object is erased from the last-known rows, so the fallback cannot answer for it. The
// announcement is made before the commit, inside the same transaction.
void TPlatformStore::DeleteObject(std::int32_t id) {
    TTransaction transaction(*m_db);
    RequireObject(id);
    // The references cascade: children, links either way, properties, states.
    m_db->Prepare("DELETE FROM objects WHERE id = ?").Bind(1, id).Run();
    m_lastKnownRows.erase(id);
    // Its subtree may have held driver objects.
    m_db->Notify("objects " + std::to_string(id));
    transaction.Commit();
}

// ---------------------------------------------------------------- links

std::vector<TLinkRow> TPlatformStore::LinksOfInDatabase(std::int32_t parentId,
                                                        std::optional<std::int32_t> kind) {
    // Only an ask with a kind can be answered from the cache. Without one, every link of the
    // parent is read, ordered by kind, then position, then id.
    auto lock = m_db->Lock();
    // Held writes change no link: a zone's members are read before each
    // zone is saved.
    TDatabase::TPendingKept held(*m_db);
    if (kind)
        if (const std::vector<TLinkRow>* cached = CachedLinks(parentId, *kind))
            return *cached;
    auto s = kind ? m_db->Prepare("SELECT id, parent_id, kind, child_id, position FROM links "
                                  "WHERE parent_id = ? AND kind = ? ORDER BY position, id")
                  : m_db->Prepare("SELECT id, parent_id, kind, child_id, position FROM links "
                                  "WHERE parent_id = ? ORDER BY kind, position, id");
    s.Bind(1, parentId);
    if (kind)
        s.Bind(2, *kind);
    std::vector<TLinkRow> links;
    while (s.Step())
        links.push_back({s.Int64(0), s.Int32(1), s.Int32(2), s.Int32(3), s.Int64(4)});
    return links;
}

// Links pointing to the child, read straight from the database, ordered by kind, then parent, then
// id.
std::vector<TLinkRow> TPlatformStore::LinksTo(std::int32_t childId) {
    auto s = m_db->Prepare("SELECT id, parent_id, kind, child_id, position FROM links "
                           "WHERE child_id = ? ORDER BY kind, parent_id, id");
    s.Bind(1, childId);
    std::vector<TLinkRow> links;
    while (s.Step())
        links.push_back({s.Int64(0), s.Int32(1), s.Int32(2), s.Int32(3), s.Int64(4)});
    return links;
}

// The new link goes after the last of its kind: with positions 0, 1 and 2 stored, it gets 3, and
// the first link gets 0. Adding a link that is already there inserts nothing, because of ON
// CONFLICT, and the select below returns the id of the existing link.
std::int64_t TPlatformStore::AddLink(std::int32_t parentId, std::int32_t kind,
                                     std::int32_t childId) {
    TTransaction transaction(*m_db);
    RequireObject(parentId);
    RequireObject(childId);
    m_db->Prepare("INSERT INTO links (parent_id, kind, child_id, position) "
                  "SELECT ?1, ?2, ?3, coalesce(max(position) + 1, 0) FROM links "
                  "WHERE parent_id = ?1 AND kind = ?2 "
                  "ON CONFLICT (parent_id, kind, child_id) DO NOTHING")
        .Bind(1, parentId)
        .Bind(2, kind)
        .Bind(3, childId)
        .Run();
    auto s =
        m_db->Prepare("SELECT id FROM links WHERE parent_id = ? AND kind = ? AND child_id = ?");
    s.Bind(1, parentId).Bind(2, kind).Bind(3, childId);
    if (!s.Step())
        throw TDatabaseError("A new link was not stored");
    const std::int64_t linkId = s.Int64(0);
    transaction.Commit();
    return linkId;
}

// True when a link was deleted; false when there was none. No existence check and no transaction
// of its own.
bool TPlatformStore::RemoveLink(std::int32_t parentId, std::int32_t kind, std::int32_t childId) {
    auto lock = m_db->Lock();
    m_db->Prepare("DELETE FROM links WHERE parent_id = ? AND kind = ? AND child_id = ?")
        .Bind(1, parentId)
        .Bind(2, kind)
        .Bind(3, childId)
        .Run();
    return m_db->Changes() > 0;
}

// Deletes the child's links of this kind from every parent other than parentId. AddLink then keeps
// or adds the link from parentId, so the child ends with exactly one parent of this kind.
void TPlatformStore::SetParentOfKind(std::int32_t childId, std::int32_t kind,
                                     std::int32_t parentId) {
    TTransaction transaction(*m_db);
    RequireObject(parentId);
    RequireObject(childId);
    m_db->Prepare("DELETE FROM links WHERE child_id = ? AND kind = ? AND parent_id <> ?")
        .Bind(1, childId)
        .Bind(2, kind)
        .Bind(3, parentId)
        .Run();
    AddLink(parentId, kind, childId);
    transaction.Commit();
}

// linkIds must name exactly the stored links of this kind, as a set; anything else raises.
// Positions 0 to n-1 are then written in the order given. Example: stored {4, 9, 2} and asked [9,
// 2, 4] give 9 → 0, 2 → 1, 4 → 2. A repeated id never matches the stored set.
void TPlatformStore::ReorderLinks(std::int32_t parentId, std::int32_t kind,
                                  const std::vector<std::int64_t>& linkIds) {
    TTransaction transaction(*m_db);
    std::vector<std::int64_t> stored;
    for (const TLinkRow& link : LinksOf(parentId, kind))
        stored.push_back(link.id);
    std::vector<std::int64_t> wanted = linkIds;
    std::sort(stored.begin(), stored.end());
    std::sort(wanted.begin(), wanted.end());
    if (stored != wanted)
        throw TInvalidRequest("The links of kind " + std::to_string(kind) + " of " +
                              ObjectText(parentId) + " changed while they were being sorted");
    std::int64_t position = 0;
    for (std::int64_t linkId : linkIds)
        m_db->Prepare("UPDATE links SET position = ? WHERE id = ?")
            .Bind(1, position++)
            .Bind(2, linkId)
            .Run();
    transaction.Commit();
}

// ---------------------------------------------------------------- properties

std::optional<TPropertyValue> TPlatformStore::ReadPropertyInDatabase(std::int32_t objectId,
                                                                     TPropertyScope scope,
                                                                     std::string_view name) {
    // Names are compared by their folded key. The object-scope "address" is the object's number,
    // read through GetObject. When a cached bag answers, a missing name means no value: the
    // object's row was read together with that bag. Without a cached bag, the database is asked,
    // and a name it does not have raises when the object itself is missing.
    auto lock = m_db->Lock();
    const std::string key = FoldPropertyName(name);
    if (scope == TPropertyScope::Object && key == "address")
        return TPropertyValue::Int(GetObject(objectId).number);
    if (const auto* cached = CachedProperties(objectId, scope)) {
        for (const TCachedProperty& property : *cached)
            if (property.nameKey == key)
                return property.named.value;
        return std::nullopt; // the object is there: its row was read with them
    }
    auto s = m_db->Prepare("SELECT type, value FROM properties "
                           "WHERE object_id = ? AND scope = ? AND name_key = ?");
    s.Bind(1, objectId).Bind(2, std::int32_t(scope)).Bind(3, key);
    if (s.Step())
        return ReadPropertyValue(s, 0, 1);
    RequireObject(objectId);
    return std::nullopt;
}

// Refuses what CheckWritable refuses, and the object-scope "address", before taking the lock. In a
// write transaction the value is held. Otherwise it is upserted in a transaction of its own.
void TPlatformStore::WriteProperty(std::int32_t objectId, TPropertyScope scope,
                                   std::string_view name, const TPropertyValue& value) {
    CheckWritable(name, value);
    const std::string key = FoldPropertyName(name);
    if (scope == TPropertyScope::Object && key == "address")
        throw TInvalidRequest("\"Address\" is kept by the platform: it is the object's number");
    auto lock = m_db->Lock();
    if (HoldsConfiguration()) {
        RequireObject(objectId);
        // A bag kept under this snapshot shows what is held; one the
        // property is new to is read again (after the held writes are
        // sent), in the database's order of names.
        TCachedProperty* kept = nullptr;
        // A bag is trusted only while the cache is of the current snapshot.
        const bool bagKept = m_cachedRowsStamp == m_db->SnapshotStamp();
        const auto bag = bagKept ? m_cachedProperties.find(PropertiesKey(objectId, scope))
                                 : m_cachedProperties.end();
        if (bag != m_cachedProperties.end()) {
            auto it = std::find_if(bag->second.begin(), bag->second.end(),
                                   [&](const TCachedProperty& p) { return p.nameKey == key; });
            kept = it != bag->second.end() ? &*it : nullptr;
        }
        // Written again as it is: nothing to send.
        if (kept && SameStoredValue(kept->named.value, value))
            return;
        m_heldConfiguration.HoldProperty(objectId, scope, name, key, value);
        m_db->SetWritesPending(true);
        // A kept value is updated in place. A bag that lacks the name is dropped, so the next read
        // goes to the database after the held writes are sent.
        if (kept)
            kept->named.value = value;
        else if (bag != m_cachedProperties.end())
            m_cachedProperties.erase(bag);
        return;
    }
    TTransaction transaction(*m_db);
    RequireObject(objectId);
    // Upserts on the folded key. On conflict only type and value change, so the name column keeps
    // the spelling it was first written with.
    auto s = m_db->Prepare("INSERT INTO properties (object_id, scope, name, name_key, type, value) "
                           "VALUES (?, ?, ?, ?, ?, ?) "
                           "ON CONFLICT (object_id, scope, name_key) "
                           "DO UPDATE SET type = excluded.type, value = excluded.value");
    s.Bind(1, objectId).Bind(2, std::int32_t(scope)).Bind(3, name).Bind(4, key);
    s.Bind(5, std::int32_t(value.type));
    BindPropertyValue(s, 6, value);
    s.Run();
    transaction.Commit();
}

// The properties of one scope, in name_key order. A cached bag is in the same order, since
// ReadSubtree reads it ordered by name_key. Copies are returned either way.
std::vector<TNamedValue> TPlatformStore::PropertiesInDatabase(std::int32_t objectId,
                                                              TPropertyScope scope) {
    auto lock = m_db->Lock();
    if (const auto* cached = CachedProperties(objectId, scope)) {
        std::vector<TNamedValue> values;
        values.reserve(cached->size());
        for (const TCachedProperty& property : *cached)
            values.push_back(property.named);
        return values;
    }
    auto s = m_db->Prepare("SELECT name, type, value FROM properties "
                           "WHERE object_id = ? AND scope = ? ORDER BY name_key");
    s.Bind(1, objectId).Bind(2, std::int32_t(scope));
    std::vector<TNamedValue> values;
    while (s.Step())
        values.push_back({s.Text(0), ReadPropertyValue(s, 1, 2)});
    return values;
}

// No existence check: a link that is not there gives no value, the same as a missing property.
std::optional<TPropertyValue> TPlatformStore::ReadLinkPropertyInDatabase(std::int64_t linkId,
                                                                         std::string_view name) {
    auto s = m_db->Prepare("SELECT type, value FROM link_properties "
                           "WHERE link_id = ? AND name_key = ?");
    s.Bind(1, linkId).Bind(2, FoldPropertyName(name));
    if (s.Step())
        return ReadPropertyValue(s, 0, 1);
    return std::nullopt;
}

// The link must exist, checked in the same transaction as the upsert. As with object properties,
// the first spelling of the name is kept.
void TPlatformStore::WriteLinkProperty(std::int64_t linkId, std::string_view name,
                                       const TPropertyValue& value) {
    CheckWritable(name, value);
    TTransaction transaction(*m_db);
    {
        auto exists = m_db->Prepare("SELECT 1 FROM links WHERE id = ?");
        exists.Bind(1, linkId);
        if (!exists.Step())
            throw TInvalidRequest("There is no link " + std::to_string(linkId));
    }
    auto s = m_db->Prepare("INSERT INTO link_properties (link_id, name, name_key, type, value) "
                           "VALUES (?, ?, ?, ?, ?) ON CONFLICT (link_id, name_key) "
                           "DO UPDATE SET type = excluded.type, value = excluded.value");
    s.Bind(1, linkId).Bind(2, name).Bind(3, FoldPropertyName(name));
    s.Bind(4, std::int32_t(value.type));
    BindPropertyValue(s, 5, value);
    s.Run();
    transaction.Commit();
}

std::vector<TNamedValue> TPlatformStore::LinkPropertiesInDatabase(std::int64_t linkId) {
    auto s = m_db->Prepare("SELECT name, type, value FROM link_properties "
                           "WHERE link_id = ? ORDER BY name_key");
    s.Bind(1, linkId);
    std::vector<TNamedValue> values;
    while (s.Step())
        values.push_back({s.Text(0), ReadPropertyValue(s, 1, 2)});
    return values;
}

// ---------------------------------------------------------------- states

std::vector<TStateRow> TPlatformStore::States() {
    // Only objects with a state, or with a non-zero link_state, in id order.
    auto s = m_db->Prepare("SELECT id, name, type, state, state_time, link_state FROM objects "
                           "WHERE state IS NOT NULL OR link_state <> 0 ORDER BY id");
    std::vector<TStateRow> rows;
    while (s.Step())
        rows.push_back(
            {s.Int32(0), s.Text(1), s.Int32(2), s.OptInt32(3), s.OptReal(4), s.Int32(5)});
    return rows;
}

// ---------------------------------------------------------------- journal

const char* const TPlatformStore::kEventColumns =
    "id, object_id, object_name, event, time, value, state, state_change_id, posted_at, "
    "walktest_id, machine, driver_id";

// Indices follow kEventColumns, 0 to 11.
TEventRow TPlatformStore::ReadEventRow(const TStatement& s) {
    TEventRow row;
    row.id = s.Int64(0);
    row.record.objectId = s.Int32(1);
    row.objectName = s.OptText(2);
    row.record.event = s.Int32(3);
    row.record.time = s.Real(4);
    row.record.value = s.OptText(5);
    row.record.state = s.OptInt32(6);
    row.record.stateChangeId = s.OptInt64(7);
    row.postedAt = s.Real(8);
    row.walkTestId = s.OptInt64(9);
    row.machine = s.OptText(10);
    row.driverId = s.OptInt32(11);
    return row;
}

// Events strictly after afterId, in id order. A limit is bound only when given.
std::vector<TEventRow> TPlatformStore::Events(std::int64_t afterId,
                                              std::optional<std::int64_t> limit) {
    // No LIMIT at all without a limit: PostgreSQL takes no negative one.
    static const std::string all =
        std::string("SELECT ") + kEventColumns + " FROM events WHERE id > ? ORDER BY id";
    static const std::string some = all + " LIMIT ?";
    auto s = m_db->Prepare(limit ? some : all);
    s.Bind(1, afterId);
    if (limit)
        s.Bind(2, *limit);
    std::vector<TEventRow> rows;
    while (s.Step())
        rows.push_back(ReadEventRow(s));
    return rows;
}

// ---------------------------------------------------------------- locks

TLockResult TPlatformStore::AcquireLock(std::int32_t lockNumber) {
    // In one transaction: a holder that is still alive refuses the lock with a message, and a dead
    // holder's row is deleted before the new row goes in. The message names the machine only when
    // it differs from this one. A lock taken is recorded in m_heldLocks, so the destructor
    // releases it.
    const TProcessIdentity self = CurrentProcess();
    TTransaction transaction(*m_db);
    {
        auto s = m_db->Prepare("SELECT id, pid, start_time, boot_id, holder, acquired_at, machine "
                               "FROM locks WHERE lock_number = ?");
        s.Bind(1, lockNumber);
        if (s.Step()) {
            TProcessIdentity holder;
            holder.pid = static_cast<pid_t>(s.Int64(1));
            holder.startTime = static_cast<std::uint64_t>(s.Int64(2));
            holder.bootId = s.Text(3);
            const auto machine = s.OptText(6);
            if (LockHolderAlive(holder, machine)) {
                TLockResult refused;
                refused.message =
                    "Lock " + std::to_string(lockNumber) + " is held by " + s.Text(4) +
                    " (process " + std::to_string(holder.pid) +
                    (machine && *machine != m_machine ? " on machine " + *machine : std::string()) +
                    ") since " + FormatLocalDateTime(s.Real(5));
                // The refusal returns without a commit; nothing was written before it.
                return refused;
            }
            const std::int64_t staleId = s.Int64(0);
            m_db->Prepare("DELETE FROM locks WHERE id = ?").Bind(1, staleId).Run();
        }
    }
    // The holder name falls back to "process <pid>" when the process name cannot be read.
    std::string holderName = ProcessName(self.pid);
    if (holderName.empty())
        holderName = "process " + std::to_string(self.pid);
    m_db->Prepare("INSERT INTO locks (lock_number, pid, start_time, boot_id, holder, acquired_at, "
                  "machine) VALUES (?, ?, ?, ?, ?, ?, ?)")
        .Bind(1, lockNumber)
        .Bind(2, std::int64_t(self.pid))
        .Bind(3, std::int64_t(self.startTime))
        .Bind(4, self.bootId)
        .Bind(5, holderName)
        .Bind(6, NowDateTime())
        .Bind(7, m_machine)
        .Run();
    const std::int64_t id = m_db->LastInsertId();
    transaction.Commit();
    TLockResult taken;
    taken.ok = true;
    taken.lockId = CheckedId(id);
    std::lock_guard<std::mutex> guard(m_locksMutex);
    m_heldLocks.insert(taken.lockId);
    return taken;
}

// Deletes the row when it is this process's own lock, or when its holder has ended. A live holder
// of another process raises, and the id then stays in m_heldLocks. An id with no row deletes
// nothing and is removed from the set all the same.
void TPlatformStore::ReleaseLock(std::int32_t lockId) {
    const TProcessIdentity self = CurrentProcess();
    {
        TTransaction transaction(*m_db);
        auto s = m_db->Prepare("SELECT pid, start_time, boot_id, machine FROM locks WHERE id = ?");
        s.Bind(1, lockId);
        if (s.Step()) {
            TProcessIdentity holder;
            holder.pid = static_cast<pid_t>(s.Int64(0));
            holder.startTime = static_cast<std::uint64_t>(s.Int64(1));
            holder.bootId = s.Text(2);
            const bool ours = holder.pid == self.pid && holder.startTime == self.startTime &&
                              holder.bootId == self.bootId;
            if (!ours && LockHolderAlive(holder, s.OptText(3)))
                throw TInvalidRequest("Lock " + std::to_string(lockId) +
                                      " is held by another process (" + std::to_string(holder.pid) +
                                      ")");
            m_db->Prepare("DELETE FROM locks WHERE id = ?").Bind(1, lockId).Run();
        }
        transaction.Commit();
    }
    std::lock_guard<std::mutex> guard(m_locksMutex);
    m_heldLocks.erase(lockId);
}

// A holder of this boot, a holder with no machine, and a holder of this machine are checked with
// IsProcessRunning. For another machine, a live host row of that machine with a different boot id
// shows that the machine restarted, so the holder is dead. Example: the holder has boot id A, and
// the machine's live host row has boot B, so the result is false. With no such row, the holder
// counts as alive.
bool TPlatformStore::LockHolderAlive(const TProcessIdentity& holder,
                                     const std::optional<std::string>& machine) {
    // A process of this computer's boot can be asked; one of an earlier boot
    // of this machine has ended. A process of another machine cannot be
    // asked: its lock holds until that machine's host shows the machine has
    // restarted since, or frees it (FreeLocksOfEndedProcesses).
    if (holder.bootId == CurrentProcess().bootId || !machine || *machine == m_machine)
        return IsProcessRunning(holder);
    const double now = WallSeconds();
    for (const THostRow& row : THostRegistry(*m_db).All())
        if (row.machine == *machine && THostRegistry::Alive(row, now) &&
            row.bootId != holder.bootId)
            return false;
    return true;
}

// Only locks of this machine are looked at. The select's statement is closed before the deletes
// begin. Returns how many rows were deleted.
int TPlatformStore::FreeLocksOfEndedProcesses() {
    const TProcessIdentity self = CurrentProcess();
    std::vector<std::int64_t> ended;
    {
        auto s = m_db->Prepare("SELECT id, pid, start_time, boot_id FROM locks WHERE machine = ?");
        s.Bind(1, m_machine);
        while (s.Step()) {
            TProcessIdentity holder;
            holder.pid = static_cast<pid_t>(s.Int64(1));
            holder.startTime = static_cast<std::uint64_t>(s.Int64(2));
            holder.bootId = s.Text(3);
            if (!IsProcessRunning(holder))
                ended.push_back(s.Int64(0));
        }
    }
    for (const std::int64_t id : ended)
        m_db->Prepare("DELETE FROM locks WHERE id = ?").Bind(1, id).Run();
    return int(ended.size());
}

// ---------------------------------------------------------------- notices

void TPlatformStore::NotifyConfigSaved(std::int32_t configContext, bool saved,
                                       std::optional<std::int32_t> driverId) {
    // Stores the notice and announces it on "config <driver>", or on "config" when no driver is
    // given, within the same transaction.
    TTransaction transaction(*m_db);
    m_db->Prepare("INSERT INTO config_saves (context, saved, time, pid, driver_id) "
                  "VALUES (?, ?, ?, ?, ?)")
        .Bind(1, configContext)
        .Bind(2, std::int32_t(saved ? 1 : 0))
        .Bind(3, NowDateTime())
        .Bind(4, std::int64_t(::getpid()))
        .Bind(5, driverId)
        .Run();
    m_db->Notify(driverId ? "config " + std::to_string(*driverId) : std::string("config"));
    transaction.Commit();
}

// Notices strictly after afterId, in id order. Any saved value other than 0 reads as true.
std::vector<TConfigSaveRow> TPlatformStore::ConfigSavesAfter(std::int64_t afterId) {
    auto s = m_db->Prepare("SELECT id, context, saved, time, pid, driver_id FROM config_saves "
                           "WHERE id > ? ORDER BY id");
    s.Bind(1, afterId);
    std::vector<TConfigSaveRow> rows;
    while (s.Step())
        rows.push_back(
            {s.Int64(0), s.Int32(1), s.Int64(2) != 0, s.Real(3), s.Int64(4), s.OptInt32(5)});
    return rows;
}

// 0 when there are no notices, so ConfigSavesAfter of that value returns every one stored later.
std::int64_t TPlatformStore::LastConfigSaveId() {
    auto s = m_db->Prepare("SELECT coalesce(max(id), 0) FROM config_saves");
    s.Step();
    return s.Int64(0);
}

// ---------------------------------------------------------------- the running host

void TPlatformStore::SetMachine(const std::string& machine) {
    // The name is checked before it is taken. The map of driver objects is cleared along with it.
    CheckMachineName(machine);
    m_machine = machine;
    m_driverOf.clear();
}

// Once a claim has succeeded, m_hostClaimed stays set, so a later failed claim does not stop
// ReleaseRunningHost from withdrawing.
TLockResult TPlatformStore::ClaimRunningHost() {
    THostRegistry hosts(*m_db);
    const THostClaim claim = hosts.Claim(m_machine, m_instance);
    TLockResult result;
    result.ok = claim.ok;
    result.message = claim.message;
    m_hostClaimed = m_hostClaimed || claim.ok;
    return result;
}

// Withdraws only after a successful claim. Calling it twice withdraws once.
void TPlatformStore::ReleaseRunningHost() {
    if (!m_hostClaimed)
        return;
    THostRegistry(*m_db).Withdraw(m_machine, m_instance);
    m_hostClaimed = false;
}

// Without a live host of this machine, the first live host in the registry's order is returned.
// With none at all, the result is empty.
std::optional<TRunningHost> TPlatformStore::RunningHost() {
    // This machine's host first: it is the one a command here most likely
    // means.
    const double now = WallSeconds();
    std::optional<TRunningHost> found;
    for (const THostRow& row : THostRegistry(*m_db).All()) {
        if (!THostRegistry::Alive(row, now))
            continue;
        TRunningHost host{row.pid, UnixToDateTime(row.startedAt), row.machine};
        if (row.machine == m_machine)
            return host;
        if (!found)
            found = host;
    }
    return found;
}

std::optional<std::int32_t> TPlatformStore::DriverObjectOf(std::int32_t id) {
    auto lock = m_db->Lock();
    if (const auto known = m_driverOf.find(id); known != m_driverOf.end())
        return known->second;
    // The objects walked through share the answer: the next sensor of a
    // line stops at the line instead of reading every level above it again.
    std::vector<std::int32_t> walked;
    std::optional<std::int32_t> current = id;
    std::optional<std::int32_t> driver;
    // The bound only guards against a hand-edited file with a cycle.
    for (int depth = 0; current && depth < 10000; ++depth) {
        if (const auto known = m_driverOf.find(*current); known != m_driverOf.end()) {
            driver = known->second;
            break;
        }
        const auto row = FindObject(*current);
        if (!row)
            break;
        walked.push_back(row->id);
        if (row->type == types::kDriver) {
            driver = row->id;
            break;
        }
        current = row->parentId;
    }
    // Parents never change, so the answer stands while the object exists;
    // one that does not exist is asked again.
    if (driver)
        for (const std::int32_t object : walked)
            m_driverOf[object] = *driver;
    return driver;
}

// A machine given is checked first; an empty optional writes NULL. Only a driver object can be
// assigned. The change is announced on its "objects" channel.
void TPlatformStore::AssignMachine(std::int32_t driverId,
                                   const std::optional<std::string>& machine) {
    if (machine)
        CheckMachineName(*machine);
    TTransaction transaction(*m_db);
    const TObjectRow row = GetObject(driverId);
    if (row.type != types::kDriver)
        throw TInvalidRequest("object [" + std::to_string(driverId) +
                              "] is no driver object; only driver objects are assigned to "
                              "machines");
    m_db->Prepare("UPDATE objects SET machine = ? WHERE id = ?")
        .Bind(1, machine)
        .Bind(2, driverId)
        .Run();
    m_db->Notify("objects " + std::to_string(driverId));
    transaction.Commit();
}

// ---------------------------------------------------------------- requests

namespace {

// Column order matches the indices of ReadRequestRow, 0 to 8.
constexpr const char* kRequestColumns =
    "id, command, object_id, parameter, status, result, message, created_at, answered_at";

TRequestRow ReadRequestRow(const TStatement& s) {
    TRequestRow row;
    row.id = s.Int64(0);
    row.command = s.Text(1);
    row.objectId = s.OptInt32(2);
    row.parameter = s.OptInt32(3);
    row.status = s.Text(4);
    row.result = s.OptInt32(5);
    row.message = s.OptText(6);
    row.createdAt = s.Real(7);
    row.answeredAt = s.OptReal(8);
    return row;
}

} // namespace

// The request is stored and announced on "request <id>" in the same transaction. A request with no
// machine can be taken by any machine's host.
std::int64_t TPlatformStore::QueueRequest(std::string_view command, std::int32_t objectId,
                                          std::int32_t parameter,
                                          const std::optional<std::string>& machine) {
    TTransaction transaction(*m_db);
    m_db->Prepare("INSERT INTO requests (command, object_id, parameter, created_at, machine) "
                  "VALUES (?, ?, ?, ?, ?)")
        .Bind(1, command)
        .Bind(2, objectId)
        .Bind(3, parameter)
        .Bind(4, NowDateTime())
        .Bind(5, machine)
        .Run();
    const std::int64_t id = m_db->LastInsertId();
    m_db->Notify("request " + std::to_string(id));
    transaction.Commit();
    return id;
}

std::optional<TRequestRow> TPlatformStore::FindRequest(std::int64_t id) {
    auto s =
        m_db->Prepare(std::string("SELECT ") + kRequestColumns + " FROM requests WHERE id = ?");
    s.Bind(1, id);
    if (!s.Step())
        return std::nullopt;
    return ReadRequestRow(s);
}

// The look without a transaction can be outdated by the time the transaction starts, because
// another host may have taken the request meanwhile. So the oldest pending request is selected
// again inside the transaction, and none may be left.
std::optional<TRequestRow> TPlatformStore::TakeRequest() {
    // A running host asks ten times a second: a look without the write
    // lock first, so that an idle host does not contend with other writers.
    // A request meant for another machine's host is left to it.
    static constexpr const char* kMine =
        " FROM requests WHERE status = 'pending' AND (machine IS NULL OR machine = ?)";
    if (!m_db->Prepare(std::string("SELECT 1") + kMine + " LIMIT 1").Bind(1, m_machine).Step())
        return std::nullopt;
    TTransaction transaction(*m_db);
    std::optional<TRequestRow> row;
    {
        auto s = m_db->Prepare(std::string("SELECT ") + kRequestColumns + kMine +
                               " ORDER BY id LIMIT 1");
        s.Bind(1, m_machine);
        if (s.Step())
            row = ReadRequestRow(s);
    }
    if (!row)
        return std::nullopt;
    // The status changes in the same transaction as the select, so a second host does not take the
    // same request.
    m_db->Prepare("UPDATE requests SET status = 'running' WHERE id = ?").Bind(1, row->id).Run();
    transaction.Commit();
    row->status = "running";
    return row;
}

// Sets the result and the answer time, whatever the request's status.
void TPlatformStore::CompleteRequest(std::int64_t id, std::int32_t result) {
    m_db->Prepare("UPDATE requests SET status = 'done', result = ?, answered_at = ? WHERE id = ?")
        .Bind(1, result)
        .Bind(2, NowDateTime())
        .Bind(3, id)
        .Run();
}

void TPlatformStore::CompleteRequest(std::int64_t id, std::int32_t result,
                                     std::string_view message) {
    m_db->Prepare("UPDATE requests SET status = 'done', result = ?, message = ?, answered_at = ? "
                  "WHERE id = ?")
        .Bind(1, result)
        .Bind(2, message)
        .Bind(3, NowDateTime())
        .Bind(4, id)
        .Run();
}

// Marks the request failed, with the message and the answer time, whatever its status.
void TPlatformStore::FailRequest(std::int64_t id, std::string_view message) {
    m_db->Prepare(
            "UPDATE requests SET status = 'failed', message = ?, answered_at = ? WHERE id = ?")
        .Bind(1, message)
        .Bind(2, NowDateTime())
        .Bind(3, id)
        .Run();
}

// Only a request still pending can be withdrawn; one already taken by a host gives false.
bool TPlatformStore::WithdrawRequest(std::int64_t id, std::string_view message) {
    auto lock = m_db->Lock();
    m_db->Prepare("UPDATE requests SET status = 'failed', message = ?, answered_at = ? "
                  "WHERE id = ? AND status = 'pending'")
        .Bind(1, message)
        .Bind(2, NowDateTime())
        .Bind(3, id)
        .Run();
    return m_db->Changes() > 0;
}

// Fails this machine's pending requests and those assigned to no machine. Returns how many
// changed.
int TPlatformStore::FailPendingRequests(std::string_view message) {
    auto lock = m_db->Lock();
    m_db->Prepare("UPDATE requests SET status = 'failed', message = ?, answered_at = ? "
                  "WHERE status = 'pending' AND (machine IS NULL OR machine = ?)")
        .Bind(1, message)
        .Bind(2, NowDateTime())
        .Bind(3, m_machine)
        .Run();
    return m_db->Changes();
}

// ---------------------------------------------------------------- observer

void TPlatformStore::SetChangeObserver(TChangeObserver observer) {
    // An empty observer is stored as null. The shared pointer lets Notify call the observer
    // outside the mutex. A call already running keeps its observer while a new one is set.
    auto shared = observer ? std::make_shared<const TChangeObserver>(std::move(observer)) : nullptr;
    std::lock_guard<std::mutex> guard(m_observerMutex);
    m_observer = std::move(shared);
}

// The observer is copied under the mutex and called after it is released, so an observer may set
// another observer without blocking.
void TPlatformStore::Notify(const TStoreChange& change) {
    std::shared_ptr<const TChangeObserver> observer;
    {
        std::lock_guard<std::mutex> guard(m_observerMutex);
        observer = m_observer;
    }
    if (observer)
        (*observer)(change);
}

} // namespace platform
