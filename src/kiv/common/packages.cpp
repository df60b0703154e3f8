/*
 * Queries and changes the host's rpm database through /bin/rpm, checking the exit status before
 * any output is taken as an answer. A removal takes two steps: get_remaining_rpms picks the names,
 * then remove_remaining_rpms lists them, asks the operator and hands them one at a time to
 * uninstall_rpm. Failures that rpm reports are logged and come back as return values, while an rpm
 * that cannot start throws to the caller.
 */
#include "kiv/common/packages.hpp"

#include <unistd.h>
#include <cerrno>

#include "base/fs.hpp"
#include "base/text.hpp"
#include "common/rpm_query.hpp"
#include "kiv/common/constants.hpp"
#include "kiv/common/logger.hpp"
#include "kiv/common/prompts.hpp"
#include "kiv/common/runner.hpp"
#include "kiv/common/state_files.hpp"

namespace vx::kiv {

namespace process = base::process;
namespace text = base::text;

namespace {

const common::rpm::Argv kRpm{"/bin/rpm"};

// Standard output captured, the error output the command's own.
process::Outcome query(const Command& argv) {
    return process::execute(argv, kRunnerPolicy, {.err = process::Output::inherit()});
}

}  // namespace

int record_origin_rpms() {
    const std::string path(CHROOT_SOURCE_RPMLIST);
    if (base::fs::lexists(path)) {
        log().warning("path:%s already exists, we will clean it", path);
        // The new list is appended, so an old file left in place would keep its names ahead of the
        // new ones. For a symbolic link, unlink removes the link and not its target.
        if (::unlink(path.c_str()) != 0) {
            log().error("unknown error: %s, path: %s is a directory",
                        std::string(base::fs::OsError(errno, path).what()), path);
            return 1;
        }
    }
    const auto [status, output] = shell_cmd(common::rpm::all_query(kRpm, {"--qf", "%{name}\n"}));
    if (status != 0) {
        log().error("get all rpms failed");
        return 1;
    }
    write_lines_to_file(path, output);
    return 0;
}

bool uninstall_rpm(const std::string& rpm_name) {
    log().info("remove rpm %s", rpm_name);
    const process::Outcome outcome = query(common::rpm::erase_nodeps(rpm_name, kRpm));
    // The status is optional: a run that ended without one does not equal 0 and counts as a
    // failure.
    if (outcome.status == 0)
        return true;
    log().error("uninstall rpm %s failed", rpm_name);
    return false;
}

std::pair<bool, std::vector<std::string>> get_remaining_rpms(const std::string& dist_value, bool invert,
                                                             const RpmFilter& keep) {
    if (text::strip(dist_value).empty()) {
        log().error("the distribution tag is empty, no rpm can be matched");
        return {false, {}};
    }
    const process::Outcome outcome = query(common::rpm::labels_with_release_query(kRpm));
    if (outcome.status != 0) {
        log().error("query installed rpms failed, returned %d", outcome.status.value_or(-9));
        return {false, {}};
    }
    std::vector<std::string> names;
    for (const std::string& line : text::split(outcome.out, "\n")) {
        const auto [label, tab, release] = text::partition(line, "\t");
        // The empty piece after the output's last newline has no tab and is dropped here.
        if (tab.empty())
            continue;
        // The != flips the tag test when invert is set. With dist_value "el8" and a tag of "el8",
        // the package is listed without invert (true != false) and left out with it (true !=
        // true). An empty keep is tested first, because calling an empty std::function throws.
        if ((common::rpm::release_tag(release) == dist_value) != invert && (!keep || keep(label, release)))
            names.push_back(label);
    }
    if (names.empty())
        log().info("no remaining rpms need to be removed");
    return {true, names};
}

bool remove_remaining_rpms(const Args& args, const std::vector<std::string>& rpmlist, bool* declined) {
    log().info("remove residual rpms from rpmlist");
    for (const std::string& name : rpmlist)
        if (!text::strip(name).empty())
            log().info("%s", name);
    const bool confirmed = ask_for_continue(args, COMMON_REMOVE_PKGS_CONFIRMED, COMMON_REMOVE_PKGS_DENIED);
    if (declined != nullptr)
        *declined = !confirmed;
    // A refusal is no failure: the result stays true, and declined is what tells it from a
    // completed removal.
    if (!confirmed)
        return true;
    bool result = true;
    int count = 0;
    for (const std::string& name : rpmlist) {
        if (text::strip(name).empty())
            continue;
        ++count;
        // A failed removal is remembered but does not stop the loop, so the later names are still
        // tried.
        if (!uninstall_rpm(name))
            result = false;
    }
    log().info("remove %d remaining rpms done.", count);
    return result;
}

std::string get_systemd_release() {
    const process::Outcome outcome = query(common::rpm::release_query("systemd", kRpm));
    if (outcome.status != 0) {
        // rpm says "package systemd is not installed" on its standard output.
        const std::string said = text::strip(text::strip(outcome.err).empty() ? outcome.out : outcome.err);
        // The last line of rpm's message is enough here; said is tested first because back() needs
        // at least one line.
        log().error(
            "failed to get systemd release version: %s (the dist tag of the old packages is read from the "
            "installed systemd package): install systemd",
            said.empty() ? std::string("rpm -q systemd failed") : text::splitlines(said).back());
        return "";
    }
    for (const std::string& line : text::splitlines(outcome.out))
        if (!line.empty())
            return line;
    return "";
}

}  // namespace vx::kiv
