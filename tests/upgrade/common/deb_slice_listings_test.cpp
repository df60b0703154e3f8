// The dpkg file listing of many packages from one start, split back per package, against a dpkg
// that prints what each case gives: each package's text is what `dpkg -L PACKAGE | sort -r` reads
// as, or there is none when the listing cannot be split with certainty.
#include <sys/stat.h>

#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/files.hpp"
#include "upgrade/common/command.hpp"
#include "upgrade/common/package_listings.hpp"
#include "upgrade/upgrade_test_support.hpp"

namespace vx::upgrade {
namespace {

struct Case {
    const char* name;
    std::vector<std::string> packages;
    // What the fake dpkg writes and its status.
    std::string listing;
    int status = 0;
    // The listing of each package alone (dpkg -L PACKAGE); no value: no split expected.
    std::optional<std::vector<std::string>> alone;
};

TEST(DebSliceListings, SplitsOnlyWhatDpkgSeparatesAndSortsEachPackageAsSortDoes) {
    const std::vector<Case> cases = {
        {"three packages: a diversion, a carriage return, no files",
         {"alpha", "libbeta:amd64", "empty"},
         "/.\n/usr\n/usr/bin/zed\ndiverted by foreign to: /usr/bin/zed.distrib\n/usr/bin/Zed\n/usr/bin/a\rb\n\n"
         "/.\n/usr/lib\n/usr/lib/b\n/usr/lib/a\n\nPackage 'empty' does not contain any files (!)\n",
         0,
         std::vector<std::string>{
             "/.\n/usr\n/usr/bin/zed\ndiverted by foreign to: /usr/bin/zed.distrib\n/usr/bin/Zed\n/usr/bin/a\rb\n",
             "/.\n/usr/lib\n/usr/lib/b\n/usr/lib/a\n", "Package 'empty' does not contain any files (!)\n"}},
        {"one package", {"alpha"}, "/usr/b\n/usr/a\n/usr/c\n", 0, std::vector<std::string>{"/usr/b\n/usr/a\n/usr/c\n"}},
        {"no empty line between two packages", {"alpha", "beta"}, "/usr/a\n/usr/b\n", 0, std::nullopt},
        {"an empty line first", {"alpha", "beta"}, "\n/usr/a\n/usr/b\n", 0, std::nullopt},
        {"two empty lines in a row", {"alpha", "beta", "gamma"}, "/usr/a\n\n\n/usr/b\n", 0, std::nullopt},
        {"an empty line too many", {"alpha", "beta"}, "/usr/a\n\n/usr/b\n\n/usr/c\n", 0, std::nullopt},
        {"an empty line at the end", {"alpha", "beta"}, "/usr/a\n\n/usr/b\n\n", 0, std::nullopt},
        {"no line feed at the end", {"alpha", "beta"}, "/usr/a\n\n/usr/b", 0, std::nullopt},
        {"a package that is not installed", {"alpha", "gone"}, "/usr/a\n\n", 1, std::nullopt},
        {"nothing at all", {"alpha"}, "", 0, std::nullopt},
        {"bytes the locale cannot read", {"alpha", "beta"}, "/usr/a\n\n/usr/\xff\n", 0, std::nullopt},
    };
    vx::test::TempDir dir("vx-deb-slices");
    const std::string bin = dir.file("bin");
    std::filesystem::create_directory(bin);
    vx::test::write_file(bin + "/dpkg", "#!/bin/sh\ncat \"$VX_FAKE_LISTING\"\nexit \"$VX_FAKE_STATUS\"\n");
    ::chmod((bin + "/dpkg").c_str(), 0755);
    const char* path = std::getenv("PATH");
    vx::test::ScopedEnv on_path("PATH", bin + ":" + (path != nullptr ? path : "/usr/bin:/bin"));
    vx::test::ScopedEnv lc_all("LC_ALL", "C");
    vx::test::ScopedEnv listing_file("VX_FAKE_LISTING", dir.file("listing"));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        vx::test::write_file(dir.file("listing"), c.listing);
        vx::test::ScopedEnv status("VX_FAKE_STATUS", std::to_string(c.status));
        const std::optional<std::vector<std::string>> got = deb_slice_listings(c.packages);
        ASSERT_EQ(got.has_value(), c.alone.has_value());
        if (!got)
            continue;
        ASSERT_EQ(got->size(), c.packages.size());
        for (std::size_t i = 0; i < got->size(); ++i)
            EXPECT_EQ(got->at(i), Command::run_mult_cmd({{"printf", "%s", c.alone->at(i)}, {"sort", "-r"}}))
                << c.packages[i];
    }
}

}  // namespace
}  // namespace vx::upgrade
