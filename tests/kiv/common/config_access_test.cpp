// kiv.conf and the INI-like state files as the command reads them.
#include "kiv/common/config_access.hpp"

#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "kiv/kiv_test_support.hpp"

namespace vx::kiv {
namespace {

namespace stdfs = std::filesystem;

// One row is one lookup. The log field lists the complete expected lines with their level in
// front, so an empty list also demands that the lookup logs nothing.
struct Case {
    const char* what;
    std::string text, section, option, value;
    std::vector<std::string> log;
};

// One file path serves the whole table: a row's text replaces the previous row's before the
// lookup, so get_item_value has to return what the file holds now and not what an earlier call
// read.
TEST(GetItemValue, KivConfForms) {
    vx::test::TempDir dir("vx_kiv_conf");
    const std::string conf = dir.str() + "/kiv.conf";
    // In the interpolation row, store_path = %(root)s/bak takes root = /data from the same section
    // and becomes /data/bak. The keys of [DEFAULT] reach a caller through [check], while asking
    // for DEFAULT itself gives an empty value and the same line as a missing section. An empty
    // value that is present logs nothing, which tells it apart from a missing option.
    const std::vector<Case> cases{
        {"option name in any case", "[backup]\nStore_Path = /var/bak\n", "backup", "store_path", "/var/bak", {}},
        {"section name exact",
         "[Backup]\nstore_path = /x\n",
         "backup",
         "store_path",
         "",
         {"DEBUG:section backup not exist"}},
        {"DEFAULT through a section", "[DEFAULT]\nk = d\n[check]\n", "check", "k", "d", {}},
        {"DEFAULT is no section", "[DEFAULT]\nk = d\n", "DEFAULT", "k", "", {"DEBUG:section DEFAULT not exist"}},
        {"missing option", "[check]\n", "check", "check_level", "", {"DEBUG:option check_level not exist"}},
        {"interpolation",
         "[backup]\nroot = /data\nstore_path = %(root)s/bak\nn = 100%%\n",
         "backup",
         "store_path",
         "/data/bak",
         {}},
        {"a topic written twice, later value wins",
         "[kiv_retry]\nprior_uplift=1\n[kiv_retry]\nprior_uplift=0\n",
         "kiv_retry",
         "prior_uplift",
         "0",
         {}},
        {"partition lines without a delimiter",
         "[partition]\nclearpart --all\npart1 --size 100\n[check]\ncheck_level = low_impact\n",
         "check",
         "check_level",
         "low_impact",
         {}},
        {"continuation line", "[swap]\nsource_rpm = a\n  b\n", "swap", "source_rpm", "a\nb", {}},
        {"empty value", "[cmdline]\ncmdline_value =\n", "cmdline", "cmdline_value", "", {}},
        {"comment lines",
         "# c\n[check]\n; c\ncheck_level = high_impact # not a comment\n",
         "check",
         "check_level",
         "high_impact # not a comment",
         {}},
    };
    for (const Case& c : cases) {
        vx::test::write_file(conf, c.text);
        // A fresh capture in each pass keeps the lines of one row out of the comparison of the
        // next.
        testing::KivLog captured;
        EXPECT_EQ(get_item_value(conf, c.section, c.option), c.value) << c.what;
        EXPECT_EQ(captured.lines(), c.log) << c.what;
    }
}

// Three kinds of unusable input go through one capture: a missing file, a missing folder and a
// text the parser refuses. Each gives an empty string and one ERROR line instead of an exception,
// so a caller can't tell them from an empty value without the log.
TEST(GetItemValue, ReadsNeverCreateAndBadTextStopsNothing) {
    vx::test::TempDir dir("vx_kiv_conf");
    testing::KivLog captured;
    const std::string missing = dir.str() + "/kiv.conf";
    EXPECT_EQ(get_item_value(missing, "backup", "store_path"), "");
    // Looking up an option must not leave an empty kiv.conf behind.
    EXPECT_FALSE(stdfs::exists(missing));
    const std::string no_folder = dir.str() + "/no/kiv.conf";
    EXPECT_EQ(get_item_value(no_folder, "backup", "store_path"), "");
    const std::string bad = dir.str() + "/bad.conf";
    // The option stands before the first header, so the text is refused as a whole, although a
    // [backup] section follows.
    vx::test::write_file(bad, "store_path = /x\n[backup]\n");
    EXPECT_EQ(get_item_value(bad, "backup", "store_path"), "");
    const auto errors = captured.messages("ERROR");
    // This has to be an ASSERT, since the lines below index errors[0] to errors[2].
    ASSERT_EQ(errors.size(), 3u);
    EXPECT_EQ(errors[0], "file " + missing + " not found");
    EXPECT_EQ(errors[1], "file " + no_folder + " not found");
    // Only the start of the message is fixed; what the parser adds after its first sentence may
    // vary.
    EXPECT_TRUE(errors[2].starts_with("read data from " + bad + " failed: File contains no section headers."))
        << errors[2];
}

// A level is returned only when it equals one of the two words; otherwise the result is empty and
// one ERROR line names the value found.
TEST(GetCheckLevel, AcceptsTheTwoLevelsExactly) {
    vx::test::TempDir dir("vx_kiv_conf");
    const std::string conf = dir.str() + "/kiv.conf";
    struct Level {
        std::string text, level, error;
    };
    // The valid levels follow the fixed text.
    const std::string valid = ": [check] check_level in " + conf + " must be high_impact or low_impact";
    // Blanks after low_impact are dropped before the comparison, but Low_Impact fails because
    // letter case counts in values, unlike in option names. A missing option takes the same path
    // as a wrong one, with nothing between the brackets.
    for (const Level& c : std::vector<Level>{
             {"[check]\ncheck_level = low_impact   \n", "low_impact", ""},
             {"[check]\ncheck_level = high_impact\n", "high_impact", ""},
             {"[check]\ncheck_level = Low_Impact\n", "", "check level [Low_Impact] error" + valid},
             {"[check]\n", "", "check level [] error" + valid},
         }) {
        vx::test::write_file(conf, c.text);
        testing::KivLog captured;
        EXPECT_EQ(get_check_level(conf), c.level) << c.text;
        // An empty error field stands for no ERROR line at all, not for one empty line. Lines of
        // other levels are not looked at.
        EXPECT_EQ(captured.messages("ERROR"),
                  c.error.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.error});
    }
    testing::KivLog captured;
    // A folder in place of the file is reported as an unreadable path, without the text about
    // valid levels.
    EXPECT_EQ(get_check_level(dir.str()), "");
    EXPECT_EQ(captured.messages("ERROR"), std::vector<std::string>{"path " + dir.str() + " isn't readable"});
}

TEST(GetCmdline, BlanksOnlyGiveNothing) {
    vx::test::TempDir dir("vx_kiv_conf");
    const std::string conf = dir.str() + "/kiv.conf";
    // The quotes belong to the value and must come back unchanged.
    vx::test::write_file(conf, "[cmdline]\ncmdline_value = \"rd.break\" quiet\n");
    EXPECT_EQ(get_cmdline(conf), "\"rd.break\" quiet");
    // The value is empty and its continuation line holds only blanks, so the result must be empty,
    // without a line feed left over.
    vx::test::write_file(conf, "[cmdline]\ncmdline_value =\n  \n");
    EXPECT_EQ(get_cmdline(conf), "");
}

}  // namespace
}  // namespace vx::kiv
