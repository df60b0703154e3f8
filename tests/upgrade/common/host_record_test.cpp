// The record of the host that pre-upgrade makes, held against the host as it is later: each row
// changes a small root after its record was made; and the boot library reads the same record
// from the same root (lib-switch-guard.sh), byte for byte.
#include "upgrade/common/host_record.hpp"

#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/fs.hpp"
#include "support/files.hpp"
#include "support/test_paths.hpp"
#include "support/unit_helpers.hpp"

namespace vx::upgrade {
namespace {

namespace sfs = std::filesystem;

// Makes the parent folders first, so callers can name a file in a folder that is not there yet.
void write(const std::string& path, std::string_view content) {
    sfs::create_directories(sfs::path(path).parent_path());
    test::write_file(path, content);
}

// Lays a small host: accounts, ssh settings and a stand-alone package database file, all of which
// the record covers, and /etc/motd, which it does not. The name with a space and a backslash
// checks escaping, and /ws is the workspace that receives the record.
void lay_host(const std::string& root) {
    write(root + "/etc/passwd", "root:x:0:0::/root:/bin/sh\n");
    write(root + "/etc/shadow", "root:*::0:::::\n");
    write(root + "/etc/ssh/sshd_config", "Port 22\n");
    write(root + "/etc/ssh/keys dir/a\\b", "key\n");
    write(root + "/etc/motd", "not read\n");
    write(root + "/var/lib/rpm/Packages", "db 1\n");
    sfs::create_directories(root + "/ws");
}

TEST(HostRecord, AChangeAfterTheRecordIsNamed) {
    struct Row {
        std::string name, change, why;
    };
    // The changes use relative paths because they run from inside the root. In the wanted texts
    // {r} stands for that root, and awkward characters appear as octal escapes: a space (32) is
    // \040 and a backslash (92) is \134.
    const std::vector<Row> rows{
        {"unchanged", "echo other >etc/motd", ""},
        {"account-added", "echo 'bob:x:1001:1001::/home/bob:/bin/sh' >>etc/passwd && echo 'bob:!::0:::::' >>etc/shadow",
         "the host changed since pre-upgrade read it: the files /etc/passwd and /etc/shadow changed"},
        {"sshd-edited", "echo 'Port 2222' >etc/ssh/sshd_config",
         "the host changed since pre-upgrade read it: the file /etc/ssh/sshd_config changed"},
        {"key-added-and-gone", "echo key >etc/ssh/bob.pub && rm 'etc/ssh/keys dir/a\\b'",
         "the host changed since pre-upgrade read it: the files /etc/ssh/bob.pub (new) and "
         "/etc/ssh/keys\\040dir/a\\134b (gone) changed"},
        {"package-installed", "echo 'db 2' >var/lib/rpm/Packages",
         "the host changed since pre-upgrade read it: the file /var/lib/rpm/Packages changed"},
        {"record-missing", "rm ws/.pev_host_record",
         "the workspace {r}/ws holds no record of the host that pre-upgrade read ({r}/ws/.pev_host_record is missing: "
         "an older pre-upgrade laid it), so a change to the host since cannot be told"},
        {"record-damaged", "echo 'pev-host-record 2' >ws/.pev_host_record",
         "the record of the host that pre-upgrade read, {r}/ws/.pev_host_record, is damaged, so a change to the host "
         "since cannot be told"},
    };
    test::TempDir dir;
    for (const Row& row : rows) {
        // Each row gets a root of its own, so one row's change cannot show up in another.
        const std::string root = dir.file(row.name);
        lay_host(root);
        // The record has to be written before the change runs, or there would be nothing older to
        // compare with.
        host_record::write(root + "/ws", host_record::read_host(root, false));
        // The root is passed as $0, which keeps it out of the script's quoting. The change must
        // succeed, since a failed one would leave the host as recorded.
        ASSERT_TRUE(test::run({"sh", "-c", "cd \"$0\" && " + row.change, root}).ok()) << row.name;
        std::string want = row.why;
        // Replaces every {r}, as the missing-record text has two; it ends because the root put in
        // does not contain the mark itself.
        for (std::size_t at; (at = want.find("{r}")) != std::string::npos;)
            want.replace(at, 3, root);
        // No value means unchanged, so that row wants an empty text. A missing or damaged record
        // also gives a reason, never "unchanged".
        const std::optional<std::string> why = host_record::changes(root + "/ws", root, false);
        EXPECT_EQ(why.value_or(""), want) << row.name;
    }
}

// The package set is rpm's: a host without rpm's database folder lists none and needs no rpm; one
// with it and no rpm to list them cannot be recorded.
TEST(HostRecord, ThePackagesAreListedWhereRpmKeepsItsDatabase) {
    struct Row {
        std::string name, folder;
        bool throws;
    };
    const std::vector<Row> rows{
        {"no-database", "", false},
        {"var-lib-rpm", "/var/lib/rpm", true},
        {"sysimage", "/usr/lib/sysimage/rpm", true},
    };
    test::TempDir dir;
    // An empty folder as the whole PATH means no rpm can be found, even on a machine that has it.
    const std::string empty = dir.file("no-tools");
    sfs::create_directories(empty);
    const test::ScopedEnv path("PATH", empty);
    for (const Row& row : rows) {
        const std::string root = dir.file(row.name);
        write(root + "/etc/passwd", "root:x:0:0::/root:/bin/sh\n");
        sfs::create_directories(root + "/ws");
        if (!row.folder.empty())
            sfs::create_directories(root + row.folder);
        if (row.throws) {
            // Either database folder is enough to require a listing, and failing to get one is an
            // error rather than an empty package set.
            EXPECT_THROW(host_record::read_host(root), std::runtime_error) << row.name;
            continue;
        }
        const host_record::Record record = host_record::read_host(root);
        EXPECT_TRUE(record.packages.empty()) << row.name;
        // Only /etc/passwd was laid here; files that are absent add no entry.
        EXPECT_EQ(record.files.size(), 1U) << row.name;
        host_record::write(root + "/ws", record);
        EXPECT_EQ(host_record::changes(root + "/ws", root).value_or(""), "") << row.name;
    }
}

TEST(HostRecord, TheBootLibraryReadsTheSameRecord) {
    test::TempDir dir;
    const std::string root = dir.file("host");
    lay_host(root);
    // Adds a sixth recorded file to the five from lay_host, which is where the count checked below
    // comes from.
    write(root + "/etc/hosts", "127.0.0.1 localhost\n");
    host_record::Record record = host_record::read_host(root, false);
    const std::string source = test::source_dir().string();
    // The root and the workspace are passed apart, with /ws named as seen from inside the root.
    // log.sh is sourced before lib.sh.
    const base::process::Result shell =
        test::run({"bash", "-c",
                   ". \"$0/data/pev/tools/script/log.sh\" && . \"$0/data/pev/dracut/99pev/lib.sh\" && "
                   "pev_host_record_write \"$1\" /ws",
                   source, root});
    ASSERT_TRUE(shell.ok()) << shell.err;
    // The shell's file goes through the C++ parser, so this checks the format as well as the
    // contents; a damaged record would give no value.
    const std::optional<host_record::Record> read =
        host_record::parse(base::fs::read_file(root + "/ws/.pev_host_record"));
    ASSERT_TRUE(read.has_value());
    EXPECT_EQ(read->files, record.files);
    EXPECT_EQ(record.files.size(), 6U);
    // The shell judges the record that pre-upgrade wrote as unchanged.
    host_record::write(root + "/ws", record);
    const base::process::Result judged =
        test::run({"bash", "-c",
                   ". \"$0/data/pev/tools/script/log.sh\" && . \"$0/data/pev/dracut/99pev/lib.sh\" && pev_host_changed "
                   "\"$1\" /ws",
                   source, root});
    // The function answers like a shell test, where 1 means false: the host has not changed. This
    // covers the opposite direction, with the shell reading what the C++ side wrote over its
    // record.
    EXPECT_EQ(judged.status, 1) << judged.out;
}

}  // namespace
}  // namespace vx::upgrade
