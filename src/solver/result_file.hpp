// A result file that appears complete or not at all: written to a temporary
// file beside the target and renamed into place when committed.
#pragma once

#include <cstdio>
#include <memory>
#include <string>
#include <string_view>

namespace vx::solver {

class ResultFile {
  public:
    enum class Commit { ok, close_failed, rename_failed };

    // Opens a temporary file in the folder of `target`, with the permissions
    // of the existing target, or else the mode a newly created file would get
    // (0666 less the file-creation mask). Fails, with errno set, when the
    // target is a folder or cannot be written.
    static std::unique_ptr<ResultFile> open(const std::string& target);

    ~ResultFile();  // removes the temporary file unless committed
    ResultFile(const ResultFile&) = delete;
    ResultFile& operator=(const ResultFile&) = delete;

    void write(std::string_view text);

    // Flushes, syncs, closes and renames the file into place.
    Commit commit();

  private:
    ResultFile(std::string target, std::string temp, std::FILE* stream);

    std::string target_;
    std::string temp_;
    std::FILE* stream_;
};

}  // namespace vx::solver
