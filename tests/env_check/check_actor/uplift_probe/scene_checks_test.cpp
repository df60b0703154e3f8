// The after-system checks that need no package database: the kernel command-line request, the
// fstab scan and the parsing of the space check.
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "env_check/check_actor/uplift_probe/cmdline_set_check.hpp"
#include "env_check/check_actor/uplift_probe/fstab_nobarrier_check_actor.hpp"
#include "env_check/check_actor/uplift_probe/rpm_space_check_actor.hpp"
#include "env_check/env_check_test_support.hpp"

namespace vx::env_check {
namespace {

using vx::test::TempDir;

// Builds the message a check returns when an adapt actor has to run afterwards: the task tag of
// that actor and the stage un_reboot_post_script. The tests compare it with the whole message, so
// a member too many or too few fails them.
const base::json::Value kRequest(const char* tag) {
    return base::json::Value{{"task_type", tag}, {"user_task_on", "un_reboot_post_script"}};
}

TEST(CmdlineSetCheck, AsksForTheAdaptActorOnlyWithArguments) {
    Node none = base::json::Value::object();
    Node empty{{"cmdline_config", ""}};
    Node some{{"cmdline_config", "crashkernel=512M"}};
    // A node without cmdline_config passes like the others. An absent key and an empty text both
    // give an empty object, not a request with no arguments in it.
    EXPECT_TRUE(CmdlineSetCheck::run(none).result);
    EXPECT_EQ(CmdlineSetCheck::run(none).message, base::json::Value::object());
    EXPECT_EQ(CmdlineSetCheck::run(empty).message, base::json::Value::object());
    EXPECT_EQ(CmdlineSetCheck::run(some).message, kRequest("cmdline_adapt"));
    // The text form pins the member order as well as the values: task_type comes before
    // user_task_on.
    EXPECT_EQ(base::json::dumps(CmdlineSetCheck::run(some).message),
              R"({"task_type": "cmdline_adapt", "user_task_on": "un_reboot_post_script"})");
}

TEST(FstabNobarrierCheckActor, Table) {
    TempDir dir("fstab-check");
    // FSTAB_PATH is static and shared by the whole process, so it has to point into the temporary
    // folder before the first run reads it.
    FstabNobarrierCheckActor::FSTAB_PATH = (dir.path() / "fstab").string();
    // One table and what the check makes of it. Tabs separate fields as blanks do, nobarrier=1
    // counts as nobarrier, barrier=0 does not, and the mount points found are joined as "[/data,
    // /var/log]". In the last table the second line has five fields, so the reason quotes that
    // line and not /data. An empty reason_prefix matches any reason.
    struct Case {
        std::string table;
        bool result;
        std::string reason_prefix;
        bool request;
    } cases[] = {
        {"# only\n\n", true, "", false},
        {"  # /dev/sdb1 /data xfs nobarrier 0 0\nUUID=1 / xfs defaults 0 0\n", true, "", false},
        {"/dev/sdb1 /data xfs nobarrier 0 0\n/dev/sdc1\t/var/log\txfs\tdefaults,nobarrier=1\t0\t0\n", false,
         "[/data, /var/log]noirasseT#FstabNobarrierCheckActor_failed_reason_3", true},
        {"/dev/sdb1 /data xfs barrier=0 0 0\n", true, "", false},
        {"/dev/sdb1 /data xfs nobarrier 0 0\n/dev/x /y xfs defaults 0\n", false,
         "[/dev/x /y xfs defaults 0]noirasseT#FstabNobarrierCheckActor_failed_reason_2", true},
    };
    Node node = base::json::Value::object();
    for (const auto& c : cases) {
        // The unnamed stream is destroyed at the end of this statement, which flushes and closes
        // the file before run reads it. Opening it also empties the table of the previous case.
        std::ofstream(FstabNobarrierCheckActor::FSTAB_PATH) << c.table;
        const ReturnMessage r = FstabNobarrierCheckActor::run(node);
        EXPECT_EQ(r.result, c.result) << c.table;
        EXPECT_TRUE(r.failed_reason.starts_with(c.reason_prefix)) << r.failed_reason;
        EXPECT_EQ(r.message, c.request ? kRequest("nobarrier_adapt") : base::json::Value::object());
    }
    // A table that cannot be read is a failed check, never a clean one.
    FstabNobarrierCheckActor::FSTAB_PATH = (dir.path() / "missing").string();
    const ReturnMessage missing = FstabNobarrierCheckActor::run(node);
    EXPECT_FALSE(missing.result);
    EXPECT_TRUE(missing.failed_reason.starts_with("noirasseT#FstabNobarrierCheckActor_failed_reason_1"));
}

TEST(CheckRpmSpaceActor, EarlyResultsAndParsing) {
    // With no check_result_path the answer is reason 1, although the scheme is an empty text here.
    // Reason 2 needs a path to be given.
    Node no_path{{"upgrade_scheme", ""}};
    EXPECT_EQ(CheckRpmSpaceActor::run(no_path).failed_reason, "noirasseT#CheckRpmSpaceActor_failed_reason_1noirasseT#");
    Node no_scheme{{"check_result_path", "/x"}};
    EXPECT_EQ(CheckRpmSpaceActor::run(no_scheme).failed_reason,
              "noirasseT#CheckRpmSpaceActor_failed_reason_2noirasseT#");
    // Scheme 1 passes without a readable result file, and the workspace it names must not be
    // created on the way.
    Node one{{"check_result_path", "/nonexistent"}, {"upgrade_scheme", 1}, {"workspace", "/nonexistent/ws"}};
    EXPECT_TRUE(CheckRpmSpaceActor::run(one).result);
    EXPECT_FALSE(std::filesystem::exists("/nonexistent/ws"));

    // The figures come from the folder's own file system, whatever df would print of it.
    const std::string here = std::filesystem::current_path().string();
    const std::optional<CheckRpmSpaceActor::FolderSpace> space = CheckRpmSpaceActor::_get_space(here);
    ASSERT_TRUE(space);
    // The word struct is needed, since stat is also the name of the function called below.
    struct stat st {};
    ASSERT_EQ(::stat(here.c_str(), &st), 0);
    EXPECT_EQ(space->device, st.st_dev);
    EXPECT_GT(space->available, 0);
    std::string why;
    // A failure gives no value and puts the system's error text into the second argument, which a
    // caller may leave out as the call above does.
    EXPECT_EQ(CheckRpmSpaceActor::_get_space("/nonexistent/ws", &why), std::nullopt);
    EXPECT_NE(why.find("No such file or directory"), std::string::npos) << why;
    // Bytes divided by 1048576, with one decimal: 1073741824 gives 1024.0. The next figure is
    // above the 32-bit range, so the parameter has to be wider than that.
    EXPECT_EQ(megabytes(1073741824), "1024.0");
    EXPECT_EQ(megabytes(5368709120), "5120.0");

    TempDir dir("rpm-space");
    const auto result = dir.path() / "check_result.json";
    // The sizes add up to 100 + 300.7 = 400.7 and the expected total is 400, so the fraction is
    // dropped, not rounded to 401. Package b has no sizes and adds nothing.
    std::ofstream(result) << R"({"dest_pkg_url": {"a": {"size_package": 100, "size_installed": 300.7}, "b": {}}})";
    EXPECT_EQ(CheckRpmSpaceActor::_parse_check_result(result.string()), 400);
    std::ofstream(result, std::ios::trunc) << "{}";
    EXPECT_EQ(CheckRpmSpaceActor::_parse_check_result(result.string()), 0);

    // A missing workspace is made with mode 0750 and the umask stays as it was.
    const mode_t old_mask = ::umask(022);
    // Two levels are absent, so the mode is checked on the parent folder as well as on the
    // workspace.
    const auto ws = dir.path() / "a" / "ws";
    CheckRpmSpaceActor::_check_dir_exist(ws.string());
    EXPECT_EQ(vx::test::lmode_of(ws), 0750u);
    EXPECT_EQ(vx::test::lmode_of(dir.path() / "a"), 0750u);
    // The mask can only be read by setting it: this call puts the old mask back and returns the
    // one in force until now, which must still be 022.
    EXPECT_EQ(::umask(old_mask), 022u);

    // A folder that du cannot measure fails the measurement instead of counting 0.
    std::string entry;
    std::string code;
    EXPECT_EQ(CheckRpmSpaceActor::_get_dirs_space({(dir.path() / "missing").string()}, &entry, &code), std::nullopt);
    EXPECT_EQ(entry, (dir.path() / "missing").string());
    // An empty folder name is accepted beside a real one. If the measurement failed, -1 % 1024
    // would be -1 and not 0, so the line also tells a failure from a total in whole KiB.
    EXPECT_EQ(CheckRpmSpaceActor::_get_dirs_space({"", ws.string()}).value_or(-1) % 1024, 0);
}

}  // namespace
}  // namespace vx::env_check
