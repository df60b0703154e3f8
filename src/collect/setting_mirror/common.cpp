/*
 * Reads, replaces and copies configuration files as lists of lines, on behalf of the adapters that
 * merge them. read_for_merge() supplies both sides of a merge, and write_config() keeps a backup
 * and then replaces the file. Copies go through the external cp program by way of run_copy(),
 * whose failures come back as text for the caller to log.
 */
#include "collect/setting_mirror/common.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

#include "base/fs.hpp"
#include "base/process.hpp"
#include "base/text.hpp"
#include "collect/collect_tool/command.hpp"
#include "common/logger_generator.hpp"

namespace vx::collect::setting_mirror {

namespace {

auto& LOG() {
    return common::CLIENT_LOG();
}

// Looks at the path itself and not at what it leads to, so a dangling link counts too.
bool is_symlink(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

mode_t current_umask() {
    // The mask can only be read by setting one, so the old value is put back at once. It belongs
    // to the whole process.
    const mode_t mask = ::umask(022);
    ::umask(mask);
    return mask;
}

}  // namespace

std::string argv_text(const std::vector<std::string>& cmd) {
    return base::text::repr(cmd);
}

std::optional<std::string> run_copy(const std::vector<std::string>& cmd, const std::string& destination) {
    if (is_symlink(destination) && ::unlink(destination.c_str()) != 0)
        return base::fs::OsError(errno, destination).what();
    return failure_text(Command::run_single_cmd_with_status(cmd));
}

std::optional<std::string> failure_text(const base::process::Outcome& outcome) {
    if (outcome.ok())
        return std::nullopt;
    // A run that never started or ran out of time is answered first, since its exit status would
    // say nothing about the cause.
    if (outcome.start_failed)
        return outcome.start_error;
    if (outcome.timed_out)
        return std::string("timeout");
    // The result fits on one log line: "cp: a\ncp: b\n" becomes "cp: a cp: b".
    std::string err = base::text::strip(base::text::replace(base::text::replace(outcome.err, "\r", ""), "\n", " "));
    if (!err.empty())
        return err;
    return "exit status " + std::to_string(outcome.status.value_or(-1));
}

std::pair<bool, std::vector<std::string>> read_config(const std::string& config_path) {
    if (!base::fs::isfile(config_path)) {
        LOG().warning("Invalid config file path: " + config_path);
        return {false, {}};
    }
    const std::string bytes = base::fs::read_file(config_path);
    // Checked before any line is split. The exception also passes through read_for_merge(), which
    // ends the calling merge before it writes.
    if (const auto fault = base::text::utf8_error_text(bytes))
        throw std::runtime_error(config_path + ": " + *fault);
    const std::string text = base::text::normalize_newlines(bytes);
    return {true, base::text::readlines(text)};
}

void write_config(const std::string& config_path, const std::vector<std::string>& contents) {
    // Must come before the replacement, because it copies whatever is at the path now.
    backup_config(config_path);
    std::string text;
    for (const std::string& line : contents)
        text += line;
    replace_file(config_path, text);
}

void replace_file(const std::string& path, const std::string& content) {
    std::optional<mode_t> mode;
    // A mode is passed only for a new file: with the umask 027 it is 0644 & ~027 = 0640.
    if (!base::fs::exists(path))
        mode = static_cast<mode_t>(0644 & ~current_umask());
    base::fs::write_file_atomic(path, content, mode);
}

std::optional<std::pair<std::vector<std::string>, std::vector<std::string>>> read_for_merge(
    const std::string& new_config, const std::string& old_config) {
    auto [new_ok, new_lines] = read_config(new_config);
    if (!new_ok) {
        LOG().warning("Failed to read file " + new_config + ".");
        // When the backup has no such file either, copy_config() returns false quietly and the new
        // tree stays without the file.
        copy_config(old_config, new_config);
        return std::nullopt;
    }
    auto [old_ok, old_lines] = read_config(old_config);
    if (!old_ok) {
        LOG().warning("Failed to read file " + old_config + ".");
        return std::nullopt;
    }
    return std::make_pair(std::move(new_lines), std::move(old_lines));
}

bool backup_config(const std::string& config) {
    // A file written for the first time has nothing to keep; this false comes without a warning.
    if (!base::fs::exists(config))
        return false;
    const std::string backup = config + ".rpmnew";
    const std::vector<std::string> cmd{"cp", "-a", config, backup};
    if (const auto error = run_copy(cmd, backup)) {
        LOG().warning("Failed to run [" + argv_text(cmd) + "], detail: " + *error);
        return false;
    }
    LOG().info("Succeeded in backuping file " + backup);
    return true;
}

bool copy_config(const std::string& old_config, const std::string& new_config) {
    if (!base::fs::exists(old_config))
        return false;
    // cp puts the copy inside new_config when that is an existing folder, so a folder should be
    // copied only to a path that does not exist yet.
    const std::vector<std::string> cmd{"cp", "-a", old_config, new_config};
    if (const auto error = run_copy(cmd, new_config)) {
        LOG().warning("Failed to run [" + argv_text(cmd) + "], detail: " + *error);
        return false;
    }
    LOG().info("Successfully copying file " + old_config + " to " + new_config);
    return true;
}

}  // namespace vx::collect::setting_mirror
