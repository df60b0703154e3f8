/*
 * Appends "[topic]" and "name=value" lines to text files and reads key-value files back into a
 * map. The writers check their arguments before opening the file, so a refused line leaves it
 * untouched. On the reading side get_key_value_from_file builds on read_file_to_dict, which builds
 * on read_text_file; there failures are logged and become an empty result instead of an exception.
 */
#include "common/line_files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <sstream>
#include <stdexcept>

#include "base/fs.hpp"
#include "base/ini.hpp"
#include "base/process.hpp"
#include "base/text.hpp"
#include "common/os_release.hpp"

namespace vx::common {

namespace {

// Used only when open creates the file; an existing file keeps its mode.
constexpr mode_t kLineFileMode = 0600;

// A text that would become more than one line: any "\r", or a "\n" other than a final one.
bool breaks_lines(std::string_view text) {
    // One final "\n" is tolerated: "a\n" passes, while "a\n\n" and "a\r\n" are both refused.
    if (!text.empty() && text.back() == '\n')
        text.remove_suffix(1);
    return text.find_first_of("\r\n") != std::string_view::npos;
}

}  // namespace

void refuse_line_break(std::string_view what, std::string_view text) {
    if (breaks_lines(text))
        throw std::invalid_argument(std::string(what) + " holds a line end: " + base::text::repr(text));
}

void append_to_file(const std::string& filename, std::string_view text) {
    const int fd = ::open(filename.c_str(), O_RDWR | O_CREAT | O_APPEND | O_CLOEXEC, kLineFileMode);
    if (fd < 0)
        throw base::fs::OsError(errno, filename);
    // One write call: with O_APPEND the line lands whole at the end of the file.
    if (const int err = base::fs::write_all(fd, text)) {
        ::close(fd);
        throw base::fs::OsError(err, filename);
    }
    // Some file systems report a failed write only at close, so its result is checked as well.
    if (::close(fd) != 0)
        throw base::fs::OsError(errno, filename);
}

void write_topic_to_file(const std::string& filename, const std::string& topic) {
    refuse_line_break("topic", topic);
    if (!topic.empty() && topic[0] == '[')
        throw std::invalid_argument("topic begins with \"[\": " + base::text::repr(topic));
    append_to_file(filename, "[" + topic + "]\n");
}

void write_item_to_file(const std::string& filename, const std::string& item_name, const std::string& item_content) {
    refuse_line_break("item name", item_name);
    // refuse_line_break lets a final "\n" through, but in a name it would part the name from its
    // "=".
    if (!item_name.empty() && item_name.back() == '\n')
        throw std::invalid_argument("item name holds a line end: " + base::text::repr(item_name));
    // The first "=" on the line must be the one that ends the name; with the name "a=b" it would
    // fall inside it.
    if (item_name.find('=') != std::string::npos)
        throw std::invalid_argument("item name holds \"=\": " + base::text::repr(item_name));
    if (!item_name.empty() && (item_name[0] == '[' || item_name[0] == '#'))
        throw std::invalid_argument("item name reads as a topic or comment: " + base::text::repr(item_name));
    refuse_line_break("item content", item_content);
    append_to_file(filename, item_name + "=" + item_content + "\n");
}

TextMap read_file_lines_to_dict(std::istream& filepath, const std::string& delim) {
    return read_file_lines_to_dict(filepath, base::ini::KeyValueOptions{.delimiter = delim});
}

TextMap read_file_lines_to_dict(std::istream& filepath, const base::ini::KeyValueOptions& rules) {
    std::ostringstream buffer;
    // An empty stream sets the failbit on `buffer`, but str() still gives the empty text.
    buffer << filepath.rdbuf();
    const std::string raw = buffer.str();
    base::process::check_utf8(raw);
    TextMap result;
    for (auto& [key, value] : base::ini::read_key_values(raw, rules))
        result.emplace(std::move(key), std::move(value));
    return result;
}

bool read_text_file(const std::string& filename, base::logging::Logger& log,
                    const std::function<void(const std::string& content)>& parse) {
    struct stat st {};
    // stat follows links, so a link to a regular file is accepted.
    if (::stat(filename.c_str(), &st) != 0) {
        log.error("read file error, path %s not exist", filename);
        return false;
    }
    if (!S_ISREG(st.st_mode)) {
        log.error("read file error, path %s is not file", filename);
        return false;
    }
    try {
        // Runs inside the try, so an exception from `parse` is logged and returned as false just
        // like a failed read.
        parse(base::fs::read_file(filename));
    } catch (const std::exception& e) {
        log.error("read data from %s failed: %s", filename, std::string(e.what()));
        return false;
    }
    log.debug("read data from %s done", filename);
    return true;
}

TextMap read_file_to_dict(const std::string& filename, const std::string& delim, base::logging::Logger& log) {
    TextMap result;
    const bool read = read_text_file(filename, log, [&](const std::string& content) {
        std::istringstream in(content);
        result = read_file_lines_to_dict(in, delim);
    });
    // A failed read gives an empty map, which callers cannot tell from a file without entries.
    return read ? result : TextMap();
}

std::string get_key_value_from_file(const std::string& path, const std::string& keyname, base::logging::Logger& log) {
    const TextMap dict = read_file_to_dict(path, "=", log);
    // A file that was read but held no entries ends here too, with the same error.
    if (dict.empty()) {
        log.error("read %s to dict error", path);
        return "";
    }
    const auto written = dict.find(keyname);
    std::optional<std::string> value;
    if (written != dict.end())
        value = os_release::read_value(written->second, os_release::grub_key_reading());
    // A missing key and a value that read_value gives no result for are reported alike.
    if (!value) {
        log.error("file %s can't find the key %s", path, keyname);
        return "";
    }
    // Only the key "ID" is translated; "rhel" under another key is returned as it is.
    if (keyname == "ID" && *value == "rhel")
        return "redhat";
    return *value;
}

}  // namespace vx::common
