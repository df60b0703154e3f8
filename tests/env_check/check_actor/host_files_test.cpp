// The release-file reader: values read as the shell reads an assignment.
#include "env_check/check_actor/host_files.hpp"

#include <gtest/gtest.h>

#include "env_check/check_actor/actor_test_support.hpp"

namespace vx::env_check {
namespace {

TEST(ShellUnquote, QuotedAndUnquotedValues) {
    struct Case {
        const char* text;
        std::optional<std::string> value;
    };
    const Case cases[] = {
        {"centos", "centos"},
        {"\"centos\"", "centos"},
        {"'centos'", "centos"},
        {"\"\"", ""},
        {"\"Red Hat \\\"EL\\\"\"", "Red Hat \"EL\""},
        {"'a\\b'", "a\\b"},
        {"a\\ b", "a b"},
        {"\"7\"'.9'", "7.9"},
        {"sles # comment", "sles"},
        {"\"open", std::nullopt},
        {"'open", std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(shell_unquote(c.text), c.value) << c.text;
}

TEST(OsRelease, IdAndVersion) {
    testing::FakeHost host;
    EXPECT_EQ(distribution_id(), "");
    host.write("/etc/os-release", "# comment\nNAME=\"SLES\"\nID=\"SLES\"\nVERSION_ID='12.5'\nID=other\n");
    EXPECT_EQ(distribution_id(), "sles");
    EXPECT_EQ(distribution_version(), "12.5");
    EXPECT_EQ(os_release_value(host.path("/etc/os-release").string(), "MISSING"), std::nullopt);
}

}  // namespace
}  // namespace vx::env_check
