// Times the requirement resolution of the software check on a plan of target
// packages against one repository, beside the metadata store set-up of the
// same repository (copy, digest check, repo2solv).
//
// Usage: require_bench --store DIR --plan FILE --url file:///REPO --work DIR [--runs N]
// DIR holds the repository's primary.sqlite and filelists.sqlite; FILE names
// the planned package files, one a line. bench/require_bench.sh makes the data
// and prints the figures beside the solver program's.

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "common/logger_generator.hpp"
#include "uplift_probe/check/software_check.hpp"
#include "uplift_probe/datastruct/dest_database_operate.hpp"

namespace {

namespace stdfs = std::filesystem;
using Clock = std::chrono::steady_clock;
using vx::probe::DestDatabaseOperate;
using vx::probe::SoftwareCheck;
using vx::probe::StoreSettings;

// Fractional milliseconds from the steady clock, so a change of the system time during a run
// doesn't distort a figure.
double ms_since(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
    std::string store_dir, plan_file, url;
    stdfs::path work;
    int runs = 3;
    // Arguments are read as flag and value pairs. A last flag without a value ends the loop
    // unread: with "--store D --plan", argc is 4, so i = 3 fails 3 + 1 < 4, plan_file stays empty
    // and the usage text follows.
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string arg = argv[i];
        if (arg == "--store")
            store_dir = argv[i + 1];
        else if (arg == "--plan")
            plan_file = argv[i + 1];
        else if (arg == "--url")
            url = argv[i + 1];
        else if (arg == "--work")
            work = argv[i + 1];
        else if (arg == "--runs")
            runs = std::atoi(argv[i + 1]);
    }
    if (store_dir.empty() || plan_file.empty() || url.empty() || work.empty()) {
        std::cerr << "usage: require_bench --store DIR --plan FILE --url file:///REPO --work DIR [--runs N]\n";
        return 2;
    }
    vx::common::UPLIFT_PROBE_LOG().set_level(vx::base::logging::ERROR);
    stdfs::create_directories(work / "config");
    // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
    // file before any store is given the folder.
    std::ofstream(work / "config" / "const.conf") << "[download]\nquiet = true\ntimeout = 600\n";
    const StoreSettings settings{work / "config", "/usr/bin/repo2solv"};

    std::vector<std::string> plan;
    {
        std::ifstream in(plan_file);
        for (std::string line; std::getline(in, line);) {
            if (!line.empty())
                plan.push_back(line);
        }
    }

    for (int run = 1; run <= runs; ++run) {
        // Each run has its own numbered folder, emptied first, so that files left by an earlier
        // invocation with the same --work don't enter the set-up time.
        const stdfs::path run_dir = work / ("run" + std::to_string(run));
        stdfs::remove_all(run_dir);
        stdfs::create_directories(run_dir);

        auto start = Clock::now();
        {
            // The store lives only in this block, so its destruction is part of setup_ms, as is
            // the lookup of the primary database.
            DestDatabaseOperate store(settings);
            store.add_source(url, (run_dir / "dest_data").string());
            if (store.find_file_by_suffix(DestDatabaseOperate::PRIMARY_SQLITE).size() != 1) {
                std::cerr << "require_bench: the store holds no single primary database\n";
                return 1;
            }
        }
        const double setup_ms = ms_since(start);

        SoftwareCheck::Options options;
        options.store_settings = settings;
        options.uplift_probe_dir = (run_dir / "out").string();
        options.uplift_probe_debug_dir = (run_dir / "debug").string();
        SoftwareCheck check(std::move(options));
        // The check reads the prepared database folder from --store, not the store just built
        // below run_dir, so the two timings use separate data.
        check.dest_data.add_source(store_dir, store_dir);

        start = Clock::now();
        for (const std::string& name : plan) {
            // Each planned package is recorded as its own replacement: the same name stands for
            // source and target.
            check.check_result.add_src_to_dest_pkg(name, name);
            check._collect_dest_package_info(name);
        }
        const double plan_ms = ms_since(start);
        // Counted before the resolution starts and outside both timed spans, so it reflects the
        // plan phase alone.
        const std::size_t planned = check.dest_package_info.size();

        start = Clock::now();
        check._check_upgrade_require();
        const double resolve_ms = ms_since(start);

        // The casts drop the fraction: 12.9 ms prints as 12, and a phase below one millisecond as
        // 0.
        std::cout << "run " << run << ": store set-up " << static_cast<long>(setup_ms) << " ms, plan of " << planned
                  << " recorded in " << static_cast<long>(plan_ms) << " ms, requirement resolution "
                  << static_cast<long>(resolve_ms) << " ms (" << check.check_result.dest_extra_install_pkg().size()
                  << " extra installs, " << check.check_result.error_information().size() << " error entries)\n";
    }
    return 0;
}
