// The per-process temporary work folder: TempFolder, the owner that removes a folder, and
// make_temp_folder, which makes one inside the upgrade work folder; PathGenerator, which holds
// the folder for the whole process (and composes report paths); WorkFolderGuard for main().
#pragma once

#include <sys/types.h>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

namespace vx::probe {

// Owner of a private temporary folder: the folder and everything in it are
// removed when the owner is destroyed or cleanup() is called. Only the process
// that made the folder removes it (a forked child never does).
class TempFolder {
  public:
    explicit TempFolder(std::filesystem::path path);
    ~TempFolder();
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    [[nodiscard]] const std::filesystem::path& path() const { return path_; }
    [[nodiscard]] std::string name() const { return path_.string(); }
    // Removes the folder now; later calls do nothing. Never throws.
    void cleanup() noexcept;

  private:
    std::filesystem::path path_;
    pid_t owner_pid_;
    bool removed_ = false;
};

// Makes `work_dir` (with its parents) when nothing exists there, then a new
// folder "_tmp_<random>_" of mode 0o700 inside it. An operating-system failure
// becomes BaseCustomException with the failure's text as message.
std::unique_ptr<TempFolder> make_temp_folder(const std::filesystem::path& work_dir);
std::unique_ptr<TempFolder> make_temp_folder();  // in VL_UPGRADE_WORK_DIR

// The per-process scratch folder of the upgrade check and the upgrade stages.
//
// setup() makes it once per process (later calls do nothing) and arranges its
// removal on every exit of the process: a return from main, std::exit() (the
// command-line parser's exits for help, version and usage errors included),
// std::terminate(), and an interrupt (a clean-up step of base::interrupt).
// cleanup() removes it at once.
class PathGenerator {
  public:
    PathGenerator() = delete;

    static void setup();
    static void setup(const std::filesystem::path& work_dir);
    [[nodiscard]] static bool is_set_up();
    // Both throw std::logic_error before setup().
    [[nodiscard]] static TempFolder& data_dir_obj();
    [[nodiscard]] static const std::string& data_dir();
    static void cleanup() noexcept;

    // <output_dir>/<output_type>[/<batch_time>]/<input_name>-<YYYYmmddHHMMSS>/<input_name><suffix>;
    // makes the file's folder when missing (not the file). output_dir defaults
    // to VL_UPGRADE_OUTPUT_DIR. A part that would not be one plain name below
    // it (holding "/", or "." or "..") raises BaseCustomException first.
    static std::string compose_html_path(std::string_view input_name, std::string_view output_type,
                                         std::string_view suffix = ".html", std::string_view batch_time = "");
    static std::string compose_html_path(std::string_view input_name, std::string_view output_type,
                                         std::string_view suffix, std::string_view batch_time,
                                         const std::filesystem::path& output_dir);
};

// Scope guard for a program's main(): sets the scratch folder up on entry and
// removes it on leaving the scope (the at-exit hook covers std::exit()).
class WorkFolderGuard {
  public:
    WorkFolderGuard() { PathGenerator::setup(); }
    explicit WorkFolderGuard(const std::filesystem::path& work_dir) { PathGenerator::setup(work_dir); }
    ~WorkFolderGuard() { PathGenerator::cleanup(); }
    WorkFolderGuard(const WorkFolderGuard&) = delete;
    WorkFolderGuard& operator=(const WorkFolderGuard&) = delete;
};

}  // namespace vx::probe
