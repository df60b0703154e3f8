/*
 * Keeps the five lists in one process-wide object that is built on first use and handed out by
 * reference. A rule text is split and its expressions compiled before anything is appended, so an
 * error leaves the lists as they were. Checkers work on copies, so rules must be added before a
 * checker is constructed.
 */
#include "checker/ignore_lists.hpp"

#include <regex>
#include <stdexcept>

#include <fmt/format.h>

#include "base/fs.hpp"
#include "base/text.hpp"
#include "common/constants/paths.hpp"

namespace vx::checker {

namespace text = base::text;

// The text is kept beside the expression because std::regex cannot give its source back.
IgnorePattern::IgnorePattern(const std::string& pattern) : text_(pattern), re_(pattern, std::regex::ECMAScript) {}

bool IgnorePattern::matches_start(const std::string& name) const {
    // The length is tested first because std::regex implementations may recurse for each character
    // and exhaust the stack on a long name. match_continuous ties the match to the first
    // character.
    return name.size() <= text::REGEX_INPUT_LIMIT &&
           std::regex_search(name, re_, std::regex_constants::match_continuous);
}

namespace {

// The folder of the system's own runtime under /usr/local: the parent of the solver tools' bin.
std::string runtime_prefix() {
    return base::fs::dirname(common::LIBSOLV_TOLLS_PATH);
}

IgnoreRules defaults() {
    // No package pattern is set, so rpms starts empty.
    IgnoreRules d;
    d.files = {"/etc/mtab",           "/var/lib/rpm", "/etc/cups/subscriptions.conf",
               "/etc/selinux/config", "/etc/adjtime", "/etc/kiv"};
    // ".+" needs at least one more character: "session.+" matches "session-2.scope" but not
    // "session" alone.
    d.service = {"session.+",
                 "proc-sys-fs.+",
                 "sys-devices-LNXSYSTM.+",
                 "sys-kernel-debug-tracing.mount",
                 "dnf-makecache.service",
                 "sys-devices-pci.+",
                 "NetworkManager-dispatcher.service",
                 "systemd-hostnamed.service"};
    // Several of these change without anyone setting them: kernel.random.uuid differs at every
    // read, kernel.random.boot_id at every boot.
    d.kernel = {"fs.dentry-state",
                "fs.file-max",
                "fs.file-nr",
                "fs.inode-nr",
                "fs.inode-state",
                "kernel.ns_last_pid",
                "kernel.random.boot_id",
                "kernel.random.entropy_avail",
                "kernel.random.uuid",
                "kernel.pty.nr",
                "net.ipv4.tcp_fastopen_key",
                "net.netfilter.nf_conntrack_count",
                "vm.user_reserve_kbytes"};
    // Plain paths, not expressions; a trailing slash does no harm because FileSystemChecker
    // normalises them.
    d.dirs = {"/var/tmp",
              "/etc/selinux/targeted/active",
              "/var/lib/rpm/",
              "/run/udev",
              "/run/systemd",
              "/run/lock/",
              "/run/log/journal/",
              "/run/systemd/units/",
              "/run/systemd/journal/streams",
              "/run/systemd/transient/",
              "/run/systemd/sessions/",
              "/run/udev/links/",
              "/run/udev/tags/power-switch",
              runtime_prefix()};
    return d;
}

IgnoreRules& lists() {
    // The language makes this first construction thread-safe. Later changes take no lock, so they
    // must not overlap with readers.
    static IgnoreRules current = defaults();
    return current;
}

// The non-empty pieces of one field, in order.
PatternList pieces(const std::string& field) {
    PatternList out;
    if (field.empty())
        return out;
    for (std::string& piece : text::split(field, ","))
        if (!piece.empty())
            out.push_back(std::move(piece));
    return out;
}

// Compiles each pattern only to test it, and turns a regex_error into an invalid_argument that
// names the piece.
void check_patterns(const PatternList& patterns) {
    for (const std::string& pattern : patterns) {
        try {
            (void)IgnorePattern(pattern);
        } catch (const std::regex_error& e) {
            throw std::invalid_argument(fmt::format("ignore check item {} is not a valid regular expression: {}",
                                                    text::repr(pattern), e.what()));
        }
    }
}

void append(PatternList& to, const PatternList& more) {
    // `more` must be another list than `to`: inserting a vector's own range into itself is
    // undefined.
    to.insert(to.end(), more.begin(), more.end());
}

}  // namespace

PatternList& IGNORE_FILES() {
    return lists().files;
}
PatternList& IGNORE_RPMS() {
    return lists().rpms;
}
PatternList& IGNORE_SERVICE() {
    return lists().service;
}
PatternList& IGNORE_KERNEL() {
    return lists().kernel;
}
PatternList& IGNORE_DIRS() {
    return lists().dirs;
}

void restore_default_ignore_lists() {
    // Assigns in place, so references from the accessors stay valid, but iterators into the lists
    // do not.
    lists() = defaults();
}

IgnoreRules parse_ignore_rules(std::string_view spec) {
    IgnoreRules parsed;
    if (spec.empty())
        return parsed;
    // There is no escape for the separators: the pattern "a{1,2}" falls apart into "a{1" and "2}",
    // and a ":" inside a pattern changes the field count. "::/var/cache::" gives five fields, of
    // which only the directories are filled.
    const std::vector<std::string> fields = text::split(spec, ":");
    if (fields.size() != 5) {
        throw std::invalid_argument(
            fmt::format("ignore check item {} must have five fields separated by ':' "
                        "(files:packages:directories:services:kernel parameters), it has {}",
                        text::repr(spec), fields.size()));
    }
    parsed.files = pieces(fields[0]);
    parsed.rpms = pieces(fields[1]);
    parsed.dirs = pieces(fields[2]);
    parsed.service = pieces(fields[3]);
    parsed.kernel = pieces(fields[4]);
    // dirs is left out because its pieces are paths and are never compiled.
    for (const PatternList* patterns : {&parsed.files, &parsed.rpms, &parsed.service, &parsed.kernel})
        check_patterns(*patterns);
    return parsed;
}

void extend_ignore_lists(std::string_view spec) {
    const IgnoreRules more = parse_ignore_rules(spec);
    append(IGNORE_FILES(), more.files);
    append(IGNORE_RPMS(), more.rpms);
    append(IGNORE_DIRS(), more.dirs);
    append(IGNORE_SERVICE(), more.service);
    append(IGNORE_KERNEL(), more.kernel);
}

}  // namespace vx::checker
