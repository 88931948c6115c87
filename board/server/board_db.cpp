// SQLite and PostgreSQL behind one seam: opening, the schema's type names,
// parameterised statements and transactions.
#include "board/server/board_db.h"

#include <libpq-fe.h>
#include <sqlite3.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

constexpr int SQLITE_BUSY_MS = 5000;
constexpr unsigned BYTEA_TYPE = 17;  // PostgreSQL's type id of bytea
constexpr size_t MOST_PREPARED = 128;

bool isPostgresUrl(const std::string& url) {
    return url.rfind("postgresql://", 0) == 0 || url.rfind("postgres://", 0) == 0;
}

void replaceAll(std::string& text, const std::string& from, const std::string& to) {
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
}

DbStatus liteStatus(int code) {
    switch (code & 0xFF) {
    case SQLITE_OK:
    case SQLITE_DONE:
    case SQLITE_ROW: return DbStatus::OK;
    case SQLITE_CONSTRAINT: return DbStatus::CONFLICT;
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
    case SQLITE_IOERR:
    case SQLITE_FULL:
    case SQLITE_CANTOPEN:
    case SQLITE_READONLY:
    case SQLITE_CORRUPT:
    case SQLITE_NOTADB: return DbStatus::UNAVAILABLE;
    default: return DbStatus::FAILED;
    }
}

DbStatus liteExec(Db& db, const std::string& sql, const std::vector<DbValue>& params, std::vector<DbRow>* rows) {
    sqlite3_stmt* stmt = nullptr;
    int rc = SQLITE_OK;
    const auto kept = db.prepared.find(sql);
    if (kept != db.prepared.end()) {
        stmt = kept->second;
    } else {
        rc = sqlite3_prepare_v3(db.lite, sql.c_str(), static_cast<int>(sql.size()), SQLITE_PREPARE_PERSISTENT, &stmt,
                                nullptr);
        if (rc != SQLITE_OK) {
            db.error = sqlite3_errmsg(db.lite);
            return liteStatus(rc) == DbStatus::OK ? DbStatus::FAILED : liteStatus(rc);
        }
        if (db.prepared.size() < MOST_PREPARED) db.prepared.emplace(sql, stmt);
    }
    for (size_t i = 0; i < params.size() && rc == SQLITE_OK; ++i) {
        char name[24];
        std::snprintf(name, sizeof name, "$%zu", i + 1);
        const int at = sqlite3_bind_parameter_index(stmt, name);
        if (at == 0) continue;
        const DbValue& v = params[i];
        switch (v.type) {
        case DbValue::NUL: rc = sqlite3_bind_null(stmt, at); break;
        case DbValue::INT: rc = sqlite3_bind_int64(stmt, at, v.number); break;
        case DbValue::TEXT:
            rc = sqlite3_bind_text64(stmt, at, v.bytes().data(), v.bytes().size(), SQLITE_STATIC, SQLITE_UTF8);
            break;
        case DbValue::BLOB:
            rc = sqlite3_bind_blob64(stmt, at, v.bytes().data(), v.bytes().size(), SQLITE_STATIC);
            break;
        }
    }
    while (rc == SQLITE_OK || rc == SQLITE_ROW) {
        rc = sqlite3_step(stmt);
        if (rc != SQLITE_ROW || rows == nullptr) continue;
        DbRow row(static_cast<size_t>(sqlite3_column_count(stmt)));
        for (int c = 0; c < static_cast<int>(row.size()); ++c) {
            DbCell& cell = row[static_cast<size_t>(c)];
            const int type = sqlite3_column_type(stmt, c);
            cell.null = type == SQLITE_NULL;
            const void* data = type == SQLITE_BLOB ? sqlite3_column_blob(stmt, c) : sqlite3_column_text(stmt, c);
            const int n = sqlite3_column_bytes(stmt, c);
            if (data != nullptr) cell.text.assign(static_cast<const char*>(data), static_cast<size_t>(n));
        }
        rows->push_back(std::move(row));
    }
    const DbStatus status = liteStatus(rc);
    if (status != DbStatus::OK) db.error = sqlite3_errmsg(db.lite);
    if (db.prepared.count(sql) != 0) {
        sqlite3_reset(stmt);
        sqlite3_clear_bindings(stmt);
    } else {
        sqlite3_finalize(stmt);
    }
    return status;
}

// Statements worth preparing: the service's queries, not its schema's.
bool isQuery(const std::string& sql) {
    for (const char* verb : {"SELECT", "INSERT", "UPDATE", "DELETE", "WITH"})
        if (sql.rfind(verb, 0) == 0) return true;
    return false;
}

DbStatus pgStatus(Db& db, PGresult* res) {
    const ExecStatusType s = PQresultStatus(res);
    if (s == PGRES_COMMAND_OK || s == PGRES_TUPLES_OK) return DbStatus::OK;
    db.error = PQresultErrorMessage(res);
    const char* state = PQresultErrorField(res, PG_DIAG_SQLSTATE);
    if (PQstatus(db.pg) != CONNECTION_OK) return DbStatus::UNAVAILABLE;
    if (state == nullptr) return DbStatus::UNAVAILABLE;
    if (std::strcmp(state, "23505") == 0) return DbStatus::CONFLICT;
    // Connection failures, a server shutting down, too many connections.
    if (std::strncmp(state, "08", 2) == 0 || std::strncmp(state, "57", 2) == 0 || std::strncmp(state, "53", 2) == 0)
        return DbStatus::UNAVAILABLE;
    return DbStatus::FAILED;
}

DbStatus pgExec(Db& db, const std::string& sql, const std::vector<DbValue>& params, std::vector<DbRow>* rows) {
    if (PQstatus(db.pg) != CONNECTION_OK && !db.inTransaction && !reconnectDb(db)) return DbStatus::UNAVAILABLE;
    std::vector<std::string> text(params.size());
    std::vector<const char*> values(params.size());
    std::vector<int> lengths(params.size()), formats(params.size());
    for (size_t i = 0; i < params.size(); ++i) {
        const DbValue& v = params[i];
        if (v.type == DbValue::NUL) {
            values[i] = nullptr;
            continue;
        }
        if (v.type == DbValue::INT) text[i] = std::to_string(v.number);
        const std::string& bytes = v.type == DbValue::INT ? text[i] : v.bytes();
        values[i] = bytes.data();
        lengths[i] = static_cast<int>(bytes.size());
        formats[i] = v.type == DbValue::BLOB ? 1 : 0;
    }
    PGresult* res = nullptr;
    auto named = db.pgPrepared.find(sql);
    if (named == db.pgPrepared.end() && isQuery(sql) && db.pgPrepared.size() < MOST_PREPARED) {
        char name[24];
        std::snprintf(name, sizeof name, "s%zu", db.pgPrepared.size());
        PGresult* made = PQprepare(db.pg, name, sql.c_str(), static_cast<int>(params.size()), nullptr);
        if (PQresultStatus(made) == PGRES_COMMAND_OK) named = db.pgPrepared.emplace(sql, name).first;
        PQclear(made);
    }
    if (named != db.pgPrepared.end())
        res = PQexecPrepared(db.pg, named->second.c_str(), static_cast<int>(params.size()), values.data(),
                             lengths.data(), formats.data(), 0);
    else
        res = PQexecParams(db.pg, sql.c_str(), static_cast<int>(params.size()), nullptr, values.data(), lengths.data(),
                           formats.data(), 0);
    const DbStatus status = pgStatus(db, res);
    if (status == DbStatus::OK && rows != nullptr) {
        const int n = PQntuples(res), cols = PQnfields(res);
        for (int r = 0; r < n; ++r) {
            DbRow row(static_cast<size_t>(cols));
            for (int c = 0; c < cols; ++c) {
                DbCell& cell = row[static_cast<size_t>(c)];
                cell.null = PQgetisnull(res, r, c) != 0;
                const char* value = PQgetvalue(res, r, c);
                if (PQftype(res, c) == BYTEA_TYPE && !cell.null) {
                    size_t length = 0;
                    unsigned char* bytes = PQunescapeBytea(reinterpret_cast<const unsigned char*>(value), &length);
                    if (bytes != nullptr) cell.text.assign(reinterpret_cast<char*>(bytes), length);
                    PQfreemem(bytes);
                } else {
                    cell.text.assign(value, static_cast<size_t>(PQgetlength(res, r, c)));
                }
            }
            rows->push_back(std::move(row));
        }
    }
    PQclear(res);
    return status;
}

}  // namespace

DbValue dbInt(int64_t v) {
    DbValue d;
    d.type = DbValue::INT;
    d.number = v;
    return d;
}
DbValue dbText(const std::string& v) {
    DbValue d;
    d.type = DbValue::TEXT;
    d.given = &v;
    return d;
}
DbValue dbText(std::string&& v) {
    DbValue d;
    d.type = DbValue::TEXT;
    d.owned = std::move(v);
    return d;
}
DbValue dbText(const char* v) { return dbText(std::string(v)); }
DbValue dbBlob(const std::string& v) {
    DbValue d;
    d.type = DbValue::BLOB;
    d.given = &v;
    return d;
}

int64_t DbCell::asInt() const { return null ? 0 : std::strtoll(text.c_str(), nullptr, 10); }

bool openDb(Db& db, const std::string& url) {
    closeDb(db);
    db.url = url;
    db.error.clear();
    if (isPostgresUrl(url)) {
        db.kind = DbKind::POSTGRES;
        db.pg = PQconnectdb(url.c_str());
        if (PQstatus(db.pg) != CONNECTION_OK) {
            db.error = PQerrorMessage(db.pg);
            return false;
        }
        // Warnings of the server's own (a table that is already there) are not the service's log.
        dbExec(db, "SET client_min_messages TO warning", {});
        return true;
    }
    db.kind = DbKind::SQLITE;
    if (sqlite3_open_v2(url.c_str(), &db.lite, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX,
                        nullptr) != SQLITE_OK) {
        db.error = db.lite != nullptr ? sqlite3_errmsg(db.lite) : "cannot open";
        return false;
    }
    sqlite3_busy_timeout(db.lite, SQLITE_BUSY_MS);
    // Readers never wait for the writer; a commit survives the process being
    // killed, and (with NORMAL) all but a power cut.
    for (const char* pragma : {"PRAGMA journal_mode=WAL", "PRAGMA synchronous=NORMAL", "PRAGMA foreign_keys=ON"})
        if (dbExec(db, pragma, {}) != DbStatus::OK) return false;
    return true;
}

void closeDb(Db& db) {
    for (auto& [sql, stmt] : db.prepared) sqlite3_finalize(stmt);
    db.prepared.clear();
    db.pgPrepared.clear();
    db.boardIds.clear();
    if (db.lite != nullptr) sqlite3_close_v2(db.lite);
    if (db.pg != nullptr) PQfinish(db.pg);
    db.lite = nullptr;
    db.pg = nullptr;
    db.inTransaction = false;
}

bool reconnectDb(Db& db) {
    if (db.kind != DbKind::POSTGRES || db.pg == nullptr) return false;
    PQreset(db.pg);
    // A new session: nothing is prepared in it yet.
    db.pgPrepared.clear();
    if (PQstatus(db.pg) != CONNECTION_OK) {
        db.error = PQerrorMessage(db.pg);
        return false;
    }
    return true;
}

std::string dialect(const Db& db, const std::string& sql) {
    std::string out = sql;
    const bool pg = db.kind == DbKind::POSTGRES;
    replaceAll(out, "{serial}", pg ? "BIGSERIAL PRIMARY KEY" : "INTEGER PRIMARY KEY AUTOINCREMENT");
    replaceAll(out, "{blob}", pg ? "BYTEA" : "BLOB");
    replaceAll(out, "{bigint}", "BIGINT");
    return out;
}

DbStatus dbExec(Db& db, const std::string& sql, const std::vector<DbValue>& params, std::vector<DbRow>* rows) {
    ++db.statements;
    if (db.failAt > 0 && db.statements >= db.failAt) {
        db.error = "the database went away";
        return DbStatus::UNAVAILABLE;
    }
    if (db.lite == nullptr && db.pg == nullptr) {
        db.error = "no database";
        return DbStatus::UNAVAILABLE;
    }
    return db.kind == DbKind::SQLITE ? liteExec(db, sql, params, rows) : pgExec(db, sql, params, rows);
}

DbStatus dbBegin(Db& db) {
    const DbStatus s = dbExec(db, db.kind == DbKind::SQLITE ? "BEGIN IMMEDIATE" : "BEGIN", {});
    db.inTransaction = s == DbStatus::OK;
    return s;
}

DbStatus dbCommit(Db& db) {
    const DbStatus s = dbExec(db, "COMMIT", {});
    if (s != DbStatus::OK) dbRollback(db);
    db.inTransaction = false;
    return s;
}

void dbRollback(Db& db) {
    // Counted as any statement would be, but never refused: what was begun is undone.
    if (db.lite != nullptr) sqlite3_exec(db.lite, "ROLLBACK", nullptr, nullptr, nullptr);
    if (db.pg != nullptr && PQstatus(db.pg) == CONNECTION_OK) PQclear(PQexec(db.pg, "ROLLBACK"));
    db.inTransaction = false;
}
