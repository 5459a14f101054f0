// The PostgreSQL engine behind the store: one libpq connection to a server
// named by a postgresql:// URI (libpq's environment, service files and TLS
// options apply). A lost connection makes every statement fail as a write
// the database cannot take now (the journal keeps its rows); the next use
// after a back-off (0.1 s doubling to 5 s) reconnects and prepares the
// statements again.
#pragma once

#include <memory>
#include <string>

#include "platform/store/SqlConnection.h"

namespace platform {

// Raises TDatabaseError for a URI that carries a password (libpq's password
// file or PGPASSWORD hold it instead) and a server that cannot be reached.
std::unique_ptr<ISqlConnection> OpenPostgres(const std::string& uri);

// The same for a server that may not be reachable now: the connection is
// made by the first use after the back-off that finds the server.
std::unique_ptr<ISqlConnection> OpenPostgresLater(const std::string& uri);

// Refuses a URI that carries a password: what is on a command line shows in
// ps and in logs.
void RequireNoPassword(const std::string& uri);

} // namespace platform
