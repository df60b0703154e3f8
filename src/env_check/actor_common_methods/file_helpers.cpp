#include "env_check/actor_common_methods/file_helpers.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <sstream>
#include <stdexcept>
#include <string_view>
#include <vector>

#include "base/fs.hpp"
#include "base/ini.hpp"
#include "base/process.hpp"
#include "base/text.hpp"
#include "common/logger_generator.hpp"

namespace vx::env_check {

namespace {

auto& LOG() {
    return common::UPLIFT_PROBE_LOG();
}

constexpr mode_t kLineFileMode = 0600;

// A text that would become more than one line: any "\r", or a "\n" other than a final one.
bool breaks_lines(std::string_view text) {
    if (!text.empty() && text.back() == '\n')
        text.remove_suffix(1);
    return text.find_first_of("\r\n") != std::string_view::npos;
}

void refuse_line_break(std::string_view what, std::string_view text) {
    if (breaks_lines(text))
        throw std::invalid_argument(std::string(what) + " holds a line end: " + base::text::repr(text));
}

void append(const std::string& filename, std::string_view text) {
    const int fd = ::open(filename.c_str(), O_RDWR | O_CREAT | O_APPEND | O_CLOEXEC, kLineFileMode);
    if (fd < 0)
        throw base::fs::OsError(errno, filename);
    // One write call: with O_APPEND the line lands whole at the end of the file.
    if (const int err = base::fs::write_all(fd, text)) {
        ::close(fd);
        throw base::fs::OsError(err, filename);
    }
    if (::close(fd) != 0)
        throw base::fs::OsError(errno, filename);
}

// Components of a path: non-empty parts between "/" that are not ".".
std::vector<std::string_view> components(std::string_view path) {
    std::vector<std::string_view> out;
    std::size_t i = 0;
    while (i <= path.size()) {
        std::size_t j = path.find('/', i);
        if (j == std::string_view::npos)
            j = path.size();
        std::string_view part = path.substr(i, j - i);
        if (!part.empty() && part != ".")
            out.push_back(part);
        i = j + 1;
    }
    return out;
}

// The parent as is_dir_depth_legal steps: up to and including the last "/", trailing "/"
// removed unless only "/" is left; "" for a path without "/".
std::string parent_of(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return {};
    std::string head = path.substr(0, slash + 1);
    if (head.find_first_not_of('/') != std::string::npos)
        while (!head.empty() && head.back() == '/')
            head.pop_back();
    return head;
}

}  // namespace

bool is_file_readable(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
        return false;
    return ::access(path.c_str(), R_OK) == 0;
}

bool is_sub_directory(const std::string& sub_path, const std::string& parent_path) {
    const std::string s = base::text::strip(sub_path);
    const std::string p = base::text::strip(parent_path);
    if (!base::text::startswith(s, p))
        return false;
    if (s.size() == p.size())
        return true;
    const bool s_abs = !s.empty() && s[0] == '/';
    const bool p_abs = !p.empty() && p[0] == '/';
    if (s_abs != p_abs)
        throw std::invalid_argument("is_sub_directory: empty parent path for " + base::text::repr(s));
    const auto sc = components(s);
    const auto pc = components(p);
    if (pc.size() > sc.size())
        return false;
    for (std::size_t i = 0; i < pc.size(); ++i)
        if (sc[i] != pc[i])
            return false;
    return true;
}

bool is_dir_depth_legal(const std::string& dir_name) {
    std::string path = dir_name;
    for (int depth = 0; depth < 20; ++depth) {
        path = parent_of(path);
        if (path == "/")
            return true;
    }
    return false;
}

void write_to_file_in_empty(const std::string& filename, const std::string& topic) {
    refuse_line_break("text", topic);
    struct stat st {};
    const mode_t mode = ::stat(filename.c_str(), &st) == 0 ? (st.st_mode & 07777) : kLineFileMode;
    base::fs::write_file_atomic(filename, topic + "\n", mode);
}

void write_lines_to_file(const std::string& filename, const std::string& lines) {
    refuse_line_break("line", lines);
    append(filename, lines + "\n");
}

void write_topic_to_file(const std::string& filename, const std::string& topic) {
    refuse_line_break("topic", topic);
    if (!topic.empty() && topic[0] == '[')
        throw std::invalid_argument("topic begins with \"[\": " + base::text::repr(topic));
    append(filename, "[" + topic + "]\n");
}

void write_item_to_file(const std::string& filename, const std::string& item_name, const std::string& item_content) {
    refuse_line_break("item name", item_name);
    if (!item_name.empty() && item_name.back() == '\n')
        throw std::invalid_argument("item name holds a line end: " + base::text::repr(item_name));
    if (item_name.find('=') != std::string::npos)
        throw std::invalid_argument("item name holds \"=\": " + base::text::repr(item_name));
    if (!item_name.empty() && (item_name[0] == '[' || item_name[0] == '#'))
        throw std::invalid_argument("item name reads as a topic or comment: " + base::text::repr(item_name));
    refuse_line_break("item content", item_content);
    append(filename, item_name + "=" + item_content + "\n");
}

TextMap read_file_lines_to_dict(std::istream& filepath, const std::string& delim) {
    std::ostringstream buffer;
    buffer << filepath.rdbuf();
    const std::string raw = buffer.str();
    base::process::check_utf8(raw);
    if (delim.empty())
        throw std::invalid_argument("empty separator");
    TextMap result;
    for (const std::string& line : base::text::split(base::text::normalize_newlines(raw), "\n")) {
        if (line.empty() || line[0] == '#' || line[0] == '[')
            continue;
        const std::vector<std::string> parts = base::text::split(line, delim);
        const std::string key = base::text::strip(parts[0]);
        if (result.find(key) != result.end() || parts.size() < 2)
            continue;
        result[key] = base::text::strip(parts[1]);
    }
    return result;
}

TextMap read_file_to_dict(const std::string& filename, const std::string& delim) {
    struct stat st {};
    if (::stat(filename.c_str(), &st) != 0) {
        LOG().error("read file error, path %s not exist", filename);
        return {};
    }
    if (!S_ISREG(st.st_mode)) {
        LOG().error("read file error, path %s is not file", filename);
        return {};
    }
    try {
        std::istringstream in(base::fs::read_file(filename));
        TextMap result = read_file_lines_to_dict(in, delim);
        LOG().debug("read data from %s done", filename);
        return result;
    } catch (const std::exception& e) {
        LOG().error("read data from %s failed: %s", filename, std::string(e.what()));
        return {};
    }
}

std::string get_item_value(const std::string& path, const std::string& item, const std::string& option) {
    std::string text;
    try {
        text = base::fs::read_file(path);  // read-only: a missing file is not created
    } catch (const base::fs::OsError&) {
        LOG().error("file %s not found", path);
        return {};
    }
    if (auto fault = base::text::utf8_error_text(text))
        throw base::ini::DecodeError(*fault);
    base::ini::ConfigParser config;
    config.read_string(base::text::normalize_newlines(text), path);
    if (!config.has_section(item)) {
        LOG().info("section %s not exist", item);
        return {};
    }
    if (!config.has_option(item, option)) {
        LOG().info("option %s not exist", option);
        return {};
    }
    return config.get(item, option);
}

}  // namespace vx::env_check
