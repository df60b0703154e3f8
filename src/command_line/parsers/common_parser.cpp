/*
 * Supplies the version text and the parent parser that prints it for -v/--version. The path held
 * by version_file_location() is read on the first call of version(), and the text then stays fixed
 * for the process, so set_version_file() has an effect only before that call. shared_decoder()
 * builds its one CommonParser through version(), so its first use reads the file as well.
 */
#include "command_line/parsers/common_parser.hpp"

#include <optional>
#include <system_error>

#include "base/fs.hpp"
#include "base/text.hpp"
#include "common/constants/paths.hpp"

namespace vx::cli {

namespace {

std::filesystem::path& version_file_location() {
    static std::filesystem::path location{common::VERSION_FILE};
    return location;
}

// In the build folder, before cmake --install, VERSION_FILE is not laid yet: the source's version
// file, which the installation copies, stands in. An installed program never takes it.
std::string read_version_text() {
    const std::filesystem::path& location = version_file_location();
#if defined(VX_BUILD_TREE_VERSION_FILE)
    // A path changed through set_version_file() fails the first test and is read as given, even
    // from a build folder.
    if (location == common::VERSION_FILE && !base::fs::lexists(location.string()) && build_folder_of_program())
        return read_version_file(VX_BUILD_TREE_VERSION_FILE);
#endif
    return read_version_file(location);
}

}  // namespace

std::optional<std::string> build_folder_of_program() {
#if defined(VX_BUILD_TREE)
    std::error_code error;
    const std::filesystem::path program = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error)
        return std::nullopt;
    // /proc/self/exe gives a path with its links resolved, so the build folder is resolved too;
    // otherwise a folder reached through a link would not match.
    const std::filesystem::path tree = std::filesystem::weakly_canonical(VX_BUILD_TREE, error);
    if (!error && base::fs::is_within(program.string(), tree.string()))
        return std::string(VX_BUILD_TREE);
#endif
    return std::nullopt;
}

std::string read_version_file(const std::filesystem::path& version_file) {
    return base::text::strip(base::fs::read_file(version_file));
}

void set_version_file(std::filesystem::path version_file) {
    version_file_location() = std::move(version_file);
}

const std::string& version() {
    // When the read throws, the static stays uninitialised and the next call reads again.
    static const std::string text = read_version_text();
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
