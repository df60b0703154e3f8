// The yes/no questions.
#include "kiv/common/prompts.hpp"

#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "kiv/common/constants.hpp"
#include "kiv/kiv_test_support.hpp"

namespace vx::kiv {
namespace {

using Lines = std::vector<std::string>;

// An answer counts only if the whole line matches, and whatever is not recognised is treated as
// no, so a typing error can't start the operation.
TEST(Prompts, AnswersMatchWholeAndAnythingElseIsNo) {
    struct Case {
        std::string input;
        bool answer;
        Lines log;
    };
    // Y is accepted but Yes is not, and the blank in "no " makes it illegal input instead of a
    // plain no. The last row is the end of input without any line, handled like an empty answer.
    for (const Case& c : std::vector<Case>{
             {"y\n", true, {}},
             {"Y\n", true, {}},
             {"yes\n", true, {}},
             {"N\n", false, {"INFO:Answer no, swap aborted."}},
             {"no\n", false, {"INFO:Answer no, swap aborted."}},
             {"\n", false, {"INFO:illegal input, exit"}},
             {"Yes\n", false, {"INFO:illegal input, exit"}},
             {"no \n", false, {"INFO:illegal input, exit"}},
             {"", false, {"INFO:illegal input, exit"}},
         }) {
        std::istringstream in(c.input);
        std::ostringstream out;
        testing::KivLog captured;
        EXPECT_EQ(ask_for_continue(Args{}, COMMON_SWAP_CONFIRMED, COMMON_SWAP_NO, in, out), c.answer) << c.input;
        EXPECT_EQ(out.str(), COMMON_SWAP_CONFIRMED);
        EXPECT_EQ(captured.lines(), c.log) << c.input;
    }
}

// The first stream offers a y that must stay unread, and the shared output stays empty until a
// question is really asked.
TEST(Prompts, OptionsAnswerInAdvance) {
    std::istringstream in("y\n");
    std::ostringstream out;
    testing::KivLog captured;
    EXPECT_TRUE(ask_for_continue(Args{.yes = true}, COMMON_SWAP_CONFIRMED, COMMON_SWAP_NO, in, out));
    // noreboot wins even when yes is set as well.
    EXPECT_FALSE(ask_for_reboot(Args{.yes = true, .noreboot = true}, in, out));
    EXPECT_FALSE(ask_for_reboot(Args{.noreboot = true}, in, out));
    EXPECT_TRUE(ask_for_reboot(Args{.yes = true}, in, out));
    EXPECT_EQ(out.str(), "");
    std::istringstream no("n\n");
    EXPECT_FALSE(ask_for_reboot(Args{}, no, out));
    EXPECT_EQ(out.str(), COMMON_REBOOT_CONFIRMED);
    // A single line for the whole test: only the typed n logs the denial, while a refusal through
    // noreboot stays silent.
    EXPECT_EQ(captured.lines(), Lines{"INFO:" + std::string(COMMON_REBOOT_DENIED)});
}

}  // namespace
}  // namespace vx::kiv
