// The SSH service link of the new tree, over the real ln; a fake ln for the failure.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "collect/setting_mirror/common_config_adapter/remoteshell_shim.hpp"
#include "collect/setting_mirror/setting_mirror_test_support.hpp"

namespace vx::collect::setting_mirror::common_adapter {
namespace {

namespace stdfs = std::filesystem;
using collect::testing::FakeBin;
using collect::testing::LogCapture;
using collect::testing::write_text;
using setting_mirror::testing::Roots;

const std::string kMissingText =
    "/usr/lib/systemd/system/sshd.service does not exist in the target system. Check whether "
    "openssh-server is installed.";
// A warning when the running system does not start sshd either; an error when it does.
const std::string kMissing = "WARNING:" + kMissingText;
const std::string kMissingError = "ERROR:" + kMissingText;

class Sshd : public ::testing::Test {
  protected:
    std::string link() const { return roots_.target + "/etc/systemd/system/multi-user.target.wants/sshd.service"; }
    void unit() const { write_text(roots_.target + "/usr/lib/systemd/system/sshd.service", "[Unit]\n"); }
    std::vector<std::string> run(const std::string& target) {
        LogCapture log;
        SshdAdapter(target, roots_.backup).run();
        return log.lines();
    }
    Roots roots_;
};

TEST_F(Sshd, LinkCases) {
    // No unit, and the running system does not start sshd either: the warning line only.
    EXPECT_EQ(run(roots_.target), std::vector<std::string>{kMissing});
    EXPECT_FALSE(stdfs::exists(roots_.target + "/etc/systemd"));

    // The unit, no wants folder: made 0755, the link made; a trailing slash changes nothing.
    unit();
    for (const std::string& target : {roots_.target, roots_.target + "/"}) {
        stdfs::remove_all(roots_.target + "/etc");
        EXPECT_EQ(run(target), std::vector<std::string>{"INFO:sync sshd service success"});
        EXPECT_EQ(stdfs::read_symlink(link()).string(), "/usr/lib/systemd/system/sshd.service");
        EXPECT_EQ(collect::testing::mode_of(roots_.target + "/etc/systemd/system/multi-user.target.wants") & 07777,
                  0755u);
    }
    // A link that resolves inside the new root: nothing happens.
    EXPECT_EQ(run(roots_.target), std::vector<std::string>{});

    // A dangling link is made anew.
    stdfs::remove(link());
    stdfs::create_symlink("/nowhere/sshd.service", link());
    EXPECT_EQ(run(roots_.target), std::vector<std::string>{"INFO:sync sshd service success"});
    EXPECT_EQ(stdfs::read_symlink(link()).string(), "/usr/lib/systemd/system/sshd.service");
}

// The running system starts sshd and the new tree has no unit: the new server would come up
// unreachable, so the adapter fails, naming it.
TEST_F(Sshd, AMissingUnitFailsWhenTheRunningSystemStartsSshd) {
    const std::string host_link = roots_.host + "/etc/systemd/system/multi-user.target.wants/sshd.service";
    stdfs::create_directories(stdfs::path(host_link).parent_path());
    stdfs::create_symlink("/usr/lib/systemd/system/sshd.service", host_link);
    LogCapture log;
    try {
        SshdAdapter(roots_.target, roots_.backup).run();
        ADD_FAILURE() << "no error";
    } catch (const std::exception& e) {
        EXPECT_EQ(std::string(e.what()),
                  "sshd is enabled on this system (" + host_link +
                      ") but the new system has no sshd.service: it would start without SSH; install openssh-server "
                      "in the new system");
    }
    EXPECT_EQ(log.lines(), std::vector<std::string>{kMissingError});
    EXPECT_FALSE(stdfs::exists(roots_.target + "/etc/systemd"));
}

TEST_F(Sshd, FailedLinkIsAnError) {
    unit();
    FakeBin bin;
    bin.add("ln", "echo 'ln: cannot do it' >&2\nexit 1\n");
    LogCapture log;
    try {
        SshdAdapter(roots_.target, roots_.backup).run();
        ADD_FAILURE() << "no error";
    } catch (const std::exception& e) {
        EXPECT_NE(std::string(e.what()).find("ln: cannot do it"), std::string::npos) << e.what();
    }
    EXPECT_EQ(log.lines(), std::vector<std::string>{});
}

}  // namespace
}  // namespace vx::collect::setting_mirror::common_adapter
