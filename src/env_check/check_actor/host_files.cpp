#include "env_check/check_actor/host_files.hpp"

#include <fstream>
#include <sstream>

#include "base/text.hpp"
#include "common/constants/paths.hpp"

namespace vx::env_check {

std::filesystem::path& host_root() {
    static std::filesystem::path root;
    return root;
}

std::string on_host(std::string_view absolute_path) {
    return common::rooted(host_root(), absolute_path).string();
}

HostRootScope::HostRootScope(std::filesystem::path root) : old_(host_root()) {
    host_root() = std::move(root);
}

HostRootScope::~HostRootScope() {
    host_root() = old_;
}

std::optional<std::string> shell_unquote(std::string_view text) {
    std::string out;
    std::size_t i = 0;
    while (i < text.size()) {
        const char c = text[i];
        if (c == ' ' || c == '\t' || c == '#')
            break;
        if (c == '\'') {
            const std::size_t end = text.find('\'', i + 1);
            if (end == std::string_view::npos)
                return std::nullopt;
            out.append(text.substr(i + 1, end - i - 1));
            i = end + 1;
        } else if (c == '"') {
            ++i;
            bool closed = false;
            while (i < text.size()) {
                const char d = text[i];
                if (d == '"') {
                    closed = true;
                    ++i;
                    break;
                }
                if (d == '\\' && i + 1 < text.size()) {
                    const char e = text[i + 1];
                    if (e == '$' || e == '`' || e == '"' || e == '\\') {
                        out += e;
                        i += 2;
                        continue;
                    }
                    if (e == '\n') {
                        i += 2;
                        continue;
                    }
                }
                out += d;
                ++i;
            }
            if (!closed)
                return std::nullopt;
        } else if (c == '\\') {
            if (i + 1 < text.size())
                out += text[i + 1];
            i += 2;
        } else {
            out += c;
            ++i;
        }
    }
    return out;
}

std::optional<std::string> os_release_value(const std::string& path, std::string_view key) {
    std::ifstream in(path);
    if (!in)
        return std::nullopt;
    std::string line;
    while (std::getline(in, line)) {
        const std::string stripped = base::text::strip(line);
        if (stripped.empty() || stripped.front() == '#')
            continue;
        const auto eq = stripped.find('=');
        if (eq == std::string::npos)
            continue;
        if (base::text::strip(stripped.substr(0, eq)) != key)
            continue;
        return shell_unquote(stripped.substr(eq + 1));
    }
    return std::nullopt;
}

std::string distribution_id() {
    const auto id = os_release_value(on_host("/etc/os-release"), "ID");
    return id ? base::text::replace(base::text::lower(*id), " ", "_") : std::string();
}

std::string distribution_version() {
    return os_release_value(on_host("/etc/os-release"), "VERSION_ID").value_or("");
}

}  // namespace vx::env_check
