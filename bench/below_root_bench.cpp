// base::fs::resolve_below over paths of growing length below a small root, to show the work grows
// linearly with the path: a path through existing folders (a chain of "d" folders made once), and
// one that goes on below a missing folder. Google Benchmark fits the complexity (BigO). The root
// is made below the temporary folder (and left there for the next run); nothing else is touched.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <filesystem>
#include <string>

#include "base/below_root.hpp"

namespace {

namespace stdfs = std::filesystem;

// A root with a chain of folders "d/d/..." as deep as a path below it can name, made one folder at
// a time inside the last one (the whole chain is longer than a path the kernel takes).
const std::string& root() {
    static const std::string made = [] {
        const stdfs::path top = stdfs::temp_directory_path() / "vx-below-root-bench";
        stdfs::remove_all(top);
        stdfs::create_directories(top);
        int fd = ::open(top.c_str(), O_RDONLY | O_DIRECTORY);
        for (int depth = 0; fd >= 0 && depth < PATH_MAX / 2; ++depth) {
            ::mkdirat(fd, "d", 0755);
            const int next = ::openat(fd, "d", O_RDONLY | O_DIRECTORY);
            ::close(fd);
            fd = next;
        }
        if (fd >= 0)
            ::close(fd);
        return top.string();
    }();
    return made;
}

std::string path_of(const char* part, long length) {
    std::string path;
    while (static_cast<long>(path.size()) + 2 <= length)
        path += part;
    return path;
}

void existing_folders(benchmark::State& state) {
    const std::string& top = root();
    const std::string path = path_of("/d", state.range(0));
    for (auto _ : state)
        benchmark::DoNotOptimize(vx::base::fs::resolve_below(top, path));
    state.SetComplexityN(state.range(0));
}

void missing_folders(benchmark::State& state) {
    const std::string& top = root();
    const std::string path = "/missing" + path_of("/m", state.range(0) - 8);
    for (auto _ : state)
        benchmark::DoNotOptimize(vx::base::fs::resolve_below(top, path));
    state.SetComplexityN(state.range(0));
}

}  // namespace

BENCHMARK(existing_folders)->RangeMultiplier(2)->Range(256, PATH_MAX - 1)->Complexity(benchmark::oN);
BENCHMARK(missing_folders)->RangeMultiplier(2)->Range(256, PATH_MAX - 1)->Complexity(benchmark::oN);
BENCHMARK_MAIN();
