// libsolv and libsolvext, made includable from C++20, with small owners for
// the libsolv objects the solver programs create.
#pragma once

// Standard headers first: the guard below must not reach any C++ header.
#include <cstdarg>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

// solvable.h has a member named `requires`, a keyword since C++20.
#define requires solv_requires
extern "C" {
#include <solv/bitmap.h>
#include <solv/evr.h>
#include <solv/pool.h>
#include <solv/pool_fileconflicts.h>
#include <solv/poolarch.h>
#include <solv/problems.h>
#include <solv/queue.h>
#include <solv/repo.h>
#include <solv/repo_rpmdb.h>
#include <solv/repo_solv.h>
#include <solv/rules.h>
#include <solv/solv_xfopen.h>
#include <solv/solvable.h>
#include <solv/solver.h>
#include <solv/transaction.h>
#include <solv/util.h>
}
#undef requires

namespace vx::solver {

// A libsolv id queue that frees itself.
class IdQueue {
  public:
    IdQueue() { queue_init(&queue_); }
    ~IdQueue() { queue_free(&queue_); }
    IdQueue(const IdQueue&) = delete;
    IdQueue& operator=(const IdQueue&) = delete;

    Queue* get() { return &queue_; }
    const Queue* get() const { return &queue_; }
    int size() const { return queue_.count; }
    bool empty() const { return queue_.count == 0; }
    Id operator[](int i) const { return queue_.elements[i]; }
    const Id* begin() const { return queue_.elements; }
    const Id* end() const { return queue_.elements + queue_.count; }
    void push(Id id) { queue_push(&queue_, id); }
    void push2(Id a, Id b) { queue_push2(&queue_, a, b); }
    void clear() { queue_empty(&queue_); }

  private:
    Queue queue_;
};

struct SolverFree {
    void operator()(Solver* solver) const { solver_free(solver); }
};
struct TransactionFree {
    void operator()(Transaction* trans) const { transaction_free(trans); }
};
using SolverPtr = std::unique_ptr<Solver, SolverFree>;
using TransactionPtr = std::unique_ptr<Transaction, TransactionFree>;

}  // namespace vx::solver
