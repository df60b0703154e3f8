/*
 * Turns a list of replaced settings paths into a short text record below a root, and reads it back
 * for a closing message. lines() builds the text, write_record() stores it or removes an outdated
 * one, and read_record() returns the lines that closing_note() strings together. Writer and reader
 * agree only through the shared line prefix.
 */
#include "collect/setting_mirror/replaced_settings.hpp"

#include <unistd.h>

#include <cerrno>
#include <exception>

#include "base/below_root.hpp"
#include "base/fs.hpp"
#include "base/text.hpp"
#include "collect/pkgfile_setting/config_check_data.hpp"

namespace vx::collect::setting_mirror::replaced_settings {

namespace {

// Changing this text makes read_record() skip the lines of records written before.
constexpr std::string_view kPrefix = "replaced: ";

// `folder` must end in a slash, or "/etc/nftables" would also take in "/etc/nftables.conf". The
// folder itself is not below itself.
bool below(std::string_view path, std::string_view folder) {
    return path.size() > folder.size() && path.substr(0, folder.size()) == folder;
}

}  // namespace

// Compares plain text, so the caller has to normalize the path first, as lines() does.
bool decides_remote_access(std::string_view path) {
    // sshd's own file and its drop-ins, the network's settings, the firewall's rules.
    for (const std::string_view file :
         {"/etc/ssh/sshd_config", "/etc/sysconfig/network", "/etc/nftables.conf", "/etc/sysconfig/nftables.conf"})
        if (path == file)
            return true;
    for (const std::string_view folder : {"/etc/ssh/sshd_config.d/", "/etc/sysconfig/network-scripts/",
                                          "/etc/NetworkManager/", "/etc/firewalld/", "/etc/nftables/"})
        if (below(path, folder))
            return true;
    // These stems have no closing slash, so "/etc/sysconfig/iptables-config" matches as well as
    // "/etc/sysconfig/iptables".
    for (const std::string_view stem : {"/etc/sysconfig/iptables", "/etc/sysconfig/ip6tables"})
        if (path.substr(0, stem.size()) == stem)
            return true;
    return false;
}

std::vector<std::string> lines(const std::vector<std::string>& replaced, const std::string& policy) {
    if (replaced.empty())
        return {};
    // The number covers the whole list: three paths with only sshd_config among them give two
    // lines, the first saying 3.
    std::vector<std::string> out{std::string(kPrefix) + std::to_string(replaced.size()) +
                                 " changed settings files of the old system by the new system's defaults, the old "
                                 "system's kept beside each as .rpmsave (the list: " +
                                 std::string(pkgfile_setting::REPLACED_KEY) + " of " + policy + ")"};
    for (const std::string& path : replaced) {
        // A line end inside a path would split its entry, and the second part would lack the
        // prefix that read_record() looks for.
        if (path.find('\n') != std::string::npos || !decides_remote_access(base::fs::normpath(path)))
            continue;
        out.push_back(std::string(kPrefix) + path + ", which decides remote access, by the new system's default (the " +
                      "old system's is " + path + ".rpmsave)");
    }
    return out;
}

void write_record(const std::string& root, const std::vector<std::string>& replaced, const std::string& policy) {
    const std::string record = base::fs::resolve_below(root, PATH, false);
    const std::vector<std::string> text = lines(replaced, policy);
    // Empty text means that nothing was replaced, so a record left by an earlier run must go or it
    // would still be reported.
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
        // Lines already gathered are dropped too, so a failure gives no partial record.
        return {};
    }
    return out;
}

std::string closing_note(const std::vector<std::string>& record) {
    std::string out;
    // The separator leads each entry, so the result can be appended directly to a sentence, and an
    // empty record adds nothing.
    for (const std::string& line : record)
        out += "; " + line;
    return out;
}

}  // namespace vx::collect::setting_mirror::replaced_settings
