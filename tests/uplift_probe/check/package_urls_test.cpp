/*
 * Checks two static helpers of SoftwareCheck, one that accepts or refuses a package location and
 * one that joins a location to a base address.
 */
#include <gtest/gtest.h>

#include <string>

#include "base/text.hpp"
#include "uplift_probe/check/software_check.hpp"

namespace vx::probe::check {
namespace {

// ".." is refused as a whole path component only: "Packages/..a.rpm" passes, "../a.rpm" does not.
TEST(PackageUrls, OnlyRelativeLocationsInsideTheRepository) {
    const struct {
        // A std::string with a given length keeps all 7 characters of the NUL case; a plain
        // literal would end at "a.rpm" and be accepted.
        std::string href;
        bool safe;
    } cases[] = {
        {"Packages/a.rpm", true},
        {"a.rpm", true},
        {"Packages/..a.rpm", true},
        {"Packages/a b.rpm", true},
        {"/etc/passwd", false},
        {"../a.rpm", false},
        {"Packages/../../a.rpm", false},
        {"http://h/a.rpm", false},
        {"file:///x.rpm", false},
        {"", false},
        {"glibc-2.38-1.x86_64.rpm\nhttp://other/evil.rpm", false},
        {"a.rpm\r", false},
        {std::string("a.rpm\0b", 7), false},
        {"a\tb.rpm", false},
        {"a\x7f.rpm", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(SoftwareCheck::is_safe_location_href(c.href), c.safe) << base::text::repr(c.href);
}

// A slash is added only where the base lacks one, and an empty base adds none.
TEST(PackageUrls, BaseAddressIsTakenAsAFolder) {
    const struct {
        const char *url, *href, *address;
    } cases[] = {
        {"http://h/repo", "Packages/a.rpm", "http://h/repo/Packages/a.rpm"},
        {"http://h/repo/", "Packages/a.rpm", "http://h/repo/Packages/a.rpm"},
        {"", "Packages/a.rpm", "Packages/a.rpm"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(SoftwareCheck::package_download_address(c.url, c.href), c.address) << c.url;
}

}  // namespace
}  // namespace vx::probe::check
