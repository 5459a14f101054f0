// The store a platform or host test runs against: an SQLite database (in
// memory, or a file in the test's scratch folder), or, when KORVATH_TEST_PG
// names a PostgreSQL server (the `pg` suites, with the cluster that
// scripts/pg-cluster.sh starts), a schema of the test's own on that server,
// dropped when the test ends. The same tests run on both stores.
#pragma once

#include <libpq-fe.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>

#include "platform/store/Database.h"

class TestStore {
public:
    // file: the SQLite file to use when not on a server (empty: in memory).
    explicit TestStore(std::string file = {}) : m_file(std::move(file)) {
        const char* server = std::getenv("KORVATH_TEST_PG");
        if (!server || !*server)
            return;
        static std::atomic<int> counter{0};
        std::random_device random;
        m_schema = "t_" + std::to_string(::getpid()) + "_" + std::to_string(counter++) + "_" +
                   std::to_string(random() % 1000000);
        Maintenance(server, "CREATE SCHEMA " + m_schema);
        m_server = server;
        m_uri = m_server + (m_server.find('?') == std::string::npos ? "?" : "&") +
                "options=-csearch_path%3D" + m_schema;
    }
    ~TestStore() {
        if (!m_schema.empty()) {
            try {
                Maintenance(m_server, "DROP SCHEMA " + m_schema + " CASCADE");
            } catch (const std::exception&) {
                // A server stopped by the test and not started again: the
                // cluster goes with its folder.
            }
        }
    }
    TestStore(const TestStore&) = delete;
    TestStore& operator=(const TestStore&) = delete;

    static bool OnServer() {
        const char* server = std::getenv("KORVATH_TEST_PG");
        return server && *server;
    }

    // What --db takes: the server's URI for the test's schema, or the file.
    const std::string& Name() const { return m_uri.empty() ? m_file : m_uri; }

    // The database with the current schema.
    std::shared_ptr<platform::TDatabase> Open() const {
        if (m_uri.empty() && m_file.empty())
            return platform::TDatabase::OpenMemory();
        return platform::TDatabase::Open(Name(), platform::TDatabase::OpenMode::CreateOrUpgrade);
    }

private:
    // The schema's name is made here of digits and letters only.
    static void Maintenance(const std::string& server, const std::string& sql) {
        PGconn* connection = PQconnectdb(server.c_str());
        const bool connected = PQstatus(connection) == CONNECTION_OK;
        PGresult* result = connected ? PQexec(connection, sql.c_str()) : nullptr;
        const bool ok = result && PQresultStatus(result) == PGRES_COMMAND_OK;
        const std::string reason = PQerrorMessage(connection);
        PQclear(result);
        PQfinish(connection);
        if (!ok)
            throw std::runtime_error("test server: " + sql + ": " + reason);
    }

    std::string m_file;
    std::string m_server;
    std::string m_schema;
    std::string m_uri;
};
