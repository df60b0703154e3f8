/*
 * Measures the paths to be backed up with du and compares their total, plus a fixed reserve, with
 * the free space where the backup will be saved. run settles the save folder and the path set,
 * then hands both to _check_back_dir_space, which makes the folder if needed, reads its free
 * space, adds up the sizes and decides. Expected obstacles come back as failed results with a
 * reason, while malformed input or figures throw. Sizes are held in bytes throughout and turned
 * into GiB only for texts.
 */
#include "env_check/check_actor/env_check/back_dir_space_check_actor.hpp"

#include <algorithm>
#include <limits>
#include <stdexcept>

#include "base/fs.hpp"
#include "base/text.hpp"
#include "collect/gather_setting.hpp"
#include "common/command_executor.hpp"
#include "common/constants/configs.hpp"
#include "common/constants/limits.hpp"
#include "common/logger_generator.hpp"
#include "env_check/check_actor/env_check/actor_texts.hpp"
#include "env_check/check_actor/env_check/backup_path_set.hpp"

namespace vx::env_check {

namespace {

using namespace actor_texts;
namespace text = base::text;

auto& LOG() {
    return common::UPLIFT_PROBE_LOG();
}

// Bytes in one GiB (1024 * 1024 * 1024), as a double so that the division in gb keeps its
// fraction.
constexpr double kGiB = 1073741824.0;

// Python's int() of a field: blanks around, an optional sign, digits.
std::int64_t whole_number(const std::string& field) {
    const std::string s = text::strip(field);
    std::size_t used = 0;
    // stoll stops at the first character that is no digit, so the count it reports is compared
    // with the full length: "12K" uses 2 of 3 characters and is refused. An empty field makes
    // stoll itself throw, and a figure too large for the type throws std::out_of_range.
    const std::int64_t v = std::stoll(s, &used);
    if (used != s.size() || s.empty())
        throw std::invalid_argument("invalid literal for int() with base 10: " + text::repr(field));
    return v;
}

// An absent status is written as "None", so a command that gave no exit code still yields a
// readable log line.
std::string status_text(const std::optional<int>& status) {
    return status ? std::to_string(*status) : "None";
}

std::string gb(std::int64_t bytes, int places) {
    return rounded_text(static_cast<double>(bytes) / kGiB, places);
}

// du's complaints, each "du: ...", from its error text (whose line ends the runner removed).
std::vector<std::string> du_complaints(const std::string& error) {
    std::vector<std::string> complaints;
    for (std::size_t at = error.find("du: "); at != std::string::npos;) {
        // The search resumes 4 characters on, past the "du: " just found, or it would find the
        // same one again. "du: Adu: B" is cut into "du: A" and "du: B"; for the last piece npos as
        // the length takes the rest.
        const std::size_t next = error.find("du: ", at + 4);
        complaints.push_back(text::strip(error.substr(at, next == std::string::npos ? next : next - at)));
        at = next;
    }
    // Error text without the marker is kept whole as a single complaint, so it still shows up in
    // the reason.
    if (complaints.empty() && !text::strip(error).empty())
        complaints.push_back(text::strip(error));
    return complaints;
}

// Whether every complaint is of a path that vanished while du walked the tree (files of /var
// that come and go): the size du printed stands, without them.
bool only_vanished(const std::vector<std::string>& complaints) {
    // With no complaint there is nothing to explain a failing status, so it is not put down to
    // vanished paths.
    if (complaints.empty())
        return false;
    // Both the start and the end of a complaint have to match. One "Permission denied" among them
    // makes the answer false, because a part that du could not read would be missing from the
    // size.
    for (const std::string& complaint : complaints)
        if (!complaint.starts_with("du: cannot access ") && !complaint.starts_with("du: cannot read directory "))
            return false;
        else if (!complaint.ends_with(": No such file or directory"))
            return false;
    return true;
}

}  // namespace

ReturnMessage BackDirSpaceCheckActor::run(Node& node) {
    LOG().info("start to check space of back dir...");
    std::string save_path(collect::OS_BACKUP);
    // A null or empty text leaves the default folder in place; any other value that is not a text
    // throws.
    if (const base::json::Value* value = member(node, "bak_dir_save_path"); value != nullptr && truthy(*value)) {
        if (!value->is_string())
            throw std::invalid_argument("back_dir_save_path must be a text");
        save_path = value->get<std::string>();
    }
    const std::vector<std::string> paths = backup_path_set(node);
    // With nothing to back up the check passes at once, before the save folder is created or its
    // free space is read.
    if (paths.empty()) {
        std::string solution = marked("BackDirSpaceCheckActor_successful_solution_1");
        std::string reason = marked("BackDirSpaceCheckActor_successful_reason_1");
        LOG().info("check path set is None, FINISHED");
        return ReturnMessage(SUCCESS, std::move(solution), base::json::Value{{"bak_file_size", "0G"}},
                             std::move(reason));
    }
    ReturnMessage record = _check_back_dir_space(save_path, paths);
    LOG().info("check space of back dir, FINISHED");
    return record;
}

ReturnMessage BackDirSpaceCheckActor::_check_back_dir_space(const std::string& back_dir_save_path,
                                                            const std::vector<std::string>& scan_path_list) {
    // The folder has to exist before the next step, since the free space is asked for by this very
    // path. With exist_ok false, a folder that appears between the test and the creation is an
    // error too.
    if (!base::fs::exists(back_dir_save_path)) {
        LOG().warning("back dir save path[" + back_dir_save_path + "] not exist, creating...");
        base::fs::makedirs(back_dir_save_path, common::DIR_MODE, /*exist_ok=*/false);
    }
    const std::optional<std::int64_t> available = _get_available_space(back_dir_save_path);
    // Unreadable and zero free space give the same failed result, and du, which may take long on
    // large trees, is not started.
    if (!available || *available == 0) {
        std::string solution = marked("BackDirSpaceCheckActor_failed_solution_1") + "[" + back_dir_save_path + "]";
        std::string reason = marked("BackDirSpaceCheckActor_failed_reason_1") + "[" + back_dir_save_path + "]";
        return ReturnMessage(FAIL, std::move(solution), nullptr, std::move(reason));
    }
    std::int64_t occupied = 0;
    std::string du_failures;
    for (const std::string& path : scan_path_list) {
        // A path that is not there has nothing to back up, so it adds nothing to the total and is
        // no failure.
        if (!base::fs::exists(path)) {
            LOG().info("check [" + path + "] not exist, ignore it...");
            continue;
        }
        const common::CommandResult du =
            common::CommandExecutor::run_single_cmd({"du", "-sk", path}, common::DU_TIME_LIMIT);
        const std::string output = du.output.value_or("");
        const std::vector<std::string> complaints = du_complaints(du.error);
        // du exits with 1 even when it has printed a total but missed some entries. That total is
        // accepted only if there is output and every complaint is of a vanished path; any other
        // non-zero status or an empty output counts as a failure.
        if (du.status == 1 && !output.empty() && only_vanished(complaints)) {
            LOG().info("check [" + path + "] du -sk: " + std::to_string(complaints.size()) +
                       " paths vanished while it measured, the size is that of the others");
        } else if (du.status != 0 || output.empty()) {
            // du's complaints one after another, readable in one line.
            const std::string said = text::join("; ", complaints);
            du_failures += "[du -sk " + path + " ret: " + status_text(du.status) + ", stderr: " + said + "], ";
            LOG().error("check [" + path + "] get du -sk fail, ret: " + status_text(du.status) + ", stderr: " + said);
            // The loop goes on after a failure, so the final reason names every path that could
            // not be measured, not just the first.
            continue;
        }
        const std::vector<std::string> fields = text::split_whitespace(output);
        // Output made of blanks alone passes the emptiness test above and ends up here without a
        // field.
        if (fields.empty())
            throw std::out_of_range("list index out of range");
        // du -k counts in KiB and prints the size before the path: "2048\t/etc" gives 2048 * 1024
        // = 2097152 bytes.
        occupied += whole_number(fields[0]) * 1024;
    }
    // This must precede the comparison: with a path missing from the total, the sum is too low to
    // judge the space by.
    if (!du_failures.empty()) {
        std::string solution = marked("BackDirSpaceCheckActor_failed_solution_2");
        std::string reason = marked("BackDirSpaceCheckActor_failed_reason_2") + du_failures;
        return ReturnMessage(FAIL, std::move(solution), nullptr, std::move(reason));
    }
    // Free space exactly equal to the need passes. For 3 GiB of data the need is 3221225472 +
    // 2147483648 = 5368709120 bytes, and one byte less available fails.
    if (occupied + RESERVED_SPACE_SIZE > *available) {
        std::string reason = "[" + back_dir_save_path + "]" + marked("BackDirSpaceCheckActor_failed_reason_3") +
                             "Space occupied by backup files: " + gb(occupied, 2) +
                             " GB，Available space: " + gb(*available, 2) +
                             " GB，At least reserve: " + gb(RESERVED_SPACE_SIZE, 2) + " GB";
        std::string solution = marked("BackDirSpaceCheckActor_failed_solution_3") + gb(RESERVED_SPACE_SIZE, 2);
        return ReturnMessage(FAIL, std::move(solution), nullptr, std::move(reason));
    }
    std::string solution = marked("BackDirSpaceCheckActor_successful_solution_2");
    std::string reason = marked("BackDirSpaceCheckActor_successful_reason_2");
    // The size carries at most one decimal, halves going to the even digit: 1342177280 bytes are
    // 1.25 GiB and become "1.2G".
    return ReturnMessage(SUCCESS, std::move(solution), base::json::Value{{"bak_file_size", gb(occupied, 1) + "G"}},
                         std::move(reason));
}

std::optional<std::int64_t> BackDirSpaceCheckActor::_get_available_space(const std::string& path) {
    // The folder's own file system says what it has free (df's columns shift where a source name
    // holds a blank).
    try {
        // The replaceable reader is used when one is set; otherwise the real file system is asked.
        const std::uint64_t available = (read_fs_usage ? read_fs_usage(path) : base::fs::fs_usage(path)).available();
        // The figure is unsigned, so it is capped at the largest signed value; a plain cast of a
        // larger one would come out negative and fail the comparison.
        return static_cast<std::int64_t>(
            std::min<std::uint64_t>(available, static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())));
    } catch (const base::fs::OsError& e) {
        LOG().error("the free space of " + path + " cannot be read: " + e.what());
        // Only the file system's own error is turned into an empty result, which the caller
        // reports as a failed check.
        return std::nullopt;
    }
}

}  // namespace vx::env_check
