/*
 * Keeps the special system paths as function-local statics, built on first use, so callers in
 * other translation units do not depend on static initialisation order. The retain list is a
 * changeable copy of a constant list, while the deletion patterns are constant and are compiled
 * once for matching.
 */
#include "collect/pkgfile_setting/rule_lists.hpp"

#include <regex>
#include <string_view>

#include "base/text.hpp"

namespace vx::collect::pkgfile_setting {

const std::vector<std::string>& initial_retain_list() {
    static const std::vector<std::string> paths{"/etc/passwd",  "/etc/shadow",      "/etc/group",
                                                "/etc/gshadow", "/etc/sudoers",     "/etc/fstab",
                                                "/etc/hosts",   "/etc/resolv.conf", "/root/.bashrc"};
    return paths;
}

std::vector<std::string>& RETAIN_LIST() {
    // A copy, so entries appended through the returned reference leave initial_retain_list()
    // unchanged.
    static std::vector<std::string> list = initial_retain_list();
    return list;
}

const std::vector<std::string>& DELETED_LIST() {
    static const std::vector<std::string> patterns{"/etc/fstab",  "/etc/default/grub", "/etc/shadow",
                                                   "/etc/passwd", "/etc/group",        "/var/lib/rpm.*"};
    return patterns;
}

bool matches_deleted_list(const std::string& path) {
    static const std::vector<std::regex> compiled = [] {
        std::vector<std::regex> out;
        for (const std::string& pattern : DELETED_LIST())
            out.emplace_back(pattern, std::regex::ECMAScript);
        return out;
    }();
    // The patterns are fixed texts, the last with ".*": the start of a long path decides alone.
    const std::string_view head = std::string_view(path).substr(0, base::text::REGEX_INPUT_LIMIT);
    for (const std::regex& pattern : compiled) {
        // match_continuous ties the match to the first character but not to the end:
        // "/etc/passwd-" matches "/etc/passwd", "/srv/etc/passwd" does not.
        if (std::regex_search(head.begin(), head.end(), pattern, std::regex_constants::match_continuous))
            return true;
    }
    return false;
}

}  // namespace vx::collect::pkgfile_setting
