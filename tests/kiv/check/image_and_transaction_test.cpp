// The new image's name scans, the double-region path, the mount point's refusals and the mount
// table reader on temporary folders (the real mounts run in the sandbox test), and the upgrade
// argument list of the test transaction (the real dnf runs in the sandbox test).
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "base/fs.hpp"
#include "kiv/check/check_iso_info.hpp"
#include "kiv/check/check_transaction.hpp"
#include "kiv/check/proc_mount.hpp"
#include "kiv/kiv_test_support.hpp"
#include "support/test_paths.hpp"

namespace vx::kiv {
namespace {

namespace fs = std::filesystem;

// Kernel and interpreter are read from package file names alone, so the tests need no image. The
// two scans differ in direction: a later kernel replaces an earlier one, but the first fitting
// interpreter ends its search.
TEST(KivNewImage, TheLastKernelAndTheFirstInterpreterDecide) {
    using Kernel = std::pair<std::optional<std::string>, std::string>;
    struct Case {
        std::vector<std::string> names;
        Kernel kernel;
    };
    // The version is the text after "kernel-" without ".rpm", and it must begin like a version:
    // kernel-devel and kernel-tools do not replace the first name. A second "kernel-" cuts it,
    // hence "5.10-". An architecture that is not recognised gives no value but keeps the version,
    // whereas a list without a kernel gives two empty strings.
    const std::vector<Case> cases{
        {{"kernel-5.10.0-60.18.0.x86_64.rpm", "kernel-devel-5.10.0-60.18.0.x86_64.rpm",
          "kernel-tools-5.10.0-60.18.0.x86_64.rpm"},
         {"x86_64", "5.10.0-60.18.0.x86_64"}},
        {{"kernel-4.19.90-1.aarch64.rpm", "kernel-5.10.0-1.aarch64.rpm"}, {"aarch64", "5.10.0-1.aarch64"}},
        {{"kernel-5.10.0-1.riscv64.rpm"}, {std::nullopt, "5.10.0-1.riscv64"}},
        {{"bash-5.1-1.x86_64.rpm"}, {"", ""}},
        {{"kernel-5.10-kernel-x.x86_64.rpm"}, {"x86_64", "5.10-"}},
        {{"kernelx", "kernel-", "kernel-x"}, {"", ""}},
    };
    // The first name is printed on failure to identify the case, so no case may have an empty
    // list.
    for (const Case& c : cases)
        EXPECT_EQ(kernel_info_of(c.names), c.kernel) << c.names.front();

    struct Python {
        std::vector<std::string> names;
        std::string version;
    };
    // In "3.10.4" the fourth character is "0" and not a dot, so that version is not found. The
    // match may stand inside a longer name, as in libpython3-3.9.9, and names too short to hold a
    // version are passed over. The result stops before the release number: 3.9.9-7 gives 3.9.9.
    const std::vector<Python> pythons{
        {{"python-pip-wheel-20.2-1.noarch.rpm", "python3-3.9.9-7.x86_64.rpm", "python3-3.7.1-1.x86_64.rpm"}, "3.9.9"},
        // By the rule (second and fourth characters "."), 2.7.18 qualifies.
        {{"python2-2.7.18-1.x86_64.rpm", "python3-3.9.9-7.x86_64.rpm"}, "2.7.18"},
        {{"python3-3.10.4-1.x86_64.rpm"}, ""},
        {{"python3", "python-3.", "libpython3-3.9.9"}, "3.9.9"},
    };
    for (const Python& c : pythons)
        EXPECT_EQ(python_version_of(c.names), c.version) << c.names.front();
}

TEST(KivNewImage, TheStorePathIsTakenOffOnlyAsLeadingComponents) {
    struct Case {
        std::string iso;
        std::string store;
        std::string recorded;
    };
    // The store path is removed once, at the front, and the rest keeps its leading slash:
    // /data/a/data/b.iso becomes /a/data/b.iso. /database shares only letters with /data and stays
    // whole, as does a path with /data further down.
    const std::vector<Case> cases{
        {"/data/images/new.iso", "/data", "/images/new.iso"},
        {"/data/a/data/b.iso", "/data", "/a/data/b.iso"},
        {"/mnt/data/new.iso", "/data", "/mnt/data/new.iso"},
        {"/database/new.iso", "/data", "/database/new.iso"},
        {"/srv/new.iso", "/data", "/srv/new.iso"},
        {"new.iso", "/data", "new.iso"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(path_below_store(c.iso, c.store), c.recorded) << c.iso;
}

TEST(KivNewImage, TheMountTableReaderKeepsFieldsAsWritten) {
    FileData reader;
    // Blank lines and lines whose first visible character is "#" are skipped, but a "#" later in a
    // line is an ordinary field. The mount table writes a space as \040, and the reader does not
    // decode it. Records may have fewer than six fields.
    std::istringstream text(
        "  \t \n# comment\n  #x\na # b\n/dev/sda1 /tmp/tmp_iso ext4 rw 0 0\n/dev/x /a\\040b ext4\n");
    reader.read_valid_lines(text);
    EXPECT_EQ(reader.data, (std::vector<FileData::Record>{{"a", "#", "b"},
                                                          {"/dev/sda1", "/tmp/tmp_iso", "ext4", "rw", "0", "0"},
                                                          {"/dev/x", "/a\\040b", "ext4"}}));
    ProcMount mounts;
    testing::KivLog log;
    // find_dev searches the records already held and does not load the table itself: an object
    // that has read nothing finds nothing.
    EXPECT_FALSE(mounts.find_dev("/tmp/tmp_iso"));
    // Setting the records directly keeps the lookup independent of what is mounted on the machine.
    mounts.data = reader.data;
    EXPECT_TRUE(mounts.find_dev("/tmp/tmp_iso"));
    // The mount point is compared as plain text, so one trailing slash is enough to miss it.
    // Callers must pass the path in the form the table uses.
    EXPECT_FALSE(mounts.find_dev("/tmp/tmp_iso/"));
    EXPECT_EQ(log.messages("DEBUG"),
              (std::vector<std::string>{"[Check]: /tmp/tmp_iso not mounted", "[Check]: find mountd: /tmp/tmp_iso",
                                        "[Check]: /tmp/tmp_iso/ not mounted"}));
    const vx::test::TempDir dir("kiv_mounts");
    // A missing table gives an empty result and is not an error, and the three records set above
    // stay in place.
    EXPECT_TRUE(mounts.read(dir.file("missing")).empty());
    EXPECT_FALSE(fs::exists(dir / "missing"));
    EXPECT_EQ(mounts.data.size(), 3U);
    // Each read appends a fresh copy of the table.
    ProcMount twice;
    // Without an argument the host's real mount table is read. The result is stored as a copy, so
    // the second read cannot change it.
    const std::vector<FileData::Record> first = twice.read_file();
    ASSERT_FALSE(first.empty());
    const std::vector<FileData::Record> both = twice.read_file();
    // The sizes are not compared as one and two times the table, because mounts may change between
    // the reads. The assertion also ensures that std::equal, which is given no end for the second
    // range, stays within it.
    ASSERT_GT(both.size(), first.size());
    EXPECT_TRUE(std::equal(first.begin(), first.end(), both.begin()));
}

TEST(KivNewImage, TheMountPointIsReadiedOrLeftAlone) {
    const vx::test::TempDir dir("kiv_mount_point");
    const std::string point = dir.file("a/b/tmp_iso");
    ProcMount mounts;
    testing::KivLog log;
    // Missing (parents too): made, without reading the mount table.
    EXPECT_TRUE(mount_iso(mounts, point));
    EXPECT_TRUE(fs::is_directory(point));
    // No records were loaded, so a folder that had to be created is accepted without a look at the
    // mount table.
    EXPECT_TRUE(mounts.data.empty());
    // Empty: kept.
    EXPECT_TRUE(mount_iso(mounts, point));
    // Not empty, nothing mounted: refused, the entry stays.
    vx::test::write_file(fs::path(point) / "keep", "x");
    // Files in a folder with nothing mounted on it belong to someone else, so the call refuses
    // instead of clearing it.
    EXPECT_FALSE(mount_iso(mounts, point));
    EXPECT_TRUE(fs::exists(fs::path(point) / "keep"));
    EXPECT_EQ(log.messages("ERROR").back(),
              "[Check]: iso mount point " + point + " is not empty and nothing is mounted on it");
    // A link and a file: refused, untouched.
    fs::create_directory(dir / "target");
    fs::create_directory_symlink(dir / "target", dir / "link");
    // The link is refused even though it leads to an empty folder that would be accepted under its
    // own name. The target is checked again at the end to show that nothing was put into it.
    EXPECT_FALSE(mount_iso(mounts, dir.file("link")));
    EXPECT_TRUE(fs::is_symlink(dir / "link"));
    vx::test::write_file(dir / "file", "x");
    EXPECT_FALSE(mount_iso(mounts, dir.file("file")));
    EXPECT_EQ(log.messages("ERROR").back(),
              "[Check]: iso mount point " + dir.file("file") + " is a link or not a folder");
    EXPECT_TRUE(fs::is_empty(dir / "target"));
}

TEST(KivNewImage, AnImageThatCannotBeUsedIsRefusedBeforeAnyMount) {
    const vx::test::TempDir dir("kiv_image");
    vx::test::write_file(dir / "new.iso", "x");
    vx::test::write_file(dir / "NEW.ISO", "x");
    fs::create_directory(dir / "folder.iso");
    fs::create_symlink(dir / "new.iso", dir / "link.iso");
    const std::string facts = dir.file("facts");
    const std::string point = dir.file("tmp_iso");
    struct Case {
        std::optional<std::string> path;
        bool double_region;
        std::string error;
    };
    // The order of the tests shows in the messages: a path must be given, end with ".iso" in lower
    // case and lead to a regular file. link.iso passes all three because the link is followed, and
    // so reaches the demand for a store path, which the missing kiv.conf cannot meet.
    const std::vector<Case> cases{
        {std::nullopt, false, "[Check]: failed to find iso"},
        {"", false, "[Check]: failed to find iso"},
        // The fixed text, then the path and what is wrong with it.
        {dir.file("NEW.ISO"), false,
         "[Check]: iso path or file is not exist: -p " + dir.file("NEW.ISO") +
             " does not end with .iso (in lower case); give the new installation image, a file whose name ends "
             "with .iso"},
        {dir.file("folder.iso"), false,
         "[Check]: iso path or file is not exist: -p " + dir.file("folder.iso") +
             " is no regular file; give the new installation image, a file whose name ends with .iso"},
        {dir.file("missing.iso"), false,
         "[Check]: iso path or file is not exist: -p " + dir.file("missing.iso") +
             " names nothing; give the new installation image, a file whose name ends with .iso"},
        {dir.file("link.iso"), true, "[Check]: a double region upgrade needs the backup store path"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path.value_or("none"));
        Args args;
        args.path = c.path;
        args.double_region = c.double_region;
        testing::KivLog log;
        EXPECT_FALSE(collect_new_iso_info(args, facts, point, dir.file("kiv.conf")));
        EXPECT_EQ(log.messages("ERROR").back(), c.error);
        // A refusal leaves no trace: neither the facts file nor the mount point may exist, so
        // these tests have to come before the first write.
        EXPECT_FALSE(fs::exists(facts));
        EXPECT_FALSE(fs::exists(point));
    }
}

// What a refused distro_sync value is told, after the file and the value.
constexpr const char* kDistroSyncRule =
    " must be True, true or TRUE (dnf distro-sync) or False, false or FALSE (dnf upgrade, also when it is empty)";

TEST(KivTransaction, TheUpgradeArgumentsFollowTheConfiguration) {
    // These options stand in every accepted command, between the dnf command word and the
    // exclusions.
    const std::vector<std::string> base{"--allowerasing", "--skip-broken", "-y"};
    const auto with = [&base](const std::string& word, const std::vector<std::string>& tail = {}) {
        std::vector<std::string> cmd{word};
        cmd.insert(cmd.end(), base.begin(), base.end());
        cmd.insert(cmd.end(), tail.begin(), tail.end());
        return cmd;
    };
    // An empty cmd stands for a refused configuration, and library_args then returns an empty list
    // as well.
    struct Case {
        std::string conf;  // "-": no file
        std::vector<std::string> cmd;
        std::vector<std::string> library;
    };
    // The two forms differ in the exclusions: cmd holds one quoted word with all names, library
    // one "-x" per name. For "kernel,,glibc" the quoted word has two spaces, yet no empty name
    // reaches the library form, and "," alone drops "-x" there. Of two distro_sync lines the first
    // counts, and "kernel=glibc" ends at the second "=". Section headers are not required.
    const std::vector<Case> cases{
        {"-", with("upgrade"), with("upgrade")},
        {"distro_sync=true\n", with("distro-sync"), with("distro-sync")},
        {"distro_sync = TRUE\n", with("distro-sync"), with("distro-sync")},
        {"distro_sync=False\n", with("upgrade"), with("upgrade")},
        {"distro_sync=\n", with("upgrade"), with("upgrade")},
        {"distro_sync=yes\n", {}, {}},
        {"distro_sync=1\n", {}, {}},
        {"distro_sync=tRUE\n", {}, {}},
        {"save_rpm=kernel,glibc;bash\n", with("upgrade", {"-x", "\"kernel glibc bash\""}),
         with("upgrade", {"-x", "kernel", "-x", "glibc", "-x", "bash"})},
        {"save_rpm=kernel, glibc\n", with("upgrade", {"-x", "\"kernel glibc\""}),
         with("upgrade", {"-x", "kernel", "-x", "glibc"})},
        {"save_rpm=kernel,,glibc\n", with("upgrade", {"-x", "\"kernel  glibc\""}),
         with("upgrade", {"-x", "kernel", "-x", "glibc"})},
        {"save_rpm=,kernel\n", with("upgrade", {"-x", "\"kernel\""}), with("upgrade", {"-x", "kernel"})},
        {"save_rpm=kernel glibc\n", with("upgrade", {"-x", "\"kernel glibc\""}),
         with("upgrade", {"-x", "kernel", "-x", "glibc"})},
        {"save_rpm=,\n", with("upgrade", {"-x", "\"\""}), with("upgrade")},
        {"[backup]\nstore_path=/data\n[upgrade]\ndistro_sync=true\nsave_rpm=kernel\n",
         with("distro-sync", {"-x", "\"kernel\""}), with("distro-sync", {"-x", "kernel"})},
        {"distro_sync=true\ndistro_sync=yes\n", with("distro-sync"), with("distro-sync")},
        {"#distro_sync=yes\nsave_rpm=kernel=glibc\n", with("upgrade", {"-x", "\"kernel\""}),
         with("upgrade", {"-x", "kernel"})},
    };
    const vx::test::TempDir dir("kiv_transaction");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.conf);
        const std::string conf = dir.file("kiv.conf");
        // The path is shared by the cases, and "-" needs it to be missing.
        fs::remove(conf);
        if (c.conf != "-")
            vx::test::write_file(conf, c.conf);
        testing::KivLog log;
        EXPECT_EQ(get_upgrade_cmd(conf), c.cmd);
        EXPECT_EQ(library_args(c.cmd), c.library);
        if (c.cmd.empty()) {
            // The refused value is cut out of the case's own text: in "distro_sync=yes" and a
            // newline, "=" is at 11 and the newline at 15, so three characters from 12 on are
            // taken. It works for a refused case that consists of a single line.
            const std::string value = c.conf.substr(c.conf.find('=') + 1, c.conf.find('\n') - c.conf.find('=') - 1);
            EXPECT_EQ(log.messages("ERROR"), std::vector<std::string>{"[Check]: unsupport value in distro_sync: "
                                                                      "[upgrade] distro_sync = " +
                                                                      value + " in " + conf + kDistroSyncRule});
        }
        // The upgrade script builds dnf's arguments by the same rule, one "-x" NAME per name.
        const auto script = vx::test::run({"bash", "-c", R"(KIV_CONF=$2 KIV_UPLIFT_LOG=$3; . "$1"; upgrade_args)",
                                           "test", (vx::test::source_dir() / "data/kiv/perform_uplift.sh").string(),
                                           conf, dir.file("uplift.log")});
        // The shell script must agree with the C++ code on acceptance as well: a refused
        // configuration exits with 1 and prints no argument. Changing the rule in one place
        // without the other makes this test fail.
        EXPECT_EQ(script.status, c.library.empty() ? 1 : 0);
        std::vector<std::string> lines;
        std::istringstream out(script.out);
        for (std::string line; std::getline(out, line);)
            lines.push_back(line);
        // The script prints one argument per line, so the comparison also catches names that were
        // not split.
        EXPECT_EQ(lines, c.library);
    }
}

TEST(KivTransaction, AnUnsupportedDistroSyncFailsBeforeTheScript) {
    const vx::test::TempDir dir("kiv_transaction_refused");
    vx::test::write_file(dir / "kiv.conf", "distro_sync=yes\n");
    testing::KivLog log;
    // Neither the interpreter nor the script exists. A false result with just the configuration's
    // error shows that nothing was started before the value was refused.
    EXPECT_FALSE(get_transaction(dir.file("kiv.conf"), dir.file("no-python"), dir.file("no-script")));
    EXPECT_EQ(log.messages("INFO"), std::vector<std::string>{"[Check]: Running transaction check"});
    EXPECT_EQ(log.messages("ERROR"),
              std::vector<std::string>{"[Check]: unsupport value in distro_sync: [upgrade] distro_sync = yes in " +
                                       dir.file("kiv.conf") + kDistroSyncRule});
}

TEST(KivTransaction, TheScriptsMessagesAreLoggedInOrderAndItsOutcomeDecides) {
    const vx::test::TempDir dir("kiv_transaction_script");
    vx::test::write_file(dir / "kiv.conf", "save_rpm=kernel,glibc\n");
    struct Case {
        std::string result;          // what the stand-in prints on standard output
        std::optional<bool> passed;  // none: an error reaches the caller
        std::vector<std::string> lines;
    };
    // "passed" and "failed" become the return value, while "error" and output that is not JSON
    // throw, so a broken tool is not mistaken for a transaction that failed its check. The "100%"
    // in one message shows that the text is logged as it is and not used as a format.
    const std::vector<Case> cases{
        {R"({"outcome": "passed", "messages": [["info", "Running transaction success"]], "error": ""})",
         true,
         {"INFO:[Check]: Running transaction check", "INFO:[Check]: Running transaction success"}},
        {R"({"outcome": "failed", "messages": [["error", "a"], ["info", "b 100%"], ["error", "c"]], "error": ""})",
         false,
         {"INFO:[Check]: Running transaction check", "ERROR:[Check]: a", "INFO:[Check]: b 100%", "ERROR:[Check]: c"}},
        {R"({"outcome": "error", "messages": [], "error": "ModuleNotFoundError: No module named 'dnf'"})",
         std::nullopt,
         {"INFO:[Check]: Running transaction check"}},
        {"not json", std::nullopt, {"INFO:[Check]: Running transaction check"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.result);
        // The stand-in interpreter records its arguments and prints the result.
        vx::test::write_file(dir / "result", c.result);
        vx::test::write_file(dir / "python", "#!/bin/sh\nprintf '%s|' \"$@\" > " + dir.file("args") +
                                                 "\necho library noise >&2\ncat " + dir.file("result") + "\n");
        fs::permissions(dir / "python", fs::perms::owner_all);
        testing::KivLog log;
        if (c.passed) {
            EXPECT_EQ(get_transaction(dir.file("kiv.conf"), dir.file("python"), "/script.py"), *c.passed);
        } else {
            EXPECT_THROW(get_transaction(dir.file("kiv.conf"), dir.file("python"), "/script.py"), std::runtime_error);
        }
        std::vector<std::string> lines;
        // Debug lines are left out of the comparison, so adding one does not break the test. The
        // rest is compared in order, with levels, because the messages must appear as the script
        // gave them.
        for (const std::string& line : log.lines())
            if (line.rfind("DEBUG:", 0) != 0)
                lines.push_back(line);
        EXPECT_EQ(lines, c.lines);
        // The script's path comes first, then the library form of the arguments: the names arrive
        // separately and without quotes. Since this is checked in the throwing cases too, it shows
        // that the script did run there and its result caused the exception.
        EXPECT_EQ(vx::test::read_text(dir / "args"),
                  "/script.py|upgrade|--allowerasing|--skip-broken|-y|-x|kernel|-x|glibc|");
    }
}

}  // namespace
}  // namespace vx::kiv
