// Statements that send many rows at once: on a server a statement per row is
// a round trip per row. The same SQL runs on both engines.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/store/Database.h"

namespace platform {

// Rows per statement: a power of two up to this, so that a few statement
// texts serve every batch (each is prepared once per connection), and well
// inside SQLite's 32766 bound parameters (12 a row at most).
constexpr std::size_t kMaxRowsPerStatement = 256;

inline std::size_t RowsInNextStatement(std::size_t left) {
    std::size_t rows = kMaxRowsPerStatement;
    while (rows > left)
        rows /= 2;
    return rows;
}

// The row's text, rows times, separated by commas.
inline std::string RowList(const char* row, std::size_t rows) {
    std::string list;
    list.reserve(rows * (std::char_traits<char>::length(row) + 2));
    for (std::size_t i = 0; i < rows; ++i)
        list.append(i ? ", " : "").append(row);
    return list;
}

// Sends rows in as few statements as RowsInNextStatement allows: sqlFor
// gives a statement's text for its number of rows, bindRow binds one row
// (the statement, the row, its place in the statement), and bindAfter what
// follows a statement's rows (the statement, its first row's index in rows,
// its number of rows). Answers how many rows the statements changed.
template <typename Row, typename BindRow, typename BindAfter>
std::int64_t SendManyToAStatement(TDatabase& db, const std::vector<Row>& rows,
                                  std::string (*sqlFor)(std::size_t), BindRow bindRow,
                                  BindAfter bindAfter) {
    std::int64_t changed = 0;
    for (std::size_t done = 0; done < rows.size();) {
        const std::size_t count = RowsInNextStatement(rows.size() - done);
        auto statement = db.Prepare(sqlFor(count));
        for (std::size_t i = 0; i < count; ++i)
            bindRow(statement, rows[done + i], i);
        bindAfter(statement, done, count);
        statement.Run();
        changed += db.Changes();
        done += count;
    }
    return changed;
}

template <typename Row, typename BindRow>
std::int64_t SendManyToAStatement(TDatabase& db, const std::vector<Row>& rows,
                                  std::string (*sqlFor)(std::size_t), BindRow bindRow) {
    return SendManyToAStatement(db, rows, sqlFor, bindRow,
                                [](TStatement&, std::size_t, std::size_t) {});
}

} // namespace platform
