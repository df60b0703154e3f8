// The stage workflows' shared shapes: the stage opening, the flag and pair actor runners, the
// entrance maps, and the bases of the boot-rebuild and pre-rollback workflows.
#include <memory>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/files.hpp"
#include "upgrade/common/stage_flow.hpp"
#include "upgrade/perform_uplift/workflow/do_upgrade_base.hpp"
#include "upgrade/pre_rollback/workflow/rollback_base.hpp"
#include "upgrade/upgrade_test_support.hpp"

namespace vx::upgrade {
namespace {

using Lines = std::vector<std::string>;
using testing::ActorLogCapture;
using testing::StageLogCapture;

// The record the fake actors share: which actors were made, in order, and what each answers.
struct FakeRecord {
    Lines made;
    // Indexed by the actor's template number through at(), so an actor without an entry throws
    // instead of reading past the end.
    std::vector<bool> answers;
    // When set, a pair actor returns this record in place of its own. Null means that the same
    // record goes on.
    FakeRecord* handed_back = nullptr;
};

// The outcome together with the record for the next step. The record is held by reference, so the
// step after it works on the very object the test looks at, and that object has to outlive the
// result.
struct Result {
    bool ok;
    FakeRecord& args;
};

// Enters its name in the record while being constructed, so the list shows which actors were made,
// even one whose run() was not reached.
template <int N>
struct FlagActor {
    explicit FlagActor(FakeRecord& record) : record(record), action_name("flag" + std::to_string(N)) {
        record.made.push_back(action_name);
    }
    bool run() { return record.answers.at(N); }
    FakeRecord& record;
    std::string action_name;
};

// Number 9 is the actor without a name. It still enters "pair9" in the record, so the test can
// tell that it was made although its action_name is empty.
template <int N>
struct PairActor {
    explicit PairActor(FakeRecord& record) : record(record), action_name(N == 9 ? "" : "pair" + std::to_string(N)) {
        record.made.push_back("pair" + std::to_string(N));
    }
    Result run() { return {record.answers.at(N), record.handed_back ? *record.handed_back : record}; }
    FakeRecord& record;
    std::string action_name;
};

// A pair actor whose run() gives no result, as the rollback actors' base does.
struct SilentActor {
    explicit SilentActor(FakeRecord& record) { record.made.push_back("silent"); }
    std::optional<Result> run() { return std::nullopt; }
    std::string action_name = "silent";
};

// The later answers stay true after a false one. In the second row flag2 would succeed, but it
// must not even be constructed once flag1 has failed.
TEST(StageFlow, FlagStepsStopAtTheFirstFalseAndNameIt) {
    struct Case {
        std::vector<bool> answers;
        bool ok;
        Lines made;
        Lines errors;
    };
    const std::vector<Case> cases{
        {{true, true, true}, true, {"flag0", "flag1", "flag2"}, {}},
        {{true, false, true}, false, {"flag0", "flag1"}, {"flag1 failed"}},
        {{false, true, true}, false, {"flag0"}, {"flag0 failed"}},
    };
    for (const auto& c : cases) {
        FakeRecord record{{}, c.answers};
        StageLogCapture capture;
        // The steps are passed as functions, not as finished actors, which is what lets the run
        // stop before a later actor exists.
        const bool ok = run_steps<FakeRecord>(
            record, {run_flag_actor<FlagActor<0>>, run_flag_actor<FlagActor<1>>, run_flag_actor<FlagActor<2>>});
        EXPECT_EQ(ok, c.ok);
        EXPECT_EQ(record.made, c.made);
        EXPECT_EQ(capture.messages("ERROR"), c.errors);
    }
    // The pre-upgrade workflows' runner names no actor.
    FakeRecord record{{}, {false}};
    StageLogCapture capture;
    // The actor fails just as above, but run_actor leaves the log empty where run_flag_actor
    // writes "flag0 failed".
    EXPECT_FALSE(run_steps<FakeRecord>(record, {run_actor<FlagActor<0>>}));
    EXPECT_EQ(capture.lines(), Lines{});
}

TEST(StageFlow, PairStepsHandTheReturnedRecordOn) {
    // The two records differ in their third answer: false here, true in `first`. The failure of
    // pair2 therefore proves that it read this record.
    FakeRecord other{{}, {true, true, false}};
    FakeRecord first{{}, {true, true, true}, &other};
    StageLogCapture capture;
    // pair0 of `first` hands back `other`; pair1 and pair2 are then made from `other`.
    EXPECT_FALSE(run_pair_steps<FakeRecord>(
        first, {run_pair_actor<PairActor<0>>, run_pair_actor<PairActor<1>>, run_pair_actor<PairActor<2>>}));
    EXPECT_EQ(first.made, Lines{"pair0"});
    EXPECT_EQ(other.made, (Lines{"pair1", "pair2"}));
    EXPECT_EQ(capture.messages("ERROR"), Lines{"pair2 failed"});

    // No result is a failure; an actor without a name fails as " failed".
    FakeRecord record{{}, {true, true, true, true, true, true, true, true, true, false}};
    // Removes the "pair2 failed" line of the first part, so that only the two failures below are
    // compared.
    capture.clear();
    // The silent actor stops the run, so pair0 is never made and is missing from the list checked
    // below.
    EXPECT_FALSE(run_pair_steps<FakeRecord>(record, {run_pair_actor<SilentActor>, run_pair_actor<PairActor<0>>}));
    EXPECT_FALSE(run_pair_steps<FakeRecord>(record, {run_pair_actor<PairActor<9>>}));
    EXPECT_EQ(record.made, (Lines{"silent", "pair9"}));
    EXPECT_EQ(capture.messages("ERROR"), (Lines{"silent failed", " failed"}));
}

// Tokyo is nine hours ahead of UTC, so a start line in local time could not pass the hour check at
// the end.
TEST(StageFlow, OpeningTagsBannerAndUtcStartLine) {
    test::ScopedEnv tz("TZ", "Asia/Tokyo");
    ::tzset();
    ActorLogCapture capture;
    log_stage_start("rollback", "== banner ==");
    for (const auto& handler : log().handlers())
        if (dynamic_cast<base::logging::FileHandler*>(handler.get()) == nullptr)
            handler->set_level(base::logging::CRITICAL + 1);
    const Lines info = capture.messages("INFO");
    // Has to be fatal, because the next lines index both entries. The count also shows that the
    // opening writes exactly two INFO lines.
    ASSERT_EQ(info.size(), 2u);
    EXPECT_EQ(info[0], "== banner ==");
    const std::regex line(R"(the stage start time is:(\d{4})-(\d\d)-(\d\d) (\d\d):(\d\d):(\d\d))");
    std::smatch m;
    ASSERT_TRUE(std::regex_match(info[1], m, line)) << info[1];
    const std::time_t now = std::time(nullptr);
    std::tm utc{};
    ::gmtime_r(&now, &utc);
    // Within the same UTC hour or the one before (the line was written a moment ago).
    const int hour = std::stoi(m[4].str());
    // The remainder covers midnight: a line logged in hour 23 and checked in hour 0 still passes.
    EXPECT_TRUE(hour == utc.tm_hour || (hour + 1) % 24 == utc.tm_hour) << info[1];
}

// The virtual destructor lets the workflows below be destroyed through a pointer to this base.
struct Workflow {
    virtual ~Workflow() = default;
    virtual std::string name() const = 0;
};
// Appends to the text it is given, which shows whether the maker passes on the caller's own object
// or a copy.
struct One : Workflow {
    explicit One(std::string& args) { args += "one"; }
    std::string name() const override { return "one"; }
};
struct Two : Workflow {
    explicit Two(std::string& args) { args += "two"; }
    std::string name() const override { return "two"; }
};

TEST(StageFlow, EntranceMapMatchesOnlyTheIdenticalText) {
    const WorkflowMap<Workflow, std::string> map{{"SUSE11", make_workflow<One, Workflow, std::string>},
                                                 {"OTHERS", make_workflow<Two, Workflow, std::string>}};
    EXPECT_EQ(map.keys(), (Lines{"SUSE11", "OTHERS"}));
    // The near misses cover another case, a blank at the end, the empty text and a type that is
    // not in the map. None of them may fall back to OTHERS.
    for (const std::string& key : Lines{"suse11", "SUSE11 ", "", "UBUNTU"})
        EXPECT_EQ(map.find(key), nullptr) << key;
    std::string args;
    ASSERT_NE(map.find("OTHERS"), nullptr);
    // find() gives a pointer to the maker, so it is dereferenced first and then called with the
    // arguments. The changed text below proves that they arrived by reference.
    EXPECT_EQ((*map.find("OTHERS"))(args)->name(), "two");
    EXPECT_EQ(args, "two");
}

TEST(DoUpgradeBase, FieldsFromTheRecord) {
    using perform_uplift::DoUpgradeArgs;
    using perform_uplift::DoUpgradeBase;
    // Fields that the record does not have become empty texts, so a workflow can use them without
    // testing for a missing value.
    const DoUpgradeBase empty(DoUpgradeArgs{});
    EXPECT_EQ(empty.workspace, "");
    EXPECT_EQ(empty.tool_path, "");
    EXPECT_EQ(empty.src_os_type, "");
    DoUpgradeBase only_type(DoUpgradeArgs{std::nullopt, std::nullopt, "UBUNTU"});
    EXPECT_EQ(only_type.src_os_type, "UBUNTU");
    EXPECT_EQ(only_type.tool_path, "");
    // An empty tool path in the record ends up the same as an absent one.
    const DoUpgradeBase all(DoUpgradeArgs{"/ws", "", "SUSE11"});
    EXPECT_EQ(all.workspace, "/ws");
    EXPECT_EQ(all.tool_path, "");
    EXPECT_EQ(all.src_os_type, "SUSE11");
    // The base by itself gives no result, which the stage entrances report as a failure.
    EXPECT_EQ(only_type.run(), std::nullopt);
}

TEST(RollbackBase, KeepsNothingAndItsRunGivesNothing) {
    pre_rollback::RollbackArgs args("OTHERS");
    pre_rollback::RollbackBase base(args);
    EXPECT_EQ(base.run(), std::nullopt);
    // Building the base and running it must leave the record with the one key it was made with.
    EXPECT_EQ(args.keys(), Lines{"src_os_type"});
}

}  // namespace
}  // namespace vx::upgrade
