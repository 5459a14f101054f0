// What differs between the SQL the store writes (SQLite's) and what
// PostgreSQL takes: parameter markers and the schema's column types.
#pragma once

#include <string>
#include <string_view>

namespace platform {

// True for a postgresql:// or postgres:// URI (what --db takes for a server).
bool IsPostgresUri(std::string_view name);

// The statement with its parameters numbered as PostgreSQL wants them: `?`
// becomes $1, $2 ... in order, `?N` becomes $N. Markers inside quoted text
// or identifiers, and comments, are left alone.
std::string PostgresParameters(std::string_view sql);

// Schema text written for SQLite, as PostgreSQL takes it: 64-bit integers,
// identity keys for AUTOINCREMENT, double precision for REAL, a text column
// for an untyped one, no WITHOUT ROWID.
std::string PostgresDdl(std::string_view ddl);

} // namespace platform
