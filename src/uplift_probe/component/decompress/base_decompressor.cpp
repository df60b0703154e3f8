/*
 * Runs an unpacking tool on one archive and turns its outcome into a plain return or an exception.
 * extract() builds the command line from `cmd` and passes it to run_tool(), which derived classes
 * also call directly, with a size limit where they need one.
 */
#include "uplift_probe/component/decompress/base_decompressor.hpp"

#include <csignal>

#include <fmt/format.h>

#include "base/fs.hpp"
#include "common/exception.hpp"
#include "common/logger_generator.hpp"
#include "uplift_probe/component/command.hpp"

namespace vx::probe {

namespace {
auto& LOG() {
    return common::UPLIFT_PROBE_LOG();
}
}  // namespace

void BaseDecompressor::_verify(const std::string& /*src*/, const std::string& /*dest_folder*/) {
    LOG().info(fmt::format("max file size: {}, max file count: {}", max_size, max_file_count));
    throw common::BaseCustomException("This function must be overridden");
}

void BaseDecompressor::extract(const std::string& src, const std::string& dest_folder) {
    // A copy, so that `cmd` stays free of the source path and a second call starts from the same
    // command.
    std::vector<std::string> argv = cmd;
    // The tool runs inside the destination: hand it a path that still names the source.
    argv.push_back(base::fs::abspath(src));
    run_tool(argv, dest_folder, src);
}

void BaseDecompressor::run_tool(const std::vector<std::string>& argv, const std::optional<std::string>& cwd,
                                const std::string& src, std::optional<std::uint64_t> file_size_limit) {
    std::optional<std::filesystem::path> folder;
    if (cwd)
        folder = *cwd;
    const Command::Outcome outcome = Command::run_with_status(argv, folder, std::nullopt, true, file_size_limit);
    // A negative status is the signal that ended the tool. This is tested before ok(), which would
    // report it as an ordinary failure.
    if (file_size_limit && outcome.status == -SIGXFSZ)
        throw ExpansionTooLarge(fmt::format("{} reached {} bytes", base::process::argv_repr(argv), *file_size_limit));
    // An outcome without a status is written as -1.
    if (!outcome.ok()) {
        throw common::BaseCustomException(fmt::format("Decompress {} failed, command {} ended with status {}", src,
                                                      base::process::argv_repr(argv), outcome.status.value_or(-1)));
    }
}

}  // namespace vx::probe
