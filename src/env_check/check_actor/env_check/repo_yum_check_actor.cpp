/*
 * Runs yum makecache twice: first with the repositories as configured, then with the node's
 * repo_conf written out as a repository file. send_makecache_cmd() drives the sequence, and run()
 * turns its result into the report. One ArgsData carries the paths and the RepoSwitch from
 * prepare_path_config() through second_yum_check() to restore_repo_config(), so setting aside and
 * putting back act on the same object. The restore has to follow the second round however that
 * ended, and the plugin file goes back after it. Returned texts also serve as signals: callers
 * search them for fixed phrases to choose the reason.
 */
#include "env_check/check_actor/env_check/repo_yum_check_actor.hpp"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <string_view>

#include "base/fs.hpp"
#include "base/text.hpp"
#include "common/command_executor.hpp"
#include "common/constants/choices.hpp"
#include "common/constants/configs.hpp"
#include "common/constants/limits.hpp"
#include "common/logger_generator.hpp"
#include "common/switch_locale.hpp"
#include "env_check/actor_common_methods/execute_cmd.hpp"

namespace vx::env_check {

namespace {

auto& LOG() {
    return common::UPLIFT_PROBE_LOG();
}

// An absent or null repo_conf reads as empty text; another non-text value throws.
// send_makecache_cmd() meets that throw first in check_repo_content(), before set_aside() is
// called.
std::string repo_conf_of(const Node& node) {
    const base::json::Value* info = member_of(node, "repo_info");
    const base::json::Value* conf = info ? member_of(*info, "repo_conf") : nullptr;
    if (conf == nullptr || conf->is_null())
        return "";
    if (!conf->is_string())
        throw std::invalid_argument("repo_conf is not a text");
    return conf->get<std::string>();
}

std::string errno_text(int err) {
    return std::strerror(err);
}

// Keeps the order of the members and returns "{}" for an empty list.
std::string set_text(const std::vector<std::string>& members) {
    std::string out = "{";
    for (std::size_t i = 0; i < members.size(); ++i)
        out += (i ? ", " : "") + base::text::repr(members[i]);
    return out + "}";
}

}  // namespace

ReturnMessage CheckRepoYumActor::run(Node& node) {
    const std::string success_solution = marked("CheckRepoYumActor_successful_solution");
    const std::string log_node_info = node_log_prefix(node) + " ";
    // The skip needs an integer equal to RSYNC_UPGRADE; a missing scheme or one stored as text
    // gets the full check.
    const base::json::Value* scheme = member_of(node, "upgrade_scheme");
    if (scheme && scheme->is_number_integer() &&
        scheme->get<std::int64_t>() == common::UpgradeSchemeType::RSYNC_UPGRADE)
        return ReturnMessage(SUCCESS, "", nullptr, "");
    LOG().info(log_node_info + ",start use yum makecache to check repo source ......");
    const auto [passed, reason] = send_makecache_cmd(node, log_node_info);
    const std::string step = node_text(node, "current_step");
    if (passed) {
        LOG().info("current step:" + step + " return message:" + log_node_info +
                   "Repo source connectivity check successful");
        return ReturnMessage(SUCCESS, success_solution, nullptr, marked("CheckRepoYumActor_successful_reason"));
    }
    LOG().info("current step:" + step + " return message:" + log_node_info + "Repo source connectivity check failed");
    // The cause once, in the reason; the log line in plain text.
    const std::string solution = marked("CheckRepoYumActor_failed_solution");
    // The specific cause from send_makecache_cmd() stands in front of the general text. The marked
    // form goes into the report, and plain_text() is applied for the log only.
    const std::string failed_reason = reason + marked("CheckRepoYumActor_failed_reason");
    LOG().error(log_node_info + "," + common::plain_text(failed_reason) + " " + common::plain_text(solution));
    return ReturnMessage(FAIL, solution, nullptr, failed_reason);
}

// Returns the verdict and the cause, which is empty on success. The first makecache comes before
// any change to the machine's files, so its failure can return without restoring anything.
std::pair<bool, std::string> CheckRepoYumActor::send_makecache_cmd(const Node& node, const std::string& log_node_info) {
    auto [passed, text] = send_yum_makecache(log_node_info + "first time yum makecache fail");
    if (!passed) {
        LOG().error(log_node_info + ",repo conf check fail");
        // The text is passed on only if it names repeated repositories. On other failures it is
        // empty, and the fixed message takes its place.
        if (check_result_content(text))
            return {passed, text};
        return {passed, "source repo conf check fail"};
    }
    LOG().info(log_node_info + ",yum makecache success,continue.......");
    // Stays empty until check_is_red_hat() has read the file, and the guard then does nothing. It
    // must be declared before the guard, which refers to it: locals are destroyed in reverse
    // order, so it is still alive when the guard's destructor runs.
    std::optional<std::string> plugin_saved;
    // The plugin file goes back as it was on every way out from here.
    struct PluginRestore {
        std::optional<std::string>& saved;
        ~PluginRestore() {
            if (!saved)
                return;
            // A destructor is noexcept by default, so an exception leaving it would end the
            // process. A failed restore is therefore logged and does not change the result of the
            // check.
            try {
                base::fs::write_file_atomic(PLUGIN_CONF, *saved);
                LOG().info("the yum plugin configuration " + PLUGIN_CONF + " is restored");
            } catch (const std::exception& e) {
                LOG().error("cannot restore the yum plugin configuration " + PLUGIN_CONF + ": " + e.what());
            }
        }
    } restore_plugin{plugin_saved};
    // The copy is stored before sed runs, so a sed that fails is also followed by the restore.
    if (!check_is_red_hat(node, &plugin_saved))
        return {false, "close yum plugin failed, Please manually close"};
    ArgsData args_data = prepare_path_config(node);
    // Incomplete repo_conf text is turned down here, before second_yum_check() touches the
    // repository folder.
    if (!check_repo_content(*args_data.node)) {
        LOG().error(log_node_info + ",repo file content check fail");
        return {false, "repo file content check fail"};
    }
    LOG().info(log_node_info + ",repo file content check,continue.......");
    LOG().info(log_node_info + ",sending yum makecache check");
    // Catching here guarantees that restore_repo_config() below is reached. After an exception the
    // text is still the empty one of the successful first round, so the general message at the end
    // is used.
    try {
        std::tie(passed, text) = second_yum_check(args_data);
    } catch (const std::exception& e) {
        passed = false;
        LOG().error(std::string("second_yum_check exception,scp failed,second time yum check failed. ex is: ") +
                    e.what());
    }
    restore_repo_config(args_data, log_node_info);
    if (passed)
        return {true, ""};
    // The phrase must stay identical to the one check_duplicated_baseurl() puts into its text; if
    // either changes alone, the list of duplicates no longer reaches the report.
    if (text.find("duplicated baseurls's repository") != std::string::npos)
        return {passed, text};
    return {passed, "second time yum check failed, the repo file is replaced"};
}

// Returns true at once for a release that does not begin with "Red Hat", or whose version is
// missing, and leaves the plugin file and the saved copy untouched. A null pointer for the copy
// means that none is taken.
bool CheckRepoYumActor::check_is_red_hat(const Node& node, std::optional<std::string>* saved) {
    const base::json::Value* v = member_of(node, "real_source_system_version");
    const std::string release = (v && v->is_string()) ? v->get<std::string>() : "";
    if (release.empty() || !base::text::startswith(release, "Red Hat"))
        return true;
    // When a copy is wanted and the file cannot be read, the function stops before sed, because
    // the old content could not be put back.
    if (saved != nullptr && base::fs::isfile(PLUGIN_CONF)) {
        try {
            *saved = base::fs::read_file(PLUGIN_CONF);
        } catch (const std::exception& e) {
            LOG().error("cannot read the yum plugin configuration " + PLUGIN_CONF + ": " + e.what());
            return false;
        }
    }
    if (!send_close_yum_plugin_cmd())
        return false;
    LOG().info("close yum plugin success,continue.......");
    return true;
}

bool CheckRepoYumActor::send_close_yum_plugin_cmd() {
    // Rewrites whole lines that begin with "enabled=", so "enabled=1" becomes "enabled=0". Other
    // lines stay as they are.
    const Argv cmd{"sed", "-i", "s#^enabled=.*#enabled=0#g", PLUGIN_CONF};
    const auto [code, text] = ExecuteCmd::execute_cmd(cmd);
    if (code != 0) {
        LOG().error("cmd of <" + base::text::repr(cmd) + "> err msg:" + text);
        LOG().error("close yum plugin cmd execution failed");
        return false;
    }
    return true;
}

// Section and name lines must be equal in number. "[os]", "name=OS", "[updates]" gives 2 sections
// and 1 name and fails. Blank text fails too, without a log line.
bool CheckRepoYumActor::check_repo_content(const Node& node) {
    const std::string text = repo_conf_of(node);
    if (base::text::strip(text).empty())
        return false;
    int sections = 0;
    int names = 0;
    for (const auto& line : base::text::split(text, "\n")) {
        if (line.find('[') != std::string::npos)
            ++sections;
        else if (base::text::startswith(line, "name"))
            ++names;
    }
    if (sections != names) {
        LOG().error("please check repo file content,may have left some necessary content");
        return false;
    }
    return true;
}

// Searches for the message key, not for readable words, so it depends on marked() leaving the key
// in the text that find_repetition_repository() returns.
bool CheckRepoYumActor::check_result_content(const std::string& text) {
    return text.find("CheckRepoYumActor_failed_reason_3") != std::string::npos;
}

// The second value is filled only when yum exits with an error and its output reports a repeated
// repository. An error word found in the output of a successful run gives false with empty text.
std::pair<bool, std::string> CheckRepoYumActor::send_yum_makecache(const std::string& fail_log) {
    std::string duplicate;
    auto [code, text] = ExecuteCmd::execute_cmd(Argv{"yum", "makecache"}, common::YUM_MAKECACHE_TIME_LIMIT);
    if (code != 0) {
        LOG().error(fail_log);
        LOG().error("ERROR status_code " + std::to_string(code));
        if (check_yum_result(text)) {
            LOG().error("Duplicate Repository exists in the directory:/etc/yum.repos.d/");
            duplicate = find_repetition_repository(text);
        }
        return {false, duplicate};
    }
    LOG().info("yum_result initial is: " + text);
    // The listed phrases are cut out before the scan, so an error word inside one of them does not
    // fail the check. Both forms are logged to show what was removed.
    for (const auto& entry : WHITE_LIST)
        text = base::text::replace(text, entry, "");
    LOG().info("Modify yum_result is: " + text);
    for (std::string_view word : {"Error", "Failed", "error", "FAILED"}) {
        if (text.find(word) != std::string::npos) {
            LOG().error("ERROR yum_result " + text);
            LOG().error(fail_log);
            return {false, ""};
        }
    }
    return {true, ""};
}

// The output is scanned by hand rather than with std::regex, which recurses once per character
// and could exhaust the stack on a long line of outside text.
bool CheckRepoYumActor::check_yum_result(const std::string& result) {
    // The pattern (Repository).*(is listed more than once in the configuration), "." within a line.
    static constexpr std::string_view kRepository = "Repository";
    static constexpr std::string_view kListed = "is listed more than once in the configuration";
    // Splitting first makes sure that both parts stand on the same line. Testing the first
    // "Repository" of a line is enough, because a phrase that follows a later one also follows the
    // first. In "Repository base is listed more than once in the configuration" the search starts
    // at 10 and finds the phrase at 16.
    for (const std::string& line : base::text::split(result, "\n")) {
        const std::size_t at = line.find(kRepository);
        if (at != std::string::npos && line.find(kListed, at + kRepository.size()) != std::string::npos)
            return true;
    }
    return false;
}

std::string CheckRepoYumActor::find_repetition_repository(const std::string& yum_result) {
    // The pieces between the separators "Repository\s" after the first; of each, the name that
    // the pattern ^(\w+)\s takes.
    static constexpr std::string_view kSeparator = "Repository";
    // The cast is needed because the character functions are undefined for negative values, which
    // bytes outside ASCII can have where char is signed.
    auto space = [](char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; };
    auto word = [](char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '_'; };
    const std::string text = base::text::strip(yum_result);
    std::vector<std::size_t> starts;  // where each piece after a separator begins
    // The word counts as a separator only with whitespace right after it. Moving on to that
    // whitespace lets the next search begin behind the separator.
    for (std::size_t at = text.find(kSeparator); at != std::string::npos; at = text.find(kSeparator, at + 1)) {
        const std::size_t after = at + kSeparator.size();
        if (after < text.size() && space(text[after])) {
            starts.push_back(after + 1);
            at = after;
        }
    }
    std::vector<std::string> names;
    for (std::size_t i = 0; i < starts.size(); ++i) {
        // Steps back over the next separator and its whitespace to where this piece ends. In
        // "Repository a\nRepository b x" the starts are 11 and 24, so the first piece ends at 24 -
        // 10 - 1 = 13, and the names are "a" and "b".
        const std::size_t piece_end = i + 1 < starts.size() ? starts[i + 1] - kSeparator.size() - 1 : text.size();
        std::size_t end = starts[i];
        while (end < piece_end && word(text[end]))
            ++end;
        // A name counts only if it is not empty and whitespace follows it within its own piece.
        if (end > starts[i] && end < piece_end && space(text[end]))
            names.push_back(text.substr(starts[i], end - starts[i]));
    }
    // A text that begins with the separator gives an empty first piece, which the iterator
    // also yields; a text without any gives only that piece.
    const std::string names_text = base::text::join(", ", names);
    const std::string failure = marked("CheckRepoYumActor_failed_reason_3") + names_text;
    LOG().error("Execute command[yum makecache]\xEF\xBC\x8CRepository:" + names_text + " repeats");
    return failure;
}

// Needs exit status 0 and output without the listed words. It has no try block, so an exception
// from the command travels up to the catch in send_makecache_cmd().
bool CheckRepoYumActor::send_yum_clean_all() {
    const auto r = common::CommandExecutor::run_single_cmd({"yum", "clean", "all"});
    if (!r.status || *r.status != 0) {
        LOG().error("send yum clean all failed. return_code is " + (r.status ? std::to_string(*r.status) : "None"));
        return false;
    }
    const std::string out = r.output.value_or("");
    for (std::string_view word : {"Bad", "error", "FAILED"}) {
        if (out.find(word) != std::string::npos) {
            LOG().error("yum_result is " + out);
            LOG().error("you may have add special characters(@#$%^&*) in repo name,please check");
            return false;
        }
    }
    return true;
}

// Finds enabled sections that share the same baseurl line and returns their heads in the failure
// text. The lines are compared whole, not as parsed addresses.
std::pair<bool, std::string> CheckRepoYumActor::check_duplicated_baseurl(const std::string& repo_confs) {
    const auto pieces = base::text::split(repo_confs, "[");
    std::vector<std::string> lines;
    // Splitting removes the bracket, so it is put back in front of each piece. The first collected
    // line therefore begins with "[", and index has left -1 before a baseurl or enabled line is
    // stored.
    for (const auto& piece : pieces)
        for (auto& line : base::text::splitlines("[" + piece))
            lines.push_back(std::move(line));
    struct Entry {
        std::string head;
        std::string baseurl;
        std::string enabled = "1";
    };
    std::vector<Entry> entries(pieces.size());
    long index = -1;
    const long counts = static_cast<long>(pieces.size());
    for (const auto& line : lines) {
        if (base::text::startswith(line, "[") && index < counts - 1) {
            entries[++index].head = line;
        } else if (base::text::startswith(line, "baseurl")) {
            entries[index].baseurl = line;
        } else if (base::text::startswith(line, "enabled")) {
            // Takes what follows the last "=" without surrounding blanks, so "enabled = 0" gives
            // "0". A section without such a line keeps the default "1".
            entries[index].enabled = base::text::strip(base::text::split(base::text::strip(line), "=").back());
        }
    }
    std::vector<std::pair<std::string, std::string>> seen;
    std::vector<std::string> duplicates;
    auto add = [&](const std::string& head) {
        if (std::find(duplicates.begin(), duplicates.end(), head) == duplicates.end())
            duplicates.push_back(head);
    };
    for (const auto& e : entries) {
        if (e.enabled != "1")
            continue;
        // With the same baseurl in [a], [b] and [c], seen keeps [a]; [b] adds [b] and [a], and [c]
        // adds only itself, since add() skips heads already listed. The result is [b], [a], [c].
        auto it = std::find_if(seen.begin(), seen.end(), [&](const auto& p) { return p.first == e.baseurl; });
        if (it != seen.end()) {
            add(e.head);
            add(it->second);
        } else {
            seen.emplace_back(e.baseurl, e.head);
        }
    }
    const std::string failure =
        "duplicated baseurls's repository:" + set_text(duplicates) + marked("CheckRepoYumActor_failed_reason_2");
    if (!duplicates.empty())
        return {false, failure};
    return {true, ""};
}

// The node is kept as a pointer, so it must outlive the returned ArgsData. A missing repo_info is
// replaced by an empty object for the lookup of repo_name.
CheckRepoYumActor::ArgsData CheckRepoYumActor::prepare_path_config(const Node& node) {
    const base::json::Value* info = member_of(node, "repo_info");
    const base::json::Value empty = base::json::Value::object();
    ArgsData args;
    args.node = &node;
    args.file_name = node_text(node, "id") + "-" + node_text(node, "ip_address") + "-" +
                     node_text(info ? *info : empty, "repo_name");
    args.repo_path = REPO_DIR;
    // Joined without a separator, so REPO_DIR has to end with one. Later code cuts repo_path off
    // the front of backup_file_path to get the folder name back, which needs the path built this
    // way.
    args.temp_repo_path = args.repo_path + args.file_name;
    args.backup_file_path =
        args.repo_path + node_text(node, "id") + "-" + node_text(node, "ip_address") + "-migrate-backup";
    args.repo_switch = probe::download::RepoSwitch(args.repo_path, args.backup_file_path,
                                                   probe::download::RepoSwitch::Placement::inside);
    return args;
}

// The tests come first: duplicates return and unsuitable names throw before anything in the
// repository folder is moved, removed or written. Once set_aside() has run, the caller must call
// restore_repo_config(), because this function restores nothing itself.
std::pair<bool, std::string> CheckRepoYumActor::second_yum_check(ArgsData& args_data) {
    const std::string repo_conf = repo_conf_of(*args_data.node);
    auto dup = check_duplicated_baseurl(repo_conf);
    if (!dup.first)
        return dup;
    const std::string backup_name = args_data.backup_file_path.substr(args_data.repo_path.size());
    if (!is_plain_component(args_data.file_name) || !is_plain_component(backup_name))
        throw std::runtime_error("the repository file name " + base::text::repr(args_data.file_name) +
                                 " or the backup folder name " + base::text::repr(backup_name) +
                                 " is not a plain file name");
    args_data.repo_switch.set_aside();
    // lexists() also sees a link whose target is gone, and unlink() removes the link and not its
    // target. errno is read right after the failed call, before another call can change it.
    if (base::fs::lexists(args_data.temp_repo_path) && ::unlink(args_data.temp_repo_path.c_str()) != 0)
        throw std::runtime_error("cannot remove " + args_data.temp_repo_path + ": " + errno_text(errno));
    base::fs::write_file_atomic(args_data.temp_repo_path, repo_conf, common::TEMP_FILE_MODE,
                                base::fs::Symlink::replace);
    // Old cached metadata is dropped first, so that the makecache below has to fetch from the new
    // repository instead of relying on the cache.
    bool result = send_yum_clean_all();
    if (!result)
        return {result, ""};
    // Only the verdict is kept, so the caller reports the general message for a failure here. The
    // cleaning afterwards drops the cache of the temporary repository, and its own result does not
    // count.
    result = send_yum_makecache("second time yum makecache fail ,add repo " + args_data.temp_repo_path).first;
    send_yum_clean_all();
    return {result, ""};
}

// Also runs when second_yum_check() stopped early, so a temporary file that does not exist is
// passed over without an error.
void CheckRepoYumActor::restore_repo_config(ArgsData& args_data, const std::string& log_node_info) {
    LOG().info(log_node_info + ",deleting local temp file " + args_data.temp_repo_path);
    struct stat st {};
    const std::string backup_name = args_data.backup_file_path.substr(args_data.repo_path.size());
    const bool names_ok = is_plain_component(args_data.file_name) && is_plain_component(backup_name);
    if (names_ok && ::lstat(args_data.temp_repo_path.c_str(), &st) == 0) {
        // lstat() describes the entry itself, so a link is recognised here and left in place. A
        // failed deletion is only logged, because the original files still have to be put back.
        if (S_ISLNK(st.st_mode)) {
            LOG().info(args_data.temp_repo_path + " is a link file , don't remove");
        } else if (::unlink(args_data.temp_repo_path.c_str()) != 0) {
            LOG().error(log_node_info + ",fail to delete " + args_data.temp_repo_path + "," + errno_text(errno));
        }
    }
    // Called even if the names were refused or the deletion failed. The backup is removed only
    // afterwards, since it must not go before the files are back.
    args_data.repo_switch.put_back();
    if (names_ok && args_data.backup_file_path.find(args_data.repo_path) != std::string::npos)
        args_data.repo_switch.remove_backup();
    LOG().info(log_node_info + ",second time yum make cache finish, deleting remote file " + args_data.repo_path);
}

}  // namespace vx::env_check
