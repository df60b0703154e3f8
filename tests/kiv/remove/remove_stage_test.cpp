// The remove stage's decisions that need no package database: the recorded old tag, the release
// numbers of tags, a wrong --exclude and tags that need no removal. The removal itself runs on a
// sample rpm host in stages_sandbox_test.sh.
#include "kiv/remove/remove_stage.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "kiv/kiv_test_support.hpp"
#include "kiv/workflow/run_state.hpp"

namespace vx::kiv {
namespace {

using Lines = std::vector<std::string>;

TEST(RemoveStage, ReleaseNumbersOfTags) {
    // The number is what stands between the second "r" and the next "r" or the end, and it must be
    // digits only. So arbr007 gives 7 with its zeros dropped, xr1r9r4 gives 9 because the third
    // "r" ends it, and rr5 gives 5 although nothing stands between its first two. The tags xr1r,
    // xr1r9a and xr1r-9 have a second "r" but no plain number behind it, and xr1 has no second "r"
    // at all.
    const std::vector<std::pair<std::string, std::optional<long long>>> cases = {
        {"xr1r9", 9},
        {"xr1r12", 12},
        {"arbr007", 7},
        {"xr1r9r4", 9},
        {"el7", std::nullopt},
        {"xr1", std::nullopt},
        {"xr1r", std::nullopt},
        {"xr1r9a", std::nullopt},
        {"xr1r-9", std::nullopt},
        {"rr5", 5},
        {"qz1", std::nullopt},
    };
    for (const auto& [tag, number] : cases)
        EXPECT_EQ(dist_release_number(tag), number) << tag;
}

// The remove command a closing line names is the one that works for the two tags: alone where
// both carry release numbers, with --exclude where they cannot be compared (el7 and qz1).
TEST(RemoveStage, TheRemoveCommandForTheTags) {
    // The ending used while the new tag is unknown and the old one gives no reason for --exclude.
    // NEW_TAG is literal text in the message, for the reader to fill in.
    const std::string later = " (with --exclude NEW_TAG when the new dist tag carries no release number)";
    // An empty tag means not known. With the old tag empty, the new tag alone decides: xr1r12 has
    // a number and needs no option, qz1 has none and does. With the new tag empty, an old tag
    // without a number, such as el7, already settles that --exclude is needed, so that row
    // explains why instead of adding the conditional ending.
    const struct {
        std::string old_dist, new_dist, command;
    } cases[] = {
        {"xr1r9", "xr1r12", "Velantrimox-upgrade remove"},
        {"el7", "qz1", "Velantrimox-upgrade remove --exclude qz1"},
        {"xr1r9", "qz1", "Velantrimox-upgrade remove --exclude qz1"},
        {"el7", "xr1r12", "Velantrimox-upgrade remove --exclude xr1r12"},
        {"", "xr1r12", "Velantrimox-upgrade remove"},
        {"", "qz1", "Velantrimox-upgrade remove --exclude qz1"},
        // Before the new release is installed: the form for the old tag.
        {"xr1r9", "", "Velantrimox-upgrade remove" + later},
        {"", "", "Velantrimox-upgrade remove" + later},
        {"el7", "",
         "Velantrimox-upgrade remove --exclude NEW_TAG (the old dist tag el7 carries no release number; NEW_TAG is "
         "the dist tag of the new systemd's release)"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(removal_command(c.old_dist, c.new_dist), c.command) << c.old_dist << " " << c.new_dist;
}

// Three states of the facts file in turn: absent, present without the key, and present with it.
// The first two both return an empty string, so only the log tells them apart.
TEST(RemoveStage, TheRecordedOldTag) {
    vx::test::TempDir dir("vx_kiv_remove");
    const std::string facts = dir.file("check_result");
    testing::KivLog captured;
    EXPECT_EQ(get_old_dist(facts), "");
    // Asking for the tag must not leave an empty facts file behind.
    EXPECT_FALSE(std::filesystem::exists(facts));
    vx::test::write_file(facts, "[arch]\narch_info=x86_64\n");
    EXPECT_EQ(get_old_dist(facts), "");
    vx::test::write_file(facts, "[arch]\narch_info=x86_64\n[dist]\ndist_before_upgrade=xr1r9\n\n");
    EXPECT_EQ(get_old_dist(facts), "xr1r9");
    // One capture spans the three reads, so this also shows that the successful read logs no
    // error.
    EXPECT_EQ(captured.messages("ERROR"),
              (Lines{"[Remove]: path " + facts + " isn't readable", "[Remove]: read dist from check result failed"}));
}

TEST(RemoveStage, DecisionsBeforeAnyQuery) {
    // One decision of handler_dist: the option and the two tags go in, and the return value, the
    // single log line and the two texts for the closing line come out. An exclude of nullopt means
    // the option was not given, which differs from a wrong value.
    struct Case {
        std::optional<std::string> exclude;
        std::string old_dist, new_dist;
        bool passes;
        std::string line;
        // What the closing line takes: why nothing was erased, or what to run instead.
        std::string untouched, way_on;
    };
    // The value of --exclude must equal the new tag exactly, so XR1R12 is refused for xr1r12.
    // Without the option the release numbers are compared: 9 against 9 and 9 against 12 are not
    // newer, which is a success with nothing to do, so untouched is set and way_on stays empty. If
    // a tag has no number the comparison is impossible and the stage fails, with way_on naming the
    // command to run. The message names both tags when neither has a number, and only the old one
    // when just that lacks it.
    const std::vector<Case> cases = {
        {"XR1R12", "xr1r9", "xr1r12", false, "ERROR:[Remove]: the value of --exclude is incorrect", "",
         "nothing was erased: --exclude takes the new dist tag, xr1r12 here: run Velantrimox-upgrade remove "
         "--exclude xr1r12"},
        {std::nullopt, "xr1r9", "xr1r9", true,
         "WARNING:[Remove]: no need to remove rpms, new dist xr1r9, old dist xr1r9",
         "the new dist xr1r9 is not newer than the old dist xr1r9", ""},
        {std::nullopt, "xr1r12", "xr1r9", true,
         "WARNING:[Remove]: no need to remove rpms, new dist xr1r9, old dist xr1r12",
         "the new dist xr1r9 is not newer than the old dist xr1r12", ""},
        {std::nullopt, "el7", "qz1", false,
         "ERROR:[Remove]: can not compare the release numbers of new dist qz1 and old dist el7: the release "
         "number of a dist tag is its number behind the second \"r\" (12 of xr1r12), and neither qz1 nor el7 has one; "
         "nothing "
         "was erased. Velantrimox-upgrade remove --exclude qz1 erases instead every package whose name does not "
         "carry qz1 (gpg-pubkey and the packages whose release has no dist tag stay)",
         "", "nothing was erased: run Velantrimox-upgrade remove --exclude qz1 to erase every package not of qz1"},
        {std::nullopt, "el7", "xr1r12", false,
         "ERROR:[Remove]: can not compare the release numbers of new dist xr1r12 and old dist el7: the release "
         "number of a dist tag is its number behind the second \"r\" (12 of xr1r12), and el7 has none; nothing "
         "was erased. Velantrimox-upgrade remove --exclude xr1r12 erases instead every package whose name does "
         "not carry xr1r12 (gpg-pubkey and the packages whose release has no dist tag stay)",
         "",
         "nothing was erased: run Velantrimox-upgrade remove --exclude xr1r12 to erase every package not of "
         "xr1r12"},
    };
    for (const Case& c : cases) {
        // The closing texts live in state shared by the whole process. Without a reset, a text set
        // by one row could still be there when a later row expects an empty one.
        init_run_state();
        testing::KivLog captured;
        EXPECT_EQ(handler_dist(Args{.exclude = c.exclude}, c.old_dist, c.new_dist), c.passes) << c.line;
        // The whole log is compared, level included, so a second message or the right text at the
        // wrong level fails the row.
        EXPECT_EQ(captured.lines(), Lines{c.line});
        EXPECT_EQ(run_state().remove_untouched, c.untouched) << c.line;
        EXPECT_EQ(run_state().remove_way_on, c.way_on) << c.line;
    }
}

}  // namespace
}  // namespace vx::kiv
