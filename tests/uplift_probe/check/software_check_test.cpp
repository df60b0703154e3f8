#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "base/json.hpp"
#include "common/exception.hpp"
#include "uplift_probe/check/check_test_support.hpp"
#include "uplift_probe/check/software_check.hpp"

namespace vx::probe::check {
namespace {

namespace json = base::json;
using probe::testing::LogCapture;
using testing::TempDir;

database::PrimaryPackages packages_row(const std::string& arch, const std::string& href) {
    std::vector<database::FieldValue> values(database::PrimaryPackages::table().columns.size());
    values[0] = 1;
    values[2] = "x";
    values[3] = arch;
    values[23] = href;
    return database::PrimaryPackages(std::move(values));
}

TEST(SoftwareCheckFrame, DefaultsAndDerivedPaths) {
    TempDir dir;
    SoftwareCheck check(testing::options(dir));
    EXPECT_EQ(check.arch, (std::vector<std::string>{"x86_64", "noarch"}));
    EXPECT_EQ(check.schema, 1);
    EXPECT_TRUE(check.enable_libsolv);
    EXPECT_EQ(check.job_id, "");
    EXPECT_EQ(check.output_path, (dir.path() / "out").string() + "/");
    EXPECT_TRUE(check.keep_bundles.empty());
    EXPECT_TRUE(check.dest_package_info.empty());
    EXPECT_EQ(SoftwareCheck::NOT_FOUND, "NOT_FOUND");
    EXPECT_EQ(SoftwareCheck::IF, " if ");

    auto o = testing::options(dir);
    o.arch = "aarch64";
    o.src_base_info.emplace();
    o.src_base_info->set("uuid", "job-1.a_b");
    SoftwareCheck named(std::move(o));
    EXPECT_EQ(named.arch, (std::vector<std::string>{"aarch64", "noarch"}));
    EXPECT_EQ(named.job_id, "job-1.a_b");
    EXPECT_EQ(named.output_path, (dir.path() / "out" / "job-1.a_b").string());
    EXPECT_EQ(named.output_debug_path, (dir.path() / "debug" / "job-1.a_b").string());
}

TEST(SoftwareCheckFrame, JobIdThatIsNoPlainNameIsRefused) {
    TempDir dir;
    for (const char* bad : {"..", ".", "a/b", "../x", "a b"}) {
        auto o = testing::options(dir);
        o.src_base_info.emplace();
        o.src_base_info->set("uuid", bad);
        EXPECT_THROW(SoftwareCheck{std::move(o)}, common::BaseCustomException) << bad;
    }
    // Neither an empty text nor a value that is no text names a folder.
    for (const base::json::Value& bad : {base::json::Value(""), base::json::Value(nullptr), base::json::Value(7),
                                         base::json::Value::array({"x"}), base::json::Value(true)}) {
        auto o = testing::options(dir);
        o.src_base_info.emplace();
        o.src_base_info->set("uuid", bad);
        EXPECT_THROW(SoftwareCheck{std::move(o)}, common::BaseCustomException) << base::json::dumps(bad);
    }
}

TEST(SoftwareCheckFrame, ShortNames) {
    struct Case {
        const char* name;
        const char* short_name;
    } cases[] = {
        {"bash-5.1.8-4.x86_64.rpm", "bash"},
        {"glibc-common-2.34-60.x86_64.rpm", "glibc-common"},
        {"dnf-plugins-core-4.0.24-1.noarch", "dnf-plugins-core"},
        {"a-b-c", "a"},
        {"foo-1.0", "foo-1.0"},
        {"kernel", "kernel"},
        {"-a-b", "-a-b"},
        {"a--b", "a--b"},
        {"a-b-", "a-b-"},
        {"x-1-2-", "x"},
        {"", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(SoftwareCheck::_get_package_short_name(c.name), c.short_name) << c.name;
}

TEST(SoftwareCheckFrame, SplitEpoch) {
    EXPECT_EQ(SoftwareCheck::_split_epoch(std::nullopt), Segments{});
    EXPECT_EQ(SoftwareCheck::_split_epoch(""), Segments{});
    EXPECT_EQ(SoftwareCheck::_split_epoch("   "), Segments{});
    EXPECT_EQ(SoftwareCheck::_split_epoch(" 1 "), Segments{"1"});
    EXPECT_EQ(SoftwareCheck::_split_epoch("0"), Segments{"0"});
}

TEST(SoftwareCheckFrame, InvalidRows) {
    TempDir dir;
    SoftwareCheck check(testing::options(dir));
    EXPECT_TRUE(check._check_package_invalid(packages_row("x86_64", "Packages/x-1-1.src.rpm")));
    EXPECT_TRUE(check._check_package_invalid(packages_row("i686", "Packages/x-1-1.i686.rpm")));
    EXPECT_TRUE(check._check_package_invalid(packages_row("X86_64", "Packages/x-1-1.X86_64.rpm")));
    EXPECT_FALSE(check._check_package_invalid(packages_row("noarch", "Packages/x-1-1.noarch.rpm")));
    EXPECT_FALSE(check._check_package_invalid(packages_row("x86_64", "Packages/x-1-1.SRC.RPM")));
}

// ---- software names given by the user ----

class SoftwareNames : public ::testing::Test {
  protected:
    SoftwareCheck::Options with_sources() {
        auto o = testing::options(dir_);
        auto& src = o.src_collect_results;
        src.insert_or_assign(
            "bash-5.1-6.x86_64",
            testing::source_record("bash-5.1-6.x86_64", json::loads(R"({"Name": "bash", "Version": "5.1",
                                                                                     "Release": "6"})")));
        src.insert_or_assign("openssl-1:1.1-2.x86_64",
                             testing::source_record("openssl-1:1.1-2.x86_64",
                                                    json::loads(R"({"Name": "openssl", "Version": "1.1", "Release": "2",
                                                                "Epoch": "1"})")));
        src.insert_or_assign("kernel-5.14-1.x86_64",
                             testing::source_record("kernel-5.14-1.x86_64", json::loads(R"({"Name": "kernel",
                                                        "Version": "5.14", "Release": "1"})")));
        src.insert_or_assign("kernel-5.10-1.x86_64",
                             testing::source_record("kernel-5.10-1.x86_64", json::loads(R"({"Name": "kernel",
                                                        "Version": "5.10", "Release": "1"})")));
        src.insert_or_assign("libfoo", testing::source_record("libfoo", json::loads(R"({"name": "libfoo",
                                                                                   "version": "1.0"})")));
        return o;
    }
    TempDir dir_;
};

TEST_F(SoftwareNames, NameFormsFindTheCollectedName) {
    SoftwareCheck check(with_sources());
    struct Case {
        const char* input;
        const char* found;
    } cases[] = {
        {"bash", "bash-5.1-6.x86_64"},
        {"bash-5.1", "bash-5.1-6.x86_64"},
        {"bash-5.1-6", "bash-5.1-6.x86_64"},
        {"bash-0:5.1", "bash-5.1-6.x86_64"},  // no recorded epoch reads as 0
        {"bash-0:5.1-6", "bash-5.1-6.x86_64"},
        {"bash-1:5.1-6", ""},
        {"  bash-5.1-6.x86_64.rpm ", "bash-5.1-6.x86_64"},
        {"bash-5.1-6.x86_64.RPM", ""},
        {"Bash", ""},
        {"bash-5.1-6.x86_64", "bash-5.1-6.x86_64"},
        {"bash.x86_64", ""},
        {"bash-05.1", ""},  // texts, not versions
        {"openssl-1.1-2", "openssl-1:1.1-2.x86_64"},
        {"openssl-1:1.1", "openssl-1:1.1-2.x86_64"},
        {"openssl-0:1.1", ""},
        {"kernel", "kernel-5.14-1.x86_64"},  // the first of a shared short name
        {"kernel-5.10-1", "kernel-5.10-1.x86_64"},
        {"libfoo", "libfoo"},  // dpkg keys: only the collected name
        {"-", "libfoo"},       // name form "" + "-" + ""
        {"nothing", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(check._get_package_name_from_input(c.input), c.found) << c.input;

    TempDir other;
    SoftwareCheck empty(testing::options(other));
    EXPECT_EQ(empty._get_package_name_from_input("bash"), "");
}

TEST_F(SoftwareNames, InputListsAreResolvedOncePathsKept) {
    LogCapture log;
    auto o = with_sources();
    o.keep_bundles = " bash , ,bash-5.1-6, /opt/app, missing,opt/rel ";
    o.business_packages = "kernel,/srv/biz";
    SoftwareCheck check(std::move(o));
    EXPECT_EQ(check.keep_bundles, (std::vector<std::string>{"bash-5.1-6.x86_64"}));
    EXPECT_EQ(check.business_packages, (std::vector<std::string>{"kernel-5.14-1.x86_64"}));
    EXPECT_EQ(check.src_reserved_path, (std::set<std::string>{"/opt/app", "opt/rel", "/srv/biz"}));
    EXPECT_EQ(log.lines(), (std::vector<std::string>{"WARNING:can not find software missing in source packages"}));

    log.clear();
    EXPECT_TRUE(check._process_input_software_names("   ").empty());
    EXPECT_TRUE(log.lines().empty());
}

// ---- reserved-package provides and files ----

class ReservedProvides : public ::testing::Test {
  protected:
    ReservedProvides() : check_(make()) {}

    SoftwareCheck make() {
        auto o = testing::options(dir_);
        o.src_collect_results.insert_or_assign(
            "foo-1.2-3.x86_64", testing::source_record("foo-1.2-3.x86_64", json::Value::object(),
                                                       {"libfoo.so.1()(64bit)", "foo = 1.2-3", "config(foo) = 1.2-3",
                                                        "/usr/bin/foo", "foo-libs(x86-64) = 2:1.0-1.el9"},
                                                       {"/usr/bin/foo", "/etc/foo.conf"}));
        o.src_collect_results.insert_or_assign(
            "sbin-foo-1-1",
            testing::source_record("sbin-foo-1-1", json::Value::object(), {"/usr/sbin/foo"}, {"/usr/sbin/foo"}));
        return SoftwareCheck(std::move(o));
    }

    TempDir dir_;
    SoftwareCheck check_;
};

TEST_F(ReservedProvides, ProvidesAreFiledByBaseName) {
    const ProvidesMap map = check_._collect_package_provides("foo-1.2-3.x86_64");
    ASSERT_EQ(map.size(), 4u);
    EXPECT_EQ(map.at("libfoo.so.1()(64bit)").at(0).version, VersionMap{});
    EXPECT_EQ(map.at("config(foo)").at(0).version, (VersionMap{{}, {"1", "2"}, {"3"}}));
    EXPECT_EQ(map.at("foo-libs(x86-64)").at(0).version, (VersionMap{{"2"}, {"1"}, {"1", "el", "9"}}));
    const auto& foo = map.at("foo");
    ASSERT_EQ(foo.size(), 2u);  // foo = 1.2-3 and /usr/bin/foo
    EXPECT_EQ(foo[0].version, (VersionMap{{}, {"1", "2"}, {"3"}}));
    EXPECT_EQ(foo[1].version, VersionMap{});
    EXPECT_EQ(foo[0].pkg_name, "foo-1.2-3.x86_64");
}

TEST_F(ReservedProvides, ListsExtendTheGivenMapAndMissingRecordsWarn) {
    LogCapture log;
    ProvidesMap map;
    map["foo"].push_back({VersionMap{}, "earlier"});
    ProvidesMap& same =
        check_._collect_package_provides(json::loads(R"(["ghost", "sbin-foo-1-1", "foo-1.2-3.x86_64"])"), map);
    EXPECT_EQ(&same, &map);
    std::vector<std::string> owners;
    for (const auto& entry : map.at("foo"))
        owners.push_back(entry.pkg_name);
    EXPECT_EQ(owners, (std::vector<std::string>{"earlier", "sbin-foo-1-1", "foo-1.2-3.x86_64", "foo-1.2-3.x86_64"}));
    EXPECT_EQ(log.lines(), (std::vector<std::string>{"WARNING:collect provides error in source for ghost"}));
    EXPECT_TRUE(check_._collect_package_provides(json::Value::array()).empty());
}

TEST(ProvidesLookup, ListsOfTheSecondMapFollowThoseOfTheFirst) {
    ProvidesMap plan;
    plan["cap"].push_back({VersionMap{{}, {"1"}, {}}, "planned-1"});
    ProvidesMap closure;
    closure["cap"].push_back({VersionMap{{}, {"2"}, {}}, "added-2"});
    closure["new"].push_back({VersionMap{}, "added-new"});
    const ProvidesLookup both(plan, closure);
    const ProvidesLookup plan_only(plan);
    const auto owner = [](const ProvidesLookup& lookup, const std::string& name, const std::string& version) {
        const ProvideEntry* entry = lookup.find_if(name, [&](const ProvideEntry& e) {
            return version.empty() || e.version.version == std::vector<std::string>{version};
        });
        return entry == nullptr ? std::string("-") : entry->pkg_name;
    };
    EXPECT_EQ(owner(both, "cap", ""), "planned-1");  // the first map's entries come first
    EXPECT_EQ(owner(both, "cap", "2"), "added-2");
    EXPECT_EQ(owner(both, "new", ""), "added-new");
    EXPECT_EQ(owner(both, "none", ""), "-");
    EXPECT_EQ(owner(plan_only, "cap", "2"), "-");
    EXPECT_EQ(owner(plan_only, "new", ""), "-");
}

TEST_F(ReservedProvides, FilesOfSourceThenTargetRecords) {
    SoftwareCollectData target("bar-1-1.x86_64.rpm");
    target.add_files({"/usr/lib/bar.so"});
    check_.dest_package_info.insert_or_assign("bar-1-1.x86_64.rpm", target);
    const Trie trie = check_._collect_files(json::loads(R"(["foo-1.2-3.x86_64", "bar-1-1.x86_64.rpm", "nobody"])"));
    EXPECT_TRUE(trie.search("/usr/bin/foo"));
    EXPECT_TRUE(trie.search("/etc/foo.conf"));
    EXPECT_TRUE(trie.search("/usr/lib/bar.so"));
    EXPECT_FALSE(trie.search("/usr/sbin/foo"));
    EXPECT_FALSE(check_.files.search("/usr/bin/foo"));  // the check's own trie is left alone
    EXPECT_TRUE(check_._collect_files("sbin-foo-1-1").search("/usr/sbin/foo"));
}

TEST_F(ReservedProvides, RequirementOfAReservedPackage) {
    check_.src_reserved_pkg.insert("kept-1-1");
    check_.files.add("/usr/libexec/helper");
    check_._collect_package_provides(json::loads(R"(["foo-1.2-3.x86_64"])"), check_.provides);
    check_.provides["bar"].push_back({VersionMap{{}, {"1", "5"}, {"1"}}, "bar-1.5-1"});
    check_.provides["baz"].push_back({VersionMap{{}, {"1", "2"}, {}}, "baz-1.2"});
    check_.provides["qux"].push_back({VersionMap{{}, {"1", "3"}, {}}, "qux-a"});
    check_.provides["qux"].push_back({VersionMap{{}, {"1", "2"}, {"4"}}, "qux-b"});

    struct Case {
        const char* require;
        std::optional<std::string> provider;
        bool met;
    } cases[] = {
        {"anything != 1", "kept-1-1", true},  // its provider stays
        {"anything != 1", "", false},
        {"anything != 1", std::nullopt, false},
        {"/usr/libexec/helper", std::nullopt, true},
        {"/usr/libexec", std::nullopt, false},
        {"/usr/local/bin/foo", std::nullopt, true},  // base name foo is provided
        {"libfoo.so.1()(64bit)", std::nullopt, true},
        {"bar >= 1.2", std::nullopt, true},
        {"bar >= 1.6", std::nullopt, false},
        {"foo = 1.2-3", std::nullopt, true},
        {"baz = 1.2-3", std::nullopt, true},  // a provide without release
        {"bar = 1.5-2", std::nullopt, false},
        {"bar != 1.0", std::nullopt, false},
        {"missing", std::nullopt, false},
        // A release dropped for one entry is not dropped for the next one.
        {"qux = 1.2-3", std::nullopt, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(check_._check_reserve_filelist_and_provide_require(c.require, c.provider), c.met) << c.require;
    }
    // The recorded versions stay as they were recorded.
    EXPECT_EQ(check_.provides.at("qux").at(1).version, (VersionMap{{}, {"1", "2"}, {"4"}}));
}

}  // namespace
}  // namespace vx::probe::check
