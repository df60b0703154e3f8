/*
 * Follows the path from a connector through a session to query results, on SQLite files that the
 * tests write themselves. Entering a connector checks that the file exists, takes the engine
 * cached under the path text or makes one, and gives a session. The session takes a pooled
 * connection at its first query and returns it when it ends. The cache outlives the connectors, so
 * engines are dropped in the teardown or left to a guard. The later tests cover bound filters,
 * LIKE escaping, values of the wrong kind and the merging of equal rows into one record.
 */
#include "uplift_probe/database/connector/sqlite_db_connector.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <barrier>
#include <thread>

#include "common/exception.hpp"
#include "uplift_probe/database/database_test_support.hpp"
#include "uplift_probe/database/model/command.hpp"
#include "uplift_probe/database/model/primary_provides.hpp"
#include "uplift_probe/database/model/so_id.hpp"

namespace vx::probe::database {
namespace {

using testing::EngineGuard;
using testing::exec_sql;
using testing::TempDir;

// Gives each test a fresh file with six commands. The rows come in pairs that only escaping can
// tell apart: a raw _ in a_b also matches axb, and a raw % in 50% also matches 500. Row 2 has a
// null package name.
class ConnectorTest : public ::testing::Test {
  protected:
    void SetUp() override {
        db_ = dir_.file("knowledge.sqlite");
        exec_sql(db_, testing::create_table_sql(Command::table()) +
                          "INSERT INTO command VALUES (1, 'ls', 'coreutils-9.1-1.x86_64.rpm');"
                          "INSERT INTO command VALUES (2, 'grep', NULL);"
                          "INSERT INTO command VALUES (3, 'a_b', 'underscore.rpm');"
                          "INSERT INTO command VALUES (4, 'axb', 'x.rpm');"
                          "INSERT INTO command VALUES (5, '50%', 'percent.rpm');"
                          "INSERT INTO command VALUES (6, '500', 'five-hundred.rpm');");
    }
    // Drops the cached engine while the file still exists; dir_ goes later, when the fixture is
    // destroyed.
    void TearDown() override { SqliteDBConnector::close(db_); }

    TempDir dir_;
    std::string db_;
};

TEST_F(ConnectorTest, OneEnginePerPathUntilClosed) {
    SqliteDBConnector first(db_);
    // Held outside the scopes so that the engine can still be examined after its session has ended
    // and after close() has taken it out of the cache.
    std::shared_ptr<Engine> engine;
    {
        Session session = first.enter();
        engine = session.engine();
        EXPECT_EQ(session.query<Command>().count(), 6);
    }
    // The connector whose entry made the engine reports it as its own, and the cache hands out
    // that same object.
    ASSERT_NE(first.db_engine(), nullptr);
    EXPECT_EQ(first.db_engine(), engine);
    EXPECT_EQ(SqliteDBConnector::cached_engine(db_), engine);

    SqliteDBConnector second(db_);
    {
        Session session = second.enter();
        EXPECT_EQ(session.engine(), engine);
        EXPECT_EQ(session.query<Command>().count(), 6);
    }
    EXPECT_EQ(second.db_engine(), nullptr) << "an engine from the cache is not the connector's own";
    // Sessions return their connection: the pool reuses one connection.
    EXPECT_EQ(engine->connections_opened(), 1u);
    EXPECT_EQ(engine->idle_connections(), 1u);

    // Closing empties the cache slot, marks the engine disposed and closes its idle connections.
    // The object itself lives on through the shared pointer held here.
    SqliteDBConnector::close(db_);
    EXPECT_EQ(SqliteDBConnector::cached_engine(db_), nullptr);
    EXPECT_TRUE(engine->disposed());
    EXPECT_EQ(engine->idle_connections(), 0u);
    SqliteDBConnector::close(db_);  // again: quiet
    // A path without an engine is accepted too, so a caller may close without asking the cache
    // first.
    SqliteDBConnector::close(dir_.file("never-entered.sqlite"));

    SqliteDBConnector third(db_);
    Session session = third.enter();
    ASSERT_NE(third.db_engine(), nullptr);
    // The old engine is still held here, so its address cannot be reused and comparing the
    // pointers is meaningful.
    EXPECT_NE(third.db_engine(), engine) << "a new engine after close";
    EXPECT_EQ(session.query<Command>().count(), 6);
}

TEST_F(ConnectorTest, ConcurrentEntriesMakeOneEngine) {
    constexpr int kThreads = 8;
    std::vector<std::unique_ptr<SqliteDBConnector>> connectors;
    for (int i = 0; i < kThreads; ++i)
        connectors.push_back(std::make_unique<SqliteDBConnector>(db_));
    // Sized before the threads start. Each thread writes only its own index, so no lock is needed,
    // and the results are read after the joins.
    std::vector<std::shared_ptr<Engine>> engines(kThreads);
    std::vector<std::int64_t> counts(kThreads);
    // Lets the eight threads go together, so that their first entries race for the empty cache
    // slot.
    std::barrier start(kThreads);
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i) {
        // The index is captured by value because the loop changes it while the threads run.
        // Everything else is captured by reference and outlives the threads, which are joined
        // below.
        threads.emplace_back([&, i] {
            start.arrive_and_wait();
            Session session = connectors[i]->enter();
            engines[i] = session.engine();
            counts[i] = session.query<Command>().count();
        });
    }
    for (auto& thread : threads)
        thread.join();
    // Only a connector that made an engine has one of its own, so one owner among eight means that
    // one entry made it and seven found it in the cache.
    int owners = 0;
    for (int i = 0; i < kThreads; ++i) {
        EXPECT_EQ(engines[i], engines[0]);
        EXPECT_EQ(counts[i], 6);
        if (connectors[i]->db_engine())
            ++owners;
    }
    EXPECT_EQ(owners, 1);
}

TEST_F(ConnectorTest, PathTextsAreKeysAsGiven) {
    const auto cwd = std::filesystem::current_path();
    // The relative names below are resolved against the working directory, which belongs to the
    // whole process and is therefore set back at the end.
    std::filesystem::current_path(dir_.path());
    const std::string relative = "knowledge.sqlite";
    // A relative name that looks like an SQLite URI is still a plain file name.
    const std::string uri_like = "file:knowledge.sqlite";
    std::filesystem::copy_file(db_, dir_.file(uri_like));
    EngineGuard guard({relative, uri_like});
    {
        Session by_absolute = SqliteDBConnector(db_).enter();
        Session by_relative = SqliteDBConnector(relative).enter();
        // Both texts lead to the same file, but the cache compares the texts and not the resolved
        // paths, so each has its own engine.
        EXPECT_NE(by_absolute.engine(), by_relative.engine());
        EXPECT_EQ(by_relative.query<Command>().count(), 6);
        // Makes the copy differ from the original. Had the name been read as a URI, it would have
        // opened knowledge.sqlite and counted 6 instead of 1.
        exec_sql(dir_.file(uri_like), "DELETE FROM command WHERE command_id > 1;");
        EXPECT_EQ(SqliteDBConnector(uri_like).enter().query<Command>().count(), 1);
    }
    std::filesystem::current_path(cwd);
}

TEST_F(ConnectorTest, MissingFileIsAnErrorAndIsNotCreated) {
    const std::string missing = dir_.file("missing.sqlite");
    SqliteDBConnector connector(missing);
    // A try block rather than EXPECT_THROW, because the text is checked as well. what() carries
    // the "Abnormal exit" prefix, while message() is the bare part, as the next test shows.
    try {
        (void)connector.enter();
        FAIL() << "no error";
    } catch (const common::BaseCustomException& error) {
        EXPECT_EQ(std::string(error.what()), "Abnormal exit, error: file " + missing + " not exists");
    }
    EXPECT_FALSE(std::filesystem::exists(missing));
    // A failed entry leaves no engine in the cache, so there is nothing to close for this path.
    EXPECT_EQ(SqliteDBConnector::cached_engine(missing), nullptr);

    // A dangling symbolic link counts as nothing.
    const std::string dangling = dir_.file("dangling.sqlite");
    // The link itself exists but its target does not. Opening it in a mode that may create files
    // would make the target, which the last check rules out.
    std::filesystem::create_symlink(missing, dangling);
    EXPECT_THROW((void)SqliteDBConnector(dangling).enter(), common::BaseCustomException);
    EXPECT_FALSE(std::filesystem::exists(missing));
}

TEST_F(ConnectorTest, FileRemovedAfterCachingIsReportedNotRecreated) {
    { (void)SqliteDBConnector(db_).enter().query<Command>().count(); }
    auto engine = SqliteDBConnector::cached_engine(db_);
    ASSERT_NE(engine, nullptr);

    // Open session whose file vanishes before its first query: the read-only
    // open fails instead of making an empty database.
    Session late = SqliteDBConnector(db_).enter();
    // The order of the queries matters. One connection is idle from the first count, and holder
    // takes it, so late has to open its own after the file is gone. If late queried first, it
    // would get the idle connection and read the unlinked file.
    Session holder = SqliteDBConnector(db_).enter();
    (void)holder.query<Command>().count();  // takes the idle connection
    std::filesystem::remove(db_);
    try {
        (void)late.query<Command>().count();
        FAIL() << "no error";
    } catch (const common::BaseCustomException& error) {
        EXPECT_EQ(error.message(), "file " + db_ + " not exists");
    }
    EXPECT_FALSE(std::filesystem::exists(db_));
    EXPECT_EQ(holder.query<Command>().count(), 6) << "an open connection still reads the unlinked file";

    // The next entry reports the missing file although the engine is cached.
    EXPECT_THROW((void)SqliteDBConnector(db_).enter(), common::BaseCustomException);
    // The failed entry neither closes nor replaces the engine that was cached before.
    EXPECT_EQ(SqliteDBConnector::cached_engine(db_), engine);
    EXPECT_FALSE(std::filesystem::exists(db_));
}

TEST_F(ConnectorTest, NonDatabasePathsFailAtTheFirstQuery) {
    const std::string garbage = dir_.file("garbage.sqlite");
    exec_sql(dir_.file("unused.sqlite"), "SELECT 1;");
    {
        std::FILE* f = std::fopen(garbage.c_str(), "w");
        std::fputs("this is no database, just some text that is long enough to be a header", f);
        std::fclose(f);
    }
    const std::string folder = dir_.file("folder");
    std::filesystem::create_directory(folder);
    // TearDown closes only db_, so the engines made for these two paths are left to the guard.
    EngineGuard guard({garbage, folder});
    // Both paths exist, so they pass the check made on entry. The failure comes when the query
    // needs the contents, and as DatabaseError rather than as the missing-file error.
    for (const auto& path : {garbage, folder}) {
        Session session = SqliteDBConnector(path).enter();  // entering reads nothing
        EXPECT_THROW((void)session.query<Command>().all(), DatabaseError) << path;
    }
}

TEST_F(ConnectorTest, ErrorsInsideTheScopeCloseTheSession) {
    SqliteDBConnector connector(db_);
    // A local type, so nothing but the throw below can satisfy the check.
    struct Marker {};
    std::shared_ptr<Engine> engine;
    // The return type is spelled out because the body has no return statement and would otherwise
    // be deduced as void.
    EXPECT_THROW(connector.with_session([&](Session& session) -> int {
        engine = session.engine();
        (void)session.query<Command>().count();
        // The query took the one connection, so none is idle while the session lives. One idle
        // connection after the throw shows that unwinding gave it back.
        EXPECT_EQ(engine->idle_connections(), 0u);
        throw Marker{};
    }),
                 Marker);
    EXPECT_EQ(engine->idle_connections(), 1u) << "the session gave its connection back";

    // A database error inside the scope reaches the caller too.
    EXPECT_THROW(connector.with_session([](Session& session) { return session.query<PrimaryProvides>().count(); }),
                 DatabaseError);
    // This file has no provides table, so the statement failed, yet the connection is back in the
    // pool.
    EXPECT_EQ(engine->idle_connections(), 1u);
}

TEST_F(ConnectorTest, ReleasingIdleMemoryKeepsThePooledConnections) {
    SqliteDBConnector connector(db_);
    // Keeps its connection for the whole test. The session in the scope below therefore has to
    // open a second one, which is the idle one once that scope ends.
    Session held = connector.enter();
    EXPECT_EQ(held.query<Command>().count(), 6);
    const std::shared_ptr<Engine> engine = held.engine();
    {
        Session other = SqliteDBConnector(db_).enter();
        EXPECT_EQ(other.query<Command>().count(), 6);
    }
    ASSERT_EQ(engine->connections_opened(), 2u);
    ASSERT_EQ(engine->idle_connections(), 1u);

    SqliteDBConnector::release_idle_memory();
    EXPECT_EQ(engine->idle_connections(), 1u) << "the idle connection stays open in the pool";
    EXPECT_EQ(held.query<Command>().count(), 6) << "a held connection is not touched";
    {
        Session again = SqliteDBConnector(db_).enter();
        EXPECT_EQ(again.query<Command>().count(), 6);
    }
    EXPECT_EQ(engine->connections_opened(), 2u) << "the pooled connection is reused, not opened anew";
}

TEST_F(ConnectorTest, HasTable) {
    Session session = SqliteDBConnector(db_).enter();
    EXPECT_TRUE(SqliteDBConnector::has_table(session.bind(), "command"));
    EXPECT_FALSE(SqliteDBConnector::has_table(session.bind(), "provides"));
    // The text is looked up as a name and not run as SQL: it matches no table, and the count below
    // finds the command table still there.
    EXPECT_FALSE(SqliteDBConnector::has_table(session.bind(), "command'; DROP TABLE command; --"));
    EXPECT_EQ(session.query<Command>().count(), 6);
}

TEST_F(ConnectorTest, DatabaseFileIsNeverWritten) {
    struct stat before {};
    // The time is compared down to nanoseconds, so a write that leaves the size unchanged can
    // still show.
    ASSERT_EQ(::stat(db_.c_str(), &before), 0);
    {
        // The DELETE in the filter text is bound as a plain value and compared with the column.
        // The count of 6 at the end shows that it was not run.
        Session session = SqliteDBConnector(db_).enter();
        (void)session.query<Command>().filter(equal("command", "x'); DELETE FROM command; --")).all();
        (void)session.query<Command>().all();
    }
    struct stat after {};
    ASSERT_EQ(::stat(db_.c_str(), &after), 0);
    EXPECT_EQ(before.st_size, after.st_size);
    EXPECT_EQ(before.st_mtim.tv_sec, after.st_mtim.tv_sec);
    EXPECT_EQ(before.st_mtim.tv_nsec, after.st_mtim.tv_nsec);
    EXPECT_EQ(SqliteDBConnector(db_).enter().query<Command>().count(), 6);
}

TEST_F(ConnectorTest, QueriesBindValuesAndTakeResultsFourWays) {
    Session session = SqliteDBConnector(db_).enter();

    // Values come in the order the columns were asked for, not in table order, and can be read by
    // position or by name.
    auto rows = session.query_columns<Command>({"pkg_name", "command_id"}).filter(equal("command", "ls")).all();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0][0], FieldValue("coreutils-9.1-1.x86_64.rpm"));
    EXPECT_EQ(rows[0]["command_id"], FieldValue(1));
    EXPECT_EQ(rows[0].names(), (std::vector<std::string>{"pkg_name", "command_id"}));

    auto grep = session.query<Command>().filter(equal("command", "grep")).one_or_none();
    ASSERT_TRUE(grep.has_value());
    EXPECT_EQ(grep->pkg_name(), std::nullopt);
    EXPECT_EQ(grep->command_id(), 2);

    // Comparing with nullptr finds row 2, as IS NULL does; a plain "= NULL" in SQL would match
    // nothing.
    EXPECT_EQ(session.query<Command>().filter(equal("pkg_name", nullptr)).count(), 1);
    EXPECT_FALSE(session.query<Command>().filter(equal("command", "none")).first().has_value());
    // Several rows are an error here rather than a silent choice of the first one.
    EXPECT_THROW((void)session.query<Command>().one_or_none(), MultipleRowsError);
    EXPECT_THROW((void)session.query_columns<Command>({"command"}).one_or_none(), MultipleRowsError);
    // Filters in a chain must all hold: row 4 is axb, so no row is left that is also ls.
    EXPECT_EQ(session.query<Command>().filter(equal("command_id", 4)).filter(equal("command", "ls")).count(), 0);

    // Unknown columns are refused while the query is being built, before it is run, hence
    // invalid_argument and not DatabaseError.
    EXPECT_THROW((void)session.query_columns<Command>({"no_such_column"}), std::invalid_argument);
    EXPECT_THROW((void)session.query<Command>().filter(equal("nope", 1)), std::invalid_argument);
}

TEST_F(ConnectorTest, LikePatternsAndEscaping) {
    Session session = SqliteDBConnector(db_).enter();
    // Lists the matching names in the order the rows arrive, which the expected lists rely on.
    auto commands = [&](Condition condition) {
        std::vector<std::string> names;
        for (const auto& row : session.query_columns<Command>({"command"}).filter(std::move(condition)).all()) {
            names.push_back(row[0].as_text());
        }
        return names;
    };
    using V = std::vector<std::string>;
    // Raw LIKE keeps SQLite's wildcards.
    EXPECT_EQ(commands(like("command", "a_b")), (V{"a_b", "axb"}));
    EXPECT_EQ(commands(like("command", "50%")), (V{"50%", "500"}));
    // SQLite's LIKE ignores the case of ASCII letters, so LS finds ls.
    EXPECT_EQ(commands(like("command", "LS")), (V{"ls"}));
    // Escaped fragments are literal.
    EXPECT_EQ(commands(contains("command", "_")), (V{"a_b"}));
    EXPECT_EQ(commands(contains("command", "%")), (V{"50%"}));
    // escape_like only rewrites the text. The escape character must be given to like() as well, or
    // SQLite would look for a real backslash.
    EXPECT_EQ(commands(like("command", escape_like("a_b"), '\\')), (V{"a_b"}));
    EXPECT_EQ(commands(starts_with("command", "a_")), (V{"a_b"}));
    EXPECT_EQ(commands(starts_with("command", "50")), (V{"50%", "500"}));
    // The prefix is escaped before the wildcard is put after it, so 500 drops out here although
    // the prefix 50 above finds it.
    EXPECT_EQ(commands(starts_with("command", "50%")), (V{"50%"}));
    // The escape character is itself escaped, so a backslash in the text is doubled; in the next
    // line the same happens to the ! chosen there.
    EXPECT_EQ(escape_like(R"(a%b_c\d)"), R"(a\%b\_c\\d)");
    EXPECT_EQ(escape_like("a!b%", '!'), "a!!b!%");
}

TEST_F(ConnectorTest, StoredValuesOfAnotherKindAreTypeErrors) {
    // SQLite keeps a blob in a text column, and a text that is no number in a number column, so
    // the mismatch shows only when the value is read.
    exec_sql(db_, "INSERT INTO command VALUES (7, 'blob', x'00ff');" + testing::create_table_sql(SoId::table()) +
                      "INSERT INTO so_id VALUES (1, 'p.rpm', 'repo', 'libx.so', 'not-a-number');");
    Session session = SqliteDBConnector(db_).enter();
    EXPECT_THROW((void)session.query<Command>().filter(equal("command_id", 7)).all(), RecordTypeError);
    EXPECT_THROW((void)session.query_columns<SoId>({"real_so_id"}).all(), RecordTypeError);
    // The same row reads without error when the bad column is not among those asked for.
    EXPECT_EQ(session.query_columns<SoId>({"pkg_name"}).all().size(), 1u);
    // The session stays usable after a failed read.
    EXPECT_EQ(session.query<Command>().count(), 7);
}

TEST(RecordQueryTest, RowsEqualInEveryKeyColumnAreOneRecord) {
    TempDir dir;
    const std::string db = dir.file("primary.sqlite");
    exec_sql(db, std::string(testing::kPrimarySchema) +
                     "INSERT INTO provides VALUES ('libfoo', NULL, NULL, NULL, NULL, 1);"
                     "INSERT INTO provides VALUES ('libfoo', NULL, NULL, NULL, NULL, 1);"
                     "INSERT INTO provides VALUES ('libfoo', 'EQ', '0', '1.0', '1', 1);"
                     // Another package's, and a repeat of the first row that is not next to it.
                     "INSERT INTO provides VALUES ('libfoo', NULL, NULL, NULL, NULL, 2);"
                     "INSERT INTO provides VALUES ('libfoo', NULL, NULL, NULL, NULL, 1);");
    EngineGuard guard({db});
    Session session = SqliteDBConnector(db).enter();
    // Five rows match. The first, second and fifth agree in every key column, with nulls counted
    // as equal, so three records remain in the order of their first rows: the plain one of package
    // 1, the one with version 1.0, and the one of package 2.
    auto records = session.query<PrimaryProvides>().filter(equal("name", "libfoo")).all();
    ASSERT_EQ(records.size(), 3u);
    EXPECT_EQ(records[0].flags(), std::nullopt);
    EXPECT_EQ(records[0].pkgKey(), 1);
    EXPECT_EQ(records[1].version(), "1.0");
    EXPECT_EQ(records[2].pkgKey(), 2);
    // Merging applies to whole records only. count() gives the number of rows, and a query for
    // columns keeps repeats, so both give 5.
    EXPECT_EQ(session.query<PrimaryProvides>().filter(equal("name", "libfoo")).count(), 5);
    EXPECT_EQ(session.query_columns<PrimaryProvides>({"pkgKey"}).all().size(), 5u);
    // One row is one record.
    EXPECT_EQ(session.query<PrimaryProvides>().filter(equal("pkgKey", 2)).all().size(), 1u);
}

}  // namespace
}  // namespace vx::probe::database
