// Configuration writes held back inside a write transaction: objects' names,
// numbers, types and folder values, and named properties. They are sent
// many rows to a statement (a save of a full line writes five values for
// each of its sensors; on a server a statement each is a round trip each),
// before any statement that could read them and at the commit. A later
// write of the same value replaces an earlier one; a savepoint rolled back
// takes back what was held in it, and what was sent in it is held again
// when it was held before the savepoint began.
//
// Threads: used with the database locked.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "platform/store/PropertyValue.h"

namespace platform {

class TDatabase;

// The columns of an object's row that held writes set: each the last value
// written, none when not written.
struct THeldColumns {
    std::optional<std::string> name;
    std::optional<std::int32_t> number;
    std::optional<std::int32_t> type;
    std::optional<std::int32_t> folderInit;
    // What is set here over what was held before.
    void Over(THeldColumns& earlier) const;
};

class THeldConfiguration {
public:
    bool Empty() const { return m_objects.empty() && m_properties.empty(); }
    void HoldColumns(std::int32_t objectId, const THeldColumns& columns);
    // name: as written (kept when the row is new); nameKey: its folded form.
    void HoldProperty(std::int32_t objectId, TPropertyScope scope, std::string_view name,
                      const std::string& nameKey, const TPropertyValue& value);
    // The columns held for the object; null when none.
    const THeldColumns* Columns(std::int32_t objectId) const;

    void SavepointBegun(int level);
    void SavepointReleased(int level);
    void SavepointRolledBack(int level);
    // The transaction ended: nothing is held any more.
    void Clear();

    // Sends everything held and holds nothing afterwards. Raises
    // TDatabaseError when a write cannot be made, also when an object
    // written to is no longer there.
    void Send(TDatabase& db);

private:
    using TPropertyKey = std::tuple<std::int32_t, int, std::string>;
    struct THeldProperty {
        std::string name;
        TPropertyValue value;
    };
    // How to undo one change of what is held: the object's columns or the
    // property as they were before it (none: not held).
    struct TUndo {
        std::int32_t objectId = 0;
        std::optional<THeldColumns> columns;
        std::optional<TPropertyKey> propertyKey;
        std::optional<THeldProperty> property;
    };
    bool Undoable() const { return !m_marks.empty(); }

    // Sorted, so that rows are sent, and locked on a server, in one order.
    std::map<std::int32_t, THeldColumns> m_objects;
    std::map<TPropertyKey, THeldProperty> m_properties;
    // Kept only while a savepoint is open: what its rollback undoes.
    std::vector<TUndo> m_undo;
    std::vector<std::pair<int, std::size_t>> m_marks; // savepoint level, m_undo's size then
};

} // namespace platform
