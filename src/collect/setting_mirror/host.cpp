#include "collect/setting_mirror/host.hpp"

#include <fstream>
#include <regex>
#include <sstream>

#include "base/fs.hpp"
#include "base/text.hpp"
#include "common/constants/paths.hpp"

namespace vx::collect::setting_mirror {

namespace {

std::string file_text(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

}  // namespace

std::filesystem::path& host_root() {
    static std::filesystem::path root;
    return root;
}

std::string on_host(std::string_view absolute_path) {
    std::string path = common::rooted(host_root(), absolute_path).string();
    if (!absolute_path.empty() && absolute_path.back() == '/' && (path.empty() || path.back() != '/'))
        path += '/';
    return path;
}

HostRootScope::HostRootScope(std::filesystem::path root) : old_(std::move(host_root())) {
    host_root() = std::move(root);
}

HostRootScope::~HostRootScope() {
    host_root() = std::move(old_);
}

Release running_release() {
    Release release;
    const std::string os_release = on_host("/etc/os-release");
    if (base::fs::isfile(os_release)) {
        for (const std::string& line : base::text::splitlines(file_text(os_release))) {
            const auto [key, eq, value] = base::text::partition(base::text::strip(line), "=");
            if (eq.empty())
                continue;
            const std::string unquoted = base::text::strip(base::text::strip(value), "\"'");
            if (key == "ID" && release.id.empty())
                release.id = base::text::lower(unquoted);
            else if (key == "VERSION_ID" && release.version.empty())
                release.version = unquoted;
        }
        return release;
    }
    const std::string suse = file_text(on_host("/etc/SuSE-release"));
    if (!suse.empty()) {
        std::string version, patch;
        for (const std::string& line : base::text::splitlines(suse)) {
            const auto [key, eq, value] = base::text::partition(line, "=");
            if (eq.empty())
                continue;
            if (base::text::strip(key) == "VERSION")
                version = base::text::strip(value);
            else if (base::text::strip(key) == "PATCHLEVEL")
                patch = base::text::strip(value);
        }
        if (base::text::lower(suse).find("enterprise server") != std::string::npos)
            release.id = "sles";
        else if (base::text::lower(suse).find("enterprise desktop") != std::string::npos)
            release.id = "sled";
        else
            release.id = "opensuse";
        release.version = patch.empty() || patch == "0" ? version : version + "." + patch;
        return release;
    }
    const std::string redhat = base::text::strip(file_text(on_host("/etc/redhat-release")));
    if (!redhat.empty()) {
        const std::string lower = base::text::lower(redhat);
        if (lower.rfind("centos", 0) == 0)
            release.id = "centos";
        else if (lower.rfind("red hat enterprise linux", 0) == 0)
            release.id = "rhel";
        else
            release.id = base::text::split_whitespace(lower).front();
        std::smatch m;
        static const std::regex version_re("release ([0-9][0-9.]*)");
        if (std::regex_search(redhat, m, version_re))
            release.version = m[1];
    }
    return release;
}

}  // namespace vx::collect::setting_mirror
