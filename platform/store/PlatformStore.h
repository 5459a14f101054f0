// What the platform keeps in its database, as operations: configuration
// objects and their links by kind, named properties, shown states, the event
// journal, configuration locks, and what passes between a running host and
// the other korvath-host processes (saved-configuration notices, operator
// requests, which process runs).
// The platform objects (KCore.h, KSubDevice.h) and the command line both work
// through this class; neither writes SQL of its own.
//
// Threads: any. Every operation runs under the database's lock (see
// Database.h); operations that change several rows run in one transaction,
// and a caller may wrap several operations in a TTransaction of its own.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/BatchBrackets.h"
#include "platform/Histogram.h"
#include "platform/store/Database.h"
#include "platform/store/HeldConfiguration.h"
#include "platform/store/PropertyValue.h"

namespace platform {

// A request about an object the database does not hold (deleted, or never
// there), or an argument the platform cannot accept.
class TInvalidRequest : public std::invalid_argument {
public:
    using std::invalid_argument::invalid_argument;
};

struct TObjectRow {
    std::int32_t id = 0;
    std::optional<std::int32_t> parentId;
    std::int32_t type = 0;
    std::int32_t number = 0;
    std::string name;
    std::int32_t folderFlag = 0;            // CreateChild's flag, kept as given
    std::optional<std::int32_t> folderInit; // the last InitFolder value
    std::optional<std::int32_t> netKey1;    // as set; see TPlatformStore::NetKeys
    std::optional<std::int32_t> netKey2;
    std::int32_t contextKey = 0;
    std::int32_t linkState = 0;
    std::optional<std::int32_t> state; // none until a state was shown
    std::optional<double> stateTime;
    // The machine whose host runs it (driver objects); none: any machine's.
    std::optional<std::string> machine;
};

struct TLinkRow {
    std::int64_t id = 0;
    std::int32_t parentId = 0;
    std::int32_t kind = 0;
    std::int32_t childId = 0;
    std::int64_t position = 0;
};


struct TNamedValue {
    std::string name;
    TPropertyValue value;
};

struct TEventRecord {
    std::int32_t objectId = 0;
    std::int32_t event = 0;
    double time = 0.0;
    std::optional<std::string> value;          // the value text, when one was set
    std::optional<std::int32_t> state;         // state of the attached context
    std::optional<std::int64_t> stateChangeId; // the attached context
};

struct TEventRow {
    std::int64_t id = 0;
    TEventRecord record;
    std::optional<std::string> objectName; // the name when the event was posted
    double postedAt = 0.0;
    std::optional<std::int64_t> walkTestId; // posted during this walk test, of its scope
    std::optional<std::string> machine;     // the machine whose host journaled it
    std::optional<std::int32_t> driverId;   // the driver object it came through
};

struct TStateRow {
    std::int32_t objectId = 0;
    std::string name;
    std::int32_t type = 0;
    std::optional<std::int32_t> state;
    std::optional<double> time;
    std::int32_t linkState = 0;
};

// A change a running host shows as it happens: a state shown or reset, a
// link state set, an event posted.
struct TStoreChange {
    enum class Kind { State, Link, Event };
    Kind kind = Kind::State;
    std::int32_t objectId = 0;
    std::int32_t code = 0;            // the state, link state or event code
    double time = 0.0;                // the time the driver gave (a link change: when it was made)
    std::optional<std::string> value; // an event's value text
    std::optional<std::string> objectName; // an event's object name as the journal keeps it
};

// A request one korvath-host process leaves for the running host (an
// operator's arm or disarm, or "diag" for the lines' figures, answered in
// message). command is the request's name ("arm", "disarm", "diag");
// parameter the platform command number that carries it (6, 13 or 27).
// status: pending -> running -> done (result set) or failed (message set);
// a pending request may also be withdrawn (failed) by its sender.
struct TRequestRow {
    std::int64_t id = 0;
    std::string command;
    std::optional<std::int32_t> objectId;
    std::optional<std::int32_t> parameter;
    std::string status;
    std::optional<std::int32_t> result;
    std::optional<std::string> message;
    double createdAt = 0.0;
    std::optional<double> answeredAt;
};

struct TConfigSaveRow {
    std::int64_t id = 0;
    std::int32_t context = 0;
    bool saved = false;
    double time = 0.0;
    std::int64_t pid = 0;
    std::optional<std::int32_t> driverId; // the driver object changed, when the saver knew it
};

// The process that serves the database as its running host.
struct TRunningHost {
    std::int64_t pid = 0;
    double since = 0.0;
    std::string machine; // the machine it runs as
};

// How the journal fares: while the database cannot take its writes (disk
// full, I/O errors), shown states, link states and events wait in memory, in
// order, and are written when it can again.
struct TJournalHealth {
    bool failing = false;      // writes are waiting in memory
    std::size_t waiting = 0;   // how many
    std::size_t limit = 0;     // how many may wait; more are lost
    std::uint64_t dropped = 0; // lost past the limit since the store was made
    std::uint64_t written = 0; // waiting writes written later, since the store was made
    std::string reason;        // why the last write failed
    std::size_t spooled = 0;   // of the waiting ones, how many the spool file keeps
    std::string spoolPath;     // empty: no spool
    std::string spoolError;    // why the spool could not keep a write
    double waitingSince = 0.0; // when the oldest waiting write was made (DateTime); 0: none
};

// What monitoring counts of the journal since the store was made: rows
// written (events, shown states, resets), the time from the journal being
// asked to the row's commit, and from the driver's time of an alarm or
// second alarm to its row's commit (seconds).
struct TJournalFigures {
    std::uint64_t rows = 0;
    THistogram writeLatency{LatencyBounds()};
    THistogram alarmLatency{LatencyBounds()};
};

// What UseJournalSpool found of an earlier process's backlog.
struct TSpoolRecovery {
    std::size_t restored = 0;       // writes waiting again, to be written now
    std::size_t alreadyWritten = 0; // the earlier process wrote them before it ended
    std::string problem;            // a spool that could not be read, set aside
};

struct TLockResult {
    bool ok = false;
    std::int32_t lockId = 0;
    std::string message; // why it was refused; empty when taken
};

struct TProcessIdentity;
class TBacklogSpool;
class TConfigurationCopy;
class TJournalBacklog;
struct TJournalWrite;

class TPlatformStore {
public:
    explicit TPlatformStore(std::shared_ptr<TDatabase> database);
    // Frees the locks taken through this store that are still held.
    ~TPlatformStore();
    TPlatformStore(const TPlatformStore&) = delete;
    TPlatformStore& operator=(const TPlatformStore&) = delete;

    TDatabase& Database() { return *m_db; }
    // The IKBatch brackets over this store's database.
    TBatchBrackets& Batches() { return m_batches; }

    // ---- objects. Ids are unique and never reused; a new object's id is
    // higher than every earlier one, so id order is creation order.
    std::int32_t CreateObject(std::optional<std::int32_t> parentId, std::int32_t type,
                              std::int32_t number = 0, std::string_view name = {},
                              std::int32_t folderFlag = 0);
    std::optional<TObjectRow> FindObject(std::int32_t id);
    // Raises TInvalidRequest when there is no such object.
    TObjectRow GetObject(std::int32_t id);
    bool Exists(std::int32_t id);
    std::vector<std::int32_t> Children(std::int32_t id); // in creation order
    std::vector<std::int32_t> ObjectsOfType(std::int32_t type);
    std::vector<std::int32_t> AllObjects();
    std::vector<std::int32_t> RootObjects();
    // Objects whose name is exactly this text, by id.
    std::vector<std::int32_t> ObjectsNamed(std::string_view name);

    void SetName(std::int32_t id, std::string_view name);
    void SetNumber(std::int32_t id, std::int32_t number);
    void SetType(std::int32_t id, std::int32_t type);
    void SetLinkState(std::int32_t id, std::int32_t linkState);
    void SetFolderInit(std::int32_t id, std::int32_t value);
    void MarkUpdated(std::int32_t id);
    void SetNetKeys(std::int32_t id, std::int32_t key1, std::int32_t key2);
    void SetContextKey(std::int32_t id, std::int32_t key);
    // The pair set for the object; otherwise a driver object answers (its id,
    // 0) and any other object the pair of the driver object it lies below
    // (0, 0 when it lies below none).
    std::pair<std::int32_t, std::int32_t> NetKeys(std::int32_t id);

    // A fingerprint of what configures the object and its whole subtree:
    // their rows, properties, links and link properties, not their shown
    // states. Equal fingerprints mean the configuration did not change.
    std::uint64_t ConfigurationDigest(std::int32_t id);

    // Removes the object with its whole subtree, every link to or from any of
    // them, their properties and states. The journal keeps its rows.
    void DeleteObject(std::int32_t id);

    // ---- links by kind, each kind of a parent kept in its own order.
    std::vector<TLinkRow> LinksOf(std::int32_t parentId, std::optional<std::int32_t> kind);
    std::vector<TLinkRow> LinksTo(std::int32_t childId);
    // Links child under parent at the end of the kind's order; a link that
    // exists already stays where it is. Answers the link's id.
    std::int64_t AddLink(std::int32_t parentId, std::int32_t kind, std::int32_t childId);
    // False when there was no such link.
    bool RemoveLink(std::int32_t parentId, std::int32_t kind, std::int32_t childId);
    // Makes parent the child's only parent under the kind.
    void SetParentOfKind(std::int32_t childId, std::int32_t kind, std::int32_t parentId);
    // New order of a parent's links of a kind: linkIds must be exactly those
    // links, in the wanted order.
    void ReorderLinks(std::int32_t parentId, std::int32_t kind,
                      const std::vector<std::int64_t>& linkIds);

    // ---- named properties. "Address" of an object reads as its number.
    std::optional<TPropertyValue> ReadProperty(std::int32_t objectId, TPropertyScope scope,
                                               std::string_view name);
    void WriteProperty(std::int32_t objectId, TPropertyScope scope, std::string_view name,
                       const TPropertyValue& value);
    std::vector<TNamedValue> Properties(std::int32_t objectId, TPropertyScope scope);
    std::optional<TPropertyValue> ReadLinkProperty(std::int64_t linkId, std::string_view name);
    void WriteLinkProperty(std::int64_t linkId, std::string_view name, const TPropertyValue& value);
    std::vector<TNamedValue> LinkProperties(std::int64_t linkId);

    // ---- the journal's side: shown states, link states and events. A write
    // the database cannot take now (TDatabaseError::CannotWriteNow) waits in
    // memory with the ones after it, in order, and the operation succeeds (a
    // state answers a provisional, negative change id that events may refer
    // to). Waiting writes are tried again at most once a second when another
    // comes, and by FlushJournal. Past the limit a write is lost and counted.
    static constexpr std::size_t kDefaultJournalLimit = 200000;
    void SetJournalLimit(std::size_t limit);
    // Keeps what waits in this file too, so that a host stopped or killed
    // while writes wait writes them at its next start. Takes back first what
    // an earlier process left there, before anything else, unless it was
    // written already. Called once, by the running host, before its drivers
    // start.
    TSpoolRecovery UseJournalSpool(const std::string& path);
    // Writes what waits, now; true when nothing waits afterwards.
    bool FlushJournal();
    // Writes what waits unless that was tried less than a second ago.
    void RetryJournal();
    // Any thread, without waiting for the database.
    TJournalHealth JournalHealth() const;
    // Any thread, without waiting for the database.
    TJournalFigures JournalFigures() const;

    // ---- shown states. A shown state also marks the object reachable again:
    // drivers report only losses of the link. contextJson holds the values of
    // the bag that travelled with the change. Answers the change's id.
    std::int64_t RecordState(std::int32_t objectId, std::int32_t code, double time,
                             std::optional<std::string> contextJson);
    // The state after a reset is 0; the link state is left as it was.
    std::int64_t ResetState(std::int32_t objectId, double time);
    // Objects that show a state or have lost their link, by id.
    std::vector<TStateRow> States();

    // ---- the event journal.
    std::int64_t PostEvent(const TEventRecord& record);
    // Rows with an id above afterId, oldest first; at most limit rows.
    std::vector<TEventRow> Events(std::int64_t afterId, std::optional<std::int64_t> limit = {});
    // The columns of the events table an event row is read from, in the
    // order ReadEventRow expects them (for queries of their own, such as the
    // web view's filtered pages).
    static const char* const kEventColumns;
    static TEventRow ReadEventRow(const TStatement& s);

    // ---- configuration locks, held across processes. A lock whose holder
    // process has ended is free.
    TLockResult AcquireLock(std::int32_t lockNumber);
    // Frees a lock this process holds; an id no longer held is ignored, one
    // held by another process raises TInvalidRequest.
    void ReleaseLock(std::int32_t lockId);
    // Frees the locks of this machine whose holder process has ended, so
    // that other machines, which cannot ask about the process, see them
    // free (the running host does this every second). Answers how many.
    int FreeLocksOfEndedProcesses();

    // ---- notices for a running host.
    // driverId: the driver object the save changed, when the saver knows
    // it (the command line does; a driver's configurator gives its context).
    void NotifyConfigSaved(std::int32_t configContext, bool saved,
                           std::optional<std::int32_t> driverId = std::nullopt);
    // The notices after afterId, oldest first.
    std::vector<TConfigSaveRow> ConfigSavesAfter(std::int64_t afterId);
    // The id of the newest notice; 0 when there is none.
    std::int64_t LastConfigSaveId();

    // ---- the machine this store's process acts as (DefaultMachineName
    // unless set): the host's journal rows carry it, its requests and
    // leases go by it. Raises std::invalid_argument for a bad name.
    void SetMachine(const std::string& machine);
    const std::string& Machine() const { return m_machine; }
    // This store's identity as a running host (its leases and its row).
    const std::string& Instance() const { return m_instance; }

    // ---- the running hosts: one process per machine serves a database
    // (HostRegistry.h), claimed in its machine's row.
    // Refused (ok false, message naming the holder) while another process
    // serves the database as the same machine.
    TLockResult ClaimRunningHost();
    // Lets go of the claim; nothing when this store made none.
    void ReleaseRunningHost();
    // A host serving the database, if one is alive: this machine's first.
    std::optional<TRunningHost> RunningHost();

    // ---- machines of driver objects.
    // The driver object the object is or lies below; none for one outside
    // every driver object (or gone).
    std::optional<std::int32_t> DriverObjectOf(std::int32_t id);
    // Assigns a driver object to a machine (none: any machine's host may run
    // it). Raises TInvalidRequest for an object that is no driver object.
    void AssignMachine(std::int32_t driverId, const std::optional<std::string>& machine);

    // ---- requests for the running host.
    // machine: the one machine whose host is to take it; none: any host.
    std::int64_t QueueRequest(std::string_view command, std::int32_t objectId,
                              std::int32_t parameter,
                              const std::optional<std::string>& machine = std::nullopt);
    std::optional<TRequestRow> FindRequest(std::int64_t id);
    // The oldest pending request for any host or for this store's machine,
    // marked running; none when there is none.
    std::optional<TRequestRow> TakeRequest();
    // done with its result (and, for a request that asks for text, the
    // answer in message), or failed with the reason.
    void CompleteRequest(std::int64_t id, std::int32_t result);
    void CompleteRequest(std::int64_t id, std::int32_t result, std::string_view message);
    void FailRequest(std::int64_t id, std::string_view message);
    // Marks a request that is still pending failed; false when the host has
    // taken it already (or it is gone).
    bool WithdrawRequest(std::int64_t id, std::string_view message);
    // Fails every pending request this store's machine could take; answers
    // how many.
    int FailPendingRequests(std::string_view message);

    // ---- the local copy of the configuration a host starts from while the
    // server is away (ConfigurationCopy.h).
    // The subtrees of the driver objects with their digests, in one read
    // view.
    TConfigurationCopy ReadConfigurationCopy(const std::vector<std::int32_t>& driverIds);
    // While set, reads of the objects, children, properties, links and
    // digests it holds that cannot reach the database are answered from it,
    // so that the driver objects load and the lines' analysis goes on.
    // Null: none.
    void AnswerFromCopy(std::shared_ptr<const TConfigurationCopy> copy);

    // ---- who hears about shown states, link states and posted events: a
    // running host prints them. Called on the thread that made the change
    // (a line's analysis thread, mostly), possibly with the database locked:
    // the observer must only hand the change on. Empty: nobody.
    using TChangeObserver = std::function<void(const TStoreChange&)>;
    void SetChangeObserver(TChangeObserver observer);

private:
    TObjectRow ReadObjectRow(TStatement& statement);
    // What the reads of the same names without "InDatabase" answer while
    // the database can be reached (CopyAnswers.cpp).
    std::vector<std::int32_t> ChildrenInDatabase(std::int32_t id);
    std::vector<std::int32_t> ObjectsOfTypeInDatabase(std::int32_t type);
    std::uint64_t ConfigurationDigestInDatabase(std::int32_t id);
    std::vector<TLinkRow> LinksOfInDatabase(std::int32_t parentId,
                                            std::optional<std::int32_t> kind);
    std::optional<TPropertyValue>
    ReadPropertyInDatabase(std::int32_t objectId, TPropertyScope scope, std::string_view name);
    std::vector<TNamedValue> PropertiesInDatabase(std::int32_t objectId, TPropertyScope scope);
    std::optional<TPropertyValue> ReadLinkPropertyInDatabase(std::int64_t linkId,
                                                             std::string_view name);
    std::vector<TNamedValue> LinkPropertiesInDatabase(std::int64_t linkId);
    // read(), or, when it cannot reach the database and a copy is set,
    // what copied(copy) answers (an optional: none rethrows).
    template <class Read, class Copied>
    auto OrFromCopy(Read read, Copied copied) -> decltype(read());
    // Whether the holder of a lock, recorded on the machine, still runs.
    bool LockHolderAlive(const TProcessIdentity& holder, const std::optional<std::string>& machine);
    void RequireObject(std::int32_t id);
    void UpdateColumn(std::int32_t id, const char* sql, std::int64_t value);
    // Inside a write transaction names, numbers, types, folder values and
    // properties are held back and sent many rows to a statement (a save of
    // a full line writes five values for each sensor; on a server a
    // statement each is a round trip each), before any statement that could
    // read them and at the commit. Rows and bags read meanwhile show them.
    bool HoldsConfiguration();
    void HoldColumns(std::int32_t id, const THeldColumns& columns);
    // Sends what is held, the configuration's writes and the journal's.
    void WriteHeld();
    void WriteHeldConfiguration();
    // A row read while writes are held shows them.
    void ShowHeld(TObjectRow& row) const;
    std::vector<std::int32_t> IdList(TStatement statement);
    void Notify(const TStoreChange& change);
    std::int64_t Journal(TJournalWrite write);
    std::int64_t WriteJournalRow(const TJournalWrite& write);
    // Inside a transaction journal writes are held back and sent many rows
    // to a statement (on a server a round trip per row is what a storm
    // cannot afford); their ids are reserved when they are asked for.
    std::int64_t HoldJournalWrite(TJournalWrite write, std::chrono::steady_clock::time_point asked);
    std::int64_t ReserveId(bool stateChange);
    void WriteHeldJournal();
    void SendHeldJournal(const std::vector<TJournalWrite>& writes);
    // On PostgreSQL: a statement for each kind of row, its columns as arrays.
    struct THeldShown;
    // An event to send, with the driver object it came through.
    struct THeldEvent {
        const TJournalWrite* write = nullptr;
        std::optional<std::int32_t> driver;
    };
    void SendHeldAsArrays(const std::vector<const TJournalWrite*>& states,
                          const std::vector<THeldShown>& shown,
                          const std::vector<THeldEvent>& events);
    // Held writes that could not be sent wait in the backlog, in order.
    void KeepHeldJournal(std::vector<TJournalWrite> writes, const std::string& reason);
    void ShowHeldOnCachedRow(const TJournalWrite& write);
    // A row read while journal writes are held shows them.
    void ApplyHeld(TObjectRow& row) const;
    std::int64_t KeepJournalWrite(TJournalWrite write, const std::string& reason);
    void FlushJournalLocked(bool force);
    void SpoolKept();
    bool AlreadyWritten(const std::vector<TJournalWrite>& writes);
    void TransactionEnded(bool committed);
    void UpdateHealth();
    // A row committed: counted, with how long it took since the journal was
    // asked; alarmTime: the driver's time of the alarm it records.
    void CountWritten(std::optional<double> alarmTime, double secondsSinceAsked);
    // Whether rows may be kept under this snapshot (inside a transaction);
    // rows kept under another are forgotten.
    bool KeepRowsOf(const TSnapshotStamp& stamp);
    // The row kept under this snapshot, or null.
    const TObjectRow* CachedRow(const TSnapshotStamp& stamp, std::int32_t id);
    // Reads the rows, children's lists and properties of everything below
    // the object into the caches (inside a read transaction).
    void ReadSubtree(std::int32_t id);
    // Whether rows asked for now are read with the whole subtree of their
    // driver object: a list of children always in a read bracket; in a
    // write transaction on a server once, after a few piecemeal reads (the
    // configurator reads and saves its tree in one, and the writes it
    // holds keep what was read valid; the analysis of a reply reads a few
    // lists only).
    bool ReadsSubtree();
    // Reads the subtree of the object's driver object when ReadsSubtree
    // says so; true when the object's row is kept now.
    bool ReadTreeOf(std::int32_t id);
    // The links of a kind kept under the current snapshot, reading all
    // those of the driver object's subtree after a few piecemeal reads;
    // null when they are to be read alone.
    const std::vector<TLinkRow>* CachedLinks(std::int32_t parentId, std::int32_t kind);
    static std::int64_t LinksKey(std::int32_t parentId, std::int32_t kind) {
        return (std::int64_t(parentId) << 32) | std::uint32_t(kind);
    }
    // The open transaction ended: what it read piecemeal counts no more.
    void ForgetTransactionReads();
    // Keeps the rows of the object and of its siblings; false when it was
    // not among them (a root object, or none).
    bool ReadSiblings(std::int32_t id);
    struct TCachedProperty {
        std::string nameKey;
        TNamedValue named;
    };
    static std::int64_t PropertiesKey(std::int32_t objectId, TPropertyScope scope) {
        return std::int64_t(objectId) * 2 + std::int64_t(scope);
    }
    // An object's bag kept under the current snapshot (by name key), or null.
    const std::vector<TCachedProperty>* CachedProperties(std::int32_t objectId,
                                                         TPropertyScope scope);

    std::shared_ptr<TDatabase> m_db;
    TBatchBrackets m_batches;
    // Object rows read under one snapshot of the database (a batch): Load
    // asks for each object's row several times (its number, the check
    // before its property bag, its children's list), each time a statement.
    // Used with the database locked.
    TSnapshotStamp m_cachedRowsStamp;
    std::unordered_map<std::int32_t, TObjectRow> m_cachedRows;
    // Kept with the rows: children's lists and property bags of subtrees
    // read whole.
    std::unordered_map<std::int32_t, std::vector<std::int32_t>> m_cachedChildren;
    std::unordered_map<std::int64_t, std::vector<TCachedProperty>> m_cachedProperties;
    // Each object's row as last read, answered while the database cannot be
    // reached (a server away), so that the lines' analysis goes on and its
    // journal rows are kept.
    std::unordered_map<std::int32_t, TObjectRow> m_lastKnownRows;
    // Used with the database locked.
    std::shared_ptr<const TConfigurationCopy> m_copy;
    // The backlog and the flush clock are used with the database locked.
    std::unique_ptr<TJournalBacklog> m_backlog;
    std::unique_ptr<TBacklogSpool> m_spool; // none unless the running host asks
    bool m_spoolBehind = false;             // a write missed the file: rewrite it whole
    // The first writes waiting, taken from an earlier process's spool while
    // the database could not say whether that process wrote them already.
    std::size_t m_restoredUnasked = 0;
    std::chrono::steady_clock::time_point m_lastFlush{};
    std::uint64_t m_writtenLater = 0;
    std::string m_failureReason;
    mutable std::mutex m_healthMutex; // guards m_health
    TJournalHealth m_health;
    // Rows written inside a caller's transaction, counted when it commits.
    struct TUncommittedRow {
        std::optional<double> alarmTime;
        std::chrono::steady_clock::time_point asked;
    };
    std::vector<TUncommittedRow> m_uncommitted; // under the database's lock
    // Journal writes held back in the open transaction, with when each was
    // asked for; under the database's lock.
    std::vector<TJournalWrite> m_held;
    std::vector<std::chrono::steady_clock::time_point> m_heldAsked;
    // Ids reserved in the open transaction for held rows: [next, end).
    struct TIdBlock {
        std::int64_t next = 0;
        std::int64_t end = 0;
        std::int64_t size = 0; // of the last block asked for
    };
    TIdBlock m_stateIds;
    TIdBlock m_eventIds;
    // What held writes leave on one object's row, the last write winning:
    // shown on rows read meanwhile, and sent in one statement at the end.
    struct THeldShown {
        std::int32_t objectId = 0;
        bool hasState = false;
        std::int32_t state = 0;
        double time = 0.0;
        std::int64_t changeId = 0;
        bool hasLink = false;
        std::int32_t linkState = 0;
        void Fold(const TJournalWrite& write);
        void ApplyTo(TObjectRow& row) const;
    };
    std::unordered_map<std::int32_t, THeldShown> m_heldShown;
    // Configuration writes held back in the open transaction.
    THeldConfiguration m_heldConfiguration;
    int m_piecemealReads = 0; // lists and rows read alone in the open write transaction
    bool m_subtreeReadInTransaction = false;
    int m_piecemealLinkReads = 0;
    bool m_linksReadInTransaction = false;
    // Links by parent and kind, kept with the rows; m_linksRead: the parents
    // all of whose links are kept.
    std::unordered_map<std::int64_t, std::vector<TLinkRow>> m_cachedLinks;
    std::set<std::int32_t> m_linksRead;
    mutable std::mutex m_figuresMutex; // guards m_figures
    TJournalFigures m_figures;
    std::mutex m_locksMutex;
    std::set<std::int32_t> m_heldLocks;
    std::string m_machine;
    std::string m_instance;
    bool m_hostClaimed = false;
    // Driver objects of objects, used with the database locked.
    std::unordered_map<std::int32_t, std::int32_t> m_driverOf;
    std::mutex m_observerMutex;
    std::shared_ptr<const TChangeObserver> m_observer;
};

} // namespace platform
