/*
 * Lays release files under a temporary root and checks which id and version running_release draws
 * from them. The os-release file is preferred where it exists; the older SuSE and Red Hat files
 * serve when it is absent, and options can switch the latter off.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "common/os_release.hpp"
#include "support/files.hpp"
#include "support/unit_helpers.hpp"

namespace vx::common::os_release {
namespace {

TEST(RunningReleaseTest, OsReleaseElseTheOlderReleaseFiles) {
    struct Case {
        const char* os_release;  // nullptr: no file
        const char* suse;
        const char* redhat;
        std::string id, version;
    };
    // With os-release present its version stands, so centos stays 7 although redhat-release says
    // 7.9.2009. From SuSE-release the version joins VERSION and PATCHLEVEL, 11 and 4 giving 11.4,
    // but a level of 0 adds nothing.
    const Case cases[] = {
        {"NAME=\"Ubuntu\"\nID=ubuntu\nVERSION_ID=\"22.04\"\n", nullptr, nullptr, "ubuntu", "22.04"},
        {"NAME=\"SLES\"\nID=\"sles\"\nVERSION_ID=\"12.5\"\n", "SUSE Linux Enterprise Server 12\n", nullptr, "sles",
         "12.5"},
        {"ID=\"centos\"\nVERSION_ID=\"7\"\n", nullptr, "CentOS Linux release 7.9.2009 (Core)\n", "centos", "7"},
        {nullptr, "SUSE Linux Enterprise Server 11 (x86_64)\nVERSION = 11\nPATCHLEVEL = 4\n", nullptr, "sles", "11.4"},
        {nullptr, "SUSE Linux Enterprise Server 11 (x86_64)\nVERSION = 11\nPATCHLEVEL = 0\n", nullptr, "sles", "11"},
        {nullptr, nullptr, "CentOS release 6.10 (Final)\n", "centos", "6.10"},
        {nullptr, nullptr, "Red Hat Enterprise Linux Server release 6.9 (Santiago)\n", "rhel", "6.9"},
        {nullptr, nullptr, nullptr, "", ""},
    };
    for (const Case& c : cases) {
        // A new root for each case keeps files of an earlier row from being found.
        vx::test::TempDir root("vx_release");
        std::filesystem::create_directories(root.path() / "etc");
        // The stream is a temporary, closed at the end of its statement, so the text is on disk
        // before running_release reads it. The etc folder must exist already, because a stream
        // creates no folders and fails silently.
        const auto lay = [&](const char* name, const char* text) {
            if (text != nullptr)
                std::ofstream(root.path() / "etc" / name) << text;
        };
        lay("os-release", c.os_release);
        lay("SuSE-release", c.suse);
        lay("redhat-release", c.redhat);
        const Record record = running_release(root.str());
        EXPECT_EQ(record.id, c.id) << (c.os_release ? c.os_release : c.suse ? c.suse : c.redhat ? c.redhat : "none");
        EXPECT_EQ(record.version_id, c.version) << c.id;
    }
}

TEST(RunningReleaseTest, LegacyFilesCanBeLeftOut) {
    vx::test::TempDir root("vx_release");
    std::filesystem::create_directories(root.path() / "etc");
    std::ofstream(root.path() / "etc/redhat-release") << "CentOS release 6.10 (Final)\n";
    // The file is there, but with its option off the result is the same as for no file.
    EXPECT_EQ(running_release(root.str(), {.redhat_release = false}).id, "");
    EXPECT_EQ(redhat_release("CentOS release 6.10 (Final)").name, "CentOS");
}

}  // namespace
}  // namespace vx::common::os_release
