/*
 * Turns a user's policy JSON into moves and copies of configuration files and one overall success
 * flag. run() works in guarded stages: it loads the user's list, loads the recorded result, builds
 * the package-to-file table src_information from it, then walks the user's list against that
 * table. The order matters, since the later stages read members that the earlier ones fill. Each
 * selected file goes to one of three static transitions, which look at the disk before they run mv
 * or cp. failed_ gathers both an exception that ends a stage and a command that fails for a single
 * file.
 */
#include "collect/pkgfile_setting/config_policy_execution.hpp"

#include <sys/stat.h>

#include <fstream>
#include <stdexcept>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "base/fs.hpp"
#include "base/text.hpp"
#include "collect/collect_tool/command.hpp"
#include "common/logger_generator.hpp"

namespace vx::collect::pkgfile_setting {

namespace json = base::json;

namespace {

auto& LOG() {
    return common::CLIENT_LOG();
}

// Runs a copy or move; a failure is an error line.
bool run_file_command(const Argv& cmd) {
    const Command::Outcome outcome = Command::run_single_cmd_with_status(cmd, false);
    // Success needs all three: started, ended in time, status 0. The logged reason follows a fixed
    // rank: start failure, timeout, stderr, exit status. A command that prints nothing and ends
    // with 3 is logged as "exit status 3".
    if (!outcome.start_failed && !outcome.timed_out && outcome.status == 0)
        return true;
    std::string reason = base::text::strip(outcome.err);
    if (outcome.start_failed)
        reason = outcome.start_error;
    else if (outcome.timed_out)
        reason = "timeout";
    else if (reason.empty())
        reason = fmt::format("exit status {}", outcome.status.value_or(-1));
    // Stderr may span several lines; joining them keeps one failure on one log line.
    reason = base::text::replace(reason, "\n", " ");
    LOG().error(fmt::format("{} failed: {}", base::text::join(" ", cmd), reason));
    return false;
}

// Two regular files (links followed) with the same bytes.
bool same_content(const std::string& a, const std::string& b) {
    struct stat sa {
    }, sb{};
    // A missing path, a folder or a special file counts as different, so the callers go on to
    // copy. Comparing sizes first spares reading files that cannot match.
    if (::stat(a.c_str(), &sa) != 0 || ::stat(b.c_str(), &sb) != 0 || !S_ISREG(sa.st_mode) || !S_ISREG(sb.st_mode) ||
        sa.st_size != sb.st_size)
        return false;
    try {
        return base::fs::read_file(a) == base::fs::read_file(b);
    } catch (const std::exception&) {
        // A read error also means "different"; it must not escape and end the stage for the
        // remaining files.
        return false;
    }
}

// Hands out a reference, so the map used for an empty value is a static object that outlives the
// call. An empty value that is no map, such as [], reads as "no files"; a filled one throws. The
// caller has to make sure that `key` is present.
const json::Value& file_map(const json::Value& entry, const char* key) {
    static const json::Value empty = json::Value::object();
    const json::Value& map = entry.at(key);
    if (map.is_object())
        return map;
    if (map.empty())
        return empty;
    throw std::invalid_argument(fmt::format("'{}' of package entry {} is no map", key, entry.value("src_pkg", "")));
}

}  // namespace

ConfigPolicyExecution::ConfigPolicyExecution(std::string config_result_path_, std::string custom_config_path_,
                                             std::string back_dir_)
    : config_result_path(std::move(config_result_path_)),
      custom_config_path(std::move(custom_config_path_)),
      back_dir(std::move(back_dir_)) {}

bool ConfigPolicyExecution::run() {
    // Cleared on each call, so an earlier failure does not leak into this result.
    failed_ = false;
    LOG().info("start to execute custom config policy");
    // Having no policy file is a normal case and counts as success; the recorded result is not
    // read then.
    if (custom_config_path.empty() || !base::fs::exists(custom_config_path)) {
        LOG().info("no new config files policies need to be updated");
        return true;
    }
    // Runs one stage and turns a std::exception into log lines, failed_ = true and the result
    // false. With with_text the exception's text ends the error line; without it the error line
    // stays fixed and the reason follows as an info line.
    auto stage = [&](const char* start, const char* failure, auto&& step, bool with_text = false) {
        LOG().info(start);
        try {
            step();
            return true;
        } catch (const std::exception& e) {
            if (with_text) {
                LOG().error(std::string(failure) + e.what());
            } else {
                LOG().error(failure);
                LOG().info(std::string("the reason: ") + e.what());
            }
        }
        failed_ = true;
        return false;
    };
    if (!stage("start to load custom config info", "load custom config info failed",
               [&] { custom_src_information = load_data(custom_config_path, "upgradeConfigInfo"); }))
        return false;
    if (!stage("start to load config result", "load config result failed",
               [&] { src_to_dest_information = load_data(config_result_path, "src_to_dest_information"); }))
        return false;
    if (!stage("start to load default policy list", "load default policy list failed",
               [&] { get_default_policy_list(); }))
        return false;
    // The returned value is not needed: failed_ already carries it, and failed_ may also have been
    // set by one file's command although the stage itself ran to its end.
    stage(
        "start to execute custom config policy ", "execute custom config policy failed, exception is ",
        [&] { execute_custom_policy(); }, true);
    return !failed_;
}

json::Value ConfigPolicyExecution::load_data(const std::string& path, const std::string& parameter) {
    const json::Value document = json::load_file(path);
    if (!document.is_object())
        throw std::invalid_argument(path + " holds no JSON object");
    const auto it = document.find(parameter);
    // Returned by value, since `document` ends with this call. The empty list lets the later
    // stages pass with nothing to do.
    return it == document.end() ? json::Value::array() : *it;
}

void ConfigPolicyExecution::get_default_policy_list() {
    if (!src_to_dest_information.is_array()) {
        // An empty value that is no list, for instance {}, means that no package is recorded: the
        // lookups then find no default and no file is changed.
        if (src_to_dest_information.empty())
            return;
        throw std::invalid_argument("\"src_to_dest_information\" is no list");
    }
    for (const json::Value& entry : src_to_dest_information) {
        if (!entry.is_object())
            throw std::invalid_argument("a package entry is no object");
        // The code below reads these keys without further checks, so one incomplete entry ends the
        // stage with an exception.
        for (const char* key : {"src_pkg", "noreplace_config_file", "config_file", "normal_file"}) {
            if (!entry.contains(key))
                throw std::invalid_argument(fmt::format("a package entry has no '{}'", key));
        }
        const json::Value& src = entry["src_pkg"];
        // A name that is no string is kept as its JSON text, so 7 becomes "7".
        // execute_custom_policy() treats "label" the same way, which keeps both sides comparable.
        const std::string src_pkg = src.is_string() ? src.get<std::string>() : src.dump();
        base::OrderedMap<std::string> defaults;
        for (const char* key : {"noreplace_config_file", "config_file", "normal_file"}) {
            for (const auto& [path, policy] : file_map(entry, key).items()) {
                // The first group that names a path decides. If noreplace_config_file gives
                // /etc/a.conf "retain" and config_file gives it "overwrite", "retain" stays;
                // reordering the keys above would change the result.
                if (!defaults.contains(path))
                    defaults.insert_or_assign(path, policy.is_string() ? policy.get<std::string>() : policy.dump());
            }
        }
        // The first entry with files wins for a package; a later one of the same name is dropped
        // whole, not merged. An entry without files is not stored and so does not block a later
        // one.
        if (!defaults.empty() && !src_information.contains(src_pkg))
            src_information.insert_or_assign(src_pkg, std::move(defaults));
    }
}

std::string ConfigPolicyExecution::get_default_polucy(const std::string& src_pkg_name,
                                                      const std::string& file_path) const {
    // An unknown package and an unknown file both end in "", which equals none of the three policy
    // names, so the caller leaves the file alone.
    const base::OrderedMap<std::string>* files = src_information.find(src_pkg_name);
    if (files == nullptr)
        return "";
    const std::string* policy = files->find(file_path);
    return policy == nullptr ? "" : *policy;
}

void ConfigPolicyExecution::execute_custom_policy() {
    if (custom_src_information.empty())
        return;
    if (!custom_src_information.is_array())
        throw std::invalid_argument("\"upgradeConfigInfo\" is no list");
    // Items are applied while they are read. A malformed item therefore throws after the files of
    // earlier items may already have changed, and the items behind it are not reached.
    for (const json::Value& item : custom_src_information) {
        if (!item.is_object() || !item.contains("label"))
            throw std::invalid_argument("'label'");
        if (!item.contains("children"))
            throw std::invalid_argument("'children'");
        const json::Value& label_value = item["label"];
        const std::string label = label_value.is_string() ? label_value.get<std::string>() : label_value.dump();
        const json::Value& children = item["children"];
        if (!children.is_object()) {
            if (children.empty())
                continue;
            throw std::invalid_argument("'children' of " + label + " is no map");
        }
        for (const auto& [path, custom_value] : children.items()) {
            // A value that is no string becomes "" and selects no transition.
            const std::string custom = custom_value.is_string() ? custom_value.get<std::string>() : "";
            const std::string default_policy = get_default_polucy(label, path);
            // At most one of the three flags can be true. Custom "retain" over default "retain"
            // sets none, and the file is skipped.
            const bool to_retain = custom == RETAIN && default_policy == OVERWRITE;
            const bool to_overwrite = custom == OVERWRITE && default_policy == RETAIN;
            const bool back_from_delete = custom == RETAIN && default_policy == DELETE;
            if (!to_retain && !to_overwrite && !back_from_delete)
                continue;
            // Tested only for files that are about to change, because the path goes into mv and cp
            // arguments and into the backup location. A refusal does not set failed_.
            if (!acceptable_path(path)) {
                LOG().warning(
                    fmt::format("config file path {} is refused: it must be absolute and hold no . or .. parts",
                                base::text::repr(path)));
                continue;
            }
            bool done = true;
            if (to_retain) {
                LOG().info("default policy is overwrite, custom policy is retain");
                done = overwrite_to_retain(path, back_dir);
            } else if (to_overwrite) {
                LOG().info("default policy is retain, custom policy is overwrite");
                done = retain_to_overwrite(path);
            } else {
                LOG().info("default policy is delete, custom policy is retain");
                done = delete_to_retain(path, back_dir);
            }
            // A failed command marks the run but does not stop the loop, so the remaining files
            // still get their turn.
            if (!done)
                failed_ = true;
        }
    }
}

std::string ConfigPolicyExecution::backup_copy(const std::string& back_dir, const std::string& file_path) {
    if (back_dir.empty())
        return "";
    // Dropping the leading slash makes the path relative, so it lands below the backup folder:
    // "/bak" and "/etc/a.conf" give "/bak/etc/a.conf". The test for an empty path avoids substr(1)
    // on an empty string, which would throw.
    return base::fs::join(back_dir, file_path.substr(file_path.empty() ? 0 : 1));
}

bool ConfigPolicyExecution::acceptable_path(std::string_view file_path) {
    if (!file_path.starts_with('/'))
        return false;
    // Parts are compared whole: "/etc/../x" is refused, while "/etc/a..b" passes.
    for (const std::string& part : base::text::split(file_path, "/")) {
        if (part == "." || part == "..")
            return false;
    }
    return true;
}

bool ConfigPolicyExecution::overwrite_to_retain(const std::string& file_path, const std::string& back_dir) {
    const std::string rpmnew = file_path + ".rpmnew";
    const std::string rpmsave = file_path + ".rpmsave";
    const std::string backup = backup_copy(back_dir, file_path);
    const bool kept_new = base::fs::lexists(rpmnew);
    // This state marks a finished transition. A first run moves a.conf to a.conf.rpmnew and
    // a.conf.rpmsave to a.conf; a second run finds the first and last of these names without the
    // .rpmsave and stops here. lexists also counts a dangling link as present.
    if (kept_new && base::fs::exists(file_path) && !base::fs::lexists(rpmsave)) {
        LOG().info(fmt::format("{} already holds the previous version, the new one is {}", file_path, rpmnew));
        return true;
    }
    bool ok = true;
    // The new version must leave its name before the old one is put there. An .rpmnew that already
    // exists is kept, and the current file is not moved over it.
    if (!kept_new && base::fs::exists(file_path))
        ok = run_file_command({"mv", file_path, rpmnew}) && ok;
    LOG().info("back config file path is " + backup);
    // The .rpmsave is preferred to the backup folder. It is moved, so its absence later tells that
    // the work is done, while the backup is only copied and stays available.
    if (base::fs::exists(rpmsave))
        ok = run_file_command({"mv", rpmsave, file_path}) && ok;
    else if (!backup.empty() && base::fs::exists(backup))
        ok = run_file_command({"cp", "-arf", backup, file_path}) && ok;
    else
        LOG().warning(file_path + " is not exists");
    return ok;
}

bool ConfigPolicyExecution::retain_to_overwrite(const std::string& file_path) {
    const std::string rpmnew = file_path + ".rpmnew";
    // Without a new version there is nothing to copy; this is a warning and not a failure of the
    // run.
    if (!base::fs::exists(rpmnew)) {
        LOG().warning(fmt::format("unable to overwrite, new config file {} does not exist", rpmnew));
        return true;
    }
    // The .rpmnew stays in place after the copy, so a repeated run reaches this point again and
    // ends here when the contents agree.
    if (same_content(rpmnew, file_path)) {
        LOG().info(fmt::format("{} already holds the new version", file_path));
        return true;
    }
    return run_file_command({"cp", "-af", rpmnew, file_path});
}

bool ConfigPolicyExecution::delete_to_retain(const std::string& file_path, const std::string& back_dir) {
    const std::string backup = backup_copy(back_dir, file_path);
    const std::string folder = base::fs::dirname(file_path);
    // The package's removal may have taken the folder along, and cp does not create missing parent
    // folders.
    if (!folder.empty() && !base::fs::exists(folder))
        base::fs::makedirs(folder, 0777, true);
    LOG().info("path is " + backup);
    // A missing backup is only warned about; the result stays true, so run() does not report a
    // failure for it.
    if (backup.empty() || !base::fs::exists(backup)) {
        LOG().warning(fmt::format("unable to retain, config file {} does not exist", backup));
        return true;
    }
    // A file that already equals its backup is not copied again.
    if (same_content(backup, file_path)) {
        LOG().info(fmt::format("{} already holds the saved version", file_path));
        return true;
    }
    return run_file_command({"cp", "-arf", backup, file_path});
}

}  // namespace vx::collect::pkgfile_setting
