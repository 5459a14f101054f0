// The SQLite engine behind the store: a database file (WAL mode, shared with
// other processes through SQLite's file locks) or a private in-memory
// database. The only code here that calls SQLite.
#pragma once

#include <memory>
#include <string>

#include "platform/store/SqlConnection.h"

namespace platform {

enum class TSqliteOpen {
    Create,   // make the file when missing
    Existing, // the file must exist; it is written
    ReadOnly, // the file must exist; nothing is written or made
};

// Raises TDatabaseError for a missing file (Existing, ReadOnly) and a file
// that cannot be opened.
std::unique_ptr<ISqlConnection> OpenSqliteFile(const std::string& path, TSqliteOpen how);
std::unique_ptr<ISqlConnection> OpenSqliteMemory();

} // namespace platform
