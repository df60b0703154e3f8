/*
 * Applies a JSON policy of configuration paths by copying single files between the backup root and
 * the new system's root. run() loads the policy into the object's lists, then saves old versions
 * beside the new ones, then new versions, then puts retained old files in place, and last handles
 * the fixed retain list. The .rpmnew copies must come before the retain step, which overwrites the
 * files they are taken from. Paths on the fixed list are turned away by the policy steps, so that
 * just the last step touches them. A single file that is missing or cannot be copied is logged and
 * skipped, and the rest go on.
 */
#include "collect/setting_mirror/plain_setting_mirror.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <string_view>

#include <fmt/format.h>

#include "base/below_root.hpp"
#include "base/fs.hpp"
#include "base/json.hpp"
#include "collect/collect_tool/command.hpp"
#include "collect/pkgfile_setting/config_check_data.hpp"
#include "collect/pkgfile_setting/rule_lists.hpp"
#include "collect/setting_mirror/common.hpp"
#include "collect/setting_mirror/host.hpp"
#include "collect/setting_mirror/switch_package_paths.hpp"
#include "common/exception.hpp"
#include "common/logger_generator.hpp"

namespace vx::collect::setting_mirror {

namespace {

auto& LOG() {
    return common::CLIENT_LOG();
}

using Json = nlohmann::ordered_json;

// Never returns, so callers use it as a guard and go on below it as if the check had passed.
[[noreturn]] void malformed(const std::string& path, const std::string& what) {
    throw common::BaseCustomException("The default configuration policy file " + path + " " + what);
}

// A configuration path of PATH_MAX bytes or more names no file.
void refuse_long_path(const std::string& config, std::string_view key, const std::string& path) {
    // PATH_MAX counts the ending null byte: on Linux, where it is 4096, a path of 4095 bytes
    // passes and one of 4096 is refused.
    if (config.size() >= PATH_MAX)
        malformed(path, fmt::format("holds a path under \"{}\" of {} bytes, longer than any path can be.", key,
                                    config.size()));
}

std::vector<std::string> path_list(const Json& document, const char* key, const std::string& path) {
    std::vector<std::string> out;
    // A missing key counts as an empty list, while a key that is present with null or another type
    // is refused below. The test must also come first because operator[] on a const document may
    // not be given a key it lacks.
    if (!document.contains(key))
        return out;
    const Json& list = document[key];
    if (!list.is_array())
        malformed(path, "has no list under \"" + std::string(key) + "\".");
    for (const Json& item : list) {
        if (!item.is_string())
            malformed(path, "holds a path under \"" + std::string(key) + "\" that is no text.");
        refuse_long_path(item.get<std::string>(), key, path);
        out.push_back(item.get<std::string>());
    }
    return out;
}

}  // namespace

NormalConfigSync::NormalConfigSync(std::string target_os_dir_, std::string os_back_dir_,
                                   std::string default_config_result_)
    : target_os_dir(std::move(target_os_dir_)),
      os_back_dir(std::move(os_back_dir_)),
      default_config_result(std::move(default_config_result_)) {}

// A path added here drops out of kept_from_the_host() and is skipped by rpm_retain(), so neither
// copies the backup's file over the new one. The .rpmsave and .rpmnew steps do not look at this
// list.
const std::vector<std::string>& NormalConfigSync::merged_by_adapters() {
    static const std::vector<std::string> paths{"/etc/passwd", "/etc/group", "/etc/shadow", "/etc/gshadow",
                                                "/etc/fstab"};
    return paths;
}

const std::vector<std::string>& NormalConfigSync::kept_from_the_host() {
    // Built once, on the first call, and shared from then on. Merged paths are taken out by exact
    // text, so both lists must spell a path the same way.
    static const std::vector<std::string> paths = [] {
        std::vector<std::string> out;
        const auto& merged = merged_by_adapters();
        for (const std::string& path : pkgfile_setting::initial_retain_list())
            if (std::find(merged.begin(), merged.end(), path) == merged.end())
                out.push_back(path);
        return out;
    }();
    return paths;
}

bool NormalConfigSync::left_to_the_retain_list(const std::string& config) {
    const auto& kept = kept_from_the_host();
    // The policy's spelling is normalized before the search, so "/etc//hosts" is found as
    // "/etc/hosts"; the list's own entries are compared as they stand.
    if (std::find(kept.begin(), kept.end(), base::fs::normpath(config)) == kept.end())
        return false;
    LOG().info("Config [" + config + "] is kept as the old system has it, by the retain list.");
    return true;
}

std::string NormalConfigSync::under(const std::string& root, const std::string& path) {
    // One leading slash is dropped before joining, so "/etc/hosts" goes in as "etc/hosts"; a path
    // without one, or an empty one, is joined unchanged.
    return base::fs::join(root, std::string_view(path).substr(path.empty() || path[0] != '/' ? 0 : 1));
}

void NormalConfigSync::run() {
    LOG().info("Start executing the default configuration in the new upgrade scheme.");
    // When the policy file cannot be read this returns normally with the lists as they were, empty
    // on a first run. The three loops then find nothing to do, and the retained system files are
    // still handled.
    reload_config_result();
    for (const std::string& path : rpm_saves)
        rpmsave_retain(path);
    LOG().info("The rpmsave configs have been preserved......");
    for (const std::string& path : rpm_news)
        rpm_new_config(path);
    LOG().info("The rpmnew configs have been preserved......");
    for (const Json& entry : src_to_dest_information) {
        for (const auto& [key, value] : entry.items())
            _deal_config(key, value);
    }
    LOG().info("The default configs have been preserved......");
    keep_retained_system_files();
    LOG().info("Successfully executed executing the default configuration in the new upgrade scheme......");
}

void NormalConfigSync::reload_config_result() {
    Json document;
    try {
        document = base::json::load_file(default_config_result);
    } catch (const base::fs::OsError& e) {
        LOG().error(e.what());
        load_error_ = e.what();
        return;
    } catch (const base::json::ParseError& e) {
        malformed(default_config_result, std::string("is not valid JSON: ") + e.what());
    }
    // The whole shape is checked before anything is applied, so that a bad file changes nothing.
    if (!document.is_object())
        malformed(default_config_result, "holds no JSON object.");
    // Everything is gathered in locals until the last check has passed, so a throw on the way
    // leaves the lists of an earlier load intact.
    std::vector<std::string> saves = path_list(document, "rpm_save", default_config_result);
    std::vector<std::string> news = path_list(document, "rpm_new", default_config_result);
    Json information = Json::array();
    if (document.contains("src_to_dest_information")) {
        information = document["src_to_dest_information"];
        if (!information.is_array())
            malformed(default_config_result, "has no list under \"src_to_dest_information\".");
        for (const Json& entry : information) {
            if (!entry.is_object())
                malformed(default_config_result, "holds a package entry that is no JSON object.");
            for (const auto& [key, value] : entry.items()) {
                // Keys outside config_type may hold a value of any shape, since _deal_config()
                // passes over the same keys later.
                if (std::find(config_type.begin(), config_type.end(), key) == config_type.end())
                    continue;
                if (!value.is_object())
                    malformed(default_config_result, "holds a \"" + key + "\" that is no JSON object.");
                // The keys of this object are the paths. Their policy values are not checked here
                // because _deal_default() ignores whatever is not the text "retain".
                for (const auto& item : value.items())
                    refuse_long_path(item.key(), key, default_config_result);
            }
        }
    }
    replaced_ = pkgfile_setting::replaced_by_default(document);
    src_to_dest_information = std::move(information);
    rpm_news = std::move(news);
    rpm_saves = std::move(saves);
    LOG().info("Succeeded in loading " + default_config_result);
}

void NormalConfigSync::rpmsave_retain(const std::string& config) {
    if (left_to_the_retain_list(config))
        return;
    const std::string source = under(os_back_dir, config);
    // The test follows links below the backup root, so a link counts when it leads to a file
    // there; a directory or a missing path ends here with a warning.
    if (!base::fs::isfile(base::fs::resolve_below(os_back_dir, config))) {
        LOG().warning("Invalid rpmsave retain config file path:" + source);
        return;
    }
    const std::string destination = config + ".rpmsave";
    // A path enters saved_ only after its copy succeeded, so saved() never names a .rpmsave that
    // could not be written. A path listed twice under "rpm_save" is copied twice but recorded
    // once.
    if (copy_config(os_back_dir, config, target_os_dir, destination)) {
        LOG().info("Config [" + under(target_os_dir, destination) + "] is backed up successfully.");
        // Replaced: the policy gives the new system's default, and the new tree holds it.
        if (std::find(replaced_.begin(), replaced_.end(), config) != replaced_.end() &&
            std::find(saved_.begin(), saved_.end(), config) == saved_.end() &&
            base::fs::isfile(base::fs::resolve_below(target_os_dir, config)))
            saved_.push_back(config);
    }
}

void NormalConfigSync::rpm_new_config(const std::string& config) {
    if (left_to_the_retain_list(config))
        return;
    const std::string keep = config + ".rpmnew";
    // An earlier .rpmnew must stay: on a second run `config` may already be the old system's file,
    // put there by rpm_retain(), and copying it would lose the only copy of the new system's
    // version.
    if (base::fs::exists(base::fs::resolve_below(target_os_dir, keep))) {
        LOG().warning("File [" + under(target_os_dir, keep) + "] already exists.");
        return;
    }
    if (!base::fs::isfile(base::fs::resolve_below(target_os_dir, config))) {
        LOG().warning("Invalid rpmnew config file path: " + under(target_os_dir, config));
        return;
    }
    if (copy_config(target_os_dir, config, target_os_dir, keep))
        LOG().info("Config [" + under(target_os_dir, keep) + "] is backed up successfully.");
}

void NormalConfigSync::_deal_config(const std::string& key, const Json& value) {
    if (std::find(config_type.begin(), config_type.end(), key) == config_type.end())
        return;
    for (const auto& [path, policy] : value.items())
        _deal_default(path, policy);
}

void NormalConfigSync::_deal_default(const std::string& config, const Json& policy) {
    // The type is tested first because get<std::string>() throws on a value that is no text. With
    // {"/etc/a.conf": "retain"} the old file is copied over; with another value the new tree's
    // file stays.
    if (policy.is_string() && policy.get<std::string>() == "retain")
        rpm_retain(config);
}

// Overwrites the new tree's file without keeping it: the new version survives only if
// rpm_new_config() has already copied it aside.
void NormalConfigSync::rpm_retain(const std::string& config) {
    const auto& merged = merged_by_adapters();
    // Normalized like the retain list's check, so that "/etc//passwd" cannot slip past and replace
    // the file meant for merging.
    if (std::find(merged.begin(), merged.end(), base::fs::normpath(config)) != merged.end()) {
        LOG().info("Config [" + config + "] is merged from the backup by its adapter.");
        return;
    }
    if (left_to_the_retain_list(config))
        return;
    if (!base::fs::isfile(base::fs::resolve_below(os_back_dir, config))) {
        LOG().warning("Invalid rpm retain config file path: " + under(os_back_dir, config));
        return;
    }
    copy_config(os_back_dir, config, target_os_dir, config);
}

bool NormalConfigSync::left_to_the_switch(const std::string& config) {
    // The last path component is left unresolved, so a link here is itself moved or removed, not
    // the file it points to.
    const std::string entry = base::fs::resolve_below(target_os_dir, config, false);
    const std::string shown = under(target_os_dir, config);
    if (base::fs::lexists(entry)) {
        // Zeroed so that a failed lstat reads as neither a directory nor a regular file; the entry
        // then counts as different from the host's.
        struct stat st {};
        if (::lstat(entry.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
            LOG().warning("The new system's " + shown + " is a directory: the old system's " + config +
                          " cannot take its place.");
            // True means that the caller must not copy, not that the way is clear: the directory
            // stays where it is.
            return true;
        }
        const std::string host = on_host(config);
        // Only a regular file can be the same; a link is treated as different even if it leads to
        // equal bytes. The file tests come first so that contents are read only from files.
        const bool same =
            S_ISREG(st.st_mode) && base::fs::isfile(host) && base::fs::read_file(entry) == base::fs::read_file(host);
        const std::string keep = base::fs::resolve_below(target_os_dir, config + ".rpmnew", false);
        const bool kept = same || base::fs::lexists(keep);
        // Three cases: equal to the host's file, it is deleted; different with a .rpmnew already
        // there, it is deleted and that .rpmnew stays; different with none, it is renamed to
        // .rpmnew. `kept` picks between the two calls, and either one failing leads into the
        // branch.
        if (kept ? ::unlink(entry.c_str()) != 0 : ::rename(entry.c_str(), keep.c_str()) != 0) {
            LOG().warning("Fail to move the new system's " + shown +
                          " out of the way: " + base::fs::OsError(errno, entry).what());
            // The caller then falls back to copying the backup's file over the entry.
            return false;
        }
        if (!kept)
            LOG().info("Config [" + under(target_os_dir, config + ".rpmnew") + "] is backed up successfully.");
    }
    LOG().info("Config [" + config +
               "] is not copied: no package of the old system owns the host's, so the switch carries it.");
    return true;
}

void NormalConfigSync::keep_retained_system_files() {
    // With no value here, no path is left to the switch and each one takes the backup route below.
    const std::optional<SwitchPackagePaths> owned = SwitchPackagePaths::read(target_os_dir);
    for (const std::string& config : kept_from_the_host()) {
        // left_to_the_switch() stands last because it moves or deletes files, while the tests
        // before it only ask. The host must have an entry at the path, or clearing the new tree's
        // would leave nothing to carry over.
        if (owned && !SwitchPackagePaths::in_left_tree(config) && !owned->packaged(config) &&
            base::fs::lexists(on_host(config)) && left_to_the_switch(config))
            continue;
        const std::string source = base::fs::resolve_below(os_back_dir, config);
        if (!base::fs::isfile(source)) {
            LOG().info("The old system's " + config + " is not in the backup: the new system's stays.");
            continue;
        }
        const std::string present = base::fs::resolve_below(target_os_dir, config);
        // With "A" in the new tree and "B" in the backup, the first run leaves "A" in .rpmnew and
        // "B" in place. A second run finds "B" on both sides and makes no .rpmnew.
        if (base::fs::isfile(present) && base::fs::read_file(present) != base::fs::read_file(source)) {
            const std::string keep = config + ".rpmnew";
            if (base::fs::exists(base::fs::resolve_below(target_os_dir, keep)))
                LOG().warning("File [" + under(target_os_dir, keep) + "] already exists.");
            else if (copy_config(target_os_dir, config, target_os_dir, keep))
                LOG().info("Config [" + under(target_os_dir, keep) + "] is backed up successfully.");
        }
        // Runs for equal contents too, since cp -a also brings the old file's mode, owner and
        // times.
        copy_config(os_back_dir, config, target_os_dir, config);
    }
    LOG().info("The retained system configs have been preserved......");
}

bool NormalConfigSync::copy_config(const std::string& source_root, const std::string& source,
                                   const std::string& dest_root, const std::string& dest) {
    const std::string shown_source = under(source_root, source);
    const std::string shown_dest = under(dest_root, dest);
    if (!base::fs::isfile(base::fs::resolve_below(source_root, source))) {
        LOG().warning("Invalid src config file path: " + shown_source);
        return false;
    }
    const std::string dest_entry = base::fs::resolve_below(dest_root, dest, false);
    // The parent folder is not created: a configuration file whose folder the new system lacks is
    // reported and left out.
    if (!base::fs::isdir(base::fs::dirname(dest_entry))) {
        LOG().warning("The " + base::fs::dirname(shown_dest) + " directory does not exist.");
        return false;
    }
    // Unlike the check above, this keeps a final link unresolved, and cp -a copies it as a link
    // instead of the file behind it.
    const std::string source_entry = base::fs::resolve_below(source_root, source, false);
    // run_copy() hands back a text only on failure, so the branch is the error path.
    if (const auto error = run_copy({"cp", "-raf", source_entry, dest_entry}, dest_entry)) {
        LOG().warning("Fail to copy " + shown_source + " to " + shown_dest + ".detail:" + *error);
        return false;
    }
    LOG().info("Succeeded in copying from [" + shown_source + "] to [" + shown_dest + "].");
    return true;
}

void NormalConfigSync::remove_config(const std::string& config) {
    const std::string path = base::fs::resolve_below(target_os_dir, config, false);
    // A path that is no file is passed over without a log line, so removing it twice does no harm.
    if (!base::fs::isfile(path))
        return;
    const std::vector<std::string> cmd{"rm", "-f", path};
    const Command::Outcome outcome = Command::run_single_cmd_with_status(cmd);
    if (outcome.status != 0) {
        // A command that never started has no error output of its own, so the reason comes from
        // start_error in that case.
        LOG().warning("Fail to remove " + path +
                      ",error=" + (outcome.start_failed ? outcome.start_error : base::text::strip(outcome.err)));
        return;
    }
    LOG().info("The command [" + base::text::join(" ", cmd) + "] is executed successfully.");
}

}  // namespace vx::collect::setting_mirror
