// The configuration-file digests of the host snapshot (ConfigChecker::collect: rpm -qac, the
// digests computed in-process) beside the shell pipeline `rpm -qac | xargs -d '\n' sha256sum`.
// Run it on an rpm host: bench/config_digest_bench.sh lays a generated one into the sandbox.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <filesystem>
#include <string>

#include "base/process.hpp"
#include "checker/config_checker.hpp"

namespace {

namespace process = vx::base::process;

void ConfigCheckerCollect(benchmark::State& state) {
    const std::filesystem::path dir = std::filesystem::temp_directory_path() / "vx-config-digest-bench";
    std::filesystem::create_directories(dir);
    std::size_t files = 0;
    for (auto _ : state) {
        vx::checker::ConfigChecker checker;
        checker.collect(dir.string());
        files = checker.buff.size();
    }
    state.counters["files"] = static_cast<double>(files);
    state.counters["files/s"] =
        benchmark::Counter(static_cast<double>(files), benchmark::Counter::kIsIterationInvariantRate);
    std::filesystem::remove_all(dir);
}

void RpmQacXargsSha256sum(benchmark::State& state) {
    std::size_t lines = 0;
    process::Options options;
    options.input = process::Input::null();
    for (auto _ : state) {
        const process::PipelineResult r =
            process::run_pipeline({{"rpm", "-qac"}, {"xargs", "-d", "\n", "sha256sum"}}, options);
        lines = static_cast<std::size_t>(std::count(r.last().out.begin(), r.last().out.end(), '\n'));
    }
    state.counters["files"] = static_cast<double>(lines);
    state.counters["files/s"] =
        benchmark::Counter(static_cast<double>(lines), benchmark::Counter::kIsIterationInvariantRate);
}

}  // namespace

BENCHMARK(ConfigCheckerCollect)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(RpmQacXargsSha256sum)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK_MAIN();
