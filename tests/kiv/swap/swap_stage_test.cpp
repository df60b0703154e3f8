// The swap stage over recording stand-ins for dnf and rpm in a temporary folder: the lists of
// [swap], the pairs in order, a package that is not installed, a failing pair, a missing dnf and
// a declined question.
#include "kiv/swap/swap_stage.hpp"

#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "kiv/kiv_test_support.hpp"
#include "kiv/workflow/run_state.hpp"

namespace vx::kiv {
namespace {

using Lines = std::vector<std::string>;

// Thrown by the finish callback of programs(), so that a stage which asks for the process to end
// unwinds into the test, with the exit status kept for checking.
struct Declined : std::runtime_error {
    int status;
    explicit Declined(int s) : std::runtime_error("declined"), status(s) {}
};

class SwapStage : public ::testing::Test {
  protected:
    void SetUp() override {
        // rpm -q NAME succeeds for the names in "installed"; dnf fails for a source named in "broken".
        script("rpm", "echo \"rpm $*\" >> " + dir.file("calls") + "\ngrep -qx \"$2\" " + dir.file("installed"));
        // For "swap -y SOURCE TARGET" the third argument is the source. The inverted grep is the
        // script's last command and so its exit status: with "broken" empty grep finds nothing and
        // the swap succeeds.
        script("dnf", "echo \"dnf $*\" >> " + dir.file("calls") + "\n! grep -qx \"$3\" " + dir.file("broken"));
        vx::test::write_file(dir / "installed", "a\nb\nc\n");
        vx::test::write_file(dir / "broken", "");
    }
    // The execute permission has to be set after writing, since the stage starts these files as
    // programs.
    void script(const std::string& name, const std::string& body) {
        vx::test::write_file(dir / name, "#!/bin/sh\n" + body + "\n");
        std::filesystem::permissions(dir / name, std::filesystem::perms::owner_all);
    }
    // The finish callback throws rather than returns, so no stage code after a request to end the
    // process runs.
    SwapPrograms programs() const {
        return {
            .kiv_conf = dir.file("kiv.conf"), .dnf = dir.file("dnf"), .rpm = dir.file("rpm"), .finish = [](int status) {
                throw Declined(status);
            }};
    }
    void conf(const std::string& swap) { vx::test::write_file(dir / "kiv.conf", "[swap]\n" + swap); }
    // Hands over the recorded command lines and deletes the record, so the next case of a loop
    // starts from nothing. An absent record means that neither program was started. The folder's
    // path is cut out, which keeps the expected lines independent of the temporary name.
    Lines calls() const {
        std::error_code ec;
        if (!std::filesystem::exists(dir / "calls", ec))
            return {};
        Lines out = base::text::splitlines(vx::test::read_text(dir / "calls"));
        std::filesystem::remove(dir / "calls");
        for (std::string& line : out)
            line = base::text::replace(line, dir.str() + "/", "");
        return out;
    }
    vx::test::TempDir dir{"vx_kiv_swap"};
};

TEST_F(SwapStage, ListsPairsAndResults) {
    // The field calls lists the expected command lines in order; broken names the sources for
    // which dnf is to fail.
    struct Case {
        std::string name, swap, broken;
        bool passes;
        Lines calls;
        std::string last;  // the stage's last line
    };
    const std::vector<Case> cases = {
        {"unequal",
         "source_rpm=a b\ntarget_rpm=c\n",
         "",
         false,
         {},
         "ERROR:[Swap]: number of source_rpm and target_rpm must be same"},
        {"empty", "", "", true, {}, "INFO:[Swap]: source_rpm and target_rpm list is empty, exit"},
        {"none installed",
         "source_rpm=x y\ntarget_rpm=z w\n",
         "",
         true,
         {"rpm -q x", "rpm -q y"},
         "INFO:[Swap]: complete swap stage"},
        {"two pairs",
         "source_rpm=a  b\ntarget_rpm=c\n  d\n",
         "",
         true,
         {"rpm -q a", "dnf swap -y a c", "rpm -q b", "dnf swap -y b d"},
         "INFO:[Swap]: complete swap stage"},
        {"missing then failing",
         "source_rpm=x b c\ntarget_rpm=y d e\n",
         "b\n",
         false,
         {"rpm -q x", "rpm -q b", "dnf swap -y b d"},
         "ERROR:[Swap]: swap failed, please check your configure"},
    };
    for (const Case& c : cases) {
        conf(c.swap);
        vx::test::write_file(dir / "broken", c.broken);
        // The run state is shared by the cases: "two pairs" expects an empty swap_untouched
        // directly after "none installed" has left a text there.
        init_run_state();
        testing::KivLog captured;
        // With yes set, the cases supply no answer on std::cin. A call of finish would throw
        // Declined and fail the test.
        EXPECT_EQ(for_swap_process(Args{.yes = true}, programs()), c.passes) << c.name;
        // What the closing line takes when the stage ends well with nothing swapped.
        const std::string untouched =
            c.name == "empty" ? "[swap] of " + dir.file("kiv.conf") + " names no pairs (source_rpm, target_rpm)"
            : c.name == "none installed" ? "no source_rpm of [swap] is installed"
                                         : "";
        EXPECT_EQ(run_state().swap_untouched, untouched) << c.name;
        EXPECT_EQ(calls(), c.calls) << c.name;
        const Lines lines = captured.lines();
        // Stops the test before the fixed indexes below could reach past the end of a short log.
        ASSERT_GE(lines.size(), 3u);
        EXPECT_EQ(lines[0], "INFO:[Swap]: " + std::string(COMMON_SWAP_STAGE));
        EXPECT_TRUE(lines[1].starts_with("INFO:[Swap]: the stage start time is:")) << lines[1];
        EXPECT_EQ(lines.back(), c.last) << c.name;
        // x is not installed and is skipped with a warning, then b fails. The stage stops there: c
        // is installed, yet the expected calls hold no query for it and no swap to e.
        if (c.name == "missing then failing") {
            const Lines warnings = captured.messages("WARNING");
            EXPECT_EQ(warnings, Lines{"[Swap]: package:x not installed in your system, skip."});
            EXPECT_EQ(captured.messages("ERROR").front(), "[Swap]: fail to swap b to d");
        }
        // The double space in "a  b" and the continuation line "  d" give no empty names: the
        // lists read a, b and c, d, and are paired by position.
        if (c.name == "two pairs") {
            const Lines infos = captured.messages("INFO");
            EXPECT_NE(std::find(infos.begin(), infos.end(), "[Swap]: a to c"), infos.end());
            EXPECT_NE(std::find(infos.begin(), infos.end(), "[Swap]: b to d"), infos.end());
        }
    }
}

TEST_F(SwapStage, WithoutDnfNothingIsAsked) {
    conf("source_rpm=a\ntarget_rpm=c\n");
    SwapPrograms p = programs();
    // Nothing creates this file, so the stage finds no dnf. That counts as success with a warning,
    // and the empty calls() below shows that rpm is not queried either.
    p.dnf = dir.file("no-dnf");
    init_run_state();
    testing::KivLog captured;
    EXPECT_TRUE(for_swap_process(Args{}, p));
    EXPECT_EQ(run_state().swap_untouched, p.dnf + " is missing");
    EXPECT_EQ(captured.messages("WARNING"), Lines{"[Swap]: can not find dnf in your systemd, exit"});
    EXPECT_EQ(captured.lines().back(), "INFO:[Swap]: complete swap stage");
    EXPECT_TRUE(calls().empty());
}

TEST_F(SwapStage, ADeclinedQuestionEndsTheProcessBeforeAnySwap) {
    conf("source_rpm=a\ntarget_rpm=c\n");
    // "Yes" with a capital is not taken as consent. Both answers end the process with status 0 and
    // differ in the logged message.
    for (const std::string answer : {"n\n", "Yes\n"}) {
        std::istringstream in(answer);
        // std::cin reads from a local stream here, so its own buffer must be put back before that
        // stream is destroyed at the end of the pass.
        std::streambuf* old = std::cin.rdbuf(in.rdbuf());
        testing::KivLog captured;
        try {
            for_swap_process(Args{}, programs());
            // Reached if the stage returns instead of calling finish. The failure is not fatal, so
            // std::cin is still restored below.
            ADD_FAILURE() << "the process was not ended";
        } catch (const Declined& d) {
            EXPECT_EQ(d.status, 0);
        }
        std::cin.rdbuf(old);
        EXPECT_TRUE(calls().empty()) << answer;
        const Lines infos = captured.messages("INFO");
        EXPECT_EQ(infos.back(), answer == "n\n" ? "Answer no, swap aborted." : "illegal input, exit");
    }
}

}  // namespace
}  // namespace vx::kiv
