// Times the target repository store: setting it up from a repository URL
// (download, digest check, bzip2 expansion, repo2solv) and answering provider
// queries as the software check asks them (capability first, then file owners).
//
// Usage: repo_bench --url URL --caps FILE --work DIR [--repo2solv PATH] [--setups N]
//                   [benchmark flags]
// FILE holds one capability per line. bench/repo_bench.sh makes the repository,
// serves it on 127.0.0.1 and compares the figures with dnf repoquery.

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "common/logger_generator.hpp"
#include "uplift_probe/database/connector/sqlite_db_connector.hpp"
#include "uplift_probe/datastruct/dest_database_operate.hpp"
#include "uplift_probe/datastruct/sqlite_database_op.hpp"

namespace {

namespace stdfs = std::filesystem;
using vx::probe::DestDatabaseOperate;
using vx::probe::SqliteDatabaseOp;
using vx::probe::StoreSettings;

struct Options {
    std::string url;
    std::string caps;
    stdfs::path work;
    std::string repo2solv = "/usr/bin/repo2solv";
    int setups = 1;
};

Options options;
std::vector<std::string> capabilities;
std::string primary;  // the primary database of the last set-up

StoreSettings settings() {
    const stdfs::path config = options.work / "config";
    stdfs::create_directories(config);
    std::ofstream(config / "const.conf") << "[download]\nquiet = true\ntimeout = 600\n";
    return StoreSettings{config, options.repo2solv};
}

void BM_StoreSetUp(benchmark::State& state) {
    const StoreSettings store_settings = settings();
    const stdfs::path store_dir = options.work / "dest_data";
    for (auto _ : state) {
        DestDatabaseOperate store(store_settings);
        store.add_source(options.url, store_dir.string());
        const auto& primaries = store.find_file_by_suffix(DestDatabaseOperate::PRIMARY_SQLITE);
        if (primaries.size() != 1) {
            state.SkipWithError("the store holds no single primary database");
            return;
        }
        primary = primaries.front();
    }
}

void BM_ProviderQueries(benchmark::State& state) {
    if (primary.empty()) {
        state.SkipWithError("no store");
        return;
    }
    std::size_t found = 0;
    for (auto _ : state) {
        found = 0;
        for (const std::string& capability : capabilities) {
            auto rows = SqliteDatabaseOp::search_all_provide_by_provide_name(capability, primary);
            if (rows.empty())
                rows = SqliteDatabaseOp::search_all_provide_by_file_name(capability, primary);
            found += rows.empty() ? 0 : 1;
            benchmark::DoNotOptimize(rows);
        }
    }
    state.counters["capabilities"] = static_cast<double>(capabilities.size());
    state.counters["with_provider"] = static_cast<double>(found);
    state.counters["queries_per_s"] =
        benchmark::Counter(static_cast<double>(capabilities.size()), benchmark::Counter::kIsIterationInvariantRate);
}

bool parse(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        auto value = [&]() -> std::string {
            if (i + 1 >= argc) {
                std::cerr << "repo_bench: " << arg << " needs a value\n";
                std::exit(2);
            }
            return argv[++i];
        };
        if (arg == "--url") {
            options.url = value();
        } else if (arg == "--caps") {
            options.caps = value();
        } else if (arg == "--work") {
            options.work = value();
        } else if (arg == "--repo2solv") {
            options.repo2solv = value();
        } else if (arg == "--setups") {
            options.setups = std::stoi(value());
        } else {
            std::cerr << "repo_bench: unknown argument " << arg << "\n";
            return false;
        }
    }
    return !options.url.empty() && !options.caps.empty() && !options.work.empty();
}

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (!parse(argc, argv)) {
        std::cerr << "usage: repo_bench --url URL --caps FILE --work DIR [--repo2solv PATH] [--setups N]\n";
        return 2;
    }
    // Log files of the store go below the work folder, and only errors reach the console.
    vx::common::set_default_log_locations(vx::common::LogLocations::under_root(options.work / "logs"));
    vx::common::UPLIFT_PROBE_LOG().set_level(vx::base::logging::ERROR);

    std::ifstream in(options.caps);
    for (std::string line; std::getline(in, line);) {
        if (!line.empty())
            capabilities.push_back(line);
    }
    benchmark::RegisterBenchmark("store_set_up", BM_StoreSetUp)
        ->Iterations(options.setups)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("provider_queries", BM_ProviderQueries)->Iterations(3)->Unit(benchmark::kMillisecond);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    if (!primary.empty())
        vx::probe::database::SqliteDBConnector::close(primary);
    return 0;
}
