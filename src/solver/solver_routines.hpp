// Routines both solver programs are built from: the text form of a package,
// the reserved packages, the one fixed upgrade solve and the best-rule
// candidates of an installed package.
#pragma once

#include <functional>
#include <string>
#include <unordered_map>
#include <vector>

#include "solver/libsolv.hpp"

namespace vx::solver {

// Longest reserved list accepted, in characters.
inline constexpr std::size_t kMaxReservedLength = 1024;

// The one job of every solve: update all installed packages (SOLVER_SOLVABLE_ALL
// selects them all and leaves the job's second word unused) to their best
// versions, with a problem rather than a lesser version where the best cannot
// be installed (SOLVER_FORCEBEST, which also makes libsolv build the
// best-update rules the results read).
inline constexpr Id kUpdateAllJob = SOLVER_UPDATE | SOLVER_SOLVABLE_ALL | SOLVER_FORCEBEST;

// name-version-release.architecture, without the epoch; an empty
// version-release or architecture leaves out its part.
std::string pool_solvable2str2(Pool* pool, Solvable* solvable);
std::string pool_solvable2str2(Pool* pool, Id id);

// Creates the considered map with every bit set, unless the pool has one.
void init_pool_considered(Pool* pool);

// Takes the first installed package of each name in the ","-separated list
// out of solving. A null list does nothing; an empty or over-long one is
// reported and reserves nothing.
void disable_resverd_pkgs(Pool* pool, const char* reserved);

// Updates every installed package to its best version (kUpdateAllJob) with
// the fixed solver flags; returns the number of problems. The pool needs an
// installed repository.
int process_solver(Pool* pool, Solver* solver);

bool search_id_in_queue(const Queue* queue, Id id);

// Where the update, feature and best rules of one solved solver lie, found
// once through libsolv's rule queries.
class RuleIndex {
  public:
    RuleIndex(Pool* pool, Solver* solver);

    // The update or feature rule of an installed package, 0 when none.
    Id update_rule(Id installed_id) const;
    Id feature_rule(Id installed_id) const;
    // The first best rule whose first literal names the package, 0 when none.
    Id best_rule(Id id) const;

  private:
    Id installed_start_ = 0;
    std::vector<Id> update_rules_;
    std::vector<Id> feature_rules_;
    std::unordered_map<Id, Id> best_rules_;
};

// Fills `candidates` with the packages the best-update rule of the installed
// package offers in its place (installed packages left out); empty when the
// package has no such rule.
void collect_dest_pkg_from_best_rules(Pool* pool, Solver* solver, const RuleIndex& rules, Id id, Queue* candidates);

// An installed package that the transaction leaves without successor
// although its best-update rule offers better versions, with those versions.
struct DisabledUpgrade {
    Id installed = 0;
    std::vector<Id> candidates;
};

// The disabled upgrades of a solved solver and its transaction, in id order.
std::vector<DisabledUpgrade> disabled_upgrades(Pool* pool, Solver* solver, const RuleIndex& rules, Transaction* trans);

// libsolv's sentence for one problem of a solve, and the first package that
// an element of its solutions, taken in order, would remove (0 when none)
// among those `accept` takes (all when it is empty).
struct ProblemRemoval {
    std::string text;
    Id removal = 0;
};
ProblemRemoval problem_removal(Solver* solver, Id problem, const std::function<bool(Id)>& accept = {});

// The literals of a rule (libsolv's solver_ruleliterals, without its
// placeholder for an empty rule).
std::vector<Id> rule_literals(Solver* solver, Id rule);

bool is_installed(Pool* pool, Id id);

}  // namespace vx::solver
