/*
 * Gives tests a database file in one of two ways: exec_sql runs schema text on a path, or
 * build_real_repo lets external tools produce genuine metadata. The second way asks have_program
 * first, starts each tool through run_program and hands back the paths in a RealRepo. exec_sql
 * throws when it fails, while a missing or failing tool shows up as empty paths. EngineGuard comes
 * last, closing what the lookups opened on those paths.
 */
#pragma once

// Helpers for the database tests: SQLite files written with
// the tables the lookups read, and a real repository made by createrepo_c.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>
#include "support/files.hpp"
#include "support/test_paths.hpp"

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "uplift_probe/database/connector/sqlite_db_connector.hpp"
#include "uplift_probe/database/model/sqlite_base.hpp"

namespace vx::probe::database::testing {

namespace fs = std::filesystem;

using vx::test::TempDir;

// Runs SQL on a new or existing SQLite file (read-write, only for building fixtures).
inline void exec_sql(const std::string& db_path, const std::string& sql) {
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(db_path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) != SQLITE_OK) {
        // SQLite normally hands back a handle even when opening fails. The message belongs to it,
        // so it is copied before the close.
        std::string message = sqlite3_errmsg(db);
        sqlite3_close(db);
        throw std::runtime_error("cannot open fixture database: " + message);
    }
    char* error = nullptr;
    // Runs the statements in turn and stops at the first error. Without a BEGIN in the SQL each
    // statement commits by itself, so those before the failing one stay in the file.
    if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error) != SQLITE_OK) {
        std::string message = error ? error : "?";
        sqlite3_free(error);
        sqlite3_close(db);
        throw std::runtime_error("fixture SQL failed: " + message + "\n" + sql);
    }
    sqlite3_close(db);
}

// CREATE TABLE for a mapped table, from its declaration.
inline std::string create_table_sql(const TableDef& table) {
    std::string sql = "CREATE TABLE " + std::string(table.name) + " (";
    // Key columns are gathered into one table constraint, because SQLite rejects a table with
    // PRIMARY KEY on two columns. Integer a and text b, both keys, give (a INTEGER, b TEXT,
    // PRIMARY KEY (a, b)).
    std::vector<std::string> keys;
    for (std::size_t i = 0; i < table.columns.size(); ++i) {
        const auto& column = table.columns[i];
        if (i)
            sql += ", ";
        sql += std::string(column.name);
        sql += column.type == ColumnType::Integer   ? " INTEGER"
               : column.type == ColumnType::Boolean ? " BOOLEAN"
                                                    : " TEXT";
        if (column.not_null)
            sql += " NOT NULL";
        if (column.unique)
            sql += " UNIQUE";
        if (column.primary_key)
            keys.emplace_back(column.name);
    }
    if (!keys.empty()) {
        sql += ", PRIMARY KEY (";
        for (std::size_t i = 0; i < keys.size(); ++i)
            sql += (i ? ", " : "") + keys[i];
        sql += ")";
    }
    return sql + ");";
}

// The tables of a primary.sqlite as createrepo_c --database writes them.
inline const char* kPrimarySchema = R"(
CREATE TABLE db_info (dbversion INTEGER, checksum TEXT);
CREATE TABLE packages (  pkgKey INTEGER PRIMARY KEY,  pkgId TEXT,  name TEXT,  arch TEXT,  version TEXT,  epoch TEXT,  release TEXT,  summary TEXT,  description TEXT,  url TEXT,  time_file INTEGER,  time_build INTEGER,  rpm_license TEXT,  rpm_vendor TEXT,  rpm_group TEXT,  rpm_buildhost TEXT,  rpm_sourcerpm TEXT,  rpm_header_start INTEGER,  rpm_header_end INTEGER,  rpm_packager TEXT,  size_package INTEGER,  size_installed INTEGER,  size_archive INTEGER,  location_href TEXT,  location_base TEXT,  checksum_type TEXT);
CREATE TABLE files (  name TEXT,  type TEXT,  pkgKey INTEGER);
CREATE TABLE requires (  name TEXT,  flags TEXT,  epoch TEXT,  version TEXT,  release TEXT,  pkgKey INTEGER , pre BOOLEAN DEFAULT FALSE);
CREATE TABLE provides (  name TEXT,  flags TEXT,  epoch TEXT,  version TEXT,  release TEXT,  pkgKey INTEGER );
CREATE INDEX packagename ON packages (name);
CREATE INDEX packageId ON packages (pkgId);
CREATE INDEX filenames ON files (name);
CREATE INDEX pkgfiles ON files (pkgKey);
CREATE INDEX pkgprovides on provides (pkgKey);
CREATE INDEX providesname ON provides (name);
)";

// The tables of a filelists.sqlite as createrepo_c --database writes them.
inline const char* kFilelistsSchema = R"(
CREATE TABLE db_info (dbversion INTEGER, checksum TEXT);
CREATE TABLE packages (  pkgKey INTEGER PRIMARY KEY,  pkgId TEXT);
CREATE TABLE filelist (  pkgKey INTEGER,  dirname TEXT,  filenames TEXT,  filetypes TEXT);
CREATE INDEX keyfile ON filelist (pkgKey);
CREATE INDEX dirnames ON filelist (dirname);
)";

// Runs a program (argument vector, no shell); true when it exits with 0.
inline bool run_program(const std::vector<std::string>& argv) {
    const pid_t pid = ::fork();
    if (pid < 0)
        return false;
    if (pid == 0) {
        std::vector<char*> args;
        for (const auto& arg : argv)
            args.push_back(const_cast<char*>(arg.c_str()));
        args.push_back(nullptr);
        // Silences the child alone. If the exec fails, _exit ends it with 127 without flushing
        // stdio buffers copied from the parent, and the parent reads that as false.
        if (int devnull = ::open("/dev/null", O_WRONLY); devnull >= 0) {
            ::dup2(devnull, 1);
            ::dup2(devnull, 2);
        }
        ::execvp(args[0], args.data());
        ::_exit(127);
    }
    int status = 0;
    // A signal can interrupt the wait, so EINTR tries again instead of leaving the child unreaped.
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR)
            return false;
    }
    // A child ended by a signal has no exit code and counts as a failure.
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

inline bool have_program(const std::string& name) {
    const char* path = std::getenv("PATH");
    std::string dirs = path ? path : "/usr/bin:/bin";
    std::size_t start = 0;
    // The <= also tries the empty entry after a trailing colon, which means the current directory.
    // With "/a:/b" start goes 0, 3, 6, and the loop ends because 6 is past the size of 5.
    while (start <= dirs.size()) {
        std::size_t end = dirs.find(':', start);
        if (end == std::string::npos)
            end = dirs.size();
        fs::path candidate = fs::path(dirs.substr(start, end - start)) / name;
        if (::access(candidate.c_str(), X_OK) == 0)
            return true;
        start = end + 1;
    }
    return false;
}

// Paths of the unpacked databases; an empty string means that file was not produced.
struct RealRepo {
    std::string primary;
    std::string filelists;
};

// Copies the real packages into `root`/Packages, runs createrepo_c --database
// and unpacks the two SQLite files. Empty paths when a tool or the packages
// are missing.
inline RealRepo build_real_repo(const fs::path& root) {
    const fs::path packages = vx::test::realdata_dir() / "createrepo_c-packages";
    if (!fs::is_directory(packages) || !have_program("createrepo_c") || !have_program("bunzip2"))
        return {};
    fs::create_directories(root / "Packages");
    // copy_file throws when the target exists, so root has to be a fresh directory.
    for (const auto& entry : fs::directory_iterator(packages)) {
        if (entry.path().extension() == ".rpm")
            fs::copy_file(entry.path(), root / "Packages" / entry.path().filename());
    }
    // The compression is fixed to bz2 so that the suffixes and bunzip2 below fit the files.
    if (!run_program({"createrepo_c", "--database", "--compress-type=bz2", root.string()}))
        return {};
    RealRepo repo;
    // bunzip2 adds files to the directory being walked. The iterator may or may not see them, but
    // their names end in .sqlite and match neither suffix.
    for (const auto& entry : fs::directory_iterator(root / "repodata")) {
        const std::string name = entry.path().filename().string();
        auto unpack = [&](std::string& out) {
            if (!run_program({"bunzip2", "-k", entry.path().string()}))
                return;
            // Dropping the 4 characters of .bz2 gives the name bunzip2 writes:
            // x-primary.sqlite.bz2 becomes x-primary.sqlite. After a failed unpack the path stays
            // empty.
            out = entry.path().string().substr(0, entry.path().string().size() - 4);
        };
        if (name.ends_with("-primary.sqlite.bz2"))
            unpack(repo.primary);
        if (name.ends_with("-filelists.sqlite.bz2"))
            unpack(repo.filelists);
    }
    return repo;
}

// Closes the cached engines of the paths a test used.
class EngineGuard {
  public:
    explicit EngineGuard(std::vector<std::string> paths) : paths_(std::move(paths)) {}
    // Declare a guard after the TempDir that holds the files: locals are destroyed in reverse
    // order, so the engines close while the directory object still lives.
    ~EngineGuard() {
        for (const auto& path : paths_)
            SqliteDBConnector::close(path);
    }

  private:
    std::vector<std::string> paths_;
};

}  // namespace vx::probe::database::testing
