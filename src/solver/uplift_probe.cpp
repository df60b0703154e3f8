/*
 * Runs one upgrade solve from the command line: the arguments are checked, the solver files are
 * loaded into one libsolv pool, and the solved result is handed to the JSON writer. The loader and
 * the program share that pool, and the order of steps matters, since the provides index must cover
 * every loaded repository before a solver is created. Each failure ends the run with exit status
 * 1.
 */
#include "solver/uplift_probe.hpp"

#include <cstdio>
#include <string_view>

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
        // Closed before the result is looked at, so the failure return below leaves no open file.
        std::fclose(fp);
        if (added != 0) {
            pool_error_message(pool, fmt::format("could not add repo {}: {}\n", path, pool_errstr(pool)));
            return 1;
        }
        // Position alone marks the installed system: with first = 4 and argc = 7, argv[4] becomes
        // the installed repository, while argv[5] and argv[6] only offer packages.
        if (i == first) {
            pool_set_installed(pool, repo);
        }
    }
    return 0;
}

namespace {

constexpr const char* kUpliftProbeHelp =
    "Usage: depsat_uplift_probe ARCH RESULT RESERVED INSTALLED_SOLV REPO_SOLV [REPO_SOLV...]\n"
    "\n"
    "Solves the upgrade of the installed system to the packages of the target repositories and\n"
    "writes the check result as JSON. Every argument is required, in this order; there are no\n"
    "options and no defaults. Paths must resolve below /opt/Velantrimox, /opt/Velantrimox-upgrade,\n"
    "/opt/Velantrimox-client or /root.\n"
    "\n"
    "  ARCH           architecture of the package pool (x86_64, aarch64, ...)\n"
    "  RESULT         the check result file to write (JSON, mode 0640); replaced when it exists\n"
    "  RESERVED       installed package names kept as they are, joined by \",\" (1 to 1024\n"
    "                 characters; \"\" keeps none)\n"
    "  INSTALLED_SOLV solver file (.solv) of the installed system\n"
    "  REPO_SOLV      solver file of a target repository; every further argument is one more\n"
    "\n"
    "Exit status: 0 the result is written (\"solver took N ms\" on standard output); 1 any\n"
    "failure, its reason on standard error, or fewer than five arguments (the usage line on\n"
    "standard output).\n";

}  // namespace

int depsat_uplift_probe_main(int argc, char** argv, const Workspace& workspace) {
    // Help counts only as the sole argument; next to others, "-h" is taken as a positional value.
    if (argc == 2 && (std::string_view(argv[1]) == "-h" || std::string_view(argv[1]) == "--help")) {
        std::fputs(kUpliftProbeHelp, stdout);
        return 0;
    }
    // Six counts the program name, so argv[4] and argv[5] exist below: an installed system and at
    // least one target repository.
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
        // Adds the file paths that dependencies name to the packages' provides, so it must come
        // before the index built next, which the solver looks dependencies up in.
        pool_addfileprovides(pool.get());
        pool_createwhatprovides(pool.get());
        disable_resverd_pkgs(pool.get(), argv[3]);
        SolverPtr solver(solver_create(pool.get()));
        // The problem count is dropped: a solve with problems still reaches the writer, and only
        // the writer's status decides the exit status.
        process_solver(pool.get(), solver.get());
        status = translate_solv_to_json(pool.get(), solver.get(), argv[2], workspace);
    }
    if (status != 0) {
        std::fprintf(stderr, "write check result to json failed\n");
        return 1;
    }
    // Covers loading, solving, writing and the release of solver and pool, as the block above has
    // ended by now.
    std::printf("solver took %u ms\n", solv_timems(start));
    return 0;
}

}  // namespace vx::solver
