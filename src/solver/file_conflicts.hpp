// depsat_doc_clash: file conflicts between the installed system and the
// downloaded target packages, and among the downloads, written as the
// line-oriented file conflict list.
#pragma once

#include <memory>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "solver/libsolv.hpp"
#include "solver/solv_pool.hpp"
#include "solver/workspace.hpp"

namespace vx::solver {

struct FileConflictOptions {
    std::string arch;
    std::string reserved;           // reserved list
    std::string output_path;        // the file conflict list
    std::string package_save_path;  // folder of the downloaded .rpm files
    std::string collect_path;       // collection folder: current.solv and rpm/
};

// A root folder whose var/lib/rpm is a given rpm database folder, so that
// libsolv's rpm state reads that database; removed with the object.
class RpmdbRoot {
  public:
    static std::unique_ptr<RpmdbRoot> create(const std::string& rpmdb_folder);
    ~RpmdbRoot();
    RpmdbRoot(const RpmdbRoot&) = delete;
    RpmdbRoot& operator=(const RpmdbRoot&) = delete;
    const std::string& path() const { return root_; }

  private:
    explicit RpmdbRoot(std::string root) : root_(std::move(root)) {}
    std::string root_;
};

class FileConflictCheck {
  public:
    FileConflictCheck(FileConflictOptions options, const Workspace& workspace = Workspace::tool());
    ~FileConflictCheck();
    FileConflictCheck(const FileConflictCheck&) = delete;
    FileConflictCheck& operator=(const FileConflictCheck&) = delete;

    // The whole run; true when the list was written. Failures are reported on
    // standard error.
    bool ProcessFileConflicts();

    // libsolv's header callback: the rpm header of a package, or none.
    static void* conflict_header_for(Pool* pool, Id p, void* data);

  private:
    bool load_pool();
    bool CheckFileConflict();
    bool load_local_rpm(int position);
    void solv_fileconflicts(const IdQueue& conflicts);
    void save_file_conflicts(const IdQueue& conflicts);
    void save_link_file_conflicts(const IdQueue& conflicts);
    void solv_disable_upgrade_pkg(const IdQueue& conflicts);
    bool obsoletes(Id p, Id other) const;
    void compare_and_delete_pkg(Id first, Id second);
    std::pair<int, int> collect_upgrade_pkg();
    void save_upgrade_pkg();
    void save_src_disable_pkg();
    void WritePreDeletePkg();
    void* header_for(Id p);

    bool is_download(Id p) const;
    std::string text(Id p) const;
    void write_line(const std::string& line);

    FileConflictOptions options_;
    Workspace workspace_;
    std::string output_location_;
    std::unique_ptr<SolvPool> pool_;
    Repo* upgrade_ = nullptr;
    Repo* installed_ = nullptr;
    std::string list_;  // the file conflict list, written whole at the end

    // Header sources: one rpm state per download, one for installed packages.
    IdQueue pkgs_;
    int cutoff_ = 0;
    std::unordered_map<Id, int> download_position_;
    std::vector<void*> download_states_;
    std::vector<void*> download_heads_;
    std::unique_ptr<RpmdbRoot> rpmdb_root_;
    void* installed_state_ = nullptr;
    std::vector<Id> missing_headers_;

    SolverPtr solver_;
    TransactionPtr trans_;
    IdQueue handled_;
    bool wrote_upgrade_conflict_ = false;
};

// The whole program: arch, reserved list, output path, package folder,
// collection folder. Returns the exit status.
int depsat_doc_clash_main(int argc, char** argv, const Workspace& workspace = Workspace::tool());

}  // namespace vx::solver
