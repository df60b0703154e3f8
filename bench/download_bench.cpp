// Runs one package download (UpgradePkgDownload::pkg_download: folder clean-up,
// package list, free-space check, batched wget, SHA-256 pass and retries) and
// prints its wall time.
//
// Usage: download_bench CHECK_RESULT DOWNLOAD_DIR WORK_DIR [BATCH]
//        download_bench --checksum-pass CHECK_RESULT DOWNLOAD_DIR WORK_DIR
//        download_bench --pre-upgrade CHECK_RESULT DOWNLOAD_DIR WORK_DIR [BATCH]
// WORK_DIR receives config/const.conf (the download settings, BATCH packages a
// wget run, default 200) and the log files. The first form prints
// "pkg_download <ms> ms, <n> verified" and exits 0 when every package verified,
// 1 otherwise; the second times the checksum pass alone over the files that
// DOWNLOAD_DIR holds ("checksum pass <ms> ms, <n> verified"); the third runs the pre-upgrade
// stage's download (DownloadRpmActor on an UBUNTU source, so without the file conflict check;
// "pre-upgrade <ms> ms, <n> verified", the stage log below WORK_DIR). bench/download_bench.sh
// serves the packages on 127.0.0.1 and compares the time with one plain
// `wget -i` of the same URLs.

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>

#include "base/json.hpp"
#include "common/logger_generator.hpp"
#include "upgrade/logger/log.hpp"
#include "upgrade/prior_uplift/fetch_pkgfile_agent.hpp"
#include "uplift_probe/download/upgrade_pkg_download.hpp"

namespace {

// The pre-upgrade download of every package of the check result into DOWNLOAD_DIR.
int pre_upgrade(const std::string& check_result, const std::string& download_dir, const std::filesystem::path& work) {
    namespace prior = vx::upgrade::prior_uplift;
    std::filesystem::create_directories(work / "logs");
    vx::upgrade::set_stage_log_locations({(work / "pev.conf").string(), (work / "logs").string()});
    std::filesystem::create_directories(download_dir);
    prior::UpgradeActorArgs args;
    args.rpm_dir = download_dir;
    args.download_url_path = (work / "download_url.txt").string();
    args.src_os_type = "UBUNTU";
    args.probe_outcome_record = std::make_shared<const vx::base::json::Value>(vx::base::json::load_file(check_result));
    const auto start = std::chrono::steady_clock::now();
    prior::DownloadRpmActor actor(args, {.config_dir = work / "config"});
    const bool ok = actor.run();
    const auto elapsed = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start);
    std::size_t verified = 0;
    for (const auto& entry : std::filesystem::directory_iterator(download_dir))
        verified += entry.path().extension() == ".rpm" ? 1 : 0;
    std::printf("pre-upgrade %.1f ms, %zu verified\n", elapsed.count(), ok ? verified : 0);
    return ok ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    namespace stdfs = std::filesystem;
    using vx::probe::download::UpgradePkgDownload;
    const bool pass_only = argc > 1 && std::string(argv[1]) == "--checksum-pass";
    const bool stage = argc > 1 && std::string(argv[1]) == "--pre-upgrade";
    if (pass_only || stage) {
        ++argv;
        --argc;
    }
    if (argc != 4 && argc != 5) {
        std::cerr << "usage: download_bench [--checksum-pass | --pre-upgrade] CHECK_RESULT DOWNLOAD_DIR WORK_DIR "
                     "[BATCH]\n";
        return 2;
    }
    const stdfs::path work = argv[3];
    const std::string batch = argc == 5 ? argv[4] : "200";
    stdfs::create_directories(work / "config");
    std::ofstream(work / "config" / "const.conf")
        << "[download_rpm]\ndownload_pkg_num = " << batch
        << "\ndownload_retry_max = 3\ndownload_wait_time = 600\n[download]\ncheck_certificate = true\n";
    vx::common::set_default_log_locations(vx::common::LogLocations::under_root(work / "logs"));
    if (stage)
        return pre_upgrade(argv[1], argv[2], work);

    const auto start = std::chrono::steady_clock::now();
    UpgradePkgDownload download(argv[1], argv[2], work / "config");
    bool ok = false;
    if (pass_only)
        ok = download._check_pkg_sha256(download._get_download_pkg_list());
    else
        ok = download.pkg_download();
    const auto elapsed = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start);
    std::printf("%s %.1f ms, %lld verified\n", pass_only ? "checksum pass" : "pkg_download", elapsed.count(),
                static_cast<long long>(download.cnt_pkg));
    return ok ? 0 : 1;
}
