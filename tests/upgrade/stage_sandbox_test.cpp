// The stage services on the real fixed paths: /etc/pev/pev.conf, /var/log/pev.log, real folders,
// links and mounts, real cat and uname, /proc/cmdline and /sys/firmware, and a fake
// /usr/sbin/grubby that records its arguments. These tests change the machine they run on, so
// they run only inside tests/sandbox/run (tests/upgrade/stage_sandbox_test.sh names the scenario
// in VX_STAGE_SANDBOX); elsewhere they are skipped. The stage logger is built once per process,
// so each logger scenario is a process of its own.
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/fs.hpp"
#include "base/ini.hpp"
#include "base/text.hpp"
#include "base/tree_record.hpp"
#include "common/custom_rotating_file_handler.hpp"
#include "support/files.hpp"
#include "upgrade/common/utils.hpp"
#include "upgrade/common/workspace_guard.hpp"
#include "upgrade/prior_uplift/workflow/upgrade_base.hpp"
#include "upgrade/upgrade_test_support.hpp"

namespace vx::upgrade {
namespace {

namespace logging = base::logging;
namespace stdfs = std::filesystem;
using Lines = std::vector<std::string>;
using testing::StageLogCapture;
using vx::test::mode_of;
using vx::test::read_file;

// The expected messages further down spell this path out as /etc/pev/pev.conf, so a change of the
// macro also means a change of those texts.
const std::string kConf(COMMON_PEV_CONF_PATH);
const std::string kLog = "/var/log/pev.log";

// Base of the tests here. SetUp takes the scenario from the environment, and each test then skips
// itself unless its own scenario is named, so a process started for "logger" passes over the
// reader and grubby tests. A skip in SetUp also keeps the test body from running, which is what
// guards the file removals in the bodies.
class StageSandbox : public ::testing::Test {
  protected:
    void SetUp() override {
        const char* scenario = std::getenv("VX_STAGE_SANDBOX");
        // Both conditions are needed: the variable alone, set by hand on an ordinary host, must
        // not let a test delete that host's configuration and log.
        if (!testing::in_sandbox() || scenario == nullptr)
            GTEST_SKIP() << "runs inside tests/sandbox/run only";
        scenario_ = scenario;
        // The readers' configurations have no [log]: the stage log is built before any of them.
        if (scenario_ == "readers" || scenario_ == "grubby") {
            stdfs::remove(kConf);
            log();
        }
    }
    bool scenario(const char* name) const { return scenario_ == name; }
    // Makes the parent folders first, so a caller can name a file below a folder it has just
    // removed, as the workspace test does after remove_all.
    static void write(const std::string& path, const std::string& text) {
        stdfs::create_directories(stdfs::path(path).parent_path());
        vx::test::write_file(path, text);
    }

    std::string scenario_;
};

// ---- the stage logger, one scenario per process

TEST_F(StageSandbox, LoggerOnTheRealFiles) {
    if (!scenario("logger"))
        GTEST_SKIP();
    // The regular expression below must match the whole file, so a record left by an earlier run
    // would fail it.
    stdfs::remove(kLog);
    // Must come before the first log() call, which reads it. The debug threshold is needed for the
    // first of the three records to appear at all.
    write(kConf, "[log]\nlog_level = debug\n");
    logging::Logger& stage_log = log();
    EXPECT_EQ(mode_of(kLog), 0440u);
    // Two handlers: one writes to standard error, the other to kLog, each with its own format. The
    // count is checked again after the stage switches and after the rebuilds, since a handler
    // added instead of reused would write each record twice.
    ASSERT_EQ(stage_log.handlers().size(), 2u);

    ::testing::internal::CaptureStderr();
    // Logged before a stage is set, so its line on standard error has no stage tag.
    stage_log.debug("before %s", "any stage");
    Log::set_log_stage(stage_log, "backup");
    stage_log.warning("one switch");
    Log::set_log_stage(stage_log, "download_rpm");
    Log::set_log_stage(stage_log, "install_os");
    stage_log.error("two switches");
    // The tag is replaced, not stacked: after download_rpm and install_os the last line carries
    // [install_os] alone.
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "[ DEBUG ] - [upgrade] - before any stage\n"
              "[ WARNING ] - [upgrade] - [backup] - one switch\n"
              "[ ERROR ] - [upgrade] - [install_os] - two switches\n");
    EXPECT_EQ(stage_log.handlers().size(), 2u);
    // The file format carries the source file and line instead of the stage. The line number is
    // left open so that edits here don't break the match, but the name of this source file is
    // fixed in the pattern.
    const std::string where = R"( - \[upgrade\] \[stage_sandbox_test\.cpp\] \[line=\d+\] - )";
    const std::string stamp = R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d,\d{3})";
    EXPECT_TRUE(std::regex_match(read_file(kLog), std::regex(stamp + R"( \[ DEBUG \])" + where + "before any stage\n" +
                                                             stamp + R"( \[ WARNING \])" + where + "one switch\n" +
                                                             stamp + R"( \[ ERROR \])" + where + "two switches\n")))
        << read_file(kLog);

    // Accepted and refused spellings of the threshold, read anew on each build.
    const std::vector<std::pair<std::string, int>> levels{
        {"debug", logging::DEBUG}, {"DEBUG", logging::DEBUG},     {"info", logging::INFO},
        {"INFO", logging::INFO},   {"warning", logging::WARNING}, {"WARNING", logging::WARNING},
        {"error", logging::ERROR}, {"ERROR", logging::ERROR},     {"Debug", logging::INFO},
        {"warn", logging::INFO},   {"critical", logging::INFO},   {"", logging::INFO},
    };
    // Names count in all lower or all upper case; others, the empty one included, give INFO.
    // "Debug" follows the two ERROR rows on purpose of the check: INFO there shows that an unknown
    // name resets the level instead of keeping the previous one.
    for (const auto& [spelling, level] : levels) {
        write(kConf, "[log]\nlog_level = " + spelling + "\n");
        // A new Log reads the configuration again but hands back the same logger object, so the
        // reference taken at the start of the test sees the new level.
        EXPECT_EQ(&Log().log_format(), &stage_log);
        EXPECT_EQ(stage_log.level(), level) << spelling;
    }
    EXPECT_EQ(stage_log.handlers().size(), 2u);

    // The front end's modes around a stage.
    log_file_init();
    // The owner can write between log_file_init and log_file_recover; outside that span the log is
    // read-only for owner and group.
    EXPECT_EQ(mode_of(kLog), 0640u);
    log_file_recover();
    EXPECT_EQ(mode_of(kLog), 0440u);

    // Rotation at 1,024,000 bytes, five read-only copies.
    testing::expect_five_read_only_copies(stage_log, kLog);
    log_file_recover();
    EXPECT_EQ(mode_of(kLog), 0440u);
}

// One body for two scenarios, each in its own process. The damaged file has a key ahead of any
// header, which is refused with the line number even though [log] follows; the other file parses
// well but has no [log] section.
TEST_F(StageSandbox, LoggerRefusesAConfigurationItCannotUse) {
    if (!scenario("damaged") && !scenario("no-log-section"))
        GTEST_SKIP();
    // Removed first, so that its absence at the end shows that the refused build did not create
    // it.
    stdfs::remove(kLog);
    if (scenario("damaged")) {
        write(kConf, "log_level = debug\n[log]\n");
        try {
            log();
            ADD_FAILURE() << "built";
        } catch (const LogConfigError& e) {
            EXPECT_STREQ(e.what(),
                         "wrong config in /etc/pev/pev.conf: line 1 'log_level = debug' comes before any "
                         "[section] header");
        }
    } else {
        write(kConf, "[backup]\nstore_path = /data\n");
        try {
            log();
            ADD_FAILURE() << "built";
        } catch (const base::ini::NoSectionError& e) {
            EXPECT_STREQ(e.what(), "No section: 'log'");
        }
    }
    EXPECT_FALSE(stdfs::exists(kLog));
    // A failed build must leave no half-made logger behind: neither the log file nor a handler on
    // the logger registered as "upgrade".
    EXPECT_TRUE(logging::get_logger("upgrade").handlers().empty());
}

// ---- the readers of the stage configuration over real folders

struct ReaderCase {
    std::optional<std::string> conf;  // no value: no configuration file
    // Wraps a reader so that its result is text. Readers returning a string, a list or an optional
    // list thus fit in one table.
    std::function<std::string()> read;
    std::string want;
    Lines errors = {};
};

// Gives the list as quoted text such as ['/usr', '/etc'], and [] when it is empty, so that an
// expected result can be written as one string.
std::string shown(const std::vector<std::string>& items) {
    return base::text::repr(items);
}

TEST_F(StageSandbox, ReadersOverRealFolders) {
    if (!scenario("readers"))
        GTEST_SKIP();
    // Builds a path of exactly 20 levels: /data/deep has two and the loop from 3 to 20 adds 18. It
    // is the deepest exclude folder accepted; deep + "/e", created below, has 21 and is refused.
    std::string deep = "/data/deep";
    for (int i = 3; i <= 20; ++i)
        deep += "/d";
    for (const std::string& dir :
         {std::string("/data/backup"), std::string("/data/usr"), std::string("/usr2/store"), std::string("/runtime"),
          std::string("/data/ex1"), std::string("/data/ex2"), std::string("/bootx"), std::string("/boot/efi"),
          deep + "/e", std::string("/opt"), std::string("/boot")})
        stdfs::create_directories(dir);
    // The readers treat links differently. The backup list keeps /data/link as written, the
    // exclude list turns /data/exlink into /data/ex1, so that name appears twice in the expected
    // result, and the store check follows /data/varlink to /var and refuses it.
    stdfs::create_symlink("/data/backup", "/data/link");
    stdfs::create_symlink("/data/ex1", "/data/exlink");
    stdfs::create_symlink("/var", "/data/varlink");
    // Exists but is no folder, for the store case. The change to / that follows makes relative
    // names such as data/backup and usr resolve to real folders, so those cases are refused for
    // being relative and not for being missing.
    write("/data/file", "");
    ::chdir("/");

    const auto store = [] { return get_store_path(kConf); };
    // This reader can tell failure from an empty list: no value means failure and is shown as a
    // marker of its own, while [] means that nothing is excluded.
    const auto excluded = [] {
        const auto dirs = get_exclude_directory(kConf);
        return dirs ? shown(*dirs) : std::string("failure marker");
    };
    // Failure and an empty list look the same here, both [], so the cases rely on the logged error
    // to tell why.
    const auto backup = [] { return shown(get_back_up_directory(kConf)); };
    const auto workspace = [] { return get_work_space_from_pev_conf(kConf); };
    const auto target = [] { return get_target_os_name_from_pev_conf(kConf); };
    // Begins with a semicolon so that it can be appended to a list. The first case then holds
    // "/boot ;;/var", which also covers blanks around a name and empty items.
    const std::string defaults = ";/var;/opt";
    const std::string unreadable =
        "path /etc/pev/pev.conf isn't readable: no such file; the stages read their workspace and backup settings "
        "from it";
    // The fault text starts with the configured value itself, as in "data/backup is not an
    // absolute path", because the message repeats the value right after "store_path = ".
    const auto store_fault = [](const std::string& fault) {
        return "store path is not exist or illegal: /etc/pev/pev.conf: [backup] store_path = " + fault +
               ": the store must be an existing absolute folder";
    };
    // The message names the first default folder that is missing: /usr for the value ";" and /opt
    // for "/usr;/etc;/boot;/var".
    const auto default_fault = [](const std::string& value, const std::string& dir) {
        return "default dir " + dir + " not in back up dirs: /etc/pev/pev.conf: [backup] backup_dir = " + value +
               " does not name " + dir +
               ": the folders saved must include /usr, /etc, /boot, /var, /opt, /bin, /sbin, /lib and /lib64 (each "
               "of them that is no link on this host)";
    };
    // The order of the checks shows in the errors. "/usr;/data/missing" also lacks /etc, but its
    // one error is the missing folder, so the items are checked before the defaults. /bootx is
    // accepted while /boot/efi is not, so the exclude check goes by whole folder names. The
    // workspace /data/ws/../ws2/ becomes /data/ws2 although neither folder was made here.
    const std::vector<ReaderCase> cases{
        // backup_dir
        {"[backup]\nbackup_dir = /usr/;/etc;;/boot ;" + defaults + ";\n", backup,
         "['/usr', '/etc', '/boot', '/var', '/opt']"},
        {"[backup]\nbackup_dir = /usr;/etc;/boot;/data/link;" + defaults + "\n", backup,
         "['/usr', '/etc', '/boot', '/data/link', '/var', '/opt']"},
        {"[backup]\nbackup_dir = /usr;/etc;/boot;/var\n",
         backup,
         "[]",
         {"ERROR:" + default_fault("/usr;/etc;/boot;/var", "/opt")}},
        {"[backup]\nbackup_dir = /usr;usr\n",
         backup,
         "[]",
         {"ERROR:back up dir usr error: /etc/pev/pev.conf: [backup] backup_dir = /usr;usr names usr, which is "
          "not an absolute path: each folder saved must be an existing absolute path"}},
        {"[backup]\nbackup_dir = /usr;/data/missing\n",
         backup,
         "[]",
         {"ERROR:back up dir /data/missing error: /etc/pev/pev.conf: [backup] backup_dir = /usr;/data/missing "
          "names /data/missing, which does not exist: each folder saved must be an existing absolute path"}},
        {"[backup]\nbackup_dir = ;\n", backup, "[]", {"ERROR:" + default_fault(";", "/usr")}},
        {"[backup]\nbackup_dir =\n", backup, "[]", {"ERROR:backup dir can't be null"}},
        {std::nullopt, backup, "[]", {"ERROR:" + unreadable}},
        // store_path
        {"[backup]\nstore_path = /data/backup/\n", store, "/data/backup"},
        {"[backup]\nstore_path = /data/usr\n", store, "/data/usr"},
        {"[backup]\nstore_path = data/backup\n",
         store,
         "",
         {"ERROR:" + store_fault("data/backup is not an absolute path")}},
        {"[backup]\nstore_path = /data/file\n", store, "", {"ERROR:" + store_fault("/data/file is not a folder")}},
        {"[backup]\nstore_path = /data/missing\n", store, "", {"ERROR:" + store_fault("/data/missing does not exist")}},
        {"[backup]\nstore_path = /usr2/store\n", store, "", {"ERROR:store path can't be in backup dir"}},
        {"[backup]\nstore_path = /runtime\n", store, "", {"ERROR:store path can't be in backup dir"}},
        {"[backup]\nstore_path = /\n", store, "", {"ERROR:store path can't be in backup dir"}},
        {"[backup]\nstore_path = /var/\n", store, "", {"ERROR:store path can't be in backup dir"}},
        {"[backup]\nstore_path = /data/varlink\n", store, "", {"ERROR:store path can't be in backup dir"}},
        {"[backup]\nstore_path =\n",
         store,
         "",
         {"ERROR:failed to find backup store path: set [backup] store_path in /etc/pev/pev.conf to an existing "
          "absolute folder outside the saved folders (e.g. /pev-store on a disk of its own)"}},
        {std::nullopt, store, "", {"ERROR:" + unreadable}},
        // exclude_dir
        {"[backup]\nstore_path = /data/backup\n", excluded, "[]"},
        {"[backup]\nexclude_dir =\n", excluded, "[]"},
        {"[backup]\nexclude_dir = /data/ex1; ;/data/exlink;/data/ex2/;/bootx;\n", excluded,
         "['/data/ex1', '/data/ex1', '/data/ex2', '/bootx']"},
        {"[backup]\nexclude_dir = " + deep + "\n", excluded, "['" + deep + "']"},
        {"[backup]\nexclude_dir = " + deep + "/e\n",
         excluded,
         "failure marker",
         {"ERROR:20 levels and below of exclude dir is allowed"}},
        {"[backup]\nexclude_dir = /data/ex1;/boot/efi\n",
         excluded,
         "failure marker",
         {"ERROR:exclude dir can not be in /boot"}},
        {"[backup]\nexclude_dir = data/ex1\n",
         excluded,
         "failure marker",
         {"ERROR:exclude dir data/ex1 error: /etc/pev/pev.conf: [backup] exclude_dir = data/ex1 names data/ex1, "
          "which is not an absolute path: each folder left out must be an existing absolute path"}},
        {"[backup]\nexclude_dir = /data/missing\n",
         excluded,
         "failure marker",
         {"ERROR:exclude dir /data/missing error: /etc/pev/pev.conf: [backup] exclude_dir = /data/missing names "
          "/data/missing, which does not exist: each folder left out must be an existing absolute path"}},
        // workspace
        {"[workspace]\nworkspace = /data/ws/../ws2/\ntarget_os_name =  Tessarion \n", workspace, "/data/ws2"},
        {"[workspace]\nworkspace = tmp/ws\n",
         workspace,
         "",
         {"ERROR:workspace tmp/ws is not illegal: /etc/pev/pev.conf: [workspace] workspace = tmp/ws is not an "
          "absolute path: the workspace must be an absolute folder"}},
        {"[workspace]\nworkspace =\n",
         workspace,
         "",
         {"ERROR:workspace can't be null: [workspace] workspace in /etc/pev/pev.conf is empty or missing; set it to an "
          "absolute folder below /opt/Velantrimox, /opt/Velantrimox-upgrade, /opt/Velantrimox-client or /root, e.g. "
          "/opt/Velantrimox-upgrade/pev-workspace"}},
        {"[workspace]\ntarget_os_name =  Tessarion \n", target, "Tessarion"},
        {"[workspace]\nworkspace = /data\n", target, "", {"ERROR:target_os_name can't be null"}},
    };
    for (const ReaderCase& c : cases) {
        // Also needed for the cases with no configuration, which would otherwise read the file of
        // the case before.
        stdfs::remove(kConf);
        if (c.conf)
            write(kConf, *c.conf);
        // A new capture for each case, so that errors of earlier cases don't count.
        StageLogCapture log;
        EXPECT_EQ(c.read(), c.want) << c.conf.value_or("(no file)");
        EXPECT_EQ(log.messages("ERROR").size(), c.errors.size()) << c.conf.value_or("(no file)");
        Lines errors;
        // lines() puts the level before each message and messages() leaves it out. The filter
        // keeps errors in the order logged and ignores records of other levels.
        for (const std::string& line : log.lines())
            if (line.starts_with("ERROR:"))
                errors.push_back(line);
        EXPECT_EQ(errors, c.errors) << c.conf.value_or("(no file)");
    }

    // Without any file the exclude reader excludes nothing and makes no file, so that the backup
    // reader then names the file missing.
    stdfs::remove(kConf);
    EXPECT_EQ(excluded(), "[]");
    EXPECT_FALSE(stdfs::exists(kConf));
    // Started after the exclude reader has run, so the one error found belongs to the backup
    // reader.
    StageLogCapture log;
    EXPECT_EQ(backup(), "[]");
    EXPECT_EQ(log.messages("ERROR"), Lines{unreadable});
}

TEST_F(StageSandbox, ReleaseFileAndKernelThroughRealCommands) {
    if (!scenario("readers"))
        GTEST_SKIP();
    // The release file laid in by the sandbox: NAME and VERSION through cat.
    EXPECT_EQ(get_os_name_from_etc_os_release(), std::make_pair(std::string("CentOS Linux"), std::string("7 (Core)")));
    // An independent run of the same command gives the expected value. Its output ends in a
    // newline, which is stripped before comparing.
    const base::process::Result uname = base::process::run({"uname", "-r"});
    EXPECT_EQ(get_kernel_name(), base::text::strip(uname.out));
    // Were uname to give no output, both sides above would be empty and equal; this check catches
    // that.
    EXPECT_FALSE(get_kernel_name().empty());
}

// ---- the boot-loader entries over the fake grubby

class GrubbySandbox : public StageSandbox {
  protected:
    void SetUp() override {
        StageSandbox::SetUp();
        // A skip in the base SetUp returns from that function alone, so without this check the
        // mount below would still be made outside the sandbox.
        if (IsSkipped())
            return;
        if (!scenario("grubby"))
            GTEST_SKIP();
        // The tokens that the argument tests expect to be removed are the two console= ones and
        // quiet; root= and rhgb are there to show that others stay.
        write("/tmp/cmdline", "root=/dev/sda1 console=tty0 console=ttyS1 rhgb quiet\n");
        // /proc/cmdline can't be written, so an ordinary file is bound over it. Tests later
        // rewrite /tmp/cmdline and expect the new text here, which works as long as the file is
        // written in place: one replaced by a rename would leave the mount on the old file.
        ASSERT_EQ(::mount("/tmp/cmdline", "/proc/cmdline", nullptr, MS_BIND, nullptr), 0) << std::strerror(errno);
    }
    void TearDown() override {
        // TearDown runs after a skipped SetUp too, when there is no mount of ours to take away.
        if (!IsSkipped())
            ::umount2("/proc/cmdline", MNT_DETACH);
    }
    // The grubby runs recorded since the last call, one line each: program and arguments by "|".
    static Lines calls() {
        // Splitting an empty text gives one empty item, which is turned into an empty list so that
        // "no run" compares equal to Lines{}.
        Lines out = base::text::split(base::text::strip(read_file("/tmp/grubby.calls")), "\n");
        if (out == Lines{""})
            out.clear();
        // Reading uses the record up: the next call returns the runs made after this one.
        stdfs::remove("/tmp/grubby.calls");
        stdfs::remove("/tmp/grubby.count");
        return out;
    }
    // The statuses the fake answers, one per run in order (0 after the last).
    static void answers(const std::string& statuses) {
        // With "0\n3\n" the first run succeeds, the second ends with status 3 and later ones
        // succeed; an empty text makes each run succeed. The call to calls() drops runs recorded
        // before, so this must come ahead of the code being tested.
        write("/tmp/grubby.statuses", statuses);
        calls();
    }
    static void efi(bool on) {
        if (on) {
            // Folders can't be made in the real /sys/firmware, so an empty tmpfs is laid over it
            // to hold efi/efivars. Unmounting shows the real folder again.
            ASSERT_EQ(::mount("tmpfs", "/sys/firmware", "tmpfs", 0, nullptr), 0) << std::strerror(errno);
            stdfs::create_directories("/sys/firmware/efi/efivars");
        } else {
            ::umount2("/sys/firmware", MNT_DETACH);
        }
    }
};

TEST_F(GrubbySandbox, ConfigurationFileWithAndWithoutEfi) {
    write("/boot/grub2/grub.cfg", "menuentry\n");
    write("/boot/efi/EFI/centos/grub.cfg", "menuentry\n");
    write("/boot/efi/EFI/redhat/grub.cfg", "menuentry\n");
    struct Case {
        bool efi;
        std::string os_release, want;
        Lines errors = {};
    };
    // The ID from the release file picks the folder, with or without quotes: rhel maps to redhat,
    // other names are used as they are. Without an ID the name is empty, which gives the doubled
    // slash in the path and two errors, one for the key and one for the file.
    const std::vector<Case> cases{
        {false, "ID=\"centos\"\n", "/boot/grub2/grub.cfg"},
        {true, "ID=\"centos\"\n", "/boot/efi/EFI/centos/grub.cfg"},
        {true, "NAME=CentOS\nID=centos\n", "/boot/efi/EFI/centos/grub.cfg"},
        {true, "ID=\"rhel\"\n", "/boot/efi/EFI/redhat/grub.cfg"},
        {true, "ID=\"sles\"\n", "", {"ERROR:grub config file /boot/efi/EFI/sles/grub.cfg is not exist"}},
        {true,
         "NAME=x\n",
         "",
         {"ERROR:file /etc/os-release can't find the key ID",
          "ERROR:grub config file /boot/efi/EFI//grub.cfg is not exist"}},
    };
    for (const Case& c : cases) {
        write("/etc/os-release", c.os_release);
        efi(c.efi);
        StageLogCapture log;
        EXPECT_EQ(get_grub_config_file_path(), c.want) << c.os_release << c.efi;
        Lines errors;
        for (const std::string& line : log.lines())
            if (line.starts_with("ERROR:"))
                errors.push_back(line);
        EXPECT_EQ(errors, c.errors) << c.os_release << c.efi;
        // Unmounted after each case, since mounts stack: a second tmpfs over the first would need
        // two unmounts to uncover the real folder.
        if (c.efi)
            efi(false);
    }
    stdfs::remove("/boot/grub2/grub.cfg");
    // A folder at the path exists but can't be read as a file. Removing the read permission would
    // not do, because the test runs with the rights to mount, and root reads such files anyway.
    stdfs::create_directory("/boot/grub2/grub.cfg");
    write("/etc/os-release", "ID=\"centos\"\n");
    StageLogCapture log;
    EXPECT_EQ(get_grub_config_file_path(), "");
    EXPECT_EQ(log.messages("ERROR"), Lines{"grub config file /boot/grub2/grub.cfg is not readable"});
}

// The result is true when the removal failed. False covers both an entry removed and no entry to
// remove: status 1 from the query ends the work after one run, without an error.
TEST_F(GrubbySandbox, EntryRemovalVectorsAndSenses) {
    const std::string cfg = "/boot/grub2/grub.cfg";
    const std::string query = "/usr/sbin/grubby|--info=/boot/vmlinuz-rollback|-c|" + cfg;
    const std::string removal = "/usr/sbin/grubby|--remove-kernel|/boot/vmlinuz-rollback|-c|" + cfg;
    answers("1\n");
    EXPECT_FALSE(remove_kernel_entry(cfg, "rollback"));
    EXPECT_EQ(calls(), Lines{query});
    answers("0\n0\n");
    EXPECT_FALSE(remove_kernel_entry(cfg, "rollback"));
    EXPECT_EQ(calls(), (Lines{query, removal}));
    // The query finds the entry and the removal fails, the one combination that returns true and
    // logs an error.
    answers("0\n1\n");
    StageLogCapture log;
    EXPECT_TRUE(remove_kernel_entry(cfg, "rollback"));
    EXPECT_EQ(calls(), (Lines{query, removal}));
    EXPECT_EQ(log.messages("ERROR"), Lines{"grubby remove kernel entry rollback error"});
}

TEST_F(GrubbySandbox, ArgumentRemovalVectorsWithAndWithoutEfi) {
    const std::string cfg = "/boot/efi/EFI/centos/grub.cfg";
    const std::string base = "/usr/sbin/grubby|--update-kernel=/boot/vmlinuz-rollback|-c|" + cfg + "|";
    // Builds the expected runs, one for each token in the order of the command line. The quotes
    // around the token are part of the argument itself, as no shell is there to strip them.
    const auto removals = [&](const std::string& middle) {
        Lines out;
        for (const char* token : {"console=tty0", "console=ttyS1", "quiet"})
            out.push_back(base + middle + "--remove-args=\"" + std::string(token) + "\"");
        return out;
    };
    answers("");
    {
        StageLogCapture log;
        EXPECT_TRUE(remove_grub_cfg_args(cfg, "rollback"));
        EXPECT_EQ(calls(), removals(""));
        EXPECT_EQ(log.messages("DEBUG").back(), "grubby remove args done");
    }
    // Unlike the entry removal, true means success here. The first argument decides whether --grub
    // is passed ahead of the removal option.
    EXPECT_TRUE(remove_grub_cfg_args_for_centos6(true, cfg, "rollback"));
    EXPECT_EQ(calls(), removals("--grub|"));
    EXPECT_TRUE(remove_grub_cfg_args_for_centos6(false, cfg, "rollback"));
    EXPECT_EQ(calls(), removals(""));

    // Status 3 on the second token ends the loop: quiet is not tried, so two of the three runs are
    // recorded.
    answers("0\n3\n");
    {
        StageLogCapture log;
        EXPECT_FALSE(remove_grub_cfg_args(cfg, "rollback"));
        EXPECT_EQ(calls(), (Lines{removals("")[0], removals("")[1]}));
        EXPECT_EQ(log.messages("ERROR"), Lines{"grubby update grub cfg error"});
    }

    // Tokens of every line, matched by their beginning only.
    answers("");
    // consoleblank=0 goes because it begins with console. Console=x differs in case and noquiet
    // has quiet only at its end, so both stay; quiet on the second line is still found.
    write("/tmp/cmdline", "ro consoleblank=0 Console=x\nnoquiet quiet\n");
    EXPECT_TRUE(remove_grub_cfg_args(cfg, "rollback"));
    EXPECT_EQ(calls(), (Lines{base + "--remove-args=\"consoleblank=0\"", base + "--remove-args=\"quiet\""}));
    // With nothing to remove the result is success, and grubby isn't run.
    write("/tmp/cmdline", "ro rhgb\n");
    EXPECT_TRUE(remove_grub_cfg_args(cfg, "rollback"));
    EXPECT_EQ(calls(), Lines{});
}

// ---- the pre-upgrade after an upgrade: the boot entry of the tree goes before the tree

TEST_F(GrubbySandbox, PreUpgradeRetiresTheUpgradeEntryBeforeItEmptiesTheWorkspace) {
    // The record of the boot entry lies inside the workspace tree, while the saved state of the
    // loader lies in the host's own /opt. Emptying the workspace therefore would not remove the
    // saved state, which has to go separately.
    const std::string ws = "/pev_ws/new", record = ws + "/opt/pev/upgrade_boot_entry";
    const std::string before = "/opt/pev/loader_before";
    const std::string running = "/boot/vmlinuz-" + get_kernel_name();
    const std::string grubby = "/usr/sbin/grubby|";
    // The full sequence when each run succeeds: look up the upgrade entry, remove it, look up the
    // old default, make it the default. The cases below use these lines by index to say where a
    // sequence stops.
    const Lines retired{grubby + "--info=TITLE=upgrade", grubby + "--remove-kernel=TITLE=upgrade",
                        grubby + "--info=/boot/vmlinuz-old", grubby + "--set-default=/boot/vmlinuz-old"};
    // Lays the tree afresh, since a successful renewal empties it. Without saved, the loader
    // folder of an earlier case is removed and not made again, so no old default is known.
    const auto lay = [&](bool saved) {
        stdfs::remove_all(ws);
        stdfs::remove_all(before);
        write(ws + "/pev-upgrade/rpms/a.rpm", "rpm\n");
        write(ws + "/lib/modules/6.1.0-tess/vmlinuz", "kernel\n");
        write(record, "title upgrade\nkernel /boot/vmlinuz-6.1.0-tess\ninitrd /boot/initramfs-6.1.0-tess.img\n");
        write(ws + "/.pre-upgrade-complete", "pre-upgrade-complete 1\n");
        if (saved) {
            write(before + "/default", "kernel /boot/vmlinuz-old\n");
            write(before + "/boot/grub2/grubenv", "saved_entry=old\n");
        }
    };
    const auto renew = [&] { prior_uplift::renew_workspace(ws, {}); };
    struct Refusal {
        std::string statuses;
        Lines calls;
        std::string reason;
    };
    // A refusal after the entry went says so.
    const std::vector<Refusal> refusals{
        {"0\n1\n", {retired[0], retired[1]}, "grubby could not remove the entry 'upgrade'; nothing is removed"},
        {"0\n0\n0\n1\n", retired,
         "grubby could not make /boot/vmlinuz-old the default entry again; the entry 'upgrade' is removed, its "
         "record and the workspace are kept: make /boot/vmlinuz-old the default (grubby "
         "--set-default=/boot/vmlinuz-old), then run again"},
    };
    // With "0\n1\n" the removal fails after two runs. With "0\n0\n0\n1\n" the entry is already
    // gone when setting the default fails. In both, the record, the saved default and the tree
    // stay, so that a further run still has what it needs.
    for (const Refusal& r : refusals) {
        lay(true);
        answers(r.statuses);
        StageLogCapture log;
        EXPECT_THROW(renew(), WorkspaceError) << r.statuses;
        EXPECT_EQ(calls(), r.calls) << r.statuses;
        ASSERT_EQ(log.messages("ERROR").size(), 1u) << r.statuses;
        // Searches for part of the message, so text around the reason is left open.
        EXPECT_NE(log.messages("ERROR")[0].find(r.reason), std::string::npos) << log.messages("ERROR")[0];
        EXPECT_EQ(read_file(ws + "/pev-upgrade/rpms/a.rpm"), "rpm\n") << r.statuses;
        EXPECT_TRUE(stdfs::exists(record) && stdfs::exists(before + "/default")) << r.statuses;
        // The tree is still whole: its completion record goes only with the tree.
        EXPECT_TRUE(base::tree_record::present(ws)) << r.statuses;
    }

    // The default of before back, the entry gone, then the workspace emptied and both records gone.
    lay(true);
    answers("");
    {
        StageLogCapture log;
        renew();
        EXPECT_EQ(calls(), retired);
        EXPECT_EQ(log.messages("INFO"),
                  Lines{"the boot entry 'upgrade' of the workspace /pev_ws/new is removed, /boot/vmlinuz-old boots by "
                        "default again as before the upgrade"});
    }
    // The workspace folder itself stays; its contents are gone.
    EXPECT_TRUE(stdfs::is_empty(ws));
    EXPECT_FALSE(stdfs::exists(before));
    // Run again: no record, no grubby run.
    write(ws + "/pev-upgrade/x", "x\n");
    // The record went with the tree, so this renewal finds no entry to retire even though the
    // workspace holds files again.
    renew();
    EXPECT_EQ(calls(), Lines{});

    // No saved default: the running kernel's; grubby no longer showing the entry: no removal.
    lay(false);
    // Laid for the cases that fall back to the running kernel, and removed after the last of them.
    write(running, "kernel\n");
    // Status 1 answers the lookup of the upgrade entry, so its removal is skipped. The lookup of
    // the running kernel and the setting of the default come after the listed statuses and get 0.
    answers("1\n");
    renew();
    EXPECT_EQ(calls(), (Lines{retired[0], grubby + "--info=" + running, grubby + "--set-default=" + running}));
    EXPECT_TRUE(stdfs::is_empty(ws));

    // The saved default's entry gone (its kernel removed since): the running kernel's; neither left:
    // the entry removed all the same, the default grubby's own, a warning, and the workspace emptied.
    lay(true);
    // The third run, the lookup of /boot/vmlinuz-old, fails; the fourth and fifth get 0, so the
    // running kernel becomes the default.
    answers("0\n0\n1\n");
    renew();
    EXPECT_EQ(calls(), (Lines{retired[0], retired[1], retired[2], grubby + "--info=" + running,
                              grubby + "--set-default=" + running}));
    EXPECT_TRUE(stdfs::is_empty(ws));
    lay(true);
    // Both lookups fail, so no --set-default is run. This ends in a warning and not in a refusal,
    // and the workspace is emptied.
    answers("0\n0\n1\n1\n");
    {
        StageLogCapture log;
        renew();
        EXPECT_EQ(calls(), (Lines{retired[0], retired[1], retired[2], grubby + "--info=" + running}));
        ASSERT_EQ(log.messages("WARNING").size(), 1u);
        EXPECT_NE(log.messages("WARNING")[0].find("no entry of the default of before the upgrade is left (grubby "
                                                  "shows none of /boot/vmlinuz-old, " +
                                                  running + "), so the default entry is the one grubby chose"),
                  std::string::npos)
            << log.messages("WARNING")[0];
    }
    EXPECT_TRUE(stdfs::is_empty(ws));
    EXPECT_FALSE(stdfs::exists(before) || stdfs::exists(record));
    stdfs::remove(running);

    // The tree's /opt a link to /vx-opt: read inside the tree, where there is no record.
    lay(false);
    write("/vx-opt/pev/upgrade_boot_entry", "title upgrade\n");
    stdfs::remove_all(ws + "/opt");
    // Followed from the host's root this link leads to the record just written; taken inside the
    // tree it points to /vx-opt below the workspace, which doesn't exist. The check after the
    // renewal also shows that emptying the tree doesn't reach through the link.
    stdfs::create_symlink("/vx-opt", ws + "/opt");
    renew();
    EXPECT_EQ(calls(), Lines{});
    EXPECT_TRUE(stdfs::exists("/vx-opt/pev/upgrade_boot_entry"));
    stdfs::remove_all("/vx-opt");

    // A record that is a link is refused, nothing run.
    lay(false);
    stdfs::remove(record);
    // The link points to a file that exists, so the refusal comes from the record being a link and
    // not from a missing target. It comes before the first grubby run and before anything in the
    // tree is removed.
    stdfs::create_symlink("/etc/os-release", record);
    EXPECT_THROW(renew(), WorkspaceError);
    EXPECT_EQ(calls(), Lines{});
    EXPECT_TRUE(stdfs::exists(ws + "/pev-upgrade/rpms/a.rpm"));
    // The refused renewal left the tree in place, so the test clears it away itself.
    stdfs::remove_all(ws);
}

}  // namespace
}  // namespace vx::upgrade
