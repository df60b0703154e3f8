/*
 * Fails the check when a graphical desktop is installed and the host is at the graphical run
 * level. Installed package names are first matched against the list for the host's release;
 * runlevel is asked only if a group counts as installed, so a host without one passes whatever its
 * run level. Both helpers hand a failed command back as text next to their result, and run turns
 * that into a failed message. Only the graphical finding carries the startup_adapt request.
 */
#include "env_check/check_actor/uplift_probe/startup_check_actor.hpp"

#include <set>

#include "base/text.hpp"
#include "common/command_executor.hpp"
#include "common/logger_generator.hpp"
#include "common/rpm_query.hpp"
#include "env_check/check_actor/host_files.hpp"

namespace vx::env_check {

namespace {

auto& LOG() {
    return common::UPLIFT_PROBE_LOG();
}

std::string code_text(const std::optional<int>& code) {
    return code ? std::to_string(*code) : std::string("None");
}

std::string set_text(const std::vector<std::string>& items) {
    std::string out = "{";
    for (std::size_t i = 0; i < items.size(); ++i)
        out += (i ? ", " : "") + base::text::repr(items[i]);
    return out + "}";
}

}  // namespace

// Keys are the release id joined with the major version, exactly as get_installed_graphical_types
// builds them; one written differently would never match. The "default" entry has to stay, because
// the lookup falls back on it and then uses the iterator without another test. The length of a
// list is the divisor of the share test, so adding a package can raise the number of matches
// needed.
const GraphicalGroups& GRAPHICAL_RPMS_GROUPS() {
    static const GraphicalGroups groups{
        {"centos6",
         {{"GNOME",
           {"gnome-desktop", "gnome-session", "gnome-panel", "nautilus", "gnome-terminal", "metacity", "control-center",
            "gnome-themes", "gnome-icon-theme", "gnome-backgrounds", "gnome-screensaver", "gnome-system-monitor",
            "gnome-utils"}}}},
        {"centos7",
         {{"GNOME",
           {"xorg-x11-server-Xorg", "gnome-desktop3", "gdm", "gnome-session", "gnome-shell", "gnome-terminal",
            "nautilus", "control-center", "gnome-settings-daemon", "gnome-keyring"}}}},
        {"sles11",
         {{"GNOME",
           {"gnome-desktop", "gnome-panel", "gnome-session", "metacity", "nautilus", "gnome-terminal",
            "gnome-control-center", "gnome-themes", "gnome-icon-theme", "gnome-keyring"}}}},
        {"sles12",
         {{"GNOME",
           {"gnome-desktop", "gnome-shell", "gnome-session", "gnome-control-center", "gnome-terminal", "nautilus",
            "gdm", "gnome-settings-daemon", "gnome-keyring", "gnome-menus", "gnome-icon-theme"}}}},
        {"default", {{"GNOME", {"gnome-session", "gnome-shell", "nautilus", "gnome-terminal", "gnome-desktop"}}}},
    };
    return groups;
}

// Returns success, the error text and the group names. An empty list with true means that no group
// had enough packages, not that the query failed.
std::tuple<bool, std::string, std::vector<std::string>> StartupCheckActor::get_installed_graphical_types() {
    std::vector<std::string> installed_graphical_types;
    const std::vector<std::string> cmd = common::rpm::all_query();
    const auto r = common::CommandExecutor::run_single_cmd(cmd);
    if (!r.status || *r.status != 0) {
        std::string error_msg = marked("StartupCheckActor_failed_reason_1") + "[" + base::text::repr(cmd) + "]," +
                                code_text(r.status) + "," + r.error;
        LOG().error("Failed to run the command [" + base::text::repr(cmd) + "],error:" + r.error);
        return {false, error_msg, {}};
    }
    // The pattern ^(.*?)-\d by hand: the text before the first "-" that a digit follows.
    std::set<std::string> names;
    for (const auto& line : base::text::splitlines(r.output.value_or(""))) {
        // "gnome-desktop3-3.28.2-2.el7.x86_64" passes over the dash before "desktop3" and is cut
        // at the next one, giving "gnome-desktop3". A line without a dash before a digit adds no
        // name.
        for (std::size_t dash = line.find('-'); dash != std::string::npos; dash = line.find('-', dash + 1)) {
            if (dash + 1 < line.size() && line[dash + 1] >= '0' && line[dash + 1] <= '9') {
                names.insert(line.substr(0, dash));
                break;
            }
        }
    }
    const common::os_release::Record release = host_release();
    // Only the version's part before the first dot counts: "centos" with "7.9" gives "centos7".
    // Without a dot, find returns npos and substr takes the whole version.
    const std::string key = release.id + release.version_id.substr(0, release.version_id.find('.'));
    LOG().info("os_release of the node to be upgraded is:" + key);
    const auto& groups = GRAPHICAL_RPMS_GROUPS();
    auto entry = groups.end();
    for (auto it = groups.begin(); it != groups.end(); ++it)
        if (it->first == key)
            entry = it;
    if (entry == groups.end())
        for (auto it = groups.begin(); it != groups.end(); ++it)
            if (it->first == "default")
                entry = it;
    for (const auto& [type, packages] : entry->second) {
        std::vector<std::string> matched;
        for (const auto& p : packages)
            if (names.count(p))
                matched.push_back(p);
        if (matched.empty())
            continue;
        LOG().info("The rpm packages the installed graphics software depends on include\xEF\xBC\x9A" +
                   set_text(matched));
        // The share must be above two fifths: of the ten centos7 packages four are too few and
        // five are enough; of the five default ones it takes three. Without the casts the integer
        // division would give 0 for every partial match.
        if (static_cast<double>(matched.size()) / static_cast<double>(packages.size()) > 0.4)
            installed_graphical_types.push_back(type);
    }
    return {true, "", installed_graphical_types};
}

// The flag is false after an error too, so the caller has to test the text first; otherwise an
// unreadable run level would pass as a text boot.
std::pair<std::string, bool> StartupCheckActor::is_run_graphical() {
    const std::vector<std::string> cmd{"runlevel"};
    const auto r = common::CommandExecutor::run_single_cmd(cmd);
    // A run level that could not be read (also after a time-out) is an error, not a text boot.
    if (!r.status || *r.status != 0) {
        LOG().error("Failed to run the command: [" + base::text::repr(cmd) + "],error:" + r.error);
        return {marked("StartupCheckActor_failed_reason_1") + "[" + base::text::repr(cmd) + "]," + code_text(r.status) +
                    "," + r.error,
                false};
    }
    const auto pieces = base::text::split(r.output.value_or(""), " ");
    // runlevel prints the previous level and then the current one, as in "N 5", so the last piece
    // is the one that counts. Stripping removes the line end, which would otherwise spoil the
    // comparison.
    const std::string run_level = base::text::strip(pieces.back());
    LOG().info("The running level of the current environment is " + run_level + ".");
    return {"", run_level == GRAPHICAL};
}

ReturnMessage StartupCheckActor::run(Node&) {
    auto [ret, error_msg, types] = get_installed_graphical_types();
    if (!ret)
        return ReturnMessage(false, marked("StartupCheckActor_failed_solution_1"), nullptr, error_msg);
    // Passing here skips the run level query, so a host without a listed desktop cannot fail
    // because of runlevel.
    if (types.empty()) {
        LOG().info("No GUI software is installed on the node to be upgraded");
        return ReturnMessage(true);
    }
    LOG().info("The following GUI software which has been installed on the node to be upgraded is:" +
               base::text::repr(types));
    auto [run_error, graphical] = is_run_graphical();
    if (!run_error.empty())
        return ReturnMessage(false, marked("StartupCheckActor_failed_solution_2"), nullptr, run_error);
    if (graphical) {
        base::json::Value message = scene_request("startup_adapt");
        const std::string solution = marked("StartupCheckActor_failed_solution_3");
        const std::string reason = base::text::repr(types) + marked("StartupCheckActor_failed_reason_3");
        LOG().info(
            "The node to be upgraded starts in GUI mode. After the upgrade is complete, the node starts in CLI mode");
        return ReturnMessage(false, solution, std::move(message), reason);
    }
    return ReturnMessage(true, "", nullptr, "");
}

}  // namespace vx::env_check
