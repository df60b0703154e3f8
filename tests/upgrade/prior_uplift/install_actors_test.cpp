// The minimal system and the full installation with an rpm and a chroot that record how they
// were called (the real ones run in the sandbox test): the digest checks before anything is
// installed, the commands, the working folder and the answers. Also the backup step's answer.
#include <unistd.h>

#include <gtest/gtest.h>

#include "base/fs.hpp"
#include "base/text.hpp"
#include "common/sha256.hpp"
#include "support/files.hpp"
#include "upgrade/prior_uplift/build_tiny_system_agent.hpp"
#include "upgrade/prior_uplift/deploy_system_agent.hpp"
#include "upgrade/upgrade_test_support.hpp"

namespace vx::upgrade::prior_uplift {
namespace {

namespace stdfs = std::filesystem;
using testing::ActorLogCapture;
using vx::test::TempDir;
using Names = std::vector<std::string>;

// A workspace with a package folder of files a.rpm, b.rpm, c.rpm whose checksums the check
// result records, and fake rpm and chroot programs first on PATH that record their arguments and
// working folder into <dir>/calls and exit with the status in <dir>/status (0 when missing).
class InstallActorsTest : public ::testing::Test {
  protected:
    // A test gets a package folder in which each file matches its recorded checksum, so a refusal
    // comes from what the test itself changes afterwards. The requirement list rpm_dep.txt is not
    // made here; a test that installs the mini system writes its own.
    void SetUp() override {
        stdfs::create_directories(rpms_);
        stdfs::create_directories(bin_);
        base::json::Value urls = base::json::Value::object();
        for (const std::string name : {"a.rpm", "b.rpm", "c.rpm"}) {
            vx::test::write_file(rpms_ / name, "package " + name + "\n");
            // The hash is taken over the same text that was just written to the file. The two
            // expressions must stay equal, or the untouched packages would already fail the check.
            urls[name] = {{"url", "http://h/" + name}, {"checksum", common::sha256_hex("package " + name + "\n")}};
        }
        record_ = {{"dest_pkg_url", urls}};
        for (const std::string program : {"rpm", "chroot"}) {
            // The script reads the status file when it is called, so a test can switch between
            // success and failure without writing the program again. It appends to the calls file,
            // so calls add up until a test removes that file.
            vx::test::write_file(bin_ / program, "#!/bin/sh\necho \"" + program + " $* in $(pwd)\" >> " +
                                                     dir_.file("calls") + "\nexit $(cat " + dir_.file("status") +
                                                     " 2>/dev/null || echo 0)\n");
            ::chmod((bin_ / program).c_str(), 0755);
        }
        char here[4096];
        // The mini system installation changes the working folder of the whole test process, so
        // the starting folder is kept here for TearDown.
        cwd_ = ::getcwd(here, sizeof here) ? here : "/";
    }
    void TearDown() override {
        // The process has to leave the temporary folder before dir_ is destroyed, and the next
        // test has to start from the usual folder.
        if (::chdir(cwd_.c_str()) != 0)
            ADD_FAILURE() << "cannot return to " << cwd_;
    }
    // The record is copied when args() is called, so a change to record_ reaches only the
    // arguments made after it. The workspace and the target tree are the same folder here.
    UpgradeActorArgs args() const {
        UpgradeActorArgs a;
        a.workspace = dir_.file("ws");
        a.target_os_dir = dir_.file("ws");
        a.rpm_dir = rpms_.string();
        a.rpm_dep_path = dir_.file("rpm_dep.txt");
        a.probe_outcome_record = std::make_shared<const base::json::Value>(record_);
        return a;
    }
    std::string calls() const { return vx::test::read_file(dir_ / "calls"); }
    static std::string cwd() {
        char here[4096];
        return ::getcwd(here, sizeof here) ? here : "";
    }

    // Members are built in the order of declaration: rpms_, bin_ and path_ are derived from dir_,
    // so dir_ has to stay first.
    TempDir dir_{"vx-preup-install"};
    stdfs::path rpms_ = dir_ / "ws" / "pev-upgrade" / "rpms";
    stdfs::path bin_ = dir_ / "bin";
    base::json::Value record_;
    std::string cwd_;
    // The old PATH is kept behind the fake folder because the fake scripts still need cat from the
    // system.
    vx::test::ScopedEnv path_{"PATH", (dir_ / "bin").string() + ":" + std::getenv("PATH")};
};

TEST_F(InstallActorsTest, TheRequirementListIsCheckedEntryByEntryBeforeTheInstall) {
    vx::test::write_file(dir_ / "other.rpm", "elsewhere\n");
    // Entries are taken literally: a blank line is an entry with an empty name, and a trailing
    // space belongs to the name. The last two lists reach a file that does exist. From
    // ws/pev-upgrade/rpms three steps up lead to the folder with other.rpm, so the refusal is
    // about the path and not about a lost file.
    struct Case {
        std::string list;
        std::string error;
    } cases[] = {
        {"", "get rpms fail from " + dir_.file("rpm_dep.txt")},
        {"\n", "rpm sha256sum fail: , rpm maybe lost"},
        {"a.rpm\n\nb.rpm", "rpm sha256sum fail: , rpm maybe lost"},
        {"a.rpm \nb.rpm", "rpm sha256sum fail: a.rpm , rpm maybe lost"},
        {"a.rpm\nmissing.rpm\nc.rpm", "rpm sha256sum fail: missing.rpm, rpm maybe lost"},
        {"b.rpm\nother.rpm", "rpm sha256sum fail: other.rpm, rpm maybe lost"},
        {dir_.file("other.rpm"), "rpm sha256sum fail: " + dir_.file("other.rpm") + ", rpm maybe lost"},
        {"../../../other.rpm", "rpm sha256sum fail: ../../../other.rpm, rpm maybe lost"},
    };
    for (const Case& c : cases) {
        vx::test::write_file(dir_ / "rpm_dep.txt", c.list);
        const std::string before = cwd();
        CreateMiniOsActor actor(args());
        ActorLogCapture log;
        EXPECT_FALSE(actor.run()) << c.list;
        // The comparison is with the full list of errors, so one bad entry gives exactly one error
        // line.
        EXPECT_EQ(log.messages("ERROR"), Names{c.error}) << c.list;
        // A refused list must leave the process where it was; the change of folder belongs to the
        // accepted case.
        EXPECT_EQ(cwd(), before);
    }
    // A checksum in upper case, and the first of two bad files alone.
    record_["dest_pkg_url"]["b.rpm"]["checksum"] =
        base::text::upper(record_["dest_pkg_url"]["b.rpm"]["checksum"].get<std::string>());
    // Now b.rpm and c.rpm both fail, but the expected list holds b.rpm alone: the check ends at
    // the first mismatch, and hex digits are compared with their case.
    vx::test::write_file(rpms_ / "c.rpm", "tampered\n");
    vx::test::write_file(dir_ / "rpm_dep.txt", "a.rpm\nb.rpm\nc.rpm\n");
    ActorLogCapture log;
    EXPECT_FALSE(CreateMiniOsActor(args()).run());
    EXPECT_EQ(log.messages("ERROR"), Names{"b.rpm sha256 check fail"});
    // The calls file was not removed since the start of the test, so this covers the refused lists
    // of the loop as well.
    EXPECT_FALSE(base::fs::lexists(dir_.file("calls")));

    UpgradeActorArgs no_list = args();
    // A missing list path is not answered with false as an empty list is: the error leaves run()
    // as an exception, which a caller has to expect.
    no_list.rpm_dep_path.reset();
    EXPECT_THROW(CreateMiniOsActor(no_list).run(), base::fs::OsError);
}

TEST_F(InstallActorsTest, TheMiniSystemIsInstalledFromThePackageFolderAndLeavesTheWorkspaceCurrent) {
    stdfs::create_directories(dir_ / "ws");
    // The list leaves out b.rpm and names a.rpm twice. The command below repeats it as it stands,
    // and the logged number is 3, which counts entries and not different files.
    vx::test::write_file(dir_ / "rpm_dep.txt", "a.rpm\nc.rpm\na.rpm");
    for (const bool ok : {true, false}) {
        vx::test::write_file(dir_ / "status", ok ? "0" : "1");
        // The fake appends, so without this the second round would compare against two lines.
        stdfs::remove(dir_ / "calls");
        // Both rounds start outside the workspace. Otherwise the second would begin where the
        // first ended, and the check of the final folder would prove nothing.
        ASSERT_EQ(::chdir("/"), 0);
        ActorLogCapture log;
        EXPECT_EQ(CreateMiniOsActor(args()).run(), ok);
        // The package names are relative, which works because rpm is started inside the package
        // folder. The line ends with the folder the fake saw.
        EXPECT_EQ(calls(), "rpm -ivh --root=" + dir_.file("ws") + " -- a.rpm c.rpm a.rpm in " + rpms_.string() + "\n");
        EXPECT_EQ(cwd(), dir_.file("ws"));
        const Names info = log.messages("INFO");
        // This must stop the test when lines are missing, because the fixed indexes below would
        // read past the end.
        ASSERT_GE(info.size(), 4u);
        EXPECT_EQ(info[0], std::string(COMMON_CREATE_MINI_OS_STAGE));
        EXPECT_EQ(info[2], "start to install rpm and its dependency to create mini os");
        EXPECT_EQ(info[3], "rpms sha256 check success, num: 3");
        if (ok)
            EXPECT_EQ(info.back(), "create mini os done");
        else
            EXPECT_EQ(log.messages("ERROR"), Names{"create mini os failed"});
    }
}

TEST_F(InstallActorsTest, EveryPackageFileIsCheckedThenReinstalledInsideTheTree) {
    // A file without the .rpm ending has no checksum in the record, yet the run succeeds and
    // counts 3 packages: the check passes over it.
    vx::test::write_file(rpms_ / "notes.txt", "not a package\n");
    ActorLogCapture log;
    EXPECT_TRUE(InstallOsActor(args()).run());
    // The star arrives unexpanded, because it is part of the one string given to bash -c; the
    // shell inside the tree expands it. The folder at the end shows that this actor starts its
    // command from the current folder.
    EXPECT_EQ(calls(), "chroot " + dir_.file("ws") + " /usr/bin/bash -c rpm -ivh --reinstall /pev-upgrade/rpms/* in " +
                           cwd() + "\n");
    Names info = log.messages("INFO");
    EXPECT_EQ(info[0], std::string(COMMON_INSTALL_OS_STAGE));
    EXPECT_EQ(info[2], "start to install all rpm exclude rpm");
    EXPECT_EQ(info[3], "rpms sha256 check success, num: 3");
    EXPECT_EQ(info[4], "install os done");

    vx::test::write_file(dir_ / "status", "1");
    // The same capture serves both runs, so the lines of the first are dropped before the error
    // list is compared as a whole.
    log.clear();
    EXPECT_FALSE(InstallOsActor(args()).run());
    EXPECT_EQ(log.messages("ERROR"), Names{"install os failed"});
}

TEST_F(InstallActorsTest, NoPackageOrOneThatFailsStopsTheInstallation) {
    // b.rpm stays in the record but is gone from the folder, and no refusal below ends with its
    // name. The packages come from the folder, and the record supplies the checksums.
    stdfs::remove(rpms_ / "b.rpm");
    const auto expect_refused = [&](const std::string& error) {
        stdfs::remove(dir_ / "calls");
        ActorLogCapture log;
        EXPECT_FALSE(InstallOsActor(args()).run()) << error;
        // The last error is compared, so lines logged before it are allowed.
        EXPECT_EQ(log.messages("ERROR").back(), error);
        EXPECT_FALSE(base::fs::lexists(dir_.file("calls"))) << error;
    };
    vx::test::write_file(rpms_ / "unlisted.rpm", "x\n");
    expect_refused("unlisted.rpm sha256 check fail");
    // Each fault is taken away before the next one is made, so that a single cause can explain the
    // answer.
    stdfs::remove(rpms_ / "unlisted.rpm");
    vx::test::write_file(rpms_ / "c.rpm", "tampered\n");
    expect_refused("c.rpm sha256 check fail");
    stdfs::remove(rpms_ / "c.rpm");
    // The link leads to a good package, but the message is the one for a lost file and not the one
    // for a checksum. The link is thus refused before its content is compared.
    stdfs::create_symlink(rpms_ / "a.rpm", rpms_ / "c.rpm");
    expect_refused("rpm sha256sum fail: c.rpm, rpm maybe lost");
    stdfs::remove_all(rpms_);
    stdfs::create_directories(rpms_);
    // A folder without packages and, further down, a folder that does not exist give the same
    // answer.
    vx::test::write_file(rpms_ / "notes.txt", "x\n");
    expect_refused("get rpm list fail");
    stdfs::remove_all(rpms_);
    expect_refused("get rpm list fail");
}

}  // namespace
}  // namespace vx::upgrade::prior_uplift
