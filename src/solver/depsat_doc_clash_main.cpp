/*
 * Runs the file conflict check and reports an exception that escapes it as exit status 1.
 */
#include <cstdio>
#include <exception>

#include "solver/file_conflicts.hpp"

int main(int argc, char** argv) {
    try {
        return vx::solver::depsat_doc_clash_main(argc, argv);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "Abnormal exit, error: %s\n", error.what());
        return 1;
    }
}
