/*
 * Measures facts of the running host and appends each to the facts file through record. The
 * functions are independent of each other and follow one pattern: query, validate, and only then
 * write, so a rejected value leaves no topic line behind. Failure is told by the return value,
 * which is an empty text, false or -1 depending on the function. The dist tag has two entry
 * points, since check_dist_from_systemd only queries the release and leaves the rest to
 * record_dist.
 */
#include "kiv/check/host_facts.hpp"

#include <algorithm>

#include "base/process.hpp"
#include "base/text.hpp"
#include "kiv/check/check_support.hpp"
#include "kiv/common/backup_paths.hpp"
#include "kiv/common/constants.hpp"
#include "kiv/common/host_boot.hpp"
#include "kiv/common/packages.hpp"
#include "kiv/common/runner.hpp"
#include "kiv/common/state_files.hpp"

namespace vx::kiv {

namespace {

// The topic goes first because the item line belongs beneath it.
void record(const std::string& filepath, const std::string& topic, const std::string& key, const std::string& value) {
    write_topic_to_file(filepath, topic);
    write_item_to_file(filepath, key, value + "\n");
}

}  // namespace

std::string get_arch_info(const std::string& filepath) {
    std::string arch;
    // This reason stands only if processor_type throws StartError. Once the call returns, it is
    // replaced by what was printed, so the error line tells a command that did not start from an
    // unusable answer.
    std::string why = "uname -p could not be run (coreutils)";
    try {
        arch = processor_type();
        why = "uname -p printed " + base::text::repr(arch);
    } catch (const base::process::StartError&) {
    }
    if (arch == "unknown")
        arch.clear();
    if (arch.empty()) {
        check_log().error(
            "failed to get arch info: %s; the check needs the processor type (x86_64 or aarch64) from "
            "the host's own uname -p",
            why);
        return {};
    }
    record(filepath, "arch", "arch_info", arch);
    check_log().info("complete getting arch info");
    return arch;
}

std::string get_python_version(const std::string& filepath, const std::string& python) {
    std::string version;
    try {
        // Only the first three fields of sys.version_info are printed, so a release suffix never
        // reaches the check below.
        const auto [status, output] = shell_cmd(
            {python.empty() ? host_python() : python, "-c", "import sys; print('%d.%d.%d' % sys.version_info[:3])"});
        // Three runs of digits joined by dots, checked by hand.
        const std::string text = base::text::strip(output);
        const std::vector<std::string> parts = base::text::split(text, ".");
        // The test for an empty part matters because find_first_not_of finds nothing in an empty
        // text: "3..9" has three parts, and the middle one would otherwise pass as digits.
        const bool digits = std::all_of(parts.begin(), parts.end(), [](const std::string& part) {
            return !part.empty() && part.find_first_not_of("0123456789") == std::string::npos;
        });
        if (status == 0 && parts.size() == 3 && digits)
            version = text;
    } catch (const base::process::StartError&) {
    } catch (const base::process::DecodeError&) {
    }
    if (version.empty()) {
        check_log().error("failed to get python version");
        return {};
    }
    record(filepath, "python", "python_ver", version);
    check_log().info("complete getting python version");
    return version;
}

std::string dist_of_release(const std::string& release) {
    // For "249-12.qz1" the last dot is at index 6 and the result is "qz1". For "249." the
    // substring is empty, which record_dist reports as a format error.
    const auto dot = release.rfind('.');
    return base::text::strip(dot == std::string::npos ? release : release.substr(dot + 1));
}

bool record_dist(const std::string& filepath, const std::string& release) {
    if (release.empty()) {
        check_log().error("read systemd release version error");
        return false;
    }
    const std::string dist = dist_of_release(release);
    if (dist.empty()) {
        check_log().error("systemd release format error %s", release);
        return false;
    }
    record(filepath, "dist", "dist_before_upgrade", dist);
    return true;
}

bool check_dist_from_systemd(const std::string& filepath) {
    return record_dist(filepath, get_systemd_release());
}

long long get_backup_avail_space(const std::string& filepath, const std::string& kiv_conf) {
    const std::string store_path = get_store_path(kiv_conf.empty() ? std::string(COMMON_KIV_CONF_PATH) : kiv_conf);
    if (store_path.empty())
        return -1;
    const long long avail = free_megabytes(store_path);
    // Zero and negative results are both turned into -1, so a caller sees either a positive number
    // of megabytes or -1.
    if (avail <= 0) {
        check_log().error("available space of backup is 0MB");
        return -1;
    }
    record(filepath, "backup", "backup_avail_space", std::to_string(avail));
    check_log().info("complete getting available space of backup");
    return avail;
}

}  // namespace vx::kiv
