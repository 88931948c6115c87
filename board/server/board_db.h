// The board service's database connection: an SQLite file or a PostgreSQL
// server behind one small seam, so that the service has one schema and one
// set of queries for both. Statements are always parameterised ($1, $2, ...
// in order of first use, which both take); values go in as parameters and
// never into a statement's text. Each thread of the service holds its own
// connection.
#pragma once
#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;
struct pg_conn;

enum class DbKind { SQLITE, POSTGRES };

// A parameter. Text and bytes given as a named string are read where they
// are (a run is most of a submission's bytes); a temporary is kept here.
struct DbValue {
    enum Type { NUL, INT, TEXT, BLOB } type = NUL;
    int64_t number = 0;
    std::string owned;
    const std::string* given = nullptr;
    const std::string& bytes() const { return given != nullptr ? *given : owned; }
};
DbValue dbInt(int64_t v);
DbValue dbText(const std::string& v);
DbValue dbText(std::string&& v);
DbValue dbText(const char* v);
DbValue dbBlob(const std::string& v);

// A result row: each column as text (numbers in decimal), a BLOB column as
// its bytes; NULL as an empty string with `null` set.
struct DbCell {
    std::string text;
    bool null = false;
    int64_t asInt() const;
};
using DbRow = std::vector<DbCell>;

enum class DbStatus {
    OK,
    CONFLICT,     // a unique or primary key would be broken
    UNAVAILABLE,  // the database cannot be reached or failed under us
    FAILED,       // the statement itself failed
};

struct Db {
    DbKind kind = DbKind::SQLITE;
    std::string url;  // as given: a file path, or postgresql://...
    sqlite3* lite = nullptr;
    pg_conn* pg = nullptr;
    std::string error;  // the last failure, for the service's log
    bool inTransaction = false;
    // Statements prepared once each on this connection (the service has a
    // few dozen): SQLite's handles, PostgreSQL's names.
    std::unordered_map<std::string, sqlite3_stmt*> prepared;
    std::unordered_map<std::string, std::string> pgPrepared;
    // Boards' ids as found (a board, once made, is never changed).
    std::unordered_map<std::string, int64_t> boardIds;
    // For the fault tests: the statement number (counted from the last
    // reset) at which the database "goes away"; 0 for never.
    int64_t failAt = 0;
    int64_t statements = 0;
};

// "postgresql://..." or "postgres://..." for PostgreSQL, anything else an
// SQLite file (made when missing). False with `db.error` on failure.
bool openDb(Db& db, const std::string& url);
void closeDb(Db& db);
// Reconnects a PostgreSQL connection that has gone bad (a restarted server).
bool reconnectDb(Db& db);

// A statement's type names, one schema for both: {serial} an integer key the
// database counts, {blob} bytes, {bigint} a 64-bit integer.
std::string dialect(const Db& db, const std::string& sql);

DbStatus dbExec(Db& db, const std::string& sql, const std::vector<DbValue>& params, std::vector<DbRow>* rows = nullptr);
// A write transaction (SQLite takes its write lock at once, so two writers
// never deadlock; PostgreSQL locks rows as they are written).
DbStatus dbBegin(Db& db);
DbStatus dbCommit(Db& db);
void dbRollback(Db& db);
