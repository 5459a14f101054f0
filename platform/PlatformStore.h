// What the platform keeps in its database, as operations: configuration
// objects and their links by kind, named properties, shown states, the event
// journal, configuration locks and the notices a running host picks up.
// The platform objects (KCore.h, KSubDevice.h) and the command line both work
// through this class; neither writes SQL of its own.
//
// Threads: any. Every operation runs under the database's lock (see
// Database.h); operations that change several rows run in one transaction,
// and a caller may wrap several operations in a TTransaction of its own.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/Database.h"
#include "platform/PropertyValue.h"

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
};

struct TLinkRow {
    std::int64_t id = 0;
    std::int32_t parentId = 0;
    std::int32_t kind = 0;
    std::int32_t childId = 0;
    std::int64_t position = 0;
};

// Which bag of an object: its own properties (IKSubDevice) or its state
// properties (IKSubDeviceExtendedState, "Armed").
enum class TPropertyScope { Object = 0, State = 1 };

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
};

struct TStateRow {
    std::int32_t objectId = 0;
    std::string name;
    std::int32_t type = 0;
    std::optional<std::int32_t> state;
    std::optional<double> time;
    std::int32_t linkState = 0;
};

struct TLockResult {
    bool ok = false;
    std::int32_t lockId = 0;
    std::string message; // why it was refused; empty when taken
};

class TPlatformStore {
public:
    explicit TPlatformStore(std::shared_ptr<TDatabase> database);
    // Frees the locks taken through this store that are still held.
    ~TPlatformStore();
    TPlatformStore(const TPlatformStore&) = delete;
    TPlatformStore& operator=(const TPlatformStore&) = delete;

    TDatabase& Database() { return *m_db; }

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

    // ---- configuration locks, held across processes. A lock whose holder
    // process has ended is free.
    TLockResult AcquireLock(std::int32_t lockNumber);
    // Frees a lock this process holds; an id no longer held is ignored, one
    // held by another process raises TInvalidRequest.
    void ReleaseLock(std::int32_t lockId);

    // ---- notices for a running host.
    void NotifyConfigSaved(std::int32_t configContext, bool saved);

private:
    TObjectRow ReadObjectRow(TStatement& statement);
    void RequireObject(std::int32_t id);
    void UpdateColumn(std::int32_t id, const char* sql, std::int64_t value);
    std::vector<std::int32_t> IdList(TStatement statement);

    std::shared_ptr<TDatabase> m_db;
    std::mutex m_locksMutex;
    std::set<std::int32_t> m_heldLocks;
};

} // namespace platform
