/*
 * Adds up the bytes an upgrade needs and compares them with what the workspace's file system has
 * free. The run settles its early exits first, then sums the package sizes of the result file and
 * the files of the reserved packages, creates the workspace if it is missing, and hands the sum to
 * the final comparison, which adds the backup folders when they share the file system. Creation
 * has to come before the measurement, because a missing folder cannot be measured. A shortage
 * comes back as a failed message, while malformed input leaves as an exception.
 */
#include "env_check/check_actor/uplift_probe/rpm_space_check_actor.hpp"

#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/statfs.h>

#include <algorithm>
#include <cerrno>
#include <limits>

#include <cmath>
#include <fstream>
#include <set>
#include <sstream>
#include <stdexcept>

#include "base/fs.hpp"
#include "base/text.hpp"
#include "common/command_executor.hpp"
#include "common/constants/configs.hpp"
#include "common/constants/limits.hpp"
#include "common/logger_generator.hpp"
#include "common/rpm_query.hpp"
#include "env_check/actor_common_methods/file_helpers.hpp"
#include "env_check/actor_common_methods/scene_support.hpp"
#include "env_check/actor_common_methods/special_characters.hpp"
#include "uplift_probe/datastruct/probe_outcome_record.hpp"

namespace vx::env_check {

namespace {

auto& LOG() {
    return common::UPLIFT_PROBE_LOG();
}

using common::CommandExecutor;

std::string code_text(const std::optional<int>& code) {
    return code ? std::to_string(*code) : std::string("None");
}

bool code_failed(const std::optional<int>& code) {
    // A program that was not collected (a time-out) never counts as a success.
    return !code || *code != 0;
}

// The fallback stands in for an absent key only. A key that is present is left to node_text,
// whatever it holds, so callers still test the result for an empty text.
std::string text_or(const Node& node, std::string_view key, const std::string& fallback) {
    const base::json::Value* v = member_of(node, key);
    if (v == nullptr)
        return fallback;
    return node_text(node, key);
}

// Python's int() of a JSON size: whole numbers as they are, fractions truncated, texts of digits.
std::int64_t whole_number(const base::json::Value& v) {
    if (v.is_number_integer() || v.is_number_unsigned())
        return v.get<std::int64_t>();
    if (v.is_number_float())
        return static_cast<std::int64_t>(std::trunc(v.get<double>()));
    if (v.is_boolean())
        return v.get<bool>() ? 1 : 0;
    if (v.is_string()) {
        const std::string t = base::text::strip(v.get<std::string>());
        std::size_t pos = 0;
        std::int64_t n = 0;
        try {
            n = std::stoll(t, &pos, 10);
        } catch (const std::exception&) {
            pos = std::string::npos;
        }
        // stoll stops at the first character it cannot use, so a position short of the end means
        // trailing text: "12k" gives 12 with pos 2 of 3 and is refused. A failed parse sets pos to
        // npos, which equals no size, so it is refused here too, as is an empty text.
        if (pos != t.size())
            throw std::invalid_argument("invalid literal for int() with base 10: " + base::text::repr(t));
        return n;
    }
    // Null, lists and maps end up here; none of them is taken as 0.
    throw std::invalid_argument("a size is not a number: " + base::json::repr(v));
}

// Stricter than whole_number: nothing is stripped, and a leading blank is refused explicitly
// because stoll would skip it without notice. "4096" gives 4096, while " 4096", "40x" and an empty
// text throw.
std::int64_t decimal(const std::string& text) {
    std::size_t pos = 0;
    std::int64_t n = 0;
    try {
        n = std::stoll(text, &pos, 10);
    } catch (const std::exception&) {
        pos = std::string::npos;
    }
    if (pos != text.size() || text.empty() || base::text::is_space(static_cast<unsigned char>(text[0])))
        throw std::invalid_argument("invalid literal for int() with base 10: " + base::text::repr(text));
    return n;
}

// Only spaces at the two ends of the whole text are stripped, so a space after an inner comma
// stays part of its entry. Callers have to skip empty entries, which an absent key or a doubled
// comma can lead to.
std::vector<std::string> comma_list(const Node& node, std::string_view key) {
    std::string value = text_or(node, key, "");
    return base::text::split(base::text::strip(value, " "), ",");
}

}  // namespace

// A megabyte is 1048576 bytes here, so 2147483648 becomes "2048.0". The result is for texts and
// logs; the comparisons work on the bytes.
std::string megabytes(std::int64_t bytes) {
    return base::text::percent_format("%.1f", {base::text::round_half_even(static_cast<double>(bytes) / 1048576.0, 1)});
}

ReturnMessage CheckRpmSpaceActor::run(Node& node) {
    const std::string check_result_path = text_or(node, "check_result_path", "");
    const std::string workspace = text_or(node, "workspace", "/root");
    const std::string upgrade_scheme = text_or(node, "upgrade_scheme", "");
    LOG().info("upgrade_scheme is \"" + upgrade_scheme + "\", type is str");
    const std::string log_node_info = node_log_prefix(node);
    LOG().info(log_node_info + ", start check rpm space size...");
    if (check_result_path.empty()) {
        LOG().error("get check result path fail");
        return ReturnMessage(FAIL, marked("CheckRpmSpaceActor_failed_solution_1"), nullptr,
                             marked("CheckRpmSpaceActor_failed_reason_1"));
    }
    if (upgrade_scheme.empty()) {
        LOG().error("get upgrade scheme fail, the node has no upgrade_scheme");
        return ReturnMessage(FAIL, marked("CheckRpmSpaceActor_failed_solution_2"), nullptr,
                             marked("CheckRpmSpaceActor_failed_reason_2"));
    }
    // Scheme "1" passes before the result file or persist_rpm is looked at, so neither has to be
    // valid for it. The result path must still be non-empty, because that is tested first.
    if (upgrade_scheme == SCHEME_ONE) {
        LOG().info("The space for installing RPM packages is checked successfully.");
        const std::string solution = marked("CheckRpmSpaceActor_successful_solution");
        return ReturnMessage(SUCCESS, solution, nullptr, marked("CheckRpmSpaceActor_successful_reason"));
    }
    std::int64_t total_size = _parse_check_result(check_result_path);
    const base::json::Value* persist = member_of(node, "persist_rpm");
    // There is no fallback here, unlike for the keys read through text_or: an absent persist_rpm
    // throws. A node without reserved packages has to carry an empty text, which adds nothing to
    // the sum.
    if (persist == nullptr)
        throw std::out_of_range("persist_rpm");
    if (!persist->is_string())
        throw std::invalid_argument("persist_rpm is not a text");
    const auto entries = base::text::split(base::text::strip(persist->get<std::string>(), " "), ",");
    total_size += _get_persist_rpm_install_space(entries, log_node_info);
    _check_dir_exist(workspace);
    return _check_rpm_space_result(node, total_size, workspace);
}

std::int64_t CheckRpmSpaceActor::_parse_check_result(const std::string& check_result_path) {
    const base::json::Value doc = base::json::loads(base::fs::read_file(check_result_path));
    if (!truthy(doc)) {
        LOG().error("get check result fail");
        return 0;
    }
    if (!doc.is_object())
        throw std::invalid_argument("the check result is not a map");
    probe::outcome::CheckResultData::PackageInfoMap packages;
    try {
        packages = probe::outcome::CheckResultData::from_stored(doc).stored_packages(probe::outcome::Shape::refuse);
    } catch (const probe::outcome::StoredShapeError& e) {
        // Both shape errors are turned into std::invalid_argument, the type the other malformed
        // contents raise here; where() tells the outer map from a single package's record.
        if (e.where() == "dest_pkg_url")
            throw std::invalid_argument("dest_pkg_url is not a map");
        throw std::invalid_argument("the record of " + e.key() + " is not a map");
    }
    std::int64_t package_sum = 0;
    std::int64_t installed_sum = 0;
    for (const auto& [pkg, record] : packages) {
        // Either size may be missing and then adds nothing, but one that is present and unreadable
        // throws. Records of 1000 + 3000 and of an installed size of 500 alone give 4500.
        if (record.has("size_package"))
            package_sum += whole_number(record.get("size_package"));
        if (record.has("size_installed"))
            installed_sum += whole_number(record.get("size_installed"));
    }
    return package_sum + installed_sum;
}

// An entry that is refused by the character check or that rpm does not report as installed is
// logged and adds nothing. An installed package whose files cannot be listed is different: the
// exception of _get_persist_space passes through and ends the run.
std::int64_t CheckRpmSpaceActor::_get_persist_rpm_install_space(const std::vector<std::string>& rpm_list,
                                                                const std::string& log_node_info) {
    std::int64_t space_size = 0;
    for (const auto& entry : rpm_list) {
        if (entry.empty())
            continue;
        if (!unusual_glyph_verify(entry)) {
            LOG().warning(log_node_info + ", [" + entry + "] is incorrect.");
            continue;
        }
        // rpm is asked for a package, not a file, so the suffix has to go: "foo-1.0.x86_64.rpm" is
        // queried as "foo-1.0.x86_64".
        const std::string rpm_name = base::text::strip(base::text::replace(entry, ".rpm", ""));
        const auto q =
            CommandExecutor::run_single_cmd(common::rpm::installed_query(rpm_name), common::RPM_QUERY_TIME_LIMIT);
        if (code_failed(q.status)) {
            LOG().warning(log_node_info + ", Execute rpm -q " + rpm_name + " failed, ret: " + code_text(q.status) +
                          ", err: " + q.error);
            continue;
        }
        const std::int64_t rpm_size = _get_persist_space(rpm_name);
        space_size += rpm_size;
        LOG().info("space size of " + rpm_name + ": " +
                   base::text::percent_format(
                       "%.1f", {base::text::round_half_even(static_cast<double>(rpm_size) / 1024.0, 1)}) +
                   " KB");
    }
    LOG().info("get persist rpm total space size " + megabytes(space_size) + " MB");
    return space_size;
}

std::int64_t CheckRpmSpaceActor::_get_persist_space(const std::string& rpm) {
    const auto ql = CommandExecutor::run_single_cmd(common::rpm::files_query(rpm));
    if (code_failed(ql.status)) {
        LOG().warning("Execute rpm -ql " + rpm + " failed, ret: " + code_text(ql.status) + ", err: " + ql.error);
        // The package is installed: an unreadable file list must not count as an empty one.
        throw std::runtime_error("cannot list the files of the reserved package " + rpm);
    }
    // Resolved paths are gathered first and measured afterwards. A package can list a folder and
    // also the files in it, so a file may turn up once from the walk and once from its own line;
    // the set keeps it from being added twice. Symbolic links that lead to one file fold into one
    // entry as well.
    std::set<std::string> paths;
    for (const auto& line : base::text::splitlines(ql.output.value_or(""))) {
        if (base::fs::isdir(line)) {
            base::fs::walk(line, [&](const std::string& dirpath, std::vector<std::string>&,
                                     const std::vector<std::string>& filenames) {
                for (const auto& file : filenames)
                    paths.insert(base::fs::realpath(dirpath + "/" + file));
            });
        } else {
            paths.insert(base::fs::realpath(line));
        }
    }
    std::int64_t total = 0;
    for (const auto& path : paths) {
        struct stat st {};
        // A listed file may be gone from the disk; it is logged and adds nothing, and the others
        // still count.
        if (::stat(path.c_str(), &st) != 0) {
            LOG().warning(rpm + "--" + path + "--get space size ERROR");
            continue;
        }
        // st_size is the length of the file, not the blocks it takes up on the disk.
        total += st.st_size;
    }
    return total;
}

// A path that exists is left as it is, its mode included.
void CheckRpmSpaceActor::_check_dir_exist(const std::string& path) {
    if (base::fs::exists(path))
        return;
    // The folders get their mode explicitly; the process's umask stays as it was.
    base::fs::make_dirs(path, common::DIR_MODE);
}

// Measures the workspace and the backup folder, adds the backup to the sum if both lie on one
// device, and then compares. The backup folder is measured in any case, because its device number
// decides whether the two share their room.
ReturnMessage CheckRpmSpaceActor::_check_rpm_space_result(const Node& node, std::int64_t total_size,
                                                          const std::string& workspace) {
    std::string workspace_code;
    const std::optional<FolderSpace> workspace_space = _get_space(workspace, &workspace_code);
    if (!workspace_space || workspace_space->available == 0) {
        // The code tells the two failures apart: "0" for a file system that was read but has
        // nothing free, the error text for one that could not be read.
        const std::string code = workspace_space ? "0" : workspace_code;
        LOG().error("return code error " + code);
        const std::string solution = marked("CheckRpmSpaceActor_failed_solution_3") + workspace;
        return ReturnMessage(FAIL, solution, nullptr, workspace + marked("CheckRpmSpaceActor_failed_reason_3") + code);
    }

    std::string bak_dir_save_path = text_or(node, "bak_dir_save_path", "");
    if (bak_dir_save_path.empty())
        bak_dir_save_path = "/.osbak";
    std::string bak_code;
    // This check does not create the backup folder as it does the workspace, so a missing one ends
    // in the failure below.
    const std::optional<FolderSpace> bak_space = _get_space(bak_dir_save_path, &bak_code);
    if (!bak_space || bak_space->available == 0) {
        const std::string code = bak_space ? "0" : bak_code;
        LOG().error("return code error " + code);
        const std::string solution = marked("CheckRpmSpaceActor_failed_solution_4") + bak_dir_save_path;
        return ReturnMessage(FAIL, solution, nullptr,
                             bak_dir_save_path + marked("CheckRpmSpaceActor_failed_reason_4") + code);
    }

    // One file system holds both: the backup takes its room from the workspace's.
    if (workspace_space->device == bak_space->device) {
        const auto ignored_list = comma_list(node, "ignored_dir");
        const auto backup_list = comma_list(node, "bak_dir");
        // Only ignored folders inside a backed-up folder lessen what the backup takes.
        std::vector<std::string> ignored_inside;
        for (const auto& ignored : ignored_list) {
            if (ignored.empty())
                continue;
            for (const auto& backup : backup_list)
                if (!backup.empty() && base::fs::is_sub_directory(ignored, backup)) {
                    ignored_inside.push_back(ignored);
                    // An ignored folder that lies inside two backed-up folders is taken once;
                    // without the break its size would be subtracted twice.
                    break;
                }
        }
        std::string failed_entry;
        std::string failed_code;
        // The lambda captures by reference and so reads the entry and code that the failed
        // _get_dirs_space call has just stored. Call it only after such a failure; before that
        // both texts are empty.
        auto du_failure = [&] {
            LOG().error("the size of the folder " + failed_entry + " is unknown, return code " + failed_code);
            const std::string solution = marked("CheckRpmSpaceActor_failed_solution_6") + failed_entry;
            return ReturnMessage(FAIL, solution, nullptr,
                                 failed_entry + marked("CheckRpmSpaceActor_failed_reason_6") + failed_code);
        };
        const auto backup_space_size = _get_dirs_space(backup_list, &failed_entry, &failed_code);
        if (!backup_space_size)
            return du_failure();
        const auto ignored_space_size = _get_dirs_space(ignored_inside, &failed_entry, &failed_code);
        if (!ignored_space_size)
            return du_failure();
        // With 500 MB of packages, 300 MB to back up and 100 MB of that ignored, the sum becomes
        // 700 MB.
        total_size = total_size + *backup_space_size - *ignored_space_size;
    }

    // The reserve is added after the multiplication and is not tripled itself: a sum of 1 GiB
    // needs 3 + 2 = 5 GiB on btrfs and 1 + 2 = 3 GiB elsewhere. A backup that shares the file
    // system is already in total_size, so it is multiplied too.
    const std::int64_t need_total_size = workspace_space->btrfs
                                             ? BTRFS_MIN_RESERVATION_MULTIPLE * total_size + RESERVED_SPACE_SIZE
                                             : total_size + RESERVED_SPACE_SIZE;
    // An exact fit fails as well; at least one byte must be left over. The log lines give the sum
    // before the multiple and the reserve, whereas the solution text names the full amount.
    if (need_total_size >= workspace_space->available) {
        LOG().error("Need: " + megabytes(total_size) + " MB, Available:" + megabytes(workspace_space->available) +
                    " MB, the remaining space for installing rpms is too small");
        const std::string solution = marked("CheckRpmSpaceActor_failed_solution_5") + megabytes(need_total_size);
        return ReturnMessage(FAIL, solution, nullptr, workspace + marked("CheckRpmSpaceActor_failed_reason_5"));
    }
    LOG().info("Need: " + megabytes(total_size) + " MB, Available:" + megabytes(workspace_space->available) +
               " MB, check rpm space SUCCESS");
    const std::string solution = marked("CheckRpmSpaceActor_successful_solution");
    return ReturnMessage(SUCCESS, solution, nullptr, marked("CheckRpmSpaceActor_successful_reason"));
}

std::optional<CheckRpmSpaceActor::FolderSpace> CheckRpmSpaceActor::_get_space(const std::string& path,
                                                                              std::string* failed_code) {
    // The folder's own file system says what it has free and what it is (df's columns shift
    // where a source name holds a blank).
    try {
        // A reader that is set replaces the usage figures only. stat and statfs below still go to
        // the real path, so a test needs a folder that exists.
        const base::fs::FsUsage usage = read_fs_usage ? read_fs_usage(path) : base::fs::fs_usage(path);
        struct stat st {};
        struct statfs type {};
        // errno is taken at once, before another call can change it. The throw stays inside this
        // method: the handler below turns it into an empty result.
        if (::stat(path.c_str(), &st) != 0 || ::statfs(path.c_str(), &type) != 0)
            throw base::fs::OsError(errno, path);
        const std::uint64_t available = usage.available();
        // The figure is capped at the largest signed value, since it is later compared with signed
        // sums. A plain cast of anything larger would come out negative and make a huge file
        // system look full.
        FolderSpace space{static_cast<std::int64_t>(std::min<std::uint64_t>(
                              available, static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))),
                          st.st_dev, type.f_type == BTRFS_SUPER_MAGIC};
        LOG().info(path + ": " + std::to_string(space.available) + " bytes free on its file system" +
                   (space.btrfs ? " (btrfs)" : ""));
        return space;
    } catch (const base::fs::OsError& e) {
        LOG().error(std::string("the file system of ") + path + " cannot be read: " + e.what());
        if (failed_code != nullptr)
            *failed_code = e.what();
        return std::nullopt;
    }
}

// Stops at the first folder du cannot measure, because a partial sum would understate the backup
// or the ignored share. Both out-pointers may be null.
std::optional<std::int64_t> CheckRpmSpaceActor::_get_dirs_space(const std::vector<std::string>& dir_list,
                                                                std::string* failed_entry, std::string* failed_code) {
    std::int64_t total = 0;
    for (const auto& entry : dir_list) {
        if (entry.empty())
            continue;
        // The block size comes after -h and overrides it, so du prints whole kibibytes such as
        // "2048K" and no rounded figure like "1.5G", which the parsing below could not read.
        const auto du = CommandExecutor::run_single_cmd({"du", "-sh", "--block-size=K", entry});
        if (code_failed(du.status)) {
            LOG().warning("Execute du -sh " + entry + " failed, ret: " + code_text(du.status) + ", err: " + du.error);
            if (failed_entry != nullptr)
                *failed_entry = entry;
            if (failed_code != nullptr)
                *failed_code = code_text(du.status);
            return std::nullopt;
        }
        const std::string out = base::text::strip(du.output.value_or(""), " ");
        // du prints the size before the path, so for "2048K", a tab and "/data" the text up to the
        // first K is "2048", which gives 2097152 bytes. Output without any K is handed over whole,
        // and decimal throws unless it is a bare number.
        total += decimal(out.substr(0, out.find('K'))) * 1024;
    }
    return total;
}

}  // namespace vx::env_check
