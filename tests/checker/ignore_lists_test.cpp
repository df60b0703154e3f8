/*
 * Checks the shared ignore lists, from their defaults through the rules that extend them to the
 * checkers that use them. A rule string has five fields separated by colons, each field a
 * comma-separated list, and extend_ignore_lists appends the pieces of each field to the list it
 * belongs to. The accessors such as IGNORE_FILES() give access to state that outlives a call, so
 * extensions add up until restore_default_ignore_lists is called. A malformed string throws and
 * must leave all five lists as they were. The last test follows the patterns into BaseChecker,
 * which gathers four of the lists into its ignore_item.
 */
#include "checker/ignore_lists.hpp"

#include <stdexcept>

#include "checker/base_checker.hpp"
#include "checker/checker_test_support.hpp"

namespace vx::checker {
namespace {

using testing::CheckerTest;

// Several tests count from the default sizes without restoring the lists themselves, so each test
// has to start with the defaults in place.
class IgnoreLists : public CheckerTest {};

TEST_F(IgnoreLists, DefaultsInTheirOrder) {
    EXPECT_EQ(IGNORE_FILES(), (PatternList{"/etc/mtab", "/var/lib/rpm", "/etc/cups/subscriptions.conf",
                                           "/etc/selinux/config", "/etc/adjtime", "/etc/kiv"}));
    EXPECT_TRUE(IGNORE_RPMS().empty());
    // The sizes checked here (8 services, 13 kernel parameters, 14 directories) return as plain
    // numbers in the malformed-rules test and in the total of 31 patterns further down. A changed
    // default list means changing them there too.
    EXPECT_EQ(IGNORE_SERVICE().size(), 8u);
    EXPECT_EQ(IGNORE_SERVICE().front(), "session.+");
    EXPECT_EQ(IGNORE_KERNEL().size(), 13u);
    EXPECT_EQ(IGNORE_KERNEL().back(), "vm.user_reserve_kbytes");
    ASSERT_EQ(IGNORE_DIRS().size(), 14u);
    EXPECT_EQ(IGNORE_DIRS().front(), "/var/tmp");
    EXPECT_EQ(IGNORE_DIRS().back(), "/usr/local/Velantrimox-runtime");
}

// The members stand in the order of the fields in the rule string, and the cases below are filled
// in by position.
struct Extension {
    const char* spec;
    PatternList files, rpms, dirs, service, kernel;  // what each list gains
};

TEST_F(IgnoreLists, RulesAppendEachFieldToItsList) {
    const Extension cases[] = {
        {"", {}, {}, {}, {}, {}},
        {"::::", {}, {}, {}, {}, {}},
        {"/etc/hosts:kernel-debug:/opt/app:crond.service:vm.swappiness",
         {"/etc/hosts"},
         {"kernel-debug"},
         {"/opt/app"},
         {"crond.service"},
         {"vm.swappiness"}},
        {"a,b::::", {"a", "b"}, {}, {}, {}, {}},
        {"::/x,/y::", {}, {}, {"/x", "/y"}, {}, {}},
        {"a, b::::", {"a", " b"}, {}, {}, {}, {}},
        // An empty piece adds nothing: it would match every name and switch every check off.
        {"a,::::", {"a"}, {}, {}, {}, {}},
        {",a,,b,:,::,:", {"a", "b"}, {}, {}, {}, {}},
        {"/etc/kiv::::", {"/etc/kiv"}, {}, {}, {}, {}},
    };
    for (const Extension& c : cases) {
        SCOPED_TRACE(c.spec);
        restore_default_ignore_lists();
        // These are copies, not references: they must keep the state from before the extension, or
        // the comparison below would set each grown list against itself.
        const PatternList files = IGNORE_FILES(), rpms = IGNORE_RPMS(), dirs = IGNORE_DIRS(),
                          service = IGNORE_SERVICE(), kernel = IGNORE_KERNEL();
        extend_ignore_lists(c.spec);
        const auto grown = [](PatternList before, const PatternList& more) {
            before.insert(before.end(), more.begin(), more.end());
            return before;
        };
        EXPECT_EQ(IGNORE_FILES(), grown(files, c.files));
        EXPECT_EQ(IGNORE_RPMS(), grown(rpms, c.rpms));
        EXPECT_EQ(IGNORE_DIRS(), grown(dirs, c.dirs));
        EXPECT_EQ(IGNORE_SERVICE(), grown(service, c.service));
        EXPECT_EQ(IGNORE_KERNEL(), grown(kernel, c.kernel));
    }
}

TEST_F(IgnoreLists, SecondExtensionAppendsAgain) {
    extend_ignore_lists("/etc/mtab::::");
    extend_ignore_lists("/etc/mtab::::");
    // Nothing removes duplicates: one /etc/mtab from the defaults and one from each of the two
    // calls make three.
    EXPECT_EQ(std::count(IGNORE_FILES().begin(), IGNORE_FILES().end(), "/etc/mtab"), 3);
}

TEST_F(IgnoreLists, MalformedRulesChangeNothing) {
    // The first four have the wrong number of fields: 2, 1, 6 and 4. The others have five fields
    // but hold a broken expression in the files, kernel and packages field. The last also carries
    // a valid service "x", so the sizes below show that a good field is not appended when another
    // one is bad.
    const char* cases[] = {"a:b", "a;b;c;d", "a:b:c:d:e:f", ":::", "(::::", "::::[z-a]", ":+::x:"};
    for (const char* spec : cases) {
        SCOPED_TRACE(spec);
        EXPECT_THROW(extend_ignore_lists(spec), std::invalid_argument);
        EXPECT_EQ(IGNORE_FILES().size(), 6u);
        EXPECT_EQ(IGNORE_RPMS().size(), 0u);
        EXPECT_EQ(IGNORE_DIRS().size(), 14u);
        EXPECT_EQ(IGNORE_SERVICE().size(), 8u);
        EXPECT_EQ(IGNORE_KERNEL().size(), 13u);
    }
    // The directory field holds paths, not expressions.
    EXPECT_NO_THROW(extend_ignore_lists("::/opt/(x::"));
    // The same unclosed parenthesis that is refused in the files field is stored here as it
    // stands.
    EXPECT_EQ(IGNORE_DIRS().back(), "/opt/(x");
}

TEST_F(IgnoreLists, MessagesSayWhatIsWrong) {
    try {
        extend_ignore_lists("a:b");
        FAIL();
    } catch (const std::invalid_argument& e) {
        EXPECT_STREQ(e.what(),
                     "ignore check item 'a:b' must have five fields separated by ':' "
                     "(files:packages:directories:services:kernel parameters), it has 2");
    }
    try {
        extend_ignore_lists("::::vm.(x");
        FAIL();
    } catch (const std::invalid_argument& e) {
        // rfind with position 0 can match only at the very start, so this is a prefix test. The
        // text after the colon is left open and printed if the test fails.
        EXPECT_EQ(std::string(e.what()).rfind("ignore check item 'vm.(x' is not a valid regular expression: ", 0), 0u)
            << e.what();
    }
}

TEST_F(IgnoreLists, EveryCheckerTestsNamesAgainstTheFourPatternLists) {
    extend_ignore_lists("/opt/cfg:vxdemo-1:/opt/dir:vx.service:vm.x");
    // The two methods are stubs that make it possible to look at what BaseChecker itself provides.
    // The rules are extended before the object is built, and its patterns are then read without
    // any further call.
    const struct : BaseChecker {
        void collect(const std::string&) override {}
        Value check(const std::string&, const std::string&) override { return Value::array(); }
    } checker;
    // The defaults add up as 6 files, 0 packages, 8 services and 13 kernel parameters. The
    // directory /opt/dir from the rule is not counted.
    EXPECT_EQ(checker.ignore_item.size(), 31u);  // 27 defaults, one of each pattern field
    EXPECT_EQ(checker.ignore_item.front().text(), "session.+");
    EXPECT_EQ(checker.ignore_item.back().text(), "vxdemo-1");
    // A kernel pattern also ignores a unit, a path or a package that begins that way.
    EXPECT_TRUE(checker.is_ignore("vm.xyz"));
    // The dot in "vm.x" is a regular expression dot and matches the dash as well.
    EXPECT_TRUE(checker.is_ignore("vm-x.service"));
    EXPECT_FALSE(checker.is_ignore("/opt/dir/a"));  // directories serve the file-system checker only
}

}  // namespace
}  // namespace vx::checker
