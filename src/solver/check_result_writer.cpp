/*
 * Reads a solved upgrade out of libsolv, fills the check result record and writes it as a file.
 * The builder makes the transaction first and then fills the sections in a fixed order. The
 * sections share a set of packages already written, which later sections consult to avoid repeats
 * or to choose a candidate. Where upgrades were left out, a second solve with those packages
 * hidden supplies reasons, and the pool's considered map is put back afterwards. The file step
 * tests the output location before this work begins.
 */
#include "solver/check_result_writer.hpp"

#include <algorithm>
#include <utility>

#include <fmt/format.h>

#include "solver/result_write.hpp"
#include "solver/solv_pool.hpp"
#include "solver/solver_routines.hpp"

namespace vx::solver {
namespace {

// Serves for one result: build() moves the record out, so a builder is not used twice. The pool
// and solver are borrowed and must outlive it.
class CheckResultBuilder {
  public:
    // The written set takes its size from the pool's solvable count at this moment, so packages
    // added to the pool later would not be tracked.
    CheckResultBuilder(Pool* pool, Solver* solver)
        : pool_(pool), solver_(solver), installed_(pool->installed), written_(pool), rules_(pool, solver) {}

    // The order matters. The transaction comes first because the disabled upgrades and most
    // sections read it. Pre-delete entries run before the other sections mark packages, since an
    // already written package gets no such entry. Extra installs come after successors and
    // candidates so that they hold only what those left over, and the low-version section comes
    // last because it prefers packages already written.
    SolverCheckResult build() {
        TransactionClasses classes;
        trans_ = process_transactin_check_result(solver_, classes);
        disabled_ = disabled_upgrades(pool_, solver_, rules_, trans_.get());
        save_count_info(classes);
        WriteSrcPreDeletePkg();
        save_src_post_delete_pkg();
        save_src_to_dest_pkg();
        save_src_to_qzpkgs_pkg();
        save_dest_extra_install_pkg();
        save_dest_low_version_pkg();
        return std::move(result_);
    }

  private:
    std::string text(Id p) const { return pool_solvable2str2(pool_, p); }

    // True when the transaction brings in at least one package that replaces p.
    bool has_successor(Id p) {
        IdQueue successors;
        transaction_all_obs_pkgs(trans_.get(), p, successors.get());
        return !successors.empty();
    }

    // The counts come from the transaction and the solver, not from the lengths of the sections.
    // The pre-delete count is the number of solver problems, so two problems that name one package
    // count as 2 but give one entry.
    void save_count_info(const TransactionClasses& classes) {
        result_.src_to_dest_pkg_num = static_cast<long>(classes.replaced.size());
        result_.src_post_delete_pkg_num = static_cast<long>(classes.erased.size());
        result_.src_pre_delete_pkg_num = static_cast<long>(solver_problem_count(solver_));
        result_.dest_extra_install_pkg_num = static_cast<long>(classes.added.size());
        // Steps outside the installed repo are the target packages, whether they replace something
        // or are new.
        long target_steps = 0;
        for (int i = 0; i < trans_->steps.count; ++i) {
            if (!is_installed(pool_, trans_->steps.elements[i])) {
                ++target_steps;
            }
        }
        result_.dest_pkg_num = target_steps;
        // The width of the installed id range, whose end is exclusive: start 2 and end 502 give
        // 500.
        result_.src_pkg_num = installed_ != nullptr ? installed_->end - installed_->start : 0;
    }

    void add_pre_delete(Id p, std::string problem_text) {
        add_pre_delete_entry(pool_, result_, written_, p, std::move(problem_text));
    }

    // libsolv numbers problems from 1, hence the inclusive loop. A removal of 0 means that no
    // package was found to remove for the problem. The disabled upgrades follow afterwards because
    // they skip packages that these problems already named.
    void WriteSrcPreDeletePkg() {
        const auto problems = static_cast<Id>(solver_problem_count(solver_));
        for (Id problem = 1; problem <= problems; ++problem) {
            ProblemRemoval found = problem_removal(solver_, problem);
            if (found.removal != 0) {
                add_pre_delete(found.removal, std::move(found.text));
            }
        }
        process_disabled_pkg();
    }

    // Installed packages whose upgrade the solve left out although better
    // versions exist: solved again without them, the problems that name them
    // tell why.
    void process_disabled_pkg() {
        std::vector<Id> disabled;
        for (const auto& upgrade : disabled_) {
            if (check_disabled_pkg(upgrade)) {
                disabled.push_back(upgrade.installed);
            }
        }
        // Without such packages the second solve would have nothing to explain, and it costs as
        // much as a full solve.
        if (disabled.empty()) {
            return;
        }
        // The map must exist before its bits are read and cleared below.
        init_pool_considered(pool_);
        std::vector<bool> previous;
        for (const Id p : disabled) {
            // The old bit is kept before it is cleared, so that a package that was already hidden
            // stays hidden after the restore.
            previous.push_back(MAPTST(pool_->considered, p) != 0);
            MAPCLR(pool_->considered, p);
        }
        {
            // The second solver lives only in this block and is freed before the bits are
            // restored. disabled_ and trans_ still describe the first solve, which the later
            // sections report.
            SolverPtr second(solver_create(pool_));
            process_solver(pool_, second.get());
            check_and_write_solution(second.get(), disabled);
        }
        for (std::size_t i = 0; i < disabled.size(); ++i) {
            if (previous[i]) {
                MAPSET(pool_->considered, disabled[i]);
            }
        }
    }

    // A disabled upgrade that no entry names yet.
    bool check_disabled_pkg(const DisabledUpgrade& upgrade) const { return !written_.contains(upgrade.installed); }

    void check_and_write_solution(Solver* second, const std::vector<Id>& disabled) {
        const auto problems = static_cast<Id>(solver_problem_count(second));
        for (Id problem = 1; problem <= problems; ++problem) {
            // The predicate marks the packages that were hidden for this solve, so that the
            // problem is read with regard to them.
            ProblemRemoval found = problem_removal(second, problem, [&](Id p) {
                return std::find(disabled.begin(), disabled.end(), p) != disabled.end();
            });
            if (found.removal != 0) {
                add_pre_delete(found.removal, std::move(found.text));
            }
        }
    }

    void save_src_post_delete_pkg() {
        if (installed_ == nullptr) {
            return;
        }
        // Walks the installed id range in ascending order, so the list is in id order and not in
        // step order.
        for (Id p = installed_->start; p < installed_->end; ++p) {
            if (!has_successor(p)) {
                result_.src_post_delete_pkg.push_back(text(p));
            }
        }
    }

    void save_src_to_dest_pkg() {
        if (installed_ == nullptr) {
            return;
        }
        // One queue serves the whole loop, because transaction_all_obs_pkgs empties it before
        // filling it.
        IdQueue successors;
        for (Id p = installed_->start; p < installed_->end; ++p) {
            // The id range of a repo can also hold ids that do not belong to it.
            if (!is_installed(pool_, p)) {
                continue;
            }
            transaction_all_obs_pkgs(trans_.get(), p, successors.get());
            if (successors.empty()) {
                continue;
            }
            std::vector<std::string> names;
            for (const Id q : successors) {
                names.push_back(text(q));
                // Marking the successors keeps them out of the extra installs; a package that
                // replaces two installed ones still appears under both.
                written_.add(q);
            }
            written_.add(p);
            result_.src_to_dest_pkg.emplace_back(text(p), std::move(names));
        }
    }

    // Marks the candidates but not the installed package. A candidate that is also a transaction
    // step is therefore not listed again as an extra install.
    void save_src_to_qzpkgs_pkg() {
        for (const auto& upgrade : disabled_) {
            std::vector<std::string> names;
            for (const Id q : upgrade.candidates) {
                names.push_back(text(q));
                written_.add(q);
            }
            result_.src_to_qzpkgs_pkg.emplace_back(text(upgrade.installed), std::move(names));
        }
    }

    void save_dest_extra_install_pkg() {
        // Sorts a copy, so the output is in id order while the transaction keeps its own step
        // order.
        std::vector<Id> steps(trans_->steps.elements, trans_->steps.elements + trans_->steps.count);
        std::sort(steps.begin(), steps.end());
        for (const Id p : steps) {
            if (!is_installed(pool_, p) && !written_.contains(p)) {
                result_.dest_extra_install_pkg.push_back(text(p));
                written_.add(p);
            }
        }
    }

    // The target package that the feature rule of an installed package
    // offers: one already written elsewhere, else the highest version.
    Id find_dest_pkg_from_feature_rule(const std::vector<Id>& literals) {
        // 0 means that no target package was found. The loop starts at 1 because the first literal
        // stands for the installed package itself, and the sign of a literal is dropped to get the
        // package id.
        Id best = 0;
        for (std::size_t i = 1; i < literals.size(); ++i) {
            const Id p = literals[i] < 0 ? -literals[i] : literals[i];
            if (p == 0 || is_installed(pool_, p)) {
                continue;
            }
            if (written_.contains(p)) {
                return p;
            }
            // Only a strictly higher version replaces the best so far, so among equal versions the
            // first one stays. With 1.0 and 1.2 offered and neither written, 1.2 wins.
            if (best == 0 || pool_evrcmp(pool_, pool_id2solvable(pool_, p)->evr, pool_id2solvable(pool_, best)->evr,
                                         EVRCMP_COMPARE) > 0) {
                best = p;
            }
        }
        return best;
    }

    void save_dest_low_version_pkg() {
        if (installed_ == nullptr) {
            pool_error_message(pool_, "can not get installed\n");
            return;
        }
        for (Id p = installed_->start; p < installed_->end; ++p) {
            const Id update = rules_.update_rule(p);
            const Id feature = rules_.feature_rule(p);
            // A rule id of 0 means that the package has no such rule.
            if (update == 0 || feature == 0) {
                continue;
            }
            // The update rule keeps the package and offers nothing else; the
            // feature rule, which ignores the policy, offers replacements.
            if (rule_literals(solver_, update).size() > 1) {
                continue;
            }
            const auto feature_literals = rule_literals(solver_, feature);
            // A single literal offers no replacement, so there is nothing to compare with.
            if (feature_literals.size() < 2) {
                continue;
            }
            // A missing map means that every package is considered; otherwise a hidden package is
            // left out.
            if (pool_->considered != nullptr && !MAPTST(pool_->considered, p)) {
                continue;
            }
            const Id candidate = find_dest_pkg_from_feature_rule(feature_literals);
            if (!is_installed(pool_, p) || candidate == 0 || is_installed(pool_, candidate)) {
                continue;
            }
            // Records the pair when the installed version is equal or higher: installed 2.0
            // against target 1.5 is written, installed 1.0 against 1.5 is not. Only versions are
            // compared, since the target may have another name.
            if (pool_evrcmp(pool_, pool_id2solvable(pool_, p)->evr, pool_id2solvable(pool_, candidate)->evr,
                            EVRCMP_COMPARE) >= 0) {
                result_.dest_low_version_pkg.emplace_back(text(p), text(candidate));
            }
        }
    }

    Pool* pool_;
    Solver* solver_;
    // Null when the pool has no installed repo; the sections that walk the installed packages then
    // stay empty.
    Repo* installed_;
    WrittenSet written_;
    RuleIndex rules_;
    // Set by build() before the first section runs; owned here.
    TransactionPtr trans_;
    std::vector<DisabledUpgrade> disabled_;  // of this solve, kept through the second one
    SolverCheckResult result_;
};

}  // namespace

bool add_pre_delete_entry(Pool* pool, SolverCheckResult& result, WrittenSet& written, Id p, std::string text) {
    // The first problem that names a package decides its text; later texts are dropped. False
    // tells the caller that nothing was added.
    if (written.contains(p)) {
        return false;
    }
    result.src_pre_delete_pkg.emplace_back(pool_solvable2str2(pool, p), std::move(text));
    written.add(p);
    return true;
}

TransactionPtr process_transactin_check_result(Solver* solver, TransactionClasses& classes) {
    TransactionPtr trans(solver_create_transaction(solver));
    Pool* pool = trans->pool;
    // The classes of libsolv's transaction_classify_pkgs (mode
    // SOLVER_TRANSACTION_KEEP_PSEUDO), from one look at each step:
    // classifying class by class would work out every step's type again for
    // each class.
    std::vector<bool> replaced(static_cast<std::size_t>(pool->nsolvables), false);
    // In this mode libsolv reports the view of the installed side: an upgrade is typed at the step
    // of the old package, and the step of its replacement is ignored. An upgrade of one package by
    // another therefore counts once, under the installed id.
    for (int i = 0; i < trans->steps.count; ++i) {
        const Id p = trans->steps.elements[i];
        switch (transaction_type(trans.get(), p, SOLVER_TRANSACTION_KEEP_PSEUDO)) {
            case SOLVER_TRANSACTION_ERASE:
                classes.erased.push_back(p);
                break;
            case SOLVER_TRANSACTION_INSTALL:
                classes.added.push_back(p);
                break;
            case SOLVER_TRANSACTION_CHANGED:
            case SOLVER_TRANSACTION_UPGRADED:
            case SOLVER_TRANSACTION_OBSOLETED:
            case SOLVER_TRANSACTION_MULTIINSTALL:
            case SOLVER_TRANSACTION_MULTIREINSTALL:
                if (!replaced[p]) {
                    replaced[p] = true;
                    classes.replaced.push_back(p);
                }
                break;
            default:  // reinstalled, downgraded: counted nowhere
                break;
        }
    }
    return trans;
}

SolverCheckResult collect_check_result(Pool* pool, Solver* solver) {
    return CheckResultBuilder(pool, solver).build();
}

// Location and writability are settled before the result is gathered, so a bad path fails without
// the cost of a possible second solve. The messages name the path as the caller gave it, not the
// resolved one.
int translate_solv_to_json(Pool* pool, Solver* solver, const std::string& path, const Workspace& workspace) {
    const auto location = resolve_in_workspace(path.c_str(), workspace);
    if (!location) {
        pool_error_message(pool, fmt::format("{} is invalid\n", path));
        return 1;
    }
    if (!can_write_result(*location)) {
        pool_error_message(pool, fmt::format("could not write to file {}\n", path));
        return 1;
    }
    switch (write_result(*location, render_check_result(collect_check_result(pool, solver)))) {
        case WriteFailure::none:
            return 0;
        case WriteFailure::open:
            pool_error_message(pool, fmt::format("could not write to file {}\n", path));
            return 1;
        case WriteFailure::close:
            pool_error_message(pool, fmt::format("fclose file {} failed\n", path));
            return 1;
    }
    // Reached only if the result is none of the values handled above; it counts as a failure.
    return 1;
}

}  // namespace vx::solver
