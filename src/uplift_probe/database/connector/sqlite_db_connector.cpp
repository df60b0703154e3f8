/*
 * Answers queries on SQLite files through read-only connections pooled per path.
 * SqliteDBConnector::enter() finds or makes the Engine for its path in engine_dict and returns a
 * Session, which borrows a connection when it first needs one and gives it back in close().
 * Queries turn a TableDef and its Conditions into SQL with bound values, use the prepared
 * statement cached on that connection, and convert each column by its declared type. The cache and
 * each engine's pool have their own mutex; a Session has no lock, so threads must not share one at
 * the same time.
 */
#include "uplift_probe/database/connector/sqlite_db_connector.hpp"

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Exception.h>
#include <SQLiteCpp/Statement.h>
#include <fmt/format.h>
#include <sqlite3.h>

#include <cctype>
#include <filesystem>
#include <map>
#include <mutex>
#include <stdexcept>
#include <unordered_set>

#include "common/exception.hpp"

namespace vx::probe::database {

namespace {

// How long a query waits for a lock that a writer of the file holds.
constexpr int kBusyTimeoutMs = 5000;

// Guards the engine cache and nothing else.
std::mutex thread_lock;
// Keyed by the path as written, so two spellings of one file get an engine each. Shared ownership
// lets a session go on using an engine that close() has taken out of the map.
std::map<std::string, std::shared_ptr<Engine>, std::less<>> engine_dict;

// Keeps the message and both SQLite codes, so a caller can still tell a busy file from a damaged
// one without knowing SQLiteCpp.
[[noreturn]] void rethrow_sqlite(const SQLite::Exception& error) {
    throw DatabaseError(error.what(), error.getErrorCode(), error.getExtendedErrorCode());
}

[[noreturn]] void throw_not_exists(const std::string& db_path) {
    throw common::BaseCustomException("file " + db_path + " not exists");
}

// Names cannot be bound like values, so they are quoted into the SQL text. An inner double quote
// is doubled: a"b becomes "a""b".
std::string quote_identifier(std::string_view name) {
    std::string quoted = "\"";
    for (char c : name) {
        if (c == '"')
            quoted += '"';
        quoted += c;
    }
    quoted += '"';
    return quoted;
}

void bind_value(SQLite::Statement& statement, int index, const FieldValue& value) {
    std::visit(
        [&](const auto& v) {
            using T = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<T, std::monostate>) {
                // Binding an index without a value sets NULL.
                statement.bind(index);
            } else if constexpr (std::is_same_v<T, std::int64_t>) {
                statement.bind(index, static_cast<std::int64_t>(v));
            } else if constexpr (std::is_same_v<T, std::string>) {
                statement.bind(index, v);
            } else {
                // SQLite has no boolean type, so a boolean is bound as 1 or 0.
                statement.bind(index, static_cast<std::int32_t>(v ? 1 : 0));
            }
        },
        value.storage());
}

const char* stored_kind(int type) {
    switch (type) {
        case SQLITE_INTEGER:
            return "an integer";
        case SQLITE_FLOAT:
            return "a real number";
        case SQLITE_TEXT:
            return "a text";
        case SQLITE_BLOB:
            return "a blob";
        default:
            return "null";
    }
}

[[noreturn]] void type_mismatch(const TableDef& table, const ColumnDef& column, int type, const char* wanted) {
    throw RecordTypeError(
        fmt::format("column {}.{} holds {} where {} is declared", table.name, column.name, stored_kind(type), wanted));
}

// SQLite keeps a type with each value, not just with the column, so a row may hold something other
// than what is declared. Null passes for every declared type; a real number in an Integer column
// raises RecordTypeError instead of being rounded.
FieldValue read_value(const TableDef& table, const ColumnDef& column, const SQLite::Column& value) {
    const int type = value.getType();
    if (type == SQLITE_NULL)
        return {};
    switch (column.type) {
        case ColumnType::Integer:
            if (type != SQLITE_INTEGER)
                type_mismatch(table, column, type, "an integer");
            return FieldValue(static_cast<std::int64_t>(value.getInt64()));
        case ColumnType::Text:
            if (type != SQLITE_TEXT)
                type_mismatch(table, column, type, "a text");
            return FieldValue(value.getString());
        case ColumnType::Boolean:
            // An integer other than 0 is true, so 2 reads as true. Text is compared without regard
            // to case: "TRUE" gives true and "0" gives false, while "yes" ends in the type
            // mismatch below.
            if (type == SQLITE_INTEGER)
                return FieldValue(value.getInt64() != 0);
            if (type == SQLITE_TEXT) {
                std::string text = value.getString();
                for (char& c : text)
                    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
                if (text == "1" || text == "true")
                    return FieldValue(true);
                if (text == "0" || text == "false")
                    return FieldValue(false);
            }
            type_mismatch(table, column, type, "a boolean");
    }
    return {};
}

// Resets a statement handed out by the pool when its use ends, on every way out.
class StatementUse {
  public:
    explicit StatementUse(SQLite::Statement& statement) : statement_(statement) {}
    ~StatementUse() {
        // A query may stop before its last row or be left by an exception. The reset ends the read
        // it still has open, which otherwise would keep a shared lock on the file.
        statement_.tryReset();
        try {
            statement_.clearBindings();
        } catch (const SQLite::Exception&) {
            // The next use clears them again.
        }
    }
    StatementUse(const StatementUse&) = delete;
    StatementUse& operator=(const StatementUse&) = delete;
    SQLite::Statement& operator*() const noexcept { return statement_; }

  private:
    // Not owned: the statement lives in the connection's cache, so this object must go before the
    // session gives the connection back.
    SQLite::Statement& statement_;
};

}  // namespace

// ---------------------------------------------------------------------------
// Conditions

Condition equal(std::string column, FieldValue value) {
    // The value may be null; where_clause() then writes IS NULL.
    return Condition{std::move(column), Condition::Op::Equal, std::move(value), std::nullopt};
}

Condition like(std::string column, std::string pattern, std::optional<char> escape) {
    return Condition{std::move(column), Condition::Op::Like, FieldValue(std::move(pattern)), escape};
}

// Puts the escape character before %, _ and itself, so that these match only themselves. With a
// backslash, 50%_a becomes 50\%\_a. The condition must name the same escape character, since
// SQLite's LIKE has none by default.
std::string escape_like(std::string_view text, char escape) {
    std::string escaped;
    escaped.reserve(text.size());
    for (char c : text) {
        if (c == '%' || c == '_' || c == escape)
            escaped += escape;
        escaped += c;
    }
    return escaped;
}

// The fragment "lib_c" gives the pattern %lib\_c%, which matches "glib_c2" but not "libxc". An
// empty fragment gives %%, which matches every value that is not null.
Condition contains(std::string column, std::string_view fragment) {
    return like(std::move(column), "%" + escape_like(fragment, '\\') + "%", '\\');
}

Condition starts_with(std::string column, std::string_view prefix) {
    return like(std::move(column), escape_like(prefix, '\\') + "%", '\\');
}

// ---------------------------------------------------------------------------
// Pooled connections

PooledConnection::PooledConnection(std::unique_ptr<SQLite::Database> database) : db(std::move(database)) {}

// Statements have to be finalised before the database they were prepared on closes; clearing them
// here ensures that, whatever the order of the members.
PooledConnection::~PooledConnection() {
    statements.clear();
}

// Keeps one prepared statement per SQL text, so a repeated query is not parsed again. Asking for
// the same text resets that same object: an earlier use must be over, or it loses its position and
// its bindings.
SQLite::Statement& PooledConnection::statement(const std::string& sql) {
    auto found = statements.find(sql);
    if (found == statements.end())
        found = statements.emplace(sql, std::make_unique<SQLite::Statement>(*db, sql)).first;
    SQLite::Statement& statement = *found->second;
    statement.tryReset();
    statement.clearBindings();
    return statement;
}

// ---------------------------------------------------------------------------
// Engine

Engine::Engine(std::string db_path) : db_path_(std::move(db_path)) {}

Engine::~Engine() = default;

// Reuses the connection that came back last, or opens another when none is idle. The pool sets no
// upper limit on how many are open.
Engine::Lease Engine::checkout() {
    std::unique_lock lock(mutex_);
    // Read before the lock is let go: if dispose() runs while the file is being opened, the new
    // lease carries the old number and checkin() does not pool it.
    const std::uint64_t generation = generation_;
    if (!idle_.empty()) {
        Lease lease{std::move(idle_.back()), generation};
        idle_.pop_back();
        return lease;
    }
    // Opening works on the file and may take time, so other threads are not held up by it. A
    // failed open throws before opened_ is raised.
    lock.unlock();
    // Read-only: a file that vanished since the existence check is never made
    // anew. A relative name that begins "file:" is a file name, not a URI.
    const std::string name = db_path_.starts_with("file:") ? "./" + db_path_ : db_path_;
    auto connection = std::make_unique<PooledConnection>(
        std::make_unique<SQLite::Database>(name, SQLite::OPEN_READONLY, kBusyTimeoutMs));
    lock.lock();
    ++opened_;
    return Lease{std::move(connection), generation};
}

void Engine::checkin(Lease lease) noexcept {
    std::lock_guard lock(mutex_);
    // The connection is null when Session::close() dropped it after a failed rollback.
    if (lease.connection && lease.generation == generation_ && !disposed_) {
        idle_.push_back(std::move(lease.connection));
    }
    // Otherwise the connection belongs to a disposed pool and closes here.
}

// Closes the idle connections outside the lock, which is held only for the swap. Connections on
// lease stay usable and close when they come back, as their generation no longer fits.
void Engine::dispose() noexcept {
    std::vector<std::unique_ptr<PooledConnection>> closing;
    {
        std::lock_guard lock(mutex_);
        closing.swap(idle_);
        ++generation_;
        disposed_ = true;
    }
    // The connections close as `closing` goes.
}

bool Engine::disposed() const {
    std::lock_guard lock(mutex_);
    return disposed_;
}

std::size_t Engine::connections_opened() const {
    std::lock_guard lock(mutex_);
    return opened_;
}

std::size_t Engine::idle_connections() const {
    std::lock_guard lock(mutex_);
    return idle_.size();
}

// Leased connections are left out, since another thread may be using them. The lock is held
// throughout so that no idle one is handed out meanwhile. The connections stay open and only give
// up cache memory.
void Engine::release_idle_memory() {
    std::lock_guard lock(mutex_);
    for (const std::unique_ptr<PooledConnection>& connection : idle_)
        sqlite3_db_release_memory(connection->db->getHandle());
}

// ---------------------------------------------------------------------------
// Session

Session::Session(std::shared_ptr<Engine> engine) : engine_(std::move(engine)) {
    if (!engine_)
        throw std::invalid_argument("a session needs an engine");
}

Session::~Session() {
    close();
}

Session::Session(Session&& other) noexcept
    : engine_(std::move(other.engine_)),
      lease_(std::move(other.lease_)),
      open_(other.open_),
      in_transaction_(other.in_transaction_) {
    // A moved-from optional still counts as filled. Without this reset, the destructor of `other`
    // would enter the lease branch of close() and call checkin() on an engine pointer that is now
    // null.
    other.lease_.reset();
    other.open_ = false;
    other.in_transaction_ = false;
}

Session& Session::operator=(Session&& other) noexcept {
    if (this != &other) {
        // The session's own lease must go back to its own engine before engine_ is replaced.
        close();
        engine_ = std::move(other.engine_);
        lease_ = std::move(other.lease_);
        open_ = other.open_;
        in_transaction_ = other.in_transaction_;
        other.lease_.reset();
        other.open_ = false;
        other.in_transaction_ = false;
    }
    return *this;
}

// May be called repeatedly: the second call finds no lease. tryExec is used because it reports
// failure by its return code, and an exception must not leave this function.
void Session::close() noexcept {
    if (lease_) {
        if (in_transaction_) {
            // An idle connection holds no transaction; one that cannot end it is not pooled again.
            if (lease_->connection->db->tryExec("ROLLBACK") != SQLITE_OK)
                lease_->connection.reset();
            in_transaction_ = false;
        }
        engine_->checkin(std::move(*lease_));
        lease_.reset();
    }
    open_ = false;
}

// Borrows a connection on first need, so a session that asks nothing opens nothing. Later calls
// return the same one, which a transaction depends on.
SQLite::Database& Session::connection() {
    if (!open_)
        throw std::logic_error("the database session is closed");
    if (!lease_) {
        try {
            lease_ = engine_->checkout();
        } catch (const SQLite::Exception& error) {
            std::error_code ec;
            if (error.getErrorCode() == SQLITE_CANTOPEN && !std::filesystem::exists(engine_->db_path(), ec)) {
                // The file went away after the session was opened.
                throw_not_exists(engine_->db_path());
            }
            rethrow_sqlite(error);
        }
    }
    return *lease_->connection->db;
}

// BEGIN alone takes no lock in SQLite: the view of the file is fixed by the first read after it,
// and later queries of this session see that same state until close() rolls back. A repeated call
// does nothing, as SQLite refuses a BEGIN inside a transaction.
void Session::hold_read_transaction() {
    if (in_transaction_)
        return;
    try {
        connection().exec("BEGIN");
    } catch (const SQLite::Exception& error) {
        rethrow_sqlite(error);
    }
    in_transaction_ = true;
}

// Views count as tables here. NOCASE follows SQLite's own handling of table names, so "Packages"
// finds "packages".
bool Session::has_table(std::string_view table_name) {
    try {
        const StatementUse use(
            statement("SELECT 1 FROM sqlite_master WHERE type IN ('table', 'view') AND "
                      "name = ? COLLATE NOCASE LIMIT 1"));
        SQLite::Statement& found = *use;
        found.bind(1, std::string(table_name));
        return found.executeStep();
    } catch (const SQLite::Exception& error) {
        rethrow_sqlite(error);
    }
}

SQLite::Statement& Session::statement(const std::string& sql) {
    // Called for its effect: it refuses a closed session and fills lease_, which the next line
    // relies on.
    connection();
    return lease_->connection->statement(sql);
}

// ---------------------------------------------------------------------------
// Queries

namespace detail {

// Keeps the addresses of the session and the table, so both must outlive the query and stay where
// they are. `columns` holds positions in table.columns, in the order in which the values are
// wanted.
QueryCore::QueryCore(Session& session, const TableDef& table, std::vector<std::size_t> columns)
    : session_(&session), table_(&table), columns_(std::move(columns)) {
    if (columns_.empty())
        throw std::invalid_argument("a query needs at least one column");
}

// Checks run when the condition is added, so a wrong column or a pattern that is not text shows up
// before any SQL is built.
void QueryCore::add(Condition condition) {
    table_->require_column(condition.column);
    if (condition.op == Condition::Op::Like && !condition.value.is_text()) {
        throw std::invalid_argument("a LIKE condition needs a text pattern");
    }
    conditions_.push_back(std::move(condition));
}

// Joins the conditions with AND. In SQL "= NULL" is never true, so a null value becomes IS NULL
// and takes no placeholder. Name equal to "a", version null and a path pattern with an escape
// give: WHERE "name" = ? AND "version" IS NULL AND "path" LIKE ? ESCAPE ?.
std::string QueryCore::where_clause() const {
    std::string clause;
    for (const auto& condition : conditions_) {
        clause += clause.empty() ? " WHERE " : " AND ";
        clause += quote_identifier(condition.column);
        if (condition.op == Condition::Op::Like) {
            clause += condition.escape ? " LIKE ? ESCAPE ?" : " LIKE ?";
        } else {
            clause += condition.value.is_null() ? " IS NULL" : " = ?";
        }
    }
    return clause;
}

namespace {

// Must walk the conditions just as where_clause() does, or values land on the wrong placeholders.
// In the example there, "a" is bound at 1, the pattern at 2 and the escape at 3; the null version
// is skipped.
void bind_conditions(SQLite::Statement& statement, const std::vector<Condition>& conditions) {
    int index = 1;
    for (const auto& condition : conditions) {
        if (condition.op == Condition::Op::Equal && condition.value.is_null())
            continue;
        bind_value(statement, index++, condition.value);
        if (condition.op == Condition::Op::Like && condition.escape) {
            statement.bind(index++, std::string(1, *condition.escape));
        }
    }
}

}  // namespace

std::vector<std::vector<FieldValue>> QueryCore::fetch(std::int64_t limit) const {
    std::string sql = "SELECT ";
    for (std::size_t i = 0; i < columns_.size(); ++i) {
        if (i)
            sql += ", ";
        sql += quote_identifier(table_->columns[columns_[i]].name);
    }
    sql += " FROM " + quote_identifier(table_->name) + where_clause();
    // A negative limit means all rows. The number is part of the SQL text, so each limit in use
    // gets a cached statement of its own.
    if (limit >= 0)
        sql += fmt::format(" LIMIT {}", limit);

    std::vector<std::vector<FieldValue>> rows;
    try {
        const StatementUse use(session_->statement(sql));
        SQLite::Statement& statement = *use;
        bind_conditions(statement, conditions_);
        while (statement.executeStep()) {
            std::vector<FieldValue> row;
            row.reserve(columns_.size());
            for (std::size_t i = 0; i < columns_.size(); ++i) {
                const ColumnDef& column = table_->columns[columns_[i]];
                // Result columns stand in the order of columns_, so `i` serves for both. A
                // RecordTypeError raised here gives up the whole result, and `use` still resets
                // the statement.
                row.push_back(read_value(*table_, column, statement.getColumn(static_cast<int>(i))));
            }
            rows.push_back(std::move(row));
        }
    } catch (const SQLite::Exception& error) {
        rethrow_sqlite(error);
    }
    return rows;
}

std::int64_t QueryCore::count() const {
    std::string sql = "SELECT COUNT(*) FROM " + quote_identifier(table_->name) + where_clause();
    try {
        const StatementUse use(session_->statement(sql));
        SQLite::Statement& statement = *use;
        bind_conditions(statement, conditions_);
        // COUNT(*) yields exactly one row even for an empty table, so the result of the step needs
        // no test.
        statement.executeStep();
        return statement.getColumn(0).getInt64();
    } catch (const SQLite::Exception& error) {
        rethrow_sqlite(error);
    }
}

// Drops rows that repeat an earlier key, keeping the order. With the first column as key, (a,1),
// (b,2), (a,3) becomes (a,1), (b,2).
std::vector<std::vector<FieldValue>> unique_by_key(const TableDef& table, std::vector<std::vector<FieldValue>> rows) {
    const auto keys = table.key_indexes();
    if (rows.size() < 2)
        return rows;
    // Key tuples compare by value (null equal to null); keep the first row of each.
    // The rows are hashed and compared where they lie, by their position: a
    // table keyed by all its columns (provides of a kernel: tens of thousands)
    // would otherwise copy every value once more.
    const auto hash_of = [&](std::size_t position) {
        std::size_t h = 1469598103934665603ull;
        for (const auto index : keys) {
            const std::size_t v = std::hash<FieldValue::Storage>{}(rows[position][index].storage());
            h = (h ^ v) * 1099511628211ull;
        }
        return h;
    };
    // Settles hash collisions: equal hashes alone do not make two rows duplicates.
    const auto same_key = [&](std::size_t a, std::size_t b) {
        for (const auto index : keys) {
            if (!(rows[a][index] == rows[b][index]))
                return false;
        }
        return true;
    };
    // The set holds positions, and both functions look into `rows`, so nothing may be moved out of
    // `rows` until the last insert is done.
    std::unordered_set<std::size_t, decltype(hash_of), decltype(same_key)> known(rows.size(), hash_of, same_key);
    std::vector<std::vector<FieldValue>> unique;
    std::vector<std::size_t> kept;
    kept.reserve(rows.size());
    for (std::size_t position = 0; position < rows.size(); ++position) {
        if (known.insert(position).second)
            kept.push_back(position);
    }
    if (kept.size() == rows.size())
        return rows;
    unique.reserve(kept.size());
    for (const std::size_t position : kept)
        unique.push_back(std::move(rows[position]));
    return unique;
}

}  // namespace detail

// Column names are turned into positions once, here. The names are kept in one shared list, which
// goes to each Row with its values in the same order.
ColumnQuery::ColumnQuery(Session& session, const TableDef& table, const std::vector<std::string>& columns)
    : core_(session, table,
            [&] {
                std::vector<std::size_t> indexes;
                indexes.reserve(columns.size());
                for (const auto& column : columns)
                    indexes.push_back(table.require_column(column));
                return indexes;
            }()),
      names_(std::make_shared<const std::vector<std::string>>(columns)) {}

Row ColumnQuery::make(std::vector<FieldValue> values) const {
    return Row(names_, std::move(values));
}

std::vector<Row> ColumnQuery::all() const {
    std::vector<Row> rows;
    for (auto& values : core_.fetch(-1))
        rows.push_back(make(std::move(values)));
    return rows;
}

// The SQL has no ORDER BY, so with several matches it is SQLite that decides which row comes
// first.
std::optional<Row> ColumnQuery::first() const {
    auto rows = core_.fetch(1);
    if (rows.empty())
        return std::nullopt;
    return make(std::move(rows.front()));
}

std::optional<Row> ColumnQuery::one_or_none() const {
    // Two rows are enough to know that the match is not unique, however many more there are.
    auto rows = core_.fetch(2);
    if (rows.size() > 1)
        throw MultipleRowsError("multiple rows were found where one or none was required");
    if (rows.empty())
        return std::nullopt;
    return make(std::move(rows.front()));
}

// ---------------------------------------------------------------------------
// Connector

SqliteDBConnector::SqliteDBConnector(std::string db_path) : db_path_(std::move(db_path)) {}

// Existence is tested ahead of the cache, so a deleted file is reported even while its engine is
// still cached. The lock spans both lookup and insert; otherwise two threads could each make an
// engine for one path. No connection is opened yet.
Session SqliteDBConnector::enter() {
    std::error_code ec;
    if (!std::filesystem::exists(std::filesystem::path(db_path_), ec) || ec) {
        throw_not_exists(db_path_);
    }
    std::lock_guard lock(thread_lock);
    auto found = engine_dict.find(db_path_);
    if (found != engine_dict.end())
        return Session(found->second);
    auto engine = std::make_shared<Engine>(db_path_);
    db_engine_ = engine;
    engine_dict.emplace(db_path_, engine);
    return Session(std::move(engine));
}

// The session gets a pointer that does not own the engine, so the caller must keep the engine
// alive during the call.
bool SqliteDBConnector::has_table(Engine& engine, std::string_view table_name) {
    // A short-lived session of its own: the connection goes back to the pool.
    Session session(std::shared_ptr<Engine>(std::shared_ptr<Engine>{}, &engine));
    try {
        const StatementUse use(
            session.statement("SELECT 1 FROM sqlite_master WHERE type IN ('table', 'view') AND "
                              "name = ? COLLATE NOCASE LIMIT 1"));
        SQLite::Statement& statement = *use;
        statement.bind(1, std::string(table_name));
        return statement.executeStep();
    } catch (const SQLite::Exception& error) {
        rethrow_sqlite(error);
    }
}

// Sessions still open keep the engine alive through their own pointer, and their connections close
// when returned. The next enter() for this path starts with a new engine.
void SqliteDBConnector::close(const std::string& db_path) {
    std::lock_guard lock(thread_lock);
    auto found = engine_dict.find(db_path);
    if (found == engine_dict.end())
        return;
    auto engine = std::move(found->second);
    engine_dict.erase(found);
    engine->dispose();
}

std::shared_ptr<Engine> SqliteDBConnector::cached_engine(const std::string& db_path) {
    std::lock_guard lock(thread_lock);
    auto found = engine_dict.find(db_path);
    return found == engine_dict.end() ? nullptr : found->second;
}

// The engines are copied out first, so the cache lock is free again while SQLite does the work;
// the copied pointers keep an engine alive if close() drops it meanwhile.
void SqliteDBConnector::release_idle_memory() {
    std::vector<std::shared_ptr<Engine>> engines;
    {
        std::lock_guard lock(thread_lock);
        for (const auto& [path, engine] : engine_dict)
            engines.push_back(engine);
    }
    for (const std::shared_ptr<Engine>& engine : engines)
        engine->release_idle_memory();
}

}  // namespace vx::probe::database
