/*
 * Tracks changes to the configuration files that rpm knows of. Collecting asks rpm for their
 * paths, takes the SHA-256 digest of each readable one and saves a path-to-digest object; checking
 * compares two such snapshots.
 */
#include "checker/config_checker.hpp"

#include <sys/stat.h>

#include <unordered_set>

#include "base/fs.hpp"
#include "base/text.hpp"
#include "common/host_root.hpp"
#include "common/sha256.hpp"

namespace vx::checker {

namespace text = base::text;

namespace {

// The digest of a regular file (links followed), none when there is no such file to read.
std::optional<std::string> digest_of(const std::string& path) {
    struct stat st {};
    // Directories, devices and pipes are turned away before anything is opened. A file that
    // vanishes after this test ends in the catch below, with the same result.
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
        return std::nullopt;
    try {
        return common::sha256_hex_of_file(path);
    } catch (const base::fs::OsError&) {
        return std::nullopt;
    }
}

}  // namespace

std::vector<std::string> ConfigChecker::parse_listing(const std::string& output) {
    std::vector<std::string> paths;
    std::unordered_set<std::string> seen;
    // Only absolute paths pass, which drops rpm's notes such as "(contains no files)".
    for (std::string& line : text::split(output, "\n"))
        if (!line.empty() && line.front() == '/' && seen.insert(line).second)
            paths.push_back(std::move(line));
    return paths;
}

void ConfigChecker::collect(const std::string& save_dir) {
    ObjectBuilder digests;
    // The key is the path as rpm gives it, not the one on_host returns. A file without a digest
    // gets no entry, so check shows it as missing.
    for (const std::string& path : parse_listing(listing({"rpm", "-qac"}, false)))
        if (const std::optional<std::string> digest = digest_of(common::on_host(path)))
            digests.put(path, *digest);
    buff = digests.take();
    save(save_dir, file_name);
}

Value ConfigChecker::check(const std::string& src_dir, const std::string& target_dir) {
    const auto [src, target] = load_data(src_dir, target_dir, file_name);
    return compare_values(src, target, "checksum");
}

}  // namespace vx::checker
