#pragma once

// Read-only sessions on SQLite files. One engine (a small pool of read-only
// connections) is cached per path text until `SqliteDBConnector::close`.
//
//   SqliteDBConnector connector(db_path);
//   Session session = connector.enter();        // closed when it goes out of scope
//   auto rows = session.query<PrimaryPackages>().filter(equal("name", "bash")).all();
//
// Every value in a condition is a bound parameter; column names are checked
// against the record's table declaration.

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "uplift_probe/database/database_error.hpp"
#include "uplift_probe/database/model/sqlite_base.hpp"

namespace SQLite {
class Database;
class Statement;
}  // namespace SQLite

namespace vx::probe::database {

// A filter condition on one column.
struct Condition {
    enum class Op { Equal, Like };
    std::string column;
    Op op = Op::Equal;
    FieldValue value;            // Equal with a null value tests IS NULL
    std::optional<char> escape;  // Like only: the ESCAPE character
};

// `column` equal to `value` (a null value matches NULL).
Condition equal(std::string column, FieldValue value);
// `column` LIKE `pattern` with SQLite's built-in rules (% any run, _ one
// character, ASCII case folded); with `escape`, that character makes the next
// one literal.
Condition like(std::string column, std::string pattern, std::optional<char> escape = std::nullopt);
// `column` contains `fragment` as a literal text (LIKE '%fragment%' with %, _
// and the escape character of the fragment escaped). ASCII case is folded as LIKE does.
Condition contains(std::string column, std::string_view fragment);
// `column` begins with `prefix` as a literal text (LIKE 'prefix%', escaped likewise).
Condition starts_with(std::string column, std::string_view prefix);
// `text` with `escape`, '%' and '_' each preceded by `escape`, for use in a LIKE
// pattern declared with ESCAPE `escape`.
std::string escape_like(std::string_view text, char escape = '\\');

// One open read-only connection and the statements prepared on it, by SQL text.
// A statement is reset before it is handed out again and after each use, so
// that an idle connection holds no read transaction.
struct PooledConnection {
    explicit PooledConnection(std::unique_ptr<SQLite::Database> database);
    ~PooledConnection();
    PooledConnection(const PooledConnection&) = delete;
    PooledConnection& operator=(const PooledConnection&) = delete;

    SQLite::Statement& statement(const std::string& sql);

    std::unique_ptr<SQLite::Database> db;
    // Declared after the connection: the statements are finalized first.
    std::map<std::string, std::unique_ptr<SQLite::Statement>, std::less<>> statements;
};

// The cached handle on one database file: a pool of read-only connections that
// any thread may use. Making an engine reads nothing from the file; the first
// query of a session opens a connection. Disposing closes the idle connections;
// one still held by a session is closed when that session returns it.
class Engine {
  public:
    explicit Engine(std::string db_path);
    ~Engine();
    Engine(const Engine&) = delete;
    Engine& operator=(const Engine&) = delete;

    const std::string& db_path() const noexcept { return db_path_; }
    void dispose() noexcept;
    bool disposed() const;
    // Connections opened so far, and those now waiting in the pool.
    std::size_t connections_opened() const;
    std::size_t idle_connections() const;
    // Frees the page caches of the idle connections; they stay open.
    void release_idle_memory();

  private:
    friend class Session;
    friend class SqliteDBConnector;
    struct Lease {
        std::unique_ptr<PooledConnection> connection;
        std::uint64_t generation = 0;
    };
    Lease checkout();
    void checkin(Lease lease) noexcept;

    std::string db_path_;
    mutable std::mutex mutex_;
    std::vector<std::unique_ptr<PooledConnection>> idle_;
    std::uint64_t generation_ = 0;
    std::size_t opened_ = 0;
    bool disposed_ = false;
};

class Session;

namespace detail {

// The non-template part of a query: one table, chosen columns, conditions.
class QueryCore {
  public:
    QueryCore(Session& session, const TableDef& table, std::vector<std::size_t> columns);
    void add(Condition condition);
    // Rows of the chosen columns; `limit` < 0 means all.
    std::vector<std::vector<FieldValue>> fetch(std::int64_t limit) const;
    std::int64_t count() const;
    const TableDef& table() const noexcept { return *table_; }
    const std::vector<std::size_t>& columns() const noexcept { return columns_; }

  private:
    std::string where_clause() const;
    Session* session_;
    const TableDef* table_;
    std::vector<std::size_t> columns_;
    std::vector<Condition> conditions_;
};

std::vector<std::vector<FieldValue>> unique_by_key(const TableDef& table, std::vector<std::vector<FieldValue>> rows);

}  // namespace detail

// A query for whole records of type R. Rows that agree in every key column are
// one record: the first of them is kept (no change for a table whose key is one
// unique column). The count counts table rows.
template <TableRecord R>
class RecordQuery {
  public:
    explicit RecordQuery(Session& session);

    RecordQuery& filter(Condition condition) & {
        core_.add(std::move(condition));
        return *this;
    }
    RecordQuery&& filter(Condition condition) && {
        core_.add(std::move(condition));
        return std::move(*this);
    }

    std::vector<R> all() const { return make(detail::unique_by_key(R::table(), core_.fetch(-1))); }
    std::optional<R> first() const {
        auto rows = core_.fetch(1);
        if (rows.empty())
            return std::nullopt;
        return R(std::move(rows.front()));
    }
    // The only matching record or nothing; MultipleRowsError for more.
    std::optional<R> one_or_none() const {
        auto records = all();
        if (records.size() > 1)
            throw MultipleRowsError("multiple rows were found where one or none was required");
        if (records.empty())
            return std::nullopt;
        return std::move(records.front());
    }
    std::int64_t count() const { return core_.count(); }

  private:
    static std::vector<R> make(std::vector<std::vector<FieldValue>> rows) {
        std::vector<R> records;
        records.reserve(rows.size());
        for (auto& row : rows)
            records.emplace_back(std::move(row));
        return records;
    }
    detail::QueryCore core_;
};

// A query for chosen columns of one table; rows in the order of the columns.
class ColumnQuery {
  public:
    ColumnQuery(Session& session, const TableDef& table, const std::vector<std::string>& columns);

    ColumnQuery& filter(Condition condition) & {
        core_.add(std::move(condition));
        return *this;
    }
    ColumnQuery&& filter(Condition condition) && {
        core_.add(std::move(condition));
        return std::move(*this);
    }

    std::vector<Row> all() const;
    std::optional<Row> first() const;
    // The only matching row or nothing; MultipleRowsError for more.
    std::optional<Row> one_or_none() const;
    std::int64_t count() const { return core_.count(); }

  private:
    Row make(std::vector<FieldValue> values) const;
    detail::QueryCore core_;
    std::shared_ptr<const std::vector<std::string>> names_;
};

// A unit of read work bound to one engine. It opens a connection at its first
// query and gives it back when closed; it never writes or commits. Closing
// happens at the latest when the object is destroyed.
class Session {
  public:
    explicit Session(std::shared_ptr<Engine> engine);
    ~Session();
    Session(Session&& other) noexcept;
    Session& operator=(Session&& other) noexcept;
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    // The engine this session is bound to (hand it to SqliteDBConnector::has_table).
    Engine& bind() const noexcept { return *engine_; }
    const std::shared_ptr<Engine>& engine() const noexcept { return engine_; }

    bool is_open() const noexcept { return open_; }
    void close() noexcept;

    // Holds one read transaction from the next query until the session closes:
    // every query of the session then reads the same state of the file without
    // taking the file's lock anew. Writers of the file wait meanwhile.
    void hold_read_transaction();
    // Whether the database has a table (or view) of that name, asked on this
    // session's own connection; SQLite compares the name without regard to ASCII case.
    bool has_table(std::string_view table_name);

    template <TableRecord R>
    RecordQuery<R> query() {
        return RecordQuery<R>(*this);
    }
    ColumnQuery query(const TableDef& table, const std::vector<std::string>& columns) {
        return ColumnQuery(*this, table, columns);
    }
    template <TableRecord R>
    ColumnQuery query_columns(const std::vector<std::string>& columns) {
        return ColumnQuery(*this, R::table(), columns);
    }

  private:
    friend class detail::QueryCore;
    friend class SqliteDBConnector;
    SQLite::Database& connection();
    // The statement of `sql`, prepared once per connection and reset for a new use.
    SQLite::Statement& statement(const std::string& sql);

    std::shared_ptr<Engine> engine_;
    std::optional<Engine::Lease> lease_;
    bool open_ = true;
    bool in_transaction_ = false;
};

// Opens sessions on one SQLite file, through the engine cached for its path.
class SqliteDBConnector {
  public:
    explicit SqliteDBConnector(std::string db_path);

    const std::string& db_path() const noexcept { return db_path_; }
    // The engine this connector made on entry; empty when it came from the cache.
    const std::shared_ptr<Engine>& db_engine() const noexcept { return db_engine_; }

    // Enters the scope: BaseCustomException "file <db_path> not exists" when
    // nothing exists at the path (the file is never created); otherwise a new
    // session on the cached engine of the path (made now when there is none).
    [[nodiscard]] Session enter();

    // Runs body(session) in a session of its own, closed on every way out; an
    // error of the body passes on unchanged.
    template <class F>
    decltype(auto) with_session(F&& body) {
        Session session = enter();
        return std::forward<F>(body)(session);
    }

    // Whether the database behind `engine` has a table (or view) of that name;
    // SQLite compares the name without regard to ASCII case.
    static bool has_table(Engine& engine, std::string_view table_name);
    // Disposes and forgets the cached engine of `db_path`; quiet when there is none.
    static void close(const std::string& db_path);
    // The cached engine of a path, or empty.
    static std::shared_ptr<Engine> cached_engine(const std::string& db_path);
    // Engine::release_idle_memory on every cached engine.
    static void release_idle_memory();

  private:
    std::string db_path_;
    std::shared_ptr<Engine> db_engine_;
};

template <TableRecord R>
RecordQuery<R>::RecordQuery(Session& session)
    : core_(session, R::table(), [] {
          std::vector<std::size_t> all(R::table().columns.size());
          for (std::size_t i = 0; i < all.size(); ++i)
              all[i] = i;
          return all;
      }()) {}

}  // namespace vx::probe::database
