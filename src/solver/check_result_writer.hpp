// Turns a solved upgrade into the solver check result file.
#pragma once

#include <string>
#include <vector>

#include "solver/check_result_json.hpp"
#include "solver/libsolv.hpp"
#include "solver/workspace.hpp"

namespace vx::solver {

// The packages of a transaction sorted by how it treats them, each list in
// step order.
struct TransactionClasses {
    std::vector<Id> erased;
    std::vector<Id> replaced;  // no package twice
    std::vector<Id> added;
};

// One bit per solvable of the pool: the packages the sections of the file
// have written so far.
class WrittenSet {
  public:
    explicit WrittenSet(Pool* pool) : bits_(static_cast<std::size_t>(pool->nsolvables), false) {}
    bool contains(Id p) const { return p > 0 && static_cast<std::size_t>(p) < bits_.size() && bits_[p]; }
    void add(Id p) {
        if (p > 0 && static_cast<std::size_t>(p) < bits_.size()) {
            bits_[p] = true;
        }
    }

  private:
    std::vector<bool> bits_;
};

// Adds the src_pre_delete_pkg entry of package p with a problem text, unless
// the file already names p (a package named by two problems is written once).
bool add_pre_delete_entry(Pool* pool, SolverCheckResult& result, WrittenSet& written, Id p, std::string text);

// Makes the transaction of the solver and sorts its packages into classes.
TransactionPtr process_transactin_check_result(Solver* solver, TransactionClasses& classes);

// Gathers the check result of a solver after process_solver; may run a
// second solve for the installed packages whose upgrade is disabled.
SolverCheckResult collect_check_result(Pool* pool, Solver* solver);

// Writes the check result of the solver to `path`; 0 when the file was
// written, else nonzero after an error-level message.
int translate_solv_to_json(Pool* pool, Solver* solver, const std::string& path,
                           const Workspace& workspace = Workspace::tool());

}  // namespace vx::solver
