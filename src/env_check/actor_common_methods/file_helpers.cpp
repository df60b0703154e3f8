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

}  // namespace

void write_to_file_in_empty(const std::string& filename, const std::string& topic) {
    common::refuse_line_break("text", topic);
    struct stat st {};
    const mode_t mode = ::stat(filename.c_str(), &st) == 0 ? (st.st_mode & 07777) : kLineFileMode;
    base::fs::write_file_atomic(filename, topic + "\n", mode);
}

void write_lines_to_file(const std::string& filename, const std::string& lines) {
    common::refuse_line_break("line", lines);
    common::append_to_file(filename, lines + "\n");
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
