// Re-owning a new system tree (setting_mirror::change_owners: one find -xdev walk selecting the
// entries of every change, then xargs -0 chgrp per change) beside one plain `find -xdev` walk of
// the same tree. The tree (VX_REOWN_BENCH_ENTRIES entries, default 100,000, in 1,000 folders, the
// group ids 2000 to 2099 in turn) is generated below VX_REOWN_BENCH_DIR (default the temporary
// folder); the ten changes are five pairs that swap their ids, so every iteration does the same
// work. Needs root. bench/reown_bench.sh runs it and prints the ratio.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "base/process.hpp"
#include "collect/setting_mirror/owner_change.hpp"

namespace {

namespace process = vx::base::process;
namespace sm = vx::collect::setting_mirror;

const std::string& tree() {
    static const std::string root = [] {
        const char* dir = std::getenv("VX_REOWN_BENCH_DIR");
        const char* count = std::getenv("VX_REOWN_BENCH_ENTRIES");
        const long entries = count != nullptr ? std::atol(count) : 100000;
        const std::filesystem::path top =
            std::filesystem::path(dir != nullptr ? dir : std::filesystem::temp_directory_path().string()) /
            "vx-reown-bench";
        std::filesystem::remove_all(top);
        for (long i = 0; i < entries; ++i) {
            const std::filesystem::path folder = top / ("d" + std::to_string(i % 1000));
            if (i < 1000)
                std::filesystem::create_directories(folder);
            const std::string file = (folder / ("f" + std::to_string(i))).string();
            const int fd = ::open(file.c_str(), O_CREAT | O_WRONLY, 0644);
            if (fd >= 0) {
                (void)::fchown(fd, 0, static_cast<gid_t>(2000 + i % 100));
                ::close(fd);
            }
        }
        return top.string();
    }();
    return root;
}

void ReownTenIds(benchmark::State& state) {
    std::vector<sm::IdChange> changes;
    for (int pair = 0; pair < 5; ++pair) {
        const std::string a = std::to_string(2000 + 2 * pair), b = std::to_string(2001 + 2 * pair);
        changes.push_back({"g" + a, a, b});
        changes.push_back({"g" + b, b, a});
    }
    std::size_t moved = 0;
    for (auto _ : state) {
        const sm::OwnerChangeOutcome outcome = sm::change_owners(tree(), sm::OwnerField::Group, changes);
        moved = 0;
        for (const auto& entry : outcome.entries) {
            if (entry.error)
                state.SkipWithError(entry.error->c_str());
            moved += entry.selected;
        }
    }
    state.counters["moved"] = static_cast<double>(moved);
}

void PlainFindWalk(benchmark::State& state) {
    process::Options options;
    options.input = process::Input::null();
    options.out = process::Output::null();
    for (auto _ : state) {
        const process::Result r = process::run({"find", tree(), "-xdev"}, options);
        if (!r.ok())
            state.SkipWithError("find failed");
    }
}

}  // namespace

BENCHMARK(ReownTenIds)->Unit(benchmark::kMillisecond)->MinTime(3.0);
BENCHMARK(PlainFindWalk)->Unit(benchmark::kMillisecond)->MinTime(3.0);
BENCHMARK_MAIN();
