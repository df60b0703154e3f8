// The parent parser every front end takes its -v/--version option from, and the
// tool's version text.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "command_line/argparse.hpp"

namespace vx::cli {

// The content of `version_file` with leading and trailing white space removed.
// Throws base::fs::OsError when the file cannot be read.
std::string read_version_file(const std::filesystem::path& version_file);

// Where the version text is read from (VERSION_FILE unless changed). Tests and
// sandboxes change it before the frame is first used.
void set_version_file(std::filesystem::path version_file);

// The build folder this process's program was built in, when it runs from there (before
// cmake --install laid the files it reads); nothing for an installed program.
std::optional<std::string> build_folder_of_program();

// The version text, read once on first use (also when -v is never given). A program that runs
// from its build folder while VERSION_FILE is missing reads the source's data/VERSION instead.
const std::string& version();

class CommonParser {
  public:
    // Holds -v/--version with the process's version text.
    CommonParser();
    explicit CommonParser(const std::string& version_text);

    // A parser without help option holding "-v", "--version" (help "show
    // version"), which prints the version text and exits with status 0.
    static std::unique_ptr<argparse::ArgumentParser> _get_parser(const std::string& version_text);

    std::unique_ptr<argparse::ArgumentParser> parser;
};

// The process's one CommonParser, the parent of every main parser. Its first use
// reads the version text; a missing version file makes it throw.
const CommonParser& shared_decoder();

}  // namespace vx::cli
