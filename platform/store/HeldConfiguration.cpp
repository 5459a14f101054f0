/*
 * Holds configuration writes in two sorted maps, with later writes merged over earlier ones, and
 * sends them many rows to a statement. While a savepoint mark is open, HoldColumns and
 * HoldProperty each push an undo entry with the prior held state before changing it, and
 * SavepointRolledBack replays those entries newest first down to the mark of the savepoint rolled
 * back. Send empties both maps, first pushing undo entries so that a later rollback holds again
 * what it sent. It then writes the objects' columns through an UPDATE that must reach every
 * object, and the properties through an upsert. Clear drops everything when the transaction ends.
 */
#include "platform/store/HeldConfiguration.h"

#include "platform/store/Database.h"
#include "platform/store/ManyRows.h"

namespace platform {

namespace {


// Six parameters per row, in column order; on a key clash only type and value are updated, so the
// stored name keeps the spelling it was first inserted with.
std::string UpsertPropertiesSql(std::size_t rows) {
    return "INSERT INTO properties (object_id, scope, name, name_key, type, value) VALUES " +
           RowList("(?, ?, ?, ?, ?, ?)", rows) +
           " ON CONFLICT (object_id, scope, name_key) "
           "DO UPDATE SET type = excluded.type, value = excluded.value";
}

// The typed first row tells PostgreSQL the columns' types, which a list of
// bare parameters outside an INSERT does not. A column not written keeps
// its value. The ids again, as a list: joined with the rows alone,
// PostgreSQL reads the whole table for each statement instead of the rows
// by their key.
std::string UpdateColumnsSql(std::size_t rows) {
    // Each row takes nine parameters (the id, then a flag and a value for each of four columns),
    // followed by one id per row for the IN list: for three rows, the rows bind 1 to 27 and the
    // ids 28 to 30. The comma before the plain rows is added only when there is more than one row.
    return "WITH written (id, has_name, name, has_number, number, has_type, type, "
           "has_folder_init, folder_init) AS (VALUES (CAST(? AS BIGINT), CAST(? AS BIGINT), "
           "CAST(? AS TEXT), CAST(? AS BIGINT), CAST(? AS BIGINT), CAST(? AS BIGINT), "
           "CAST(? AS BIGINT), CAST(? AS BIGINT), CAST(? AS BIGINT))" +
           std::string(rows > 1 ? ", " : "") + RowList("(?, ?, ?, ?, ?, ?, ?, ?, ?)", rows - 1) +
           ") UPDATE objects SET "
           "name = CASE WHEN written.has_name = 1 THEN written.name ELSE objects.name END, "
           "number = CASE WHEN written.has_number = 1 THEN written.number "
           "ELSE objects.number END, "
           "type = CASE WHEN written.has_type = 1 THEN written.type ELSE objects.type END, "
           "folder_init = CASE WHEN written.has_folder_init = 1 THEN written.folder_init "
           "ELSE objects.folder_init END "
           "FROM written WHERE objects.id = written.id AND objects.id IN (" +
           RowList("?", rows) + ")";
}

// Binds two parameters: at p, 1 when the column was written and 0 when not, which the CASE in
// UpdateColumnsSql tests; at p+1, the value, or NULL when there is none.
template <class T> void BindColumn(TStatement& s, int p, const std::optional<T>& value) {
    s.Bind(p, std::int64_t(value.has_value()));
    if (value)
        s.Bind(p + 1, *value);
    else
        s.BindNull(p + 1);
}

} // namespace

// Only fields set here replace those of earlier, and an unset field keeps the earlier value, so
// holding {name} and then {number} leaves both held.
void THeldColumns::Over(THeldColumns& earlier) const {
    if (name)
        earlier.name = name;
    if (number)
        earlier.number = number;
    if (type)
        earlier.type = type;
    if (folderInit)
        earlier.folderInit = folderInit;
}

void THeldConfiguration::HoldColumns(std::int32_t objectId, const THeldColumns& columns) {
    // try_emplace leaves an empty entry for a new object, and the undo then records no columns, so
    // a rollback erases the entry instead of restoring an empty one; the copy is taken before Over
    // changes the entry.
    auto [it, added] = m_objects.try_emplace(objectId);
    if (Undoable())
        m_undo.push_back(TUndo{objectId,
                               added ? std::nullopt : std::optional<THeldColumns>(it->second),
                               std::nullopt, std::nullopt});
    columns.Over(it->second);
}

void THeldConfiguration::HoldProperty(std::int32_t objectId, TPropertyScope scope,
                                      std::string_view name, const std::string& nameKey,
                                      const TPropertyValue& value) {
    // Keyed by the folded name, so two spellings of one name share one held row.
    TPropertyKey key{objectId, int(scope), nameKey};
    auto it = m_properties.find(key);
    // The undo takes its copy of the key before the key is moved into the map below.
    if (Undoable())
        m_undo.push_back(
            TUndo{objectId, std::nullopt, key,
                  it == m_properties.end() ? std::nullopt : std::optional(it->second)});
    if (it == m_properties.end())
        m_properties.emplace(std::move(key), THeldProperty{std::string(name), value});
    else
        it->second.value = value; // the row, when new, takes the first spelling of its name
}

const THeldColumns* THeldConfiguration::Columns(std::int32_t objectId) const {
    const auto it = m_objects.find(objectId);
    return it == m_objects.end() ? nullptr : &it->second;
}

void THeldConfiguration::SavepointBegun(int level) {
    // Records the undo log's length at the savepoint's start; a rollback to this level cuts the
    // log back to it.
    m_marks.emplace_back(level, m_undo.size());
}

void THeldConfiguration::SavepointReleased(int level) {
    // What was held in it now belongs to the one around it.
    while (!m_marks.empty() && m_marks.back().first >= level)
        m_marks.pop_back();
    // With no savepoint left nothing can be rolled back, so the entries are dropped; otherwise
    // they stay, to be undone by a rollback of an enclosing savepoint.
    if (m_marks.empty())
        m_undo.clear();
}

void THeldConfiguration::SavepointRolledBack(int level) {
    std::size_t mark = m_undo.size();
    // Pops every mark at this level or deeper and keeps the position of the last one popped, the
    // outermost: with marks (1,0) and (2,3) and six entries, a rollback to 2 undoes entries 5, 4
    // and 3, and a rollback to 1 undoes all six.
    while (!m_marks.empty() && m_marks.back().first >= level) {
        mark = m_marks.back().second;
        m_marks.pop_back();
    }
    // Newest first, so an entry changed twice in the savepoint ends with its value from before the
    // first change.
    while (m_undo.size() > mark) {
        TUndo& undo = m_undo.back();
        // Property entries carry a key; a columns entry without prior columns means the object was
        // first held inside the savepoint, so it is erased.
        if (undo.propertyKey) {
            if (undo.property)
                m_properties.insert_or_assign(*undo.propertyKey, std::move(*undo.property));
            else
                m_properties.erase(*undo.propertyKey);
        } else if (undo.columns) {
            m_objects.insert_or_assign(undo.objectId, std::move(*undo.columns));
        } else {
            m_objects.erase(undo.objectId);
        }
        m_undo.pop_back();
    }
    if (m_marks.empty())
        m_undo.clear();
}

void THeldConfiguration::Clear() {
    m_objects.clear();
    m_properties.clear();
    m_undo.clear();
    m_marks.clear();
}

void THeldConfiguration::Send(TDatabase& db) {
    // Copied from the maps, so ids and keys go out sorted.
    std::vector<std::pair<std::int32_t, THeldColumns>> columns(m_objects.begin(), m_objects.end());
    std::vector<std::pair<TPropertyKey, THeldProperty>> properties(m_properties.begin(),
                                                                   m_properties.end());
    // Sent inside a savepoint that is rolled back later, they are undone
    // with it: they are held again then.
    if (Undoable()) {
        for (auto& [id, held] : columns)
            m_undo.push_back(TUndo{id, held, std::nullopt, std::nullopt});
        for (auto& [key, held] : properties)
            m_undo.push_back(TUndo{std::get<0>(key), std::nullopt, key, held});
    }
    // From here, what was held lives only in these vectors and, inside a savepoint, in the undo
    // entries pushed above.
    m_objects.clear();
    m_properties.clear();
    const std::int64_t updated = SendManyToAStatement(
        db, columns, UpdateColumnsSql,
        [](TStatement& s, const std::pair<std::int32_t, THeldColumns>& row, std::size_t i) {
            // Nine parameters per object within the statement, numbered from 1: the id, then a
            // flag and value pair each for name, number, type and folder value.
            const int p = int(i) * 9;
            s.Bind(p + 1, row.first);
            BindColumn(s, p + 2, row.second.name);
            BindColumn(s, p + 4, row.second.number);
            BindColumn(s, p + 6, row.second.type);
            BindColumn(s, p + 8, row.second.folderInit);
        },
        [&columns](TStatement& s, std::size_t first, std::size_t count) {
            // The IN list's ids follow all the statement's rows: with count 2, the rows take 1 to
            // 18 and the ids 19 and 20.
            for (std::size_t i = 0; i < count; ++i)
                s.Bind(int(count * 9 + i + 1), columns[first + i].first);
        });
    // Each object was there when its write was held; on a server another
    // connection may have deleted it since.
    if (updated != std::int64_t(columns.size()))
        throw TDatabaseError("Writing held changes: " +
                             std::to_string(std::int64_t(columns.size()) - updated) +
                             " of the objects written to are no longer there");
    // An upsert writes every row whether or not it existed, so no count is compared here.
    SendManyToAStatement(
        db, properties, UpsertPropertiesSql,
        [](TStatement& s, const std::pair<TPropertyKey, THeldProperty>& row, std::size_t i) {
            // Six parameters per property: object id, scope, the name as first written, the folded
            // name key, the value's type, and the value, which BindPropertyValue binds at the last
            // position.
            const int p = int(i) * 6;
            s.Bind(p + 1, std::get<0>(row.first))
                .Bind(p + 2, std::int32_t(std::get<1>(row.first)))
                .Bind(p + 3, row.second.name)
                .Bind(p + 4, std::get<2>(row.first))
                .Bind(p + 5, std::int32_t(row.second.value.type));
            BindPropertyValue(s, p + 6, row.second.value);
        });
}

} // namespace platform
