#include "collect/setting_mirror/replaced_settings.hpp"

#include <unistd.h>

#include <cerrno>
#include <exception>

#include "base/below_root.hpp"
#include "base/fs.hpp"
#include "base/text.hpp"

namespace vx::collect::setting_mirror::replaced_settings {

namespace {

constexpr std::string_view kPrefix = "replaced: ";

bool below(std::string_view path, std::string_view folder) {
    return path.size() > folder.size() && path.substr(0, folder.size()) == folder;
}

}  // namespace

bool decides_remote_access(std::string_view path) {
    if (path == "/etc/ssh/sshd_config" || path == "/etc/sysconfig/network")
        return true;
    if (below(path, "/etc/sysconfig/network-scripts/") || below(path, "/etc/NetworkManager/") ||
        below(path, "/etc/firewalld/"))
        return true;
    return path.substr(0, std::string_view("/etc/sysconfig/iptables").size()) == "/etc/sysconfig/iptables";
}

std::vector<std::string> lines(const std::vector<std::string>& replaced, const std::string& policy) {
    if (replaced.empty())
        return {};
    std::vector<std::string> out{std::string(kPrefix) + std::to_string(replaced.size()) +
                                 " of the old system's changed settings files by the new system's defaults (the "
                                 "list: rpm_save of " +
                                 policy + ")"};
    for (const std::string& path : replaced) {
        if (path.find('\n') != std::string::npos || !decides_remote_access(base::fs::normpath(path)))
            continue;
        out.push_back(std::string(kPrefix) + path + " (the old system's at " + path + ".rpmsave)");
    }
    return out;
}

void write_record(const std::string& root, const std::vector<std::string>& replaced, const std::string& policy) {
    const std::string record = base::fs::resolve_below(root, PATH, false);
    const std::vector<std::string> text = lines(replaced, policy);
    if (text.empty()) {
        if (base::fs::lexists(record) && ::unlink(record.c_str()) != 0)
            throw base::fs::OsError(errno, record);
        return;
    }
    base::fs::makedirs(base::fs::dirname(record), 0755, true);
    base::fs::write_file_atomic(record, base::text::join("\n", text) + "\n", 0644, base::fs::Symlink::replace);
}

std::vector<std::string> read_record(const std::string& root) {
    std::vector<std::string> out;
    try {
        const std::string record = base::fs::resolve_below(root, PATH);
        if (!base::fs::isfile(record))
            return {};
        for (const std::string& line : base::text::splitlines(base::fs::read_file(record)))
            if (base::text::startswith(line, kPrefix))
                out.push_back(line);
    } catch (const std::exception&) {
        return {};
    }
    return out;
}

std::string closing_note(const std::vector<std::string>& record) {
    std::string out;
    for (const std::string& line : record)
        out += "; " + line;
    return out;
}

}  // namespace vx::collect::setting_mirror::replaced_settings
