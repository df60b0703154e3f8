// RpmRequireAnalyser: requirements resolved in small knowledge databases, and
// on the host through a fake rpm that records its arguments.

#include "uplift_probe/analyse/rpm_require_analyser.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/text.hpp"
#include "uplift_probe/analyse/analyse_test_support.hpp"

namespace vx::probe::analyse {
namespace {

using testing::FakeBin;
using testing::SmallKnowledge;

// Installed: foo-1.0-1 (provides foo-devel = 9.0-1 listed before foo = 1.0-1) and bar-2.0-1
// (provides foo = 3.0-1); both provide "foo". Anything else is rpm's "not installed" answer.
const char* const kFakeRpm = R"(echo "$*" >> "$(dirname "$0")/calls"
case "$*" in
  "-q --whatprovides -- foo") echo foo-1.0-1.x86_64; echo bar-2.0-1.x86_64 ;;
  "-q --whatprovides -- bar") echo bar-2.0-1.x86_64 ;;
  "-q --whatprovides -- -rf") echo "no package provides -rf" ;;
  "-q -- foo-1.0-1.x86_64"|"-q -- bar-2.0-1.x86_64") echo "$3" ;;
  "-q -- "*) echo "package $3 is not installed" ;;
  "-q --provides -- foo-1.0-1.x86_64") printf 'foo-devel = 9.0-1\nfoo = 1.0-1\nfoo(x86-64) = 1.0-1\n' ;;
  "-q --provides -- bar-2.0-1.x86_64") printf 'foo = 3.0-1\nbar(x86-64) = 2.0-1\n' ;;
  "-qi -- foo-1.0-1.x86_64") printf 'Name        : foo\nVersion     : 1.0\nRelease     : 1\n' ;;
  "-qi -- bar-2.0-1.x86_64") printf 'Name        : bar\nVersion     : 2.0\nRelease     : 1\n' ;;
esac
)";

class RpmRequireAnalyserTest : public ::testing::Test {
  protected:
    // The bin member has already put its folder in front of PATH when this runs, so adding the
    // script is enough for a lookup of "rpm" to find the fake one before a real one.
    void SetUp() override { bin.add("rpm", kFakeRpm); }
    // The fake rpm appends its arguments to "calls" beside itself, one line per run, so the result
    // shows which queries were made and in what order. Arguments are joined by spaces, so their
    // boundaries are not visible here.
    std::vector<std::string> calls() const {
        return base::text::splitlines(probe::testing::read_text(bin.file("calls")));
    }

    // Declared before the analyser so that PATH is changed before the analyser is built and
    // restored only after it is gone.
    FakeBin bin;
    RpmRequireAnalyser analyser;
};

TEST_F(RpmRequireAnalyserTest, HostPathMatchesProvidesByExactName) {
    // For "foo >= 2.0" the first provider offers foo = 1.0-1 and fails, then bar offers foo =
    // 3.0-1 and wins. A prefix match would wrongly accept foo-devel = 9.0-1 from the first
    // package. With ">= 5.0" both 1.0 and 3.0 fail, so the result is empty. bar lists only
    // "bar(x86-64)", which is not the exact name, so the 2.0 from its package information is
    // compared with 1.5.
    const struct {
        const char* require;
        const char* resolved;
    } cases[] = {
        {"foo", "foo-1.0-1.x86_64"},          // no operator: the first installed provider
        {"foo = 1.0-1", "foo-1.0-1.x86_64"},  // its own provide line satisfies
        {"foo >= 2.0", "bar-2.0-1.x86_64"},   // foo-devel's 9.0 is not a provide of foo
        {"foo >= 5.0", ""},
        {"bar >= 1.5", "bar-2.0-1.x86_64"},  // no provide named bar: the package version counts
        {"-rf", ""},                         // rpm's message line is no installed name
    };
    for (const auto& c : cases) {
        const ParsedRequire require = analyser.parse_require_triple(c.require);
        // The type "rpm_requireTrue" together with the source flag selects the host's rpm. Plain
        // "rpm_require" with the same flag goes to the source database, as the database test
        // shows.
        EXPECT_EQ(analyser.get_software(require, "rpm_requireTrue", true), c.resolved) << c.require;
    }
    // Every operand follows "--", so that a name beginning with "-" is never an option.
    for (const std::string& call : calls())
        EXPECT_NE(call.find(" -- "), std::string::npos) << call;
}

TEST_F(RpmRequireAnalyserTest, HostProvideThatSatisfiesSkipsThePackageInformation) {
    analyser.get_software(analyser.parse_require_triple("foo = 1.0-1"), "rpm_requireTrue", true);
    // The order matters: find the providers, confirm that the first one is installed, then read
    // its provides. Since foo = 1.0-1 already satisfies the requirement, there is no "-qi" query
    // and bar is never looked at.
    const std::vector<std::string> expected = {"-q --whatprovides -- foo", "-q -- foo-1.0-1.x86_64",
                                               "-q --provides -- foo-1.0-1.x86_64"};
    EXPECT_EQ(calls(), expected);
}

TEST_F(RpmRequireAnalyserTest, KnowledgeDatabaseResolution) {
    SmallKnowledge db;
    // libfoo.so.2 has two providers with different versions, so the operator decides between them,
    // while "single" and "plain" have one provider each. "plain" is provided by a package of
    // another name, which shows that the lookup goes by provides and not by package name.
    db.sql(SmallKnowledge::TGT,
           "INSERT INTO packages (pkgKey, name, arch, version, release, location_href) VALUES"
           " (1, 'libfoo', 'x86_64', '2.0', '1', 'Packages/libfoo-2.0-1.x86_64.rpm'),"
           " (2, 'libfoo', 'x86_64', '3.0', '1', 'Packages/libfoo-3.0-1.x86_64.rpm'),"
           " (3, 'single', 'x86_64', '1.0', '1', 'Packages/single-1.0-1.x86_64.rpm');"
           "INSERT INTO provides (name, flags, epoch, version, release, pkgKey) VALUES"
           " ('libfoo.so.2', 'EQ', NULL, '2.0', '1', 1), ('libfoo.so.2', 'EQ', NULL, '3.0', '1', 2),"
           " ('single', 'EQ', NULL, '1.0', '1', 3), ('plain', NULL, NULL, NULL, NULL, 3);");
    db.sql(SmallKnowledge::SRC,
           "INSERT INTO packages (pkgKey, name, arch, version, release, location_href) VALUES"
           " (1, 'plain', 'x86_64', '1', '1', 'Packages/plain-1-1.x86_64.rpm');"
           "INSERT INTO provides (name, flags, epoch, version, release, pkgKey) VALUES"
           " ('plain', NULL, NULL, NULL, NULL, 1);");
    // With ">= 2.5" the entry 2.0 is rejected and 3.0 accepted; with ">= 4" both fail and nothing
    // is returned. "single >= 9" still resolves although the package is at 1.0, because a sole
    // provider is taken as it is.
    const std::pair<const char*, const char*> target_cases[] = {
        {"libfoo.so.2 >= 2.5", "libfoo-3.0-1.x86_64.rpm"},  // the first entry that satisfies
        {"libfoo.so.2 >= 4", ""},
        {"single >= 9", "single-1.0-1.x86_64.rpm"},  // one entry: no comparison
        {"plain", "single-1.0-1.x86_64.rpm"},
        {"nothing", ""},
    };
    for (const auto& [text, resolved] : target_cases)
        EXPECT_EQ(analyser.get_software(analyser.parse_require_triple(text), "rpm_require"), resolved) << text;
    // The source side of an ordinary type asks the source database, never the host.
    EXPECT_EQ(analyser.get_software(analyser.parse_require_triple("plain"), "rpm_require", true),
              "plain-1-1.x86_64.rpm");
    // The fake rpm creates this file on its first run, so its absence proves that the lookups
    // above never reached the host.
    EXPECT_FALSE(std::filesystem::exists(bin.file("calls")));

    const std::vector<SubDependentData> before = {SubDependentData(SubDependentData::Args{.name = "kept"})};
    // Three texts yield two records: the spaces around "plain" are trimmed, and the rpmlib(...)
    // entry, a feature of rpm itself and not a package, is left out. "nothing" keeps its record
    // with both packages empty.
    const std::vector<std::string> require_texts = {"  plain  ", "rpmlib(CompressedFileNames) <= 3.0.4-1", "nothing"};
    // The type passed in is not always the one recorded: a spec type comes out as "build_require",
    // though both are resolved in the same way.
    for (const auto& [type, dep_type] :
         {std::pair{"rpm_require", "rpm_require"}, std::pair{"rpm_require_spec_x", "build_require"}}) {
        const std::vector<SubDependentData> out = analyser.analyse(type, require_texts, before);
        // Fatal, because the lines below index three elements. The third is the record handed in,
        // placed after the new ones.
        ASSERT_EQ(out.size(), 3u) << type;
        EXPECT_EQ(out[0].name, "plain");
        EXPECT_EQ(out[0].dep_type, dep_type);
        EXPECT_EQ(out[0].src_package, "plain-1-1.x86_64.rpm");
        EXPECT_EQ(out[0].target_package, "single-1.0-1.x86_64.rpm");
        EXPECT_EQ(out[1].name, "nothing");
        EXPECT_EQ(out[1].src_package, "");
        EXPECT_EQ(out[1].target_package, "");
        EXPECT_EQ(out[2].name, "kept");
    }
    // With no requirements the earlier records come back unchanged in number, with nothing added.
    const std::vector<SubDependentData> same = analyser.analyse("rpm_require", {}, before);
    ASSERT_EQ(same.size(), 1u);
    EXPECT_EQ(same[0].name, "kept");
}

TEST(RpmRequireAnalyser, Ownership) {
    // "build_require" is a type that this analyser writes into records, yet it is not one it
    // accepts as input.
    const std::pair<const char*, bool> cases[] = {
        {"rpm_require", true}, {"rpm_require_spec_x", true}, {"build_require", false}, {"python_import", false}};
    for (const auto& [type, owned] : cases)
        EXPECT_EQ(RpmRequireAnalyser::is_owner(type), owned) << type;
}

}  // namespace
}  // namespace vx::probe::analyse
