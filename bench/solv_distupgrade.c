/* The libsolv baseline of bench/solver_bench.sh: the solver files loaded as
 * depsat_uplift_probe loads them (rpm format, the first file as the installed
 * repository, file provides and the dependency index made), then one
 * distribution upgrade of everything, solved, with its transaction ordered.
 * Nothing but libsolv's public interface.
 *
 * Usage: solv_distupgrade ARCH INSTALLED.solv REPO.solv...
 * Prints the time of each phase and the size of the transaction. */
#include <stdio.h>

#include <solv/pool.h>
#include <solv/poolarch.h>
#include <solv/repo.h>
#include <solv/repo_solv.h>
#include <solv/solv_xfopen.h>
#include <solv/solver.h>
#include <solv/transaction.h>
#include <solv/util.h>

int main(int argc, char** argv) {
    if (argc < 4) {
        fprintf(stderr, "Usage: %s ARCH INSTALLED.solv REPO.solv...\n", argv[0]);
        return 2;
    }
    unsigned start = solv_timems(0);
    Pool* pool = pool_create();
    pool_setdisttype(pool, DISTTYPE_RPM);
    pool_setdebugmask(pool, SOLV_ERROR);
    pool_setarch(pool, argv[1]);
    for (int i = 2; i < argc; i++) {
        FILE* fp = solv_xfopen(argv[i], "r");
        if (!fp) {
            fprintf(stderr, "could not read file %s\n", argv[i]);
            return 1;
        }
        Repo* repo = repo_create(pool, argv[i]);
        if (repo_add_solv(repo, fp, 0) != 0) {
            fprintf(stderr, "could not add repo %s: %s\n", argv[i], pool_errstr(pool));
            return 1;
        }
        fclose(fp);
        if (i == 2) {
            pool_set_installed(pool, repo);
        }
    }
    unsigned loaded = solv_timems(start);
    pool_addfileprovides(pool);
    pool_createwhatprovides(pool);
    unsigned indexed = solv_timems(start);

    Queue job;
    queue_init(&job);
    queue_push2(&job, SOLVER_DISTUPGRADE | SOLVER_SOLVABLE_ALL, 0);
    Solver* solver = solver_create(pool);
    int problems = solver_solve(solver, &job);
    unsigned solved = solv_timems(start);
    Transaction* trans = solver_create_transaction(solver);
    transaction_order(trans, 0);
    unsigned ordered = solv_timems(start);

    printf("distupgrade took %u ms: load %u, index %u, solve %u, order %u; %d steps, %d problems\n", ordered, loaded,
           indexed - loaded, solved - indexed, ordered - solved, trans->steps.count, problems);
    transaction_free(trans);
    solver_free(solver);
    queue_free(&job);
    pool_free(pool);
    return 0;
}
