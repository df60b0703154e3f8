#include "kiv/common/text_readers.hpp"

#include <sstream>

#include "base/process.hpp"
#include "base/text.hpp"
#include "kiv/common/logger.hpp"

namespace vx::kiv {

namespace {

std::string stream_text(std::istream& in) {
    std::ostringstream buffer;
    buffer << in.rdbuf();
    return base::process::decode_text(buffer.str());
}

std::vector<std::string> words_of_last_line(const std::string& text) {
    std::vector<std::string> words;
    for (const std::string& line : base::text::readlines(text))
        if (line != "\n")
            words = base::text::split(line);
    return words;
}

}  // namespace

std::vector<std::string> read_file_lines_to_list(std::istream& filepath) {
    return words_of_last_line(stream_text(filepath));
}

std::vector<std::string> read_file_to_list(const std::string& filepath) {
    std::vector<std::string> result;
    const bool read = common::read_text_file(filepath, log(), [&](const std::string& content) {
        result = words_of_last_line(base::process::decode_text(content));
    });
    return read ? result : std::vector<std::string>();
}

std::vector<std::string> read_file_to_line_list(const std::string& filepath) {
    std::vector<std::string> result;
    const bool read = common::read_text_file(filepath, log(), [&](const std::string& content) {
        for (std::string& line : base::text::readlines(base::process::decode_text(content)))
            if (line != "\n")
                result.push_back(std::move(line));
    });
    return read ? result : std::vector<std::string>();
}

TextMap read_file_to_dict(const std::string& filename, const std::string& delim) {
    return common::read_file_to_dict(filename, delim, log());
}

std::string get_key_value_from_file(const std::string& path, const std::string& keyname) {
    return common::get_key_value_from_file(path, keyname, log());
}

std::string version_of_lines(const std::vector<std::string>& lines, const std::string& key) {
    for (const std::string& line : lines) {
        if (line.find(key) == std::string::npos)
            continue;
        const auto first = line.find('=');
        if (first == std::string::npos)
            continue;
        const auto second = line.find('=', first + 1);
        return line.substr(first + 1, second == std::string::npos ? std::string::npos : second - first - 1);
    }
    return {};
}

}  // namespace vx::kiv
