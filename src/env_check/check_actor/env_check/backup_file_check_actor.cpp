/*
 * Looks for file and folder names in the backup folders that are not valid UTF-8 and fails the
 * check if there are some. run first narrows the ignored folders to those inside a backup folder,
 * then examines each backup entry, walking folders recursively. All helpers append to one list of
 * affected parent folders, owned by run, and return false on a find, so a single pass collects the
 * finds for the failure text.
 */
#include "env_check/check_actor/env_check/backup_file_check_actor.hpp"

#include <algorithm>
#include <stdexcept>

#include "base/fs.hpp"
#include "base/text.hpp"
#include "common/logger_generator.hpp"
#include "env_check/actor_common_methods/file_helpers.hpp"
#include "env_check/check_actor/env_check/actor_texts.hpp"

namespace vx::env_check {

namespace {

using namespace actor_texts;
namespace text = base::text;

auto& LOG() {
    return common::UPLIFT_PROBE_LOG();
}

// The part up to the last "/", trailing "/" removed unless only "/" is left; "" without "/".
std::string parent_dir(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return {};
    std::string head = path.substr(0, slash + 1);
    // For "/data/x" the head "/data/" is stripped to "/data". For "/x" stripping would leave
    // nothing, so the head "/" is kept.
    const std::string stripped = text::rstrip(head, "/");
    return stripped.empty() ? head : stripped;
}

std::string join_entry(const std::string& maindir, const std::string& name) {
    // Avoids a doubled slash under the root: "/" and "etc" give "/etc".
    if (maindir.empty() || text::endswith(maindir, "/"))
        return maindir + name;
    return maindir + "/" + name;
}

bool sub_directory(const std::string& sub, const std::string& parent) {
    // A blank folder text covers nothing.
    if (text::strip(parent).empty())
        return false;
    // A pair of paths that the comparison rejects as invalid counts as not nested, so one odd
    // entry does not abort the whole check.
    try {
        return base::fs::is_sub_directory(sub, parent);
    } catch (const std::invalid_argument&) {
        return false;
    }
}

bool utf8_test(const std::string& path, const char* what, BackupFileCheckActor::Garbled& garbled) {
    // The whole path is tested, not just its last part, so an entry below a badly named folder
    // fails as well.
    if (!text::find_utf8_fault(path))
        return true;
    const std::string parent = parent_dir(path);
    LOG().error(std::string("The directory:'") + parent + "' contains " + what + " that are not encoded in UTF-8.");
    // The parent is recorded, not the entry itself. Nothing removes duplicates, so a folder with
    // three bad names is listed three times.
    garbled.push_back(parent);
    return false;
}

}  // namespace

ReturnMessage BackupFileCheckActor::run(Node& node) {
    // Both members are required here: comma_list throws if either is absent or not a text.
    const std::vector<std::string> bak_dir_list = comma_list(node, "bak_dir");
    const std::vector<std::string> exclude_dir_list = comma_list(node, "ignored_dir");
    const std::vector<std::string> real_exclude_dir = is_bak_sub_directory(bak_dir_list, exclude_dir_list);
    Garbled garbled;
    bool flag = true;
    // The loop does not stop at the first bad entry, so the solution text can list the finds of
    // all backup folders.
    for (const std::string& entry : bak_dir_list)
        if (!check_bak_dir(text::strip(entry), real_exclude_dir, garbled))
            flag = false;
    if (!flag) {
        LOG().error("There are filenames or directories with non-UTF-8 encoding in the backup directory.");
        std::string solution = marked("BackupFileCheckActor_failed_solution：") + list_text(garbled);
        std::string reason = marked("BackupFileCheckActor_failed_reason");
        return ReturnMessage(FAIL, std::move(solution), nullptr, std::move(reason));
    }
    LOG().info("Check complete, there are no non-UTF-8 encoded filenames in the backup directory.");
    std::string solution = marked("BackupFileCheckActor_successful_solution");
    std::string reason = marked("BackupFileCheckActor_successful_reason");
    return ReturnMessage(SUCCESS, std::move(solution), nullptr, std::move(reason));
}

bool BackupFileCheckActor::check_bak_dir(const std::string& bak_dir, const std::vector<std::string>& real_exclude_dir,
                                         Garbled& garbled) {
    // An entry that is itself ignored passes unexamined. The comparison is of the exact text,
    // without normalising the path.
    if (std::find(real_exclude_dir.begin(), real_exclude_dir.end(), bak_dir) != real_exclude_dir.end())
        return true;
    if (base::fs::isfile(bak_dir))
        return check_is_garbled_file(bak_dir, garbled);
    if (base::fs::isdir(bak_dir)) {
        // A bad name on the top folder ends the matter with one record. Walking on would report
        // the entries below it again, as their paths contain the same bytes.
        if (!check_is_garbled_dir(bak_dir, garbled))
            return false;
        return check_subdir_and_file(bak_dir, real_exclude_dir, garbled);
    }
    // An entry that is neither a file nor a folder, such as a path that does not exist, has no
    // names to check and passes.
    return true;
}

bool BackupFileCheckActor::check_subdir_and_file(const std::string& bak_dir,
                                                 const std::vector<std::string>& real_exclude_dir, Garbled& garbled) {
    // A copy, because the walk adds folders to it; the caller's list has to stay unchanged for the
    // backup entries that follow.
    std::vector<std::string> ignore_dir_list = real_exclude_dir;
    bool flag = true;
    base::fs::walk(bak_dir, [&](const std::string& maindir, std::vector<std::string>& subdirs,
                                const std::vector<std::string>& file_name_lists) {
        // subdirs is left untouched, so this return does not prune the walk. Folders further down
        // are tested against the list in their turn.
        if (is_ignore_sub_directory(maindir, ignore_dir_list))
            return;
        for (const std::string& file : file_name_lists)
            if (!check_is_garbled_file(join_entry(maindir, file), garbled))
                flag = false;
        for (const std::string& sub : subdirs) {
            const std::string apath = join_entry(maindir, sub);
            if (!check_is_garbled_dir(apath, garbled)) {
                flag = false;
                // A badly named folder is ignored from now on, so that its contents, whose paths
                // contain its name, are not reported one by one. This takes effect for folders
                // visited later in the walk.
                ignore_dir_list.push_back(apath);
            }
        }
    });
    return flag;
}

bool BackupFileCheckActor::check_is_garbled_file(const std::string& file, Garbled& garbled) {
    return utf8_test(file, "files", garbled);
}

bool BackupFileCheckActor::check_is_garbled_dir(const std::string& directory, Garbled& garbled) {
    return utf8_test(directory, "directorys", garbled);
}

std::vector<std::string> BackupFileCheckActor::is_bak_sub_directory(const std::vector<std::string>& bak_dir_list,
                                                                    const std::vector<std::string>& exclude_dir_list) {
    std::vector<std::string> out;
    for (const std::string& bak : bak_dir_list) {
        const std::string trimmed = text::strip(bak);
        // Ignored folders outside the backup entry are dropped: for "/etc" with "/etc/ssh" and
        // "/opt" ignored, only "/etc/ssh" is kept. One that lies in two backup entries is added
        // twice, which does not alter the later membership tests.
        for (const std::string& ignored : exclude_dir_list)
            if (sub_directory(ignored, trimmed))
                out.push_back(ignored);
    }
    return out;
}

bool BackupFileCheckActor::is_ignore_sub_directory(const std::string& maindir,
                                                   const std::vector<std::string>& ignore_dir_lists) {
    // One covering folder is enough, and an empty list ignores nothing.
    return std::any_of(ignore_dir_lists.begin(), ignore_dir_lists.end(),
                       [&](const std::string& d) { return sub_directory(maindir, d); });
}

}  // namespace vx::env_check
