/*
 * Tests the solver steps one by one, mostly on the upgrade sample, where an installed system meets
 * one target repository. A loaded pool may first have reserved packages taken out, then it is
 * solved, and only a solved solver has the rules and the transaction that the later questions
 * need. Results are compared as package texts, because ids depend on the order of loading.
 */
#include "solver/solver_routines.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "solver_test_support.hpp"

namespace vx::solver::test {
namespace {

// Keeps the order of the queue, so a comparison also checks the order of the packages.
std::vector<std::string> texts(Pool* pool, const IdQueue& q) {
    std::vector<std::string> out;
    for (const Id p : q) {
        out.push_back(pool_solvable2str2(pool, p));
    }
    return out;
}

TEST(SolvPoolTest, UsesTheRpmFormatAndReportsOnlyErrors) {
    SolvPool pool;
    EXPECT_EQ(pool->disttype, DISTTYPE_RPM);
    EXPECT_EQ(pool->debugmask, SOLV_ERROR);
    // The map of considered packages is not there from the start; this call makes it.
    init_pool_considered(pool.get());
    ASSERT_NE(pool->considered, nullptr);  // released with the pool
}

TEST(PackageText, DropsTheEpochAndEmptyParts) {
    LoadedPool pool(upgrade_dir() / "installed.solv", {upgrade_dir() / "repo.solv"});
    const Id epoch = pool.installed("vxep");
    ASSERT_NE(epoch, 0);
    // The pool itself still holds the epoch: 3:1.0-1 here becomes 1.0-1 in the text form below.
    EXPECT_STREQ(pool_id2str(pool.get(), pool_id2solvable(pool.get(), epoch)->evr), "3:1.0-1");
    EXPECT_EQ(pool_solvable2str2(pool.get(), epoch), "vxep-1.0-1.x86_64");
    EXPECT_EQ(pool_solvable2str2(pool.get(), pool.installed("vxdoc")), "vxdoc-1.0-1.noarch");

    // A solvable with nothing but a name.
    Repo* repo = repo_create(pool.get(), "bare");
    // A new solvable has no name, version or architecture. The fields are filled one at a time to
    // show that an unset part brings no separator with it.
    const Id bare = repo_add_solvable(repo);
    pool_id2solvable(pool.get(), bare)->name = pool_str2id(pool.get(), "bare", 1);
    EXPECT_EQ(pool_solvable2str2(pool.get(), bare), "bare");
    pool_id2solvable(pool.get(), bare)->arch = pool_str2id(pool.get(), "noarch", 1);
    EXPECT_EQ(pool_solvable2str2(pool.get(), bare), "bare.noarch");
    // Only an epoch: once it is dropped nothing is left of the version, so no dash may appear
    // either.
    pool_id2solvable(pool.get(), bare)->evr = pool_str2id(pool.get(), "2:", 1);
    EXPECT_EQ(pool_solvable2str2(pool.get(), bare), "bare.noarch");
}

TEST(ReservedPackages, ClearTheFirstInstalledPackageOfEachName) {
    // 1020 characters, so that "vxa," and the filler make exactly 1024, the longest list accepted.
    // One more x gives 1025, and then the whole list is refused, even the valid name vxa in front.
    const std::string filler(1024 - std::string("vxa,").size(), 'x');
    struct Case {
        std::string list;
        std::vector<std::string> reserved;  // packages left out, in text form
        std::string message;
    } cases[] = {
        {"vxa", {"vxa-1.0-1.x86_64"}, ""},
        {"vxa,,vxkeep,", {"vxa-1.0-1.x86_64", "vxkeep-1.0-1.x86_64"}, ""},
        // only the first of two installed versions (lower id) is reserved
        {"vxtwin", {"vxtwin-2.0-1.x86_64"}, ""},
        {"no-such-package,vxkeep", {"vxkeep-1.0-1.x86_64"}, ""},
        {"vxa," + filler, {"vxa-1.0-1.x86_64"}, ""},  // 1024 characters
        {"vxa,x" + filler, {}, "parse reserved packages vxa,x" + filler + " failed\n"},
        {"", {}, "parse reserved packages  failed\n"},
    };
    for (const auto& c : cases) {
        // Each case needs a new pool, because reserved packages stay marked in the pool they were
        // applied to.
        LoadedPool pool(upgrade_dir() / "installed.solv", {upgrade_dir() / "repo.solv"});
        ::testing::internal::CaptureStderr();
        disable_resverd_pkgs(pool.get(), c.list.c_str());
        EXPECT_EQ(::testing::internal::GetCapturedStderr(), c.message) << c.list;
        std::vector<std::string> reserved;
        // Without a map nothing is left out, and the list of reserved packages stays empty, as the
        // refused lists expect.
        if (pool->considered != nullptr) {
            // Id 0 means no package and id 1 is libsolv's system solvable, so real packages start
            // at 2.
            for (Id p = 2; p < pool->nsolvables; ++p) {
                // A cleared bit marks a package that is left out of the solve.
                if (!MAPTST(pool->considered, p)) {
                    reserved.push_back(pool_solvable2str2(pool.get(), p));
                }
            }
        }
        EXPECT_EQ(reserved, c.reserved) << c.list;
        // Applying the same list again changes nothing.
        ::testing::internal::CaptureStderr();
        // The vxtwin case is the telling one: if the search skipped packages already cleared, the
        // second call would also reserve the other installed version and the count would be 2
        // instead of 1.
        disable_resverd_pkgs(pool.get(), c.list.c_str());
        ::testing::internal::GetCapturedStderr();
        if (pool->considered != nullptr) {
            int cleared = 0;
            for (Id p = 2; p < pool->nsolvables; ++p) {
                cleared += MAPTST(pool->considered, p) ? 0 : 1;
            }
            EXPECT_EQ(cleared, static_cast<int>(c.reserved.size())) << c.list;
        }
    }
    LoadedPool pool(upgrade_dir() / "installed.solv", {upgrade_dir() / "repo.solv"});
    // A null list is not an error: no map is made, so every package stays in the solve.
    disable_resverd_pkgs(pool.get(), nullptr);
    EXPECT_EQ(pool->considered, nullptr);
}

TEST(ProcessSolver, UpdatesEverythingWithTheFixedFlags) {
    LoadedPool pool(upgrade_dir() / "installed.solv", {upgrade_dir() / "repo.solv"});
    SolverPtr solver(solver_create(pool.get()));
    // One problem: the best vxneed requires what no repository provides.
    EXPECT_EQ(process_solver(pool.get(), solver.get()), 1);
    for (const int flag : {SOLVER_FLAG_ALLOW_VENDORCHANGE, SOLVER_FLAG_KEEP_ORPHANS, SOLVER_FLAG_BEST_OBEY_POLICY,
                           SOLVER_FLAG_YUM_OBSOLETES, SOLVER_FLAG_ALLOW_UNINSTALL, SOLVER_FLAG_IGNORE_RECOMMENDED}) {
        EXPECT_EQ(solver_get_flag(solver.get(), flag), 1) << flag;
    }
    // Downgrades stay off, which fits vxlow below: it has only lower target versions and gets no
    // candidates.
    EXPECT_EQ(solver_get_flag(solver.get(), SOLVER_FLAG_ALLOW_DOWNGRADE), 0);
    TransactionPtr trans(solver_create_transaction(solver.get()));
    IdQueue successors;
    // Asks which packages take the place of vxold. The successor has another name, so this covers
    // replacement by a different package and not just a newer version.
    transaction_all_obs_pkgs(trans.get(), pool.installed("vxold"), successors.get());
    EXPECT_EQ(texts(pool.get(), successors), std::vector<std::string>{"vxnew-2.0-1.x86_64"});
}

TEST(ProcessSolver, AsksOnceForTheBestUpdateOfEverything) {
    LoadedPool pool(upgrade_dir() / "installed.solv", {upgrade_dir() / "repo.solv"});
    SolverPtr solver(solver_create(pool.get()));
    process_solver(pool.get(), solver.get());
    // The text has one line for each job, so a second job would break the comparison. The caller
    // owns the returned string and releases it with solv_free.
    char* jobs = testcase_solverresult(solver.get(), TESTCASE_RESULT_JOBS);
    EXPECT_STREQ(jobs, "job update all packages [forcebest]\n");
    solv_free(jobs);
}

TEST(BestRules, OfferTheBetterVersionsOfAnInstalledPackage) {
    LoadedPool pool(upgrade_dir() / "installed.solv", {upgrade_dir() / "repo.solv"});
    SolverPtr solver(solver_create(pool.get()));
    process_solver(pool.get(), solver.get());
    // Built after solving, because the solver's rules do not exist before that.
    const RuleIndex rules(pool.get(), solver.get());
    struct Case {
        std::string name;
        std::vector<std::string> candidates;
    } cases[] = {
        {"vxneed", {"vxneed-2.0-1.x86_64"}},  // its upgrade fails
        {"vxa", {"vxa-2.0-1.x86_64"}},        // upgraded: the candidates stay
        {"vxkeep", {}},                       // no target version at all
        {"vxlow", {}},                        // only lower target versions
    };
    // One queue serves all cases. vxkeep expects nothing right after vxa has filled it, so the
    // call must clear old content first.
    IdQueue candidates;
    for (const auto& c : cases) {
        const Id p = pool.installed(c.name);
        ASSERT_NE(p, 0) << c.name;
        collect_dest_pkg_from_best_rules(pool.get(), solver.get(), rules, p, candidates.get());
        EXPECT_EQ(texts(pool.get(), candidates), c.candidates) << c.name;
    }
    // A target package has no best rule of its own.
    collect_dest_pkg_from_best_rules(pool.get(), solver.get(), rules, pool.find("vxa-2.0-1.x86_64"), candidates.get());
    EXPECT_TRUE(candidates.empty());

    // Packages left without successor although better versions exist.
    TransactionPtr trans(solver_create_transaction(solver.get()));
    // Pairs of an installed package and its better versions, in the order in which they are
    // reported.
    std::vector<std::pair<std::string, std::vector<std::string>>> disabled;
    for (const auto& upgrade : disabled_upgrades(pool.get(), solver.get(), rules, trans.get())) {
        std::vector<std::string> names;
        for (const Id q : upgrade.candidates) {
            names.push_back(pool_solvable2str2(pool.get(), q));
        }
        disabled.emplace_back(pool_solvable2str2(pool.get(), upgrade.installed), names);
    }
    // vxa is absent although it has a candidate, because it does get its upgrade. vxkeep and vxlow
    // are absent because they have no candidates at all.
    EXPECT_EQ(disabled, (decltype(disabled){{"vxc2-1.0-1.x86_64", {"vxc2-2.0-1.x86_64"}},
                                            {"vxneed-1.0-1.x86_64", {"vxneed-2.0-1.x86_64"}}}));

    // The update rule of an upgradable package offers more than the package.
    const Id vxa = pool.installed("vxa");
    // Zero stands for no rule, so this must hold before the class and the literals of the rule are
    // read.
    ASSERT_NE(rules.update_rule(vxa), 0);
    EXPECT_EQ(solver_ruleclass(solver.get(), rules.update_rule(vxa)), SOLVER_RULE_UPDATE);
    // A single literal would mean that the package can only stay as it is.
    EXPECT_GT(rule_literals(solver.get(), rules.update_rule(vxa)).size(), 1u);
    EXPECT_EQ(solver_ruleclass(solver.get(), rules.feature_rule(vxa)), SOLVER_RULE_FEATURE);
    // Update rules belong to installed packages, so a target package has none.
    EXPECT_EQ(rules.update_rule(pool.find("vxa-2.0-1.x86_64")), 0);
}

TEST(QueueSearch, FindsMembers) {
    IdQueue q;
    // Zero must not be found in an empty queue, although it is also the value used for no package.
    EXPECT_FALSE(search_id_in_queue(q.get(), 0));
    q.push(5);
    q.push(9);
    EXPECT_TRUE(search_id_in_queue(q.get(), 9));
    EXPECT_FALSE(search_id_in_queue(q.get(), 7));
}

}  // namespace
}  // namespace vx::solver::test
