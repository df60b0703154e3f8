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

}  // namespace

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
    TextMap result;
    for (auto& [key, value] : base::ini::read_key_values(raw, {.delimiter = delim}))
        result.emplace(std::move(key), std::move(value));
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
    // The INI reader checks the decoding (base::ini::DecodeError) and reads line ends in text mode.
    base::ini::ConfigParser config;
    config.read_string(text, path);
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
