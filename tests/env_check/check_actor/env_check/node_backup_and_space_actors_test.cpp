// The node, business-list, backup-folder, space and mount actors on files made in temporary
// folders; no test reads the machine's own /etc, /opt or /proc.
#include <sys/stat.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <optional>

#include <gtest/gtest.h>

#include "base/fs.hpp"
#include "common/os_release.hpp"
#include "env_check/check_actor/env_check/actor_texts.hpp"
#include "env_check/check_actor/env_check/back_dir_space_check_actor.hpp"
#include "env_check/check_actor/env_check/backup_file_check_actor.hpp"
#include "env_check/check_actor/env_check/big_file_check_actor.hpp"
#include "env_check/check_actor/env_check/business_list_actors.hpp"
#include "env_check/check_actor/env_check/duplicate_node_check_actor.hpp"
#include "env_check/check_actor/env_check/host_detail_actors.hpp"
#include "env_check/check_actor/env_check/path_attribute_scan_check_actor.hpp"
#include "env_check/check_actor/env_check/space_and_mount_actors.hpp"
#include "env_check/env_check_test_support.hpp"
#include "support/fake_tools.hpp"

namespace vx::env_check {
namespace {

namespace fs = std::filesystem;

// Wraps a text key in its marker without going through actor_texts::marked, so expectations built
// with it fail if the marker used by the actors changes.
std::string mark(const std::string& key) {
    return "noirasseT#" + key + "noirasseT#";
}

using vx::test::TempDir;

// Makes the parent folders first, so a case can name a nested path directly. Opening the stream
// truncates the file, so a second write to the same path replaces the first. Binary mode keeps
// bytes such as "\r\n" or 0xff exactly as given.
void write(const std::string& path, const std::string& content) {
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream(path, std::ios::binary) << content;
}

using vx::test::FakeTools;

TEST(DuplicateNodeCheckActor, RecordsThenComparesTheTrimmedIdentity) {
    TempDir dir;
    // config_path is a static that later runs share. It is set with a trailing slash, and the
    // record is expected directly inside that folder under the name held in `file`.
    DuplicateNodeCheckActor::config_path = dir.path().string() + "/";
    const std::string file = dir.file("Velantrimox_ip_check");

    Node first{{"ip_address", "192.0.2.10"}, {"port", 22}};
    // With no record present the first run accepts the node, writes its identity and leaves both
    // texts empty.
    ReturnMessage r1 = DuplicateNodeCheckActor::run(first);
    EXPECT_TRUE(r1.result);
    EXPECT_EQ(r1.solution, "");
    EXPECT_EQ(r1.failed_reason, "");
    EXPECT_EQ(base::fs::read_file(file), "192.0.2.10:22\n");
    struct stat st {};
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    // The mask 07777 also covers the setuid, setgid and sticky bits, so the record must be
    // readable and writable by its owner and carry nothing else.
    EXPECT_EQ(st.st_mode & 07777, 0600u);

    // The same node, written with blanks around its address, still matches.
    Node again{{"ip_address", " 192.0.2.10 "}, {"port", "22"}};
    EXPECT_TRUE(DuplicateNodeCheckActor::run(again).result);
    EXPECT_EQ(base::fs::read_file(file), "192.0.2.10:22\n");

    // The address is unchanged and just the port differs, which is enough to make another
    // identity.
    Node other{{"ip_address", "192.0.2.10"}, {"port", 2222}};
    ReturnMessage r3 = DuplicateNodeCheckActor::run(other);
    EXPECT_FALSE(r3.result);
    // The node is listed once: the message names the identity kept, where, and how to clear it.
    EXPECT_EQ(r3.failed_reason, actor_texts::marked("DuplicateNodeCheckActor_other_identity_reason") +
                                    "192.0.2.10:22 (recorded in " + file +
                                    "); the node checked now is 192.0.2.10:2222");
    EXPECT_EQ(r3.solution, actor_texts::marked("DuplicateNodeCheckActor_other_identity_solution") + "rm " + file +
                               ", then pre-env-check records 192.0.2.10:2222; otherwise check this host as the node "
                               "192.0.2.10:22");
    // A refused node must not overwrite the record. If it did, the same wrong node would pass on
    // its next run.
    EXPECT_EQ(base::fs::read_file(file), "192.0.2.10:22\n");
    // Cleared as the message says, the next check records the new identity.
    fs::remove(file);
    EXPECT_TRUE(DuplicateNodeCheckActor::run(other).result);
    EXPECT_EQ(base::fs::read_file(file), "192.0.2.10:2222\n");
}

TEST(DuplicateNodeCheckActor, MissingOrBlankPartsFailAndRecordNothing) {
    // The reason names what is absent or blank, never "None:None".
    const std::vector<std::pair<Node, std::string>> nodes{
        {Node{{"ip_address", "192.0.2.10"}}, "port is missing"},
        {Node{{"port", 22}}, "ip_address is missing"},
        {Node{{"ip_address", "192.0.2.10"}, {"port", nullptr}}, "port is null"},
        {Node{{"ip_address", "  "}, {"port", 22}}, "ip_address is blank"},
        {Node::object(), "ip_address is missing, port is missing"},
    };
    // Each entry gets a fresh folder, so an identity recorded for one entry could not influence
    // the next, and the check that no record exists speaks for that entry alone.
    for (const auto& [n, parts] : nodes) {
        TempDir dir;
        DuplicateNodeCheckActor::config_path = dir.path().string() + "/";
        // The table entry is const, so the run works on a copy of its own.
        Node node = n;
        const ReturnMessage r = DuplicateNodeCheckActor::run(node);
        EXPECT_FALSE(r.result) << node.dump();
        EXPECT_EQ(r.failed_reason, mark("DuplicateNodeCheckActor_no_identity_reason") + parts) << node.dump();
        EXPECT_EQ(r.solution, mark("DuplicateNodeCheckActor_no_identity_solution")) << node.dump();
        // Writing a partial identity would make the later, complete node look like a different
        // one, so nothing may be recorded here.
        EXPECT_FALSE(fs::exists(dir.file("Velantrimox_ip_check"))) << node.dump();
    }
}

TEST(ActorTexts, FiguresAndValues) {
    // 0.25 and 0.75 are exact in binary, so both are true ties and go to the even digit: 0.25 lies
    // between 0.2 and 0.3 and gives 0.2, while 0.75 lies between 0.7 and 0.8 and gives 0.8.
    // Rounding halves up would turn the first into 0.3.
    EXPECT_EQ(actor_texts::one_decimal(0.25), "0.2");
    EXPECT_EQ(actor_texts::one_decimal(0.75), "0.8");
    EXPECT_EQ(actor_texts::one_decimal(0), "0.0");
    // The second argument is an upper bound on the decimals, not a width: 2.0 with two decimals
    // stays "2.0" instead of "2.00". 1.25 with one decimal is again a tie and goes to the even
    // digit, 1.2.
    EXPECT_EQ(actor_texts::rounded_text(2.0, 2), "2.0");
    EXPECT_EQ(actor_texts::rounded_text(1.25, 1), "1.2");
    // Null must print as None and true as True. The node line shows the id and address and leaves
    // current_step out; the progress line picks up current_step instead.
    Node node{{"id", 7}, {"ip_address", nullptr}, {"current_step", true}};
    EXPECT_EQ(actor_texts::log_node_info(node), "in node < id:7 ip:None > ");
    EXPECT_EQ(actor_texts::progress_line(node, "x"), "current step:True return message:x");
    // Items are put in single quotes, except that an item holding an apostrophe switches to double
    // quotes, so "it's" needs no escape.
    EXPECT_EQ(actor_texts::list_text({"/opt/app", "it's"}), "['/opt/app', \"it's\"]");
}

TEST(ActorTexts, ReleaseIdentity) {
    TempDir dir;
    // The quotes around values are stripped, and the line without an equals sign is skipped
    // without disturbing the VERSION_ID that follows it.
    write(dir.file("os-release"), "NAME=\"CentOS Linux\"\nID=\"centos\"\nnoequals\nVERSION_ID=\"6.10\"\n");
    const auto identity = common::os_release::platform_release(dir.file("os-release"));
    EXPECT_EQ(identity.id, "centos");
    EXPECT_EQ(identity.version_id, "6.10");
    // The list depends on the release: CentOS 6.10 excludes /run, and a release file that is
    // missing gives an empty list instead of an error.
    EXPECT_EQ(actor_texts::excluded_backup_dirs(dir.file("os-release")), std::vector<std::string>{"/run"});
    EXPECT_TRUE(actor_texts::excluded_backup_dirs(dir.file("missing")).empty());
}

TEST(CheckConfMigrateDetailActor, ReportNameFollowsEachRunsNode) {
    // The name is worked out from the node passed in, with dst judged by truthiness: an absent dst
    // counts as false and gives the Src name, while a non-empty string such as "yes" counts as
    // true and gives the Dst name. Successive calls with different nodes must not affect one
    // another.
    EXPECT_EQ(CheckConfMigrateDetailActor::report_name(Node{{"dst", false}}), "CheckConfMigrateSrcDetailActor");
    EXPECT_EQ(CheckConfMigrateDetailActor::report_name(Node{{"dst", true}}), "CheckConfMigrateDstDetailActor");
    EXPECT_EQ(CheckConfMigrateDetailActor::report_name(Node::object()), "CheckConfMigrateSrcDetailActor");
    EXPECT_EQ(CheckConfMigrateDetailActor::report_name(Node{{"dst", "yes"}}), "CheckConfMigrateDstDetailActor");
}

TEST(CheckTargetDetailActor, ReleaseStepReadsTheIdAndTheFirstReadableReleaseFile) {
    TempDir dir;
    // Both paths are statics seen by the other tests of this program, so the values are kept and
    // put back at the end.
    const auto saved_path = CheckTargetDetailActor::os_release_path;
    const auto saved_files = CheckTargetDetailActor::release_files;
    CheckTargetDetailActor::os_release_path = dir / "os-release";
    CheckTargetDetailActor::release_files = {dir / "redhat-release", dir / "SuSE-release"};
    // The ID line has a blank after the equals sign and another at the end of the line, a form the
    // step has to accept.
    write(dir / "os-release", "ID=\"x\"\nVERSION_ID=\"12\"\nID= \"sles\" \n");
    // The first candidate, redhat-release, is never written, so the step has to move on to
    // SuSE-release. Just its first line becomes the system version; the VERSION line is left out.
    write(dir / "SuSE-release", "SUSE Linux Enterprise Server 12 (x86_64)\nVERSION = 12\n");
    Node node{{"current_step", 1}};
    base::json::Value message = base::json::Value::object();
    // The same text is expected in two places: in the message handed back, and in the node.
    CheckTargetDetailActor::target_osname_check(node, message, "n");
    EXPECT_EQ(message["real_source_system_version"], "SUSE Linux Enterprise Server 12 (x86_64)");
    EXPECT_EQ(node["real_source_system_version"], "SUSE Linux Enterprise Server 12 (x86_64)");
    // A line that is "ID" alone has no value: the step stops with an error.
    write(dir / "os-release", "ID=\"centos\"\nID\n");
    EXPECT_THROW(CheckTargetDetailActor::target_osname_check(node, message, "n"), common::os_release::OsReleaseError);
    CheckTargetDetailActor::os_release_path = saved_path;
    CheckTargetDetailActor::release_files = saved_files;
}

TEST(BusinessLists, PackageNames) {
    // One trailing ".rpm" is removed and no more: "a.rpm.rpm" becomes "a.rpm", and "a.rpm.x" stays
    // whole because the suffix is not at its end. The bare ".rpm" leaves an empty name.
    const std::vector<std::pair<std::string, std::string>> names{
        {"bash.rpm", "bash"}, {"a.rpm.x", "a.rpm.x"}, {"a.rpm.rpm", "a.rpm"}, {".rpm", ""}, {"bash", "bash"}};
    for (const auto& [typed, queried] : names)
        EXPECT_EQ(rpm_query_name(typed), queried) << typed;
    // A leading hyphen would be read by rpm as options instead of a package name; the semicolon
    // and the quote mean something to a shell. Blanks, slashes and backslashes do not cause a
    // refusal.
    EXPECT_TRUE(refused_package_name("-qa"));
    EXPECT_TRUE(refused_package_name("a;b"));
    EXPECT_TRUE(refused_package_name("it's"));
    EXPECT_FALSE(refused_package_name("lib x/y\\z"));
}

TEST(PathAttributeScanCheckActor, ListingLines) {
    using Parsed = std::optional<std::pair<std::string, std::string>>;
    // An entry splits at the first blank into attributes and path, so a path may hold blanks of
    // its own. "/etc/a b:" also contains a blank, yet it is a folder heading and must give
    // nothing, so the first word has to look like attributes. Attributes without a path give
    // nothing either.
    const std::vector<std::pair<std::string, Parsed>> lines{
        {"----i---------e------- /etc/x", Parsed{{"----i---------e-------", "/etc/x"}}},
        {"-----a--------e------- /etc/a b", Parsed{{"-----a--------e-------", "/etc/a b"}}},
        {"----i--------Pe------- /etc/p", Parsed{{"----i--------Pe-------", "/etc/p"}}},
        {"/etc/sub:", std::nullopt},
        {"/etc/a b:", std::nullopt},
        {"", std::nullopt},
        {"--------------e-------", std::nullopt},
    };
    for (const auto& [line, want] : lines)
        EXPECT_EQ(PathAttributeScanCheckActor::parse_line(line), want) << line;
}

TEST(PathAttributeScanCheckActor, EmptySetPasses) {
    // Ignoring "/" covers the whole tree, so nothing is left to scan. That counts as a pass with
    // the success texts, not as an error.
    Node node{{"ignored_dir", "/"}};
    ReturnMessage r = PathAttributeScanCheckActor::run(node);
    EXPECT_TRUE(r.result);
    EXPECT_EQ(r.failed_reason, mark("PathAttributeScanCheckActor_successful_reason"));
    EXPECT_EQ(r.solution, mark("PathAttributeScanCheckActor_successful_solution"));
}

TEST(BigFileCheckActor, ExclusionsByWholeComponents) {
    // "/data/a" shuts out itself and what lies below it. "/data/ab/disk.img" stays although it
    // begins with the same letters, because the comparison ends at whole path components.
    const std::vector<std::string> files{"/data/a/disk.img", "/data/ab/disk.img", "/data/a", "/srv/x"};
    EXPECT_EQ(BigFileCheckActor::filter_big_files(files, {"/data/a"}),
              (std::vector<std::string>{"/data/ab/disk.img", "/srv/x"}));
    // find reads the operand of -path as a pattern, so brackets, star, question mark and backslash
    // each get a backslash. Unescaped, a folder whose name holds a star would also exclude
    // neighbours that happen to match.
    EXPECT_EQ(escape_find_pattern("/data/[x]*?\\"), "/data/\\[x\\]\\*\\?\\\\");
}

TEST(BigFileCheckActor, FindCommand) {
    TempDir dir;
    // The folder name really contains a star, which makes the escaping visible in the command.
    fs::create_directories(dir.file("data/t*p"));
    fs::create_directories(dir.file("other"));
    const std::string data = dir.file("data");
    EXPECT_EQ(BigFileCheckActor::find_command(data, "5120", {dir.file("data/t*p"), dir.file("other")}),
              (std::vector<std::string>{"find", data, "-type", "f", "-size", "+5120M", "!", "-path",
                                        escape_find_pattern(base::fs::realpath(dir.file("data/t*p"))) + "/*"}));
    // find would take "-x" for an option, so a start folder with a leading hyphen gets "./" in
    // front.
    EXPECT_EQ(BigFileCheckActor::find_command("-x", "5120", {})[1], "./-x");
}

TEST(BigFileCheckActor, SizeLimitFromTheConfiguration) {
    TempDir dir;
    // Rewrites the one configuration file and reads the limit back, so the cases do not depend on
    // one another.
    auto limit = [&](const std::string& ini) {
        write(dir.file("c.ini"), ini);
        return BigFileCheckActor::get_search_file_size_limit(dir.file("c.ini"));
    };
    // Without a configuration file the limit falls back to 5120, and reading it must not create
    // the file.
    EXPECT_EQ(std::get<1>(BigFileCheckActor::get_search_file_size_limit(dir.file("none.ini"))), "5120");
    EXPECT_FALSE(fs::exists(dir.file("none.ini")));
    EXPECT_EQ(std::get<1>(limit("[check]\nmin_big_file_limit = 1025\n")), "1025");
    // The digits are handed on as typed, leading zero included, because the limit stays text.
    EXPECT_EQ(std::get<1>(limit("[check]\nmin_big_file_limit = 02048\n")), "02048");
    // 1024 is refused while 1025 is accepted above, so the limit has to be greater than 1024. The
    // other three are not made of plain digits: a unit, a sign and an exponent.
    for (const char* bad : {"1024", "2G", "-1", "5e3"}) {
        auto [ok, text, record] = limit(std::string("[check]\nmin_big_file_limit = ") + bad + "\n");
        EXPECT_FALSE(ok) << bad;
        EXPECT_EQ(record.failed_reason, "[" + std::string(bad) + "]MB" + mark("BigFileCheckActor_failed_reason_1"));
    }
}

TEST(BigFileCheckActor, FindsAFileAboveTheLimitAndLeavesTheFactFile) {
    TempDir dir;
    write(dir.file("c.ini"), "[check]\nmin_big_file_limit = 1025\n");
    BigFileCheckActor::config_path = dir.file("c.ini");
    // This points at a file that is never written, so the release of the machine running the test
    // plays no part in the result.
    BigFileCheckActor::os_release_path = dir.file("os-release");
    fs::create_directories(dir.file("data/keep"));
    {
        std::ofstream big(dir.file("data/big.img"), std::ios::binary);
        // Seeking and then writing one byte gives a size of 1025 MiB plus 1 byte, on most file
        // systems as a sparse file that takes hardly any disk. The extra byte matters: find rounds
        // sizes up to whole MiB, so this file counts as 1026 and exceeds +1025M, while exactly
        // 1025 MiB would not.
        big.seekp(1025LL * 1024 * 1024);
        big.put('x');
    }
    {
        // This file is just as large, so its absence from the reason below can come only from
        // ignored_dir.
        std::ofstream kept(dir.file("data/keep/big.img"), std::ios::binary);
        kept.seekp(1025LL * 1024 * 1024);
        kept.put('x');
    }
    Node node{{"bak_dir", dir.file("data")}, {"ignored_dir", dir.file("data/keep")}};
    ReturnMessage r = BigFileCheckActor::run(node);
    EXPECT_FALSE(r.result);
    EXPECT_EQ(r.failed_reason, mark("BigFileCheckActor_failed_reason_4") + "[['" + dir.file("data/big.img") + "']]");
    // /boot/efi is absolute but lies outside the backup folder, which is refused with the same
    // reason as the relative path further down. The case is tried only where the machine has that
    // folder.
    Node bad{{"bak_dir", dir.file("data")}, {"ignored_dir", "/boot/efi"}};
    if (fs::exists("/boot/efi")) {
        EXPECT_EQ(BigFileCheckActor::run(bad).failed_reason, mark("BigFileCheckActor_failed_reason_2"));
    }
    Node relative{{"bak_dir", dir.file("data")}, {"ignored_dir", "data/tmp"}};
    EXPECT_EQ(BigFileCheckActor::run(relative).failed_reason, mark("BigFileCheckActor_failed_reason_2"));
    // The static would otherwise go on naming a file in this test's temporary folder.
    BigFileCheckActor::config_path.clear();
}

TEST(BackupFileCheckActor, BadNamesAreNamedByTheirFolderForOneRunOnly) {
    TempDir dir;
    // The byte 0xff can never occur in UTF-8, which makes this a bad name; "good" beside it must
    // not cause a complaint of its own.
    write(dir.file("data/x/\xff"), "");
    write(dir.file("data/x/good"), "");
    // The literal is split after \xfe because a hex escape takes every hex digit that follows:
    // "\xfed" would be read as one number. Here the folder itself has the bad name and the file
    // inside it does not.
    write(dir /
              "data/\xfe"
              "d/inner",
          "");
    Node node{{"bak_dir", dir.file("data")}, {"ignored_dir", ""}};
    // Two runs in one process show whether anything is carried over from the first.
    for (int run = 0; run < 2; ++run) {
        ReturnMessage r = BackupFileCheckActor::run(node);
        EXPECT_FALSE(r.result);
        const std::string solution = r.solution;
        EXPECT_EQ(solution.rfind(mark("BackupFileCheckActor_failed_solution："), 0), 0u) << solution;
        // Each run names its own two folders, never those of an earlier run.
        EXPECT_NE(solution.find(dir.file("data/x")), std::string::npos) << solution;
        // One comma separates two folders. If names piled up between runs, the second solution
        // would list four and hold three commas.
        EXPECT_EQ(std::count(solution.begin(), solution.end(), ','), 1) << solution;
    }
    // bak_dir names a single file here, and an empty ignored_dir excludes nothing.
    Node clean{{"bak_dir", dir.file("data/x/good")}, {"ignored_dir", ""}};
    EXPECT_TRUE(BackupFileCheckActor::run(clean).result);
    // ignored_dir takes several folders separated by commas.
    Node ignored{{"bak_dir", dir.file("data")},
                 {"ignored_dir", dir.file("data/x") + "," +
                                     dir.file("data/\xfe"
                                              "d")}};
    EXPECT_FALSE(BackupFileCheckActor::run(ignored).result);  // the bad folder's own name is still tested
}

TEST(BackDirSpaceCheckActor, VerdictOfTheSaveFolderAgainstTheBackupSet) {
    TempDir dir;
    FakeTools tools;
    write(dir.file("data/file"), "x");
    const std::string save = dir.file("save"), data = dir.file("data");
    // The save folder's file system shows `free_kib` KiB free (none: it cannot be read).
    std::optional<std::int64_t> free_kib;
    std::vector<std::string> asked;
    // The replacement captures local variables by reference, so it must not outlive this test; it
    // is reset on the last line. Each path asked for is recorded, to show which file system was
    // measured.
    BackDirSpaceCheckActor::read_fs_usage = [&](const std::string& path) {
        asked.push_back(path);
        if (!free_kib)
            throw base::fs::OsError(EIO, path);
        base::fs::FsUsage usage;
        // With fragments of 1024 bytes the number of available blocks equals the figure in KiB.
        usage.fragment_size = 1024;
        usage.blocks_available = static_cast<std::uint64_t>(*free_kib);
        usage.blocks_free = usage.blocks_available + 4194304;  // what only root may write is no room
        return usage;
    };
    struct Case {
        std::optional<std::int64_t> free_kib;
        std::string du_out;
        std::string du_err;
        int du_status;
        bool result;
        std::string solution;
        std::string reason;
        base::json::Value message;
    };
    // du reports KiB, so 1048576 reads as 1.0 GB in the texts.
    const std::string room = "Space occupied by backup files: 1.0 GB，Available space: ";
    // The verdict uses the exact figures and the texts use rounded ones. At 3145727 KiB the host
    // lacks one KiB of the 1 GiB backup plus 2 GiB reserve and fails, although the text shows 3.0
    // GB available. Counting the blocks kept for root would add 4 GiB and let both short cases
    // pass.
    const std::vector<Case> cases{
        // 1 GiB to back up, 4 GiB free: the reserve of 2 GiB fits.
        {4194304, "1048576\t" + data + "\n", "", 0, true, mark("BackDirSpaceCheckActor_successful_solution_2"),
         mark("BackDirSpaceCheckActor_successful_reason_2"), base::json::Value{{"bak_file_size", "1.0G"}}},
        // Exactly the backup and the reserve free passes; one unit less does not.
        {3145728, "1048576\t" + data + "\n", "", 0, true, mark("BackDirSpaceCheckActor_successful_solution_2"),
         mark("BackDirSpaceCheckActor_successful_reason_2"), base::json::Value{{"bak_file_size", "1.0G"}}},
        {2097152, "1048576\t" + data + "\n", "", 0, false, mark("BackDirSpaceCheckActor_failed_solution_3") + "2.0",
         "[" + save + "]" + mark("BackDirSpaceCheckActor_failed_reason_3") + room + "2.0 GB，At least reserve: 2.0 GB",
         base::json::Value::object()},
        {3145727, "1048576\t" + data + "\n", "", 0, false, mark("BackDirSpaceCheckActor_failed_solution_3") + "2.0",
         "[" + save + "]" + mark("BackDirSpaceCheckActor_failed_reason_3") + room + "3.0 GB，At least reserve: 2.0 GB",
         base::json::Value::object()},
        // A file system that cannot be read, or has nothing free.
        {std::nullopt, "1\t" + data + "\n", "", 0, false,
         mark("BackDirSpaceCheckActor_failed_solution_1") + "[" + save + "]",
         mark("BackDirSpaceCheckActor_failed_reason_1") + "[" + save + "]", base::json::Value::object()},
        {0, "1\t" + data + "\n", "", 0, false, mark("BackDirSpaceCheckActor_failed_solution_1") + "[" + save + "]",
         mark("BackDirSpaceCheckActor_failed_reason_1") + "[" + save + "]", base::json::Value::object()},
        // du that fails, or succeeds without a figure.
        {4194304, "", "denied", 1, false, mark("BackDirSpaceCheckActor_failed_solution_2"),
         mark("BackDirSpaceCheckActor_failed_reason_2") + "[du -sk " + data + " ret: 1, stderr: denied], ",
         base::json::Value::object()},
        {4194304, "", "", 0, false, mark("BackDirSpaceCheckActor_failed_solution_2"),
         mark("BackDirSpaceCheckActor_failed_reason_2") + "[du -sk " + data + " ret: 0, stderr: ], ",
         base::json::Value::object()},
        // Files that vanished while du walked the tree (logs, caches): its size stands.
        {4194304, "1048576\t" + data + "\n",
         "du: cannot access '" + data + "/a.log': No such file or directory\ndu: cannot read directory '" + data +
             "/cache/x': No such file or directory\n",
         1, true, mark("BackDirSpaceCheckActor_successful_solution_2"),
         mark("BackDirSpaceCheckActor_successful_reason_2"), base::json::Value{{"bak_file_size", "1.0G"}}},
        // A real failure beside a vanished file: one readable line, the complaints apart.
        {4194304, "1048576\t" + data + "\n",
         "du: cannot access '" + data + "/a.log': No such file or directory\ndu: cannot read directory '" + data +
             "/locked': Permission denied\n",
         1, false, mark("BackDirSpaceCheckActor_failed_solution_2"),
         mark("BackDirSpaceCheckActor_failed_reason_2") + "[du -sk " + data + " ret: 1, stderr: du: cannot access '" +
             data + "/a.log': No such file or directory; du: cannot read directory '" + data +
             "/locked': Permission denied], ",
         base::json::Value::object()},
    };
    // None of the ignored folders lies inside the backup folder, and the expected command stays
    // "du -sk" with that folder alone.
    Node node{{"bak_dir", data}, {"ignored_dir", "/boot,/etc,/usr,/var,/run"}, {"bak_dir_save_path", save}};
    for (const Case& c : cases) {
        // The save folder is removed before each case, so every run has to make it again and its
        // mode can be checked each time.
        fs::remove_all(save);
        free_kib = c.free_kib;
        tools.tool("du", c.du_out, c.du_err, c.du_status);
        // A fixed mask keeps the mode checked below independent of the caller's: 0750 with 022
        // masked out is still 0750.
        const vx::test::Umask umask(022);
        const ReturnMessage r = BackDirSpaceCheckActor::run(node);
        // In the label -1 stands for a file system that cannot be read.
        const std::string where = std::to_string(c.free_kib.value_or(-1)) + " " + c.du_out;
        EXPECT_EQ(r.result, c.result) << where;
        EXPECT_EQ(r.solution, c.solution) << where;
        EXPECT_EQ(r.failed_reason, c.reason) << where;
        // The size is handed on in the message only when the check passes; the failing cases leave
        // an empty object.
        EXPECT_EQ(r.message, c.message) << where;
        EXPECT_EQ(vx::test::mode_of(save) & 0777, 0750u);  // the missing save folder is made first
        EXPECT_EQ(asked.back(), save);
    }
    // Drops the lambda before the locals it refers to go out of scope.
    BackDirSpaceCheckActor::read_fs_usage = nullptr;
}

TEST(BtrfsCheckActor, VerdictOfTheAllowListAndTheListings) {
    TempDir dir;
    FakeTools tools;
    // The blank after the comma belongs to the list format and must not become part of the second
    // entry.
    write(dir.file("c.ini"), "[btrfscheckactor]\nallowlist = 22.03, 24.03\n");
    BtrfsCheckActor::config_path = dir.file("c.ini");
    const std::string lsblk = "['lsblk', '-rno', 'FSTYPE']", mount = "['mount']";
    struct Case {
        std::string target;
        bool lsblk;  // false: no lsblk on the search path, mount lists the file systems
        std::string out, err;
        int status;
        std::string reason;  // empty: passes
    };
    // Targets are trimmed and then compared as text, so " 24.03\t" is allowed and "24.3" is not.
    // With lsblk a whole line has to equal btrfs, which lets btrfsx pass; with mount the type
    // field decides, not a device or folder name that contains the word. A failed command reports
    // its stderr, or its return code when stderr is empty.
    const std::vector<Case> cases{
        // An allowed target passes before any listing (which would find btrfs).
        {" 24.03\t", true, "btrfs\n", "", 0, ""},
        {"22.03", false, "/dev/sdb on /data type btrfs (rw)\n", "", 0, ""},
        {"24.3", true, "ext4\nbtrfs\n", "", 0, mark("BtrfsCheckActor_failed_reason_2")},
        {"24.3", true, "ext4\nbtrfsx\nvfat\n", "", 0, ""},
        {"24.3", true, "ext4\n", "lsblk: failed", 1,
         mark("BtrfsCheckActor_failed_reason_1") + "[" + lsblk + "],[lsblk: failed]"},
        {"24.3", false, "/dev/sdb on /data type btrfs (rw,subvol=/)\n", "", 0, mark("BtrfsCheckActor_failed_reason_3")},
        {"24.3", false, "/dev/btrfsdisk on /mnt/btrfs type xfs (rw)\n", "", 0, ""},
        {"24.3", false, "", "", 1, mark("BtrfsCheckActor_failed_reason_1") + "[" + mount + "],[returncode: 1]"},
    };
    for (const Case& c : cases) {
        // The ran() check at the end of the loop must speak for this case alone.
        tools.forget();
        if (c.lsblk) {
            tools.tool("lsblk", c.out, c.err, c.status);
            // This listing shows btrfs, so a run that looked at mount although lsblk exists would
            // wrongly fail the btrfsx case.
            tools.tool("mount", "/dev/sdb on /data type btrfs (rw)\n");  // not consulted
        } else {
            tools.drop("lsblk");
            tools.tool("mount", c.out, c.err, c.status);
        }
        Node node{{"target_system_version", c.target}};
        const ReturnMessage r = BtrfsCheckActor::run(node);
        const std::string where = c.target + " " + c.out;
        EXPECT_EQ(r.result, c.reason.empty()) << where;
        EXPECT_EQ(r.failed_reason, c.reason) << where;
        // A solution is given exactly when the check fails.
        EXPECT_EQ(r.solution.empty(), c.reason.empty()) << where;
        EXPECT_EQ(tools.ran("lsblk") || tools.ran("mount"), c.target == "24.3") << where;
    }
    BtrfsCheckActor::config_path.clear();
}

TEST(LowImportantDirMountCheckActor, VerdictOfTheMountListing) {
    FakeTools tools;
    // The actor takes the sixth column, which in this header line is the word "Mounted". That is
    // why the lists passed straight to check() in other tests begin with that word.
    const std::string header = "Filesystem Size Used Avail Use% Mounted on\n";
    const std::string root = "/dev/sda1 20G 1G 19G 5% /\n";
    struct Case {
        std::string mount_out, mount_err;
        int mount_status;
        std::string df;
        std::string reason;  // empty: passes
        bool df_runs;
        // The defaults let the cases where df succeeds leave out its stderr and status.
        std::string df_err = "";
        int df_status = 0;
    };
    // /var/log on its own file system is reported, while /home is not. In the last case the status
    // 1 and the text are those of df, although awk is the last program of the pipeline.
    const std::vector<Case> cases{
        {"/dev/sda1 on / type ext4 (rw)\n", "", 0, header + root + "/dev/sdb 1G 1M 1G 1% /var/log\n",
         "['/var/log']" + mark("LowImportantDirMountCheckActor_failed_reason_3"), true},
        {"/dev/sda1 on / type ext4 (rw)\n", "", 0, header + root + "/dev/sdc 1G 1M 1G 1% /home\n", "", true},
        // A btrfs host passes without the df listing.
        {"/dev/sdb on / type btrfs (rw)\n", "", 0, header + root + "/dev/sdb 1G 1M 1G 1% /usr\n", "", false},
        {"", "mount: denied", 1, header + root,
         mark("LowImportantDirMountCheckActor_failed_reason_1") + "[['mount']],1,mount: denied", false},
        {"/dev/sda1 on / type ext4 (rw)\n", "", 0, "",
         mark("LowImportantDirMountCheckActor_failed_reason_2") +
             "[[['df', '-h', '-P'], ['awk', '{print$6}']]],1,df: boom",
         true, "df: boom", 1},
    };
    for (const Case& c : cases) {
        tools.forget();
        tools.tool("mount", c.mount_out, c.mount_err, c.mount_status);
        tools.tool("df", c.df, c.df_err, c.df_status);
        Node node = Node::object();
        const ReturnMessage r = LowImportantDirMountCheckActor::run(node);
        EXPECT_EQ(r.result, c.reason.empty()) << c.mount_out << c.df;
        EXPECT_EQ(r.failed_reason, c.reason) << c.mount_out << c.df;
        EXPECT_EQ(r.solution.empty(), c.reason.empty()) << c.mount_out << c.df;
        // df must run only after mount has succeeded and shown no btrfs, so its absence proves the
        // early return in the two cases that stop there.
        EXPECT_EQ(tools.ran("df"), c.df_runs) << c.mount_out << c.df;
    }
}

TEST(SpaceAndMount, MountTypes) {
    // The second line holds btrfs in both its device and its folder but is of type xfs. The types
    // are returned one per line, in the order of the listing.
    const std::string listing =
        "/dev/sda1 on / type ext4 (rw)\n"
        "/dev/btrfsdisk on /mnt/btrfs type xfs (rw)\n"
        "/dev/sdb on /data type btrfs (rw,subvol=/)\n";
    EXPECT_EQ(mount_types(listing), (std::vector<std::string>{"ext4", "xfs", "btrfs"}));
    EXPECT_EQ(mount_types("/dev/btrfsdisk on /mnt/btrfs type xfs (rw)\n"), std::vector<std::string>{"xfs"});
}

TEST(SpaceAndMount, LowImportantMountPoints) {
    // The first path component has to match as a whole: /variable and /usr2 merely begin alike,
    // and in /srv/var the name is not first. Matching entries keep their order and their
    // duplicates, so /usr appears twice.
    auto [ok, faults] = LowImportantDirMountCheckActor::check(
        {"Mounted", "/", "/usr", "/var/log", "/variable", "/usr2", "/srv/var", "/var/lib/x", "/usr"});
    EXPECT_FALSE(ok);
    EXPECT_EQ(faults, (std::vector<std::string>{"/usr", "/var/log", "/var/lib/x", "/usr"}));
    EXPECT_TRUE(LowImportantDirMountCheckActor::check({"Mounted", "/", "/boot", "/home"}).first);
}

TEST(MemoryCheckActor, FiguresAndTheFactFile) {
    TempDir dir;
    MemoryCheckActor::meminfo_path = dir.file("meminfo");
    MemoryCheckActor::check_result_path = dir.file("kiv/check_result");
    struct Case {
        std::string meminfo;
        bool result;
        std::string reason;
    };
    // 525312 kB is 513 MiB and passes. 512 MiB free with nothing available does not, nor does 1023
    // kB, which is less than one MiB. A negative figure is reported as unreadable input with
    // reason 3, not as too little memory with reason 4.
    const std::vector<Case> cases{
        {"MemTotal: 100 kB\nMemFree: 9999999 kB\nMemAvailable: 525312 kB\n", true, ""},
        {"MemFree: 524288 kB\nMemAvailable: 0 kB\n", false, mark("MemoryCheckActor_failed_reason_4")},
        {"MemFree: 1023 kB\n", false, mark("MemoryCheckActor_failed_reason_4")},
        {"MemTotal: 100 kB\nMemFree: -5 kB\n", false, mark("MemoryCheckActor_failed_reason_3")},
    };
    for (const Case& c : cases) {
        write(dir.file("meminfo"), c.meminfo);
        // With upgrade_scheme 2 the runs record nothing; the check after the loop shows that not
        // even the folder is made.
        Node node{{"upgrade_scheme", 2}};
        ReturnMessage r = MemoryCheckActor::run(node);
        EXPECT_EQ(r.result, c.result) << c.meminfo;
        EXPECT_EQ(r.failed_reason, c.reason) << c.meminfo;
    }
    EXPECT_FALSE(fs::exists(dir.file("kiv")));
    // 307200 kB divided by 1024 gives the 300 expected in the fact file.
    write(dir.file("meminfo"), "MemAvailable: 307200 kB\n");
    Node dnf{{"upgrade_scheme", 1}};
    // With upgrade_scheme 1 the figure is recorded even though the check fails, and the second run
    // appends another section instead of replacing the first.
    EXPECT_FALSE(MemoryCheckActor::run(dnf).result);
    EXPECT_FALSE(MemoryCheckActor::run(dnf).result);
    EXPECT_EQ(base::fs::read_file(dir.file("kiv/check_result")),
              "[memory]\nmemory_avail=300\n\n[memory]\nmemory_avail=300\n\n");
    struct stat st {};
    ASSERT_EQ(::stat(dir.file("kiv").c_str(), &st), 0);
    // The folder did not exist before the first recording run, so this is the mode the actor gave
    // it.
    EXPECT_EQ(st.st_mode & 0777, 0750u);
    MemoryCheckActor::meminfo_path = dir.file("missing");
    EXPECT_EQ(MemoryCheckActor::run(dnf).failed_reason, mark("MemoryCheckActor_failed_reason_1"));
}

TEST(FstabCheckActor, Lines) {
    TempDir dir;
    FstabCheckActor::fstab_path = dir.file("fstab");
    Node node = Node::object();
    // The fstab has not been written yet. The reason names /etc/fstab whatever path was set, and
    // the run must not create the file.
    ReturnMessage missing = FstabCheckActor::run(node);
    EXPECT_FALSE(missing.result);
    EXPECT_EQ(missing.failed_reason, "/etc/fstab" + mark("FstabCheckActor_failed_reason_1"));
    EXPECT_FALSE(fs::exists(dir.file("fstab")));
    struct Case {
        std::string content;
        std::string reason;
    };
    // Comment lines and blank lines are skipped. A wrong number of fields gives reason 2 with the
    // whole line; a source such as LABEL= or lower-case uuid= gives reason 3 with the source
    // alone. When two lines are bad the later one is reported, whichever kind it is. A trailing "#
    // x" counts as extra fields, and the carriage return is stripped from the reported line.
    const std::vector<Case> cases{
        {"", ""},
        {"  # comment\n\nUUID=1 / ext4 defaults 0 0\n/dev/sda1 /boot ext4 defaults 0 0\n", ""},
        {"/srv/a.iso /mnt iso9660 loop 0 0\ntmpfs /tmp tmpfs defaults 0 0\n", ""},
        {"LABEL=x / ext4 defaults 0 0\n", "LABEL=x" + mark("FstabCheckActor_failed_reason_3")},
        {"/dev/sda1 / ext4 defaults\n", "/dev/sda1 / ext4 defaults" + mark("FstabCheckActor_failed_reason_2")},
        {"/dev/sda1 / ext4 defaults\nuuid=1 / ext4 defaults 0 0\n", "uuid=1" + mark("FstabCheckActor_failed_reason_3")},
        {"uuid=1 / ext4 defaults 0 0\r\n/dev/sda1 / ext4 defaults 0 0 # x\r\n",
         "/dev/sda1 / ext4 defaults 0 0 # x" + mark("FstabCheckActor_failed_reason_2")},
    };
    for (const Case& c : cases) {
        write(dir.file("fstab"), c.content);
        ReturnMessage r = FstabCheckActor::run(node);
        EXPECT_EQ(r.result, c.reason.empty()) << c.content;
        EXPECT_EQ(r.failed_reason, c.reason) << c.content;
    }
}

}  // namespace
}  // namespace vx::env_check
