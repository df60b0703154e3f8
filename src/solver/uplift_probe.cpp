#include "solver/uplift_probe.hpp"

#include <cstdio>

#include <fmt/format.h>

#include "solver/architecture.hpp"
#include "solver/check_result_writer.hpp"
#include "solver/solv_pool.hpp"
#include "solver/solver_routines.hpp"

namespace vx::solver {

int init_pool_repo(int argc, char** argv, Pool* pool, int first, const Workspace& workspace) {
    for (int i = first; i < argc; ++i) {
        const char* path = argv[i];
        if (!CheckPathValid(path, workspace)) {
            pool_error_message(pool, fmt::format("check repo path {} failed\n", path));
            return 1;
        }
        std::FILE* fp = solv_xfopen(path, "r");
        if (fp == nullptr) {
            pool_error_message(pool, fmt::format("could not read file {}\n", path));
            return 1;
        }
        Repo* repo = repo_create(pool, path);
        const int added = repo_add_solv(repo, fp, 0);
        std::fclose(fp);
        if (added != 0) {
            pool_error_message(pool, fmt::format("could not add repo {}: {}\n", path, pool_errstr(pool)));
            return 1;
        }
        if (i == first) {
            pool_set_installed(pool, repo);
        }
    }
    return 0;
}

int depsat_uplift_probe_main(int argc, char** argv, const Workspace& workspace) {
    if (argc < 6) {
        std::printf("Usage:\n%s: <arch> <checkResultPath> <reservedPkg> <installedSolv> <repoSolv>\n",
                    argc > 0 ? argv[0] : "depsat_uplift_probe");
        return 1;
    }
    if (!is_known_architecture(argv[1])) {
        std::fprintf(stderr, "unknown architecture %s\n", argv[1]);
        return 1;
    }
    const unsigned start = solv_timems(0);
    int status = 0;
    {
        SolvPool pool;
        pool_setarch(pool.get(), argv[1]);
        if (init_pool_repo(argc, argv, pool.get(), 4, workspace) != 0) {
            pool_error_message(pool.get(), "init pool failed\n");
            return 1;
        }
        pool_addfileprovides(pool.get());
        pool_createwhatprovides(pool.get());
        disable_resverd_pkgs(pool.get(), argv[3]);
        SolverPtr solver(solver_create(pool.get()));
        process_solver(pool.get(), solver.get());
        status = translate_solv_to_json(pool.get(), solver.get(), argv[2], workspace);
    }
    if (status != 0) {
        std::fprintf(stderr, "write check result to json failed\n");
        return 1;
    }
    std::printf("solver took %u ms\n", solv_timems(start));
    return 0;
}

}  // namespace vx::solver
