/*
 * Finds file conflicts among downloaded packages and between them and the installed system, and
 * writes them as a text list with the packages to drop, upgrade or delete. A run checks its paths,
 * loads both package sets into one pool, reads the rpm headers, lets libsolv search for conflicts
 * and then solves the upgrade to interpret them. Lines collect in memory and are written once,
 * after the checks have passed. The pool's considered map carries decisions from one solve to the
 * next, so the order of the steps matters.
 */
#include "solver/file_conflicts.hpp"

#include "solver/architecture.hpp"

#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <set>
#include <string_view>
#include <system_error>

#include <fmt/format.h>

#include "base/path_escape.hpp"
#include "solver/result_write.hpp"
#include "solver/rpm_file_modes.hpp"
#include "solver/solver_routines.hpp"

namespace vx::solver {

using base::escape_path_field;
namespace {

// File-conflict search flags: solvable file lists, directory aliasing and
// the pool's root folder (1 | 2 | 4).
constexpr int kFileConflictFlags =
    FINDFILECONFLICTS_USE_SOLVABLEFILELIST | FINDFILECONFLICTS_CHECK_DIRALIASING | FINDFILECONFLICTS_USE_ROOTDIR;

// The length test asks for at least one character before the suffix: "a.rpm" with 5 passes, ".rpm"
// with 4 does not. The suffix must be in lower case.
bool ends_with_rpm(const std::string& name) {
    return name.size() >= 5 && name.ends_with(".rpm");
}

// An unreadable folder gives no value, while a readable folder without packages gives an empty
// list; the caller fails only on the first.
std::optional<std::vector<std::string>> list_downloads(Pool* pool, const std::string& folder) {
    DIR* dir = ::opendir(folder.c_str());
    if (dir == nullptr) {
        pool_error_message(pool, fmt::format("could not open dir {}\n", folder));
        return std::nullopt;
    }
    std::vector<std::string> names;
    while (const dirent* entry = ::readdir(dir)) {
        std::string name(entry->d_name);
        if (ends_with_rpm(name)) {
            names.push_back(std::move(name));
        }
    }
    ::closedir(dir);
    // The folder is read in no defined order. Sorting makes the packages enter the pool, and get
    // their ids, in the same order on each run.
    std::sort(names.begin(), names.end());  // byte order, as strcmp
    return names;
}

}  // namespace

// Builds a temporary root whose var/lib/rpm links to the collected database, so that rpm finds it
// at its usual place below a root folder. Any failure gives null.
std::unique_ptr<RpmdbRoot> RpmdbRoot::create(const std::string& rpmdb_folder) {
    std::error_code error;
    // The link needs an absolute target, since a relative one would be resolved from the folder of
    // the link. This also fails early when the database folder does not exist.
    const auto database = std::filesystem::canonical(rpmdb_folder, error);
    if (error) {
        return nullptr;
    }
    std::string pattern = (std::filesystem::temp_directory_path(error) / "depsat_rpmdb.XXXXXX").string();
    if (error) {
        return nullptr;
    }
    // mkdtemp replaces the X characters in place, so it needs a writable buffer with a terminating
    // zero.
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    if (::mkdtemp(buffer.data()) == nullptr) {
        return nullptr;
    }
    // From here the object owns the folder, so the early returns below remove it through the
    // destructor.
    std::unique_ptr<RpmdbRoot> root(new RpmdbRoot(buffer.data()));
    const std::filesystem::path lib = std::filesystem::path(root->root_) / "var" / "lib";
    std::filesystem::create_directories(lib, error);
    if (error) {
        return nullptr;
    }
    std::filesystem::create_directory_symlink(database, lib / "rpm", error);
    if (error) {
        return nullptr;
    }
    return root;
}

RpmdbRoot::~RpmdbRoot() {
    // Errors go into this variable and are ignored, because a destructor must not throw.
    std::error_code error;
    // remove_all removes the link to the database, never what it points to.
    std::filesystem::remove_all(root_, error);
}

FileConflictCheck::FileConflictCheck(FileConflictOptions options, const Workspace& workspace)
    : options_(std::move(options)), workspace_(workspace) {}

// The rpm states, the transaction and the solver were made from the pool, so they are released
// here, before the pool goes with the members. Null entries belong to downloads that a failed run
// never reached.
FileConflictCheck::~FileConflictCheck() {
    for (void* state : download_states_) {
        if (state != nullptr) {
            rpm_state_free(state);
        }
    }
    if (installed_state_ != nullptr) {
        rpm_state_free(installed_state_);
    }
    trans_.reset();
    solver_.reset();
}

bool FileConflictCheck::is_download(Id p) const {
    // Ids of 0 or below are no packages and must not be used to look up a solvable.
    return p > 0 && pool_id2solvable(pool_->get(), p)->repo == upgrade_;
}

std::string FileConflictCheck::text(Id p) const {
    return pool_solvable2str2(pool_->get(), p);
}

// Only appends to the list in memory; the caller supplies the newline.
void FileConflictCheck::write_line(const std::string& line) {
    list_ += line;
}

// Cheap checks come first: paths, then loading, the database folder and the output file, and only
// then the conflict search. False means that the reason has been reported.
bool FileConflictCheck::ProcessFileConflicts() {
    // With 0 this reads the clock; given that value at the end, it returns the difference. A start
    // of 1000 and an end of 3500 print 2500 ms, which covers loading as well as solving.
    const unsigned start = solv_timems(0);
    const auto output = resolve_in_workspace(options_.output_path.c_str(), workspace_);
    if (!output || !CheckPathValid(options_.package_save_path.c_str(), workspace_) ||
        !CheckPathValid(options_.collect_path.c_str(), workspace_)) {
        std::fprintf(stderr, "invlid input path\n");
        return false;
    }
    output_location_ = *output;
    if (!load_pool()) {
        // Loading can fail before a pool exists, and then the message cannot go through the pool.
        if (pool_) {
            pool_error_message(pool_->get(), "load pool failed\n");
        } else {
            std::fprintf(stderr, "load pool failed\n");
        }
        return false;
    }
    Pool* pool = pool_->get();
    const std::string rpmdb = options_.collect_path + "/rpm";
    if (DIR* dir = ::opendir(rpmdb.c_str())) {
        ::closedir(dir);
    } else {
        pool_error_message(pool, fmt::format("could not open dir {}\n", rpmdb));
        return false;
    }
    if (!can_write_result(output_location_)) {
        pool_error_message(pool, fmt::format("could not write to file {}\n", options_.output_path));
        return false;
    }
    // The map must exist before the reserved packages are applied to it, and both must precede the
    // first solve.
    init_pool_considered(pool);
    disable_resverd_pkgs(pool, options_.reserved.c_str());
    if (!CheckFileConflict()) {
        return false;
    }
    std::fflush(stdout);
    std::printf("solver took %u ms\n", solv_timems(start));
    return true;
}

// Fills the pool with two repos: the downloads and the installed packages from current.solv. On
// failure the pool may be partly filled, and the caller gives up the run.
bool FileConflictCheck::load_pool() {
    try {
        pool_ = std::make_unique<SolvPool>();
    } catch (const PoolError& error) {
        std::fprintf(stderr, "%s\n", error.what());
        return false;
    }
    Pool* pool = pool_->get();
    pool_setarch(pool, options_.arch.c_str());
    upgrade_ = repo_create(pool, "@upgrade");

    const std::string solv_path = options_.collect_path + "/" + "current.solv";
    if (!CheckPathValid(solv_path.c_str(), workspace_)) {
        pool_error_message(pool, fmt::format("repo path {} is invalid\n", solv_path));
        pool_error_message(pool, "load repo error\n");
        return false;
    }
    std::FILE* fp = std::fopen(solv_path.c_str(), "r");
    if (fp == nullptr) {
        pool_error_message(pool, fmt::format("could not read file {}\n", solv_path));
        pool_error_message(pool, "load repo error\n");
        return false;
    }
    installed_ = repo_create(pool, solv_path.c_str());
    const int added = repo_add_solv(installed_, fp, 0);
    std::fclose(fp);
    if (added != 0) {
        pool_error_message(pool, fmt::format("could not add repo {}: {}\n", solv_path, pool_errstr(pool)));
        pool_error_message(pool, "load repo error\n");
        return false;
    }
    // Tells libsolv which repo is the running system; without it the solver would treat those
    // packages as merely available, and the installed tests would fail.
    pool_set_installed(pool, installed_);

    const auto names = list_downloads(pool, options_.package_save_path);
    if (!names) {
        return false;
    }
    for (const auto& name : *names) {
        const std::string path = options_.package_save_path + "/" + name;
        if (path.size() > kMaxPathLength) {
            pool_error_message(pool, fmt::format("copy string {} failed\n", name));
            return false;
        }
        // Every download takes part in the check, or the run fails.
        if (!CheckPathValid(path.c_str(), workspace_)) {
            pool_error_message(pool, fmt::format("pkg path {} is invalid\n", path));
            return false;
        }
        // repo_add_rpm returns the new package id, so 0 is its failure. Internalizing is put off
        // here to do it once for all downloads.
        if (repo_add_rpm(upgrade_, path.c_str(), REPO_REUSE_REPODATA | REPO_NO_INTERNALIZE) == 0) {
            pool_error_message(pool, fmt::format("could not add package {}: {}\n", path, pool_errstr(pool)));
            return false;
        }
    }
    // Makes the attributes added above available to lookups, such as the location that
    // load_local_rpm asks for.
    repo_internalize(upgrade_);
    return true;
}

// Queues the downloads first and the installed packages after them. The cutoff between the two
// tells libsolv to skip conflicts among installed packages only: 3 downloads and 500 installed
// packages give 503 entries and a cutoff of 3.
bool FileConflictCheck::CheckFileConflict() {
    Pool* pool = pool_->get();
    for (Id p = upgrade_->start; p < upgrade_->end; ++p) {
        if (pool_id2solvable(pool, p)->repo == upgrade_) {
            // The queue position, taken before the push, is also the index of the download's rpm
            // state and header.
            download_position_.emplace(p, pkgs_.size());
            pkgs_.push(p);
        }
    }
    cutoff_ = pkgs_.size();
    for (Id p = installed_->start; p < installed_->end; ++p) {
        if (pool_id2solvable(pool, p)->repo == installed_) {
            pkgs_.push(p);
        }
    }
    // Null entries let the destructor release a partly loaded set.
    download_states_.assign(cutoff_, nullptr);
    download_heads_.assign(cutoff_, nullptr);
    for (int i = 0; i < cutoff_; ++i) {
        if (!load_local_rpm(i)) {
            return false;
        }
    }
    rpmdb_root_ = RpmdbRoot::create(options_.collect_path + "/" + "rpm");
    if (!rpmdb_root_) {
        pool_error_message(pool, fmt::format("could not open rpm database {}/rpm\n", options_.collect_path));
        return false;
    }
    // Opens rpm state below the temporary root, so header lookups read the collected database and
    // not that of the running machine.
    installed_state_ = rpm_state_create(pool, rpmdb_root_->path().c_str());

    IdQueue conflicts;
    // Passes this object as the callback's data, through which libsolv fetches the headers it
    // needs.
    pool_findfileconflicts(pool, pkgs_.get(), cutoff_, conflicts.get(), kFileConflictFlags, conflict_header_for, this);
    solv_fileconflicts(conflicts);
    // The callback can only return null to libsolv, so missing headers are remembered and turned
    // into a failure here, before the list is written.
    if (!missing_headers_.empty()) {
        return false;  // each was reported; a list without them would be incomplete
    }
    if (write_result(output_location_, list_) != WriteFailure::none) {
        pool_error_message(pool, fmt::format("could not write to file {}\n", options_.output_path));
        return false;
    }
    return true;
}

bool FileConflictCheck::load_local_rpm(int position) {
    Pool* pool = pool_->get();
    const Id p = pkgs_[position];
    Solvable* s = pool_id2solvable(pool, p);
    const char* location = solvable_lookup_location(s, nullptr);
    if (location == nullptr || !CheckPathValid(location, workspace_)) {
        pool_error_message(pool, fmt::format("pkg path {} is invalid\n", location != nullptr ? location : ""));
        return false;
    }
    std::FILE* fp = std::fopen(location, "r");
    if (fp == nullptr) {
        pool_error_message(pool, fmt::format("open file {} failed\n", location));
        return false;
    }
    // Each download gets a state of its own because an rpm state holds one header at a time; a
    // shared one would overwrite the header of the previous download.
    void* state = rpm_state_create(pool, pool_get_rootdir(pool));
    // Stored before the header is read, so that the state is freed even if reading fails.
    download_states_[position] = state;
    download_heads_[position] = rpm_byfp(state, fp, pool_solvable2str(pool, s));
    std::fclose(fp);
    if (download_heads_[position] == nullptr) {
        pool_error_message(pool, fmt::format("can not load rpmhead for solvable {}\n", pool_solvable2str(pool, s)));
        return false;
    }
    return true;
}

// Plain function for libsolv's C interface; `data` is the object given to pool_findfileconflicts.
void* FileConflictCheck::conflict_header_for(Pool* /*pool*/, Id p, void* data) {
    return static_cast<FileConflictCheck*>(data)->header_for(p);
}

// Downloads answer from the headers read earlier, installed packages from the database. The header
// of an installed package is valid only until the next installed one is fetched, because they
// share a state.
void* FileConflictCheck::header_for(Id p) {
    Pool* pool = pool_->get();
    Solvable* s = pool_id2solvable(pool, p);
    void* head = nullptr;
    if (s->repo == installed_) {
        // The database ids are stored relative to the start of the repo: package 10 in a repo
        // starting at 2 is in slot 8. An id of 0 means that there is no database entry.
        const Id rpmdbid = installed_->rpmdbid != nullptr ? installed_->rpmdbid[p - installed_->start] : 0;
        if (rpmdbid != 0) {
            head = rpm_byrpmdbid(installed_state_, rpmdbid);
        }
    } else {
        const auto found = download_position_.find(p);
        if (found == download_position_.end()) {
            return nullptr;
        }
        head = download_heads_[found->second];
    }
    // libsolv can ask for the same package more than once; the search in the list keeps it to one
    // message.
    if (head == nullptr && std::find(missing_headers_.begin(), missing_headers_.end(), p) == missing_headers_.end()) {
        pool_error_message(pool, fmt::format("can not load rpmhead for solvable {}\n", pool_solvable2str(pool, s)));
        missing_headers_.push_back(p);
    }
    return head;
}

void FileConflictCheck::solv_fileconflicts(const IdQueue& conflicts) {
    Pool* pool = pool_->get();
    // File provides must be added before the provides index is built, and the solver needs that
    // index.
    pool_addfileprovides(pool);
    pool_createwhatprovides(pool);
    solver_.reset(solver_create(pool));
    process_solver(pool, solver_.get());
    trans_.reset(solver_create_transaction(solver_.get()));

    // The first two steps use the first solve. The third may hide packages in the considered map,
    // and then the upgrade is solved again so that the remaining lines describe the set without
    // them.
    save_file_conflicts(conflicts);
    save_link_file_conflicts(conflicts);
    solv_disable_upgrade_pkg(conflicts);
    if (wrote_upgrade_conflict_) {
        // The old transaction goes before the solver it was made from is replaced.
        trans_.reset();
        solver_.reset(solver_create(pool));
        process_solver(pool, solver_.get());
        trans_.reset(solver_create_transaction(solver_.get()));
        save_upgrade_pkg();
        save_src_disable_pkg();
    }
    WritePreDeletePkg();
}

void FileConflictCheck::save_file_conflicts(const IdQueue& conflicts) {
    Pool* pool = pool_->get();
    // A conflict takes six ids: path and package of one side at offsets 0 and 1, of the other at 3
    // and 4. Twelve ids are thus read at i = 0 and i = 6, and an incomplete group at the end would
    // be skipped.
    for (int i = 0; i + 5 < conflicts.size(); i += 6) {
        const Id p1 = conflicts[i + 1];
        const Id p2 = conflicts[i + 4];
        if (p1 == 0 || p2 == 0 || (is_installed(pool, p1) && is_installed(pool, p2))) {
            continue;
        }
        // The downloaded package first, the installed one second, whatever order libsolv reports.
        const bool swap = is_installed(pool, p1) && !is_installed(pool, p2);
        write_line(fmt::format("{} {} {}\n", escape_path_field(pool_id2str(pool, conflicts[i])), text(swap ? p2 : p1),
                               text(swap ? p1 : p2)));
    }
}

// Adds a line where a download replaces an installed package and one has a folder at the path
// where the other has a symbolic link. Such a path also has its plain conflict line.
void FileConflictCheck::save_link_file_conflicts(const IdQueue& conflicts) {
    Pool* pool = pool_->get();
    IdQueue replacing;
    for (int i = 0; i + 5 < conflicts.size(); i += 6) {
        const Id file = conflicts[i];
        // Either order of the pair: the downloaded package is the one outside the installed repo.
        const bool swap = conflicts[i + 1] != 0 && is_installed(pool, conflicts[i + 1]);
        const Id download = swap ? conflicts[i + 4] : conflicts[i + 1];
        const Id installed = swap ? conflicts[i + 1] : conflicts[i + 4];
        // With directory aliasing the two sides can name the file by different paths; only equal
        // paths are compared, since the mode is looked up by one path in both headers.
        if (file != conflicts[i + 3] || !is_download(download) || installed == 0 || !is_installed(pool, installed)) {
            continue;
        }
        // A package that this solve does not replace by the download is left out.
        transaction_all_obs_pkgs(trans_.get(), installed, replacing.get());
        if (!search_id_in_queue(replacing.get(), download)) {
            continue;
        }
        void* download_head = header_for(download);
        void* installed_head = header_for(installed);
        if (download_head == nullptr || installed_head == nullptr) {
            continue;
        }
        const char* path = pool_id2str(pool, file);
        const unsigned download_mode = GetPathMode(download_head, path);
        const unsigned installed_mode = GetPathMode(installed_head, path);
        if ((download_mode == kFolderMode && installed_mode == kSymlinkMode) ||
            (download_mode == kSymlinkMode && installed_mode == kFolderMode)) {
            write_line(
                fmt::format("link_file_conflict {} {} {}\n", escape_path_field(path), text(download), text(installed)));
        }
    }
}

// Whether package p obsoletes `other`: an unversioned obsoletes entry naming
// it, or the first versioned entry matching it.
bool FileConflictCheck::obsoletes(Id p, Id other) const {
    Pool* pool = pool_->get();
    Solvable* s = pool_id2solvable(pool, p);
    Solvable* o = pool_id2solvable(pool, other);
    if (s->obsoletes == 0) {
        return false;
    }
    // The entries form a list in the repo's id array that ends with 0. A plain id is a package
    // name, while a relation id also holds a version condition.
    for (const Id* obs = s->repo->idarraydata + s->obsoletes; *obs != 0; ++obs) {
        if (!ISRELDEP(*obs)) {
            if (*obs == o->name) {
                return true;
            }
            continue;
        }
        return pool_match_nevr_rel(pool, o, *obs) != 0;
    }
    return false;
}

void FileConflictCheck::solv_disable_upgrade_pkg(const IdQueue& conflicts) {
    if (conflicts.empty()) {
        return;
    }
    Pool* pool = pool_->get();
    // Starts again from a map with every package considered. That also brings back the reserved
    // ones, so they must be applied once more.
    map_setall(pool->considered);
    disable_resverd_pkgs(pool, options_.reserved.c_str());
    for (int i = 0; i + 5 < conflicts.size(); i += 6) {
        const Id p1 = conflicts[i + 1];
        const Id p2 = conflicts[i + 4];
        if (!is_download(p1) || !is_download(p2)) {
            continue;
        }
        // A package that obsoletes the other takes its place, so the two are not meant to be
        // installed together.
        if (obsoletes(p1, p2) || obsoletes(p2, p1)) {
            continue;
        }
        // A package takes part in one trial at most. After a trial of A and B, a conflict of B and
        // C gets its line but no trial, and further files of A and B do not repeat the solves.
        if (!search_id_in_queue(handled_.get(), p1) && !search_id_in_queue(handled_.get(), p2)) {
            compare_and_delete_pkg(p1, p2);
        }
        write_line(fmt::format("upgrade_pkg_file_conflict {} {} {}\n",
                               escape_path_field(pool_id2str(pool, conflicts[i])), text(p1), text(p2)));
        wrote_upgrade_conflict_ = true;
    }
}

// Decides which of two conflicting downloads to give up by solving without each in turn. Both bits
// are set again after their trial, so the second solve differs only in the package it hides.
void FileConflictCheck::compare_and_delete_pkg(Id first, Id second) {
    Pool* pool = pool_->get();
    handled_.push(first);
    handled_.push(second);
    MAPCLR(pool->considered, first);
    const auto [upgrades_without_first, disabled_without_first] = collect_upgrade_pkg();
    MAPSET(pool->considered, first);
    MAPCLR(pool->considered, second);
    const auto [upgrades_without_second, disabled_without_second] = collect_upgrade_pkg();
    MAPSET(pool->considered, second);

    // The first is dropped unless dropping the second is better. With 120 upgrades without the
    // first and 118 without the second, the first goes. At 120 each, 3 disabled without the first
    // and 1 without the second, the second goes. A full tie drops the first.
    Id dropped = first;
    if (upgrades_without_first < upgrades_without_second) {
        dropped = second;
    } else if (upgrades_without_first == upgrades_without_second && disabled_without_first > disabled_without_second) {
        dropped = second;
    }
    // This bit stays cleared, so later trials and the final solve run without the dropped package.
    MAPCLR(pool->considered, dropped);
    // Copied into strings because libsolv returns these names in temporary space that it reuses.
    const std::string first_name = pool_solvable2str(pool, pool_id2solvable(pool, first));
    const std::string second_name = pool_solvable2str(pool, pool_id2solvable(pool, second));
    const std::string dropped_name = pool_solvable2str(pool, pool_id2solvable(pool, dropped));
    std::printf("%s %s, upgrade num: %d %d, disable num: %d, %d, disable: %s\n", first_name.c_str(),
                second_name.c_str(), upgrades_without_first, upgrades_without_second, disabled_without_first,
                disabled_without_second, dropped_name.c_str());
    write_line(fmt::format("delete_pkg {}\n", text(dropped)));
}

// One solve with the current considered map: how many target packages it
// brings in, and how many installed packages it leaves without the better
// version that exists.
std::pair<int, int> FileConflictCheck::collect_upgrade_pkg() {
    Pool* pool = pool_->get();
    // Uses a solver and transaction of its own, so that a trial leaves those of the run untouched.
    SolverPtr solver(solver_create(pool));
    process_solver(pool, solver.get());
    TransactionPtr trans(solver_create_transaction(solver.get()));
    // A set, so that a package is counted once.
    std::set<Id> upgrades;
    for (int i = 0; i < trans->steps.count; ++i) {
        const Id p = trans->steps.elements[i];
        if (!is_installed(pool, p)) {
            upgrades.insert(p);
        }
    }
    const auto disabled = disabled_upgrades(pool, solver.get(), RuleIndex(pool, solver.get()), trans.get());
    return {static_cast<int>(upgrades.size()), static_cast<int>(disabled.size())};
}

void FileConflictCheck::save_upgrade_pkg() {
    Pool* pool = pool_->get();
    // Sorted copy, so the lines come in id order and the transaction stays as it is.
    std::vector<Id> steps(trans_->steps.elements, trans_->steps.elements + trans_->steps.count);
    std::sort(steps.begin(), steps.end());
    for (const Id p : steps) {
        if (!is_installed(pool, p)) {
            write_line(fmt::format("upgrade_pkg {}\n", text(p)));
        }
    }
}

void FileConflictCheck::save_src_disable_pkg() {
    Pool* pool = pool_->get();
    for (const auto& upgrade : disabled_upgrades(pool, solver_.get(), RuleIndex(pool, solver_.get()), trans_.get())) {
        std::string line = "disable_pkg " + text(upgrade.installed) + " ";
        // Each candidate is followed by a space, the last one too, so a line reads "disable_pkg
        // old new1 new2 " before its newline.
        for (const Id c : upgrade.candidates) {
            line += text(c) + " ";
        }
        write_line(line + "\n");
    }
}

// Reads the solver of the last solve: the repeated one if conflicts between downloads were
// written, else the first. Problems count from 1, and one without a package to remove gives no
// line.
void FileConflictCheck::WritePreDeletePkg() {
    const auto problems = static_cast<Id>(solver_problem_count(solver_.get()));
    for (Id problem = 1; problem <= problems; ++problem) {
        const ProblemRemoval found = problem_removal(solver_.get(), problem);
        if (found.removal != 0) {
            write_line(fmt::format("pre_delete {} {}\n", text(found.removal), found.text));
        }
    }
}

namespace {

constexpr const char* kDocClashHelp =
    "Usage: depsat_doc_clash ARCH RESERVED OUTPUT PACKAGES COLLECT\n"
    "\n"
    "Lists the file conflicts between the downloaded target packages and the installed system,\n"
    "and the installed packages to delete before the upgrade. All five arguments are required,\n"
    "in this order; there are no options and no defaults. Paths must resolve below\n"
    "/opt/Velantrimox, /opt/Velantrimox-upgrade, /opt/Velantrimox-client or /root.\n"
    "\n"
    "  ARCH      architecture of the package pool (x86_64, aarch64, ...)\n"
    "  RESERVED  installed package names kept as they are, joined by \",\" (1 to 1024\n"
    "            characters; \"\" keeps none)\n"
    "  OUTPUT    the conflict list to write; created or replaced\n"
    "  PACKAGES  folder of the downloaded target packages (every *.rpm in it)\n"
    "  COLLECT   collection folder of the installed system: its current.solv and rpm/ (the\n"
    "            collected package database)\n"
    "\n"
    "Exit status: 0 the list is written (\"solver took N ms\" on standard output); 1 any\n"
    "failure (\"check file conflict failed\" on standard error) or another number of arguments\n"
    "(the usage line on standard error).\n";

}  // namespace

int depsat_doc_clash_main(int argc, char** argv, const Workspace& workspace) {
    // Help is given only when it is the sole argument; next to others it counts as an ordinary
    // argument.
    if (argc == 2 && (std::string_view(argv[1]) == "-h" || std::string_view(argv[1]) == "--help")) {
        std::fputs(kDocClashHelp, stdout);
        return 0;
    }
    // The program name and the five arguments make 6.
    if (argc != 6) {
        std::fprintf(stderr, "Usage:\n%s:<arch> <reservedPkg> <outputPath> <package_save_path> <collectPath>\n",
                     argc > 0 ? argv[0] : "depsat_doc_clash");
        return 1;
    }
    if (!is_known_architecture(argv[1])) {
        std::fprintf(stderr, "unknown architecture %s\ncheck file conflict failed\n", argv[1]);
        return 1;
    }
    bool done = false;
    {
        // The inner block ends the check before the result is reported, so the temporary rpm root
        // is removed and the rpm states are freed by then.
        FileConflictCheck check(FileConflictOptions{argv[1], argv[2], argv[3], argv[4], argv[5]}, workspace);
        done = check.ProcessFileConflicts();
    }
    if (!done) {
        std::fprintf(stderr, "check file conflict failed\n");
        return 1;
    }
    return 0;
}

}  // namespace vx::solver
