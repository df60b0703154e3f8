#include "command_line/parsers/common_parser.hpp"

#include <optional>

#include "base/fs.hpp"
#include "base/text.hpp"
#include "common/constants/paths.hpp"

namespace vx::cli {

namespace {

std::filesystem::path& version_file_location() {
    static std::filesystem::path location{common::VERSION_FILE};
    return location;
}

}  // namespace

std::string read_version_file(const std::filesystem::path& version_file) {
    return base::text::strip(base::fs::read_file(version_file));
}

void set_version_file(std::filesystem::path version_file) {
    version_file_location() = std::move(version_file);
}

const std::string& version() {
    static const std::string text = read_version_file(version_file_location());
    return text;
}

CommonParser::CommonParser() : CommonParser(version()) {}

CommonParser::CommonParser(const std::string& version_text) : parser(_get_parser(version_text)) {}

std::unique_ptr<argparse::ArgumentParser> CommonParser::_get_parser(const std::string& version_text) {
    auto parser = std::make_unique<argparse::ArgumentParser>(argparse::ParserOptions{.add_help = false});
    parser->add_argument({"-v", "--version"},
                         {.action = argparse::ActionKind::Version, .help = "show version", .version = version_text});
    return parser;
}

const CommonParser& shared_decoder() {
    static const CommonParser instance;
    return instance;
}

}  // namespace vx::cli
