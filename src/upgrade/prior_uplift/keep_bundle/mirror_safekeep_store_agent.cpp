/*
 * Holds what the copy steps share: settings with defaults filled in, an rsync run driven by a list
 * file, and the queries for installed packages. run_rsync writes its entries to a ListFile, whose
 * lifetime spans the rsync run, and turns the exit status into true or false. installed_packages
 * asks about labels in slices and falls back to is_rpm_pkg for the labels of a slice that fails.
 */
#include "upgrade/prior_uplift/keep_bundle/mirror_safekeep_store_agent.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>

#include "base/fs.hpp"
#include "base/interrupt.hpp"
#include "base/text.hpp"
#include "common/rpm_query.hpp"
#include "upgrade/common/command.hpp"
#include "upgrade/common/label_slices.hpp"
#include "upgrade/logger/log.hpp"

namespace vx::upgrade::prior_uplift::keep_bundle {

namespace {

// Replaces a null list by an empty one, so that reserved() and removed() can dereference the
// pointers without a test.
std::shared_ptr<const std::vector<std::string>> list_or_empty(
    const std::shared_ptr<const std::vector<std::string>>& list) {
    return list ? list : std::make_shared<const std::vector<std::string>>();
}

// A private temporary file, removed when the object goes and on an interrupt.
class ListFile {
  public:
    ListFile() {
        const char* tmp = std::getenv("TMPDIR");
        path_ = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/vx_rsync_list_XXXXXX";
        fd_ = ::mkstemp(path_.data());
        // A throw here leaves the constructor, so the destructor does not run and never closes the
        // invalid descriptor. From here on the file exists, and its removal on an interrupt is
        // registered next.
        if (fd_ < 0)
            throw base::fs::OsError(errno, path_);
        cleanup_ = std::make_unique<base::interrupt::Cleanup>([path = path_] { ::unlink(path.c_str()); });
    }
    ~ListFile() {
        ::close(fd_);
        ::unlink(path_.c_str());
    }
    // A second owner would close the descriptor and unlink the file twice.
    ListFile(const ListFile&) = delete;
    ListFile& operator=(const ListFile&) = delete;

    void write(const std::string& data) {
        if (const int err = base::fs::write_all(fd_, data); err != 0)
            throw base::fs::OsError(err, path_);
    }
    const std::string& path() const noexcept { return path_; }

  private:
    std::string path_;
    int fd_ = -1;
    std::unique_ptr<base::interrupt::Cleanup> cleanup_;
};

// rsync reads a list entry that begins with "#" or ";" as a comment, also in NUL-separated form.
std::string list_entry(const std::string& entry) {
    if (!entry.empty() && (entry.front() == '#' || entry.front() == ';'))
        return "./" + entry;
    return entry;
}

}  // namespace

BaseRsyncDatabaseActor::BaseRsyncDatabaseActor(const ReserveArgs& args)
    : reserved_pkgs(list_or_empty(args.reserved_pkgs)),
      removed_pkgs(list_or_empty(args.removed_pkgs)),
      target_os_dir(args.target_os_dir.value_or("")),
      workspace(args.workspace.value_or("")),
      sync_files_dir(args.sync_files_dir.value_or("")) {}

bool run_rsync(const std::vector<std::string>& file_list, const std::string& src_dir, const std::string& target_dir) {
    if (file_list.empty())
        return true;
    ListFile list;
    std::string data;
    for (const std::string& entry : file_list) {
        data += list_entry(entry);
        data.push_back('\0');
    }
    list.write(data);
    // With --files-from, -a does not recurse: a listed folder is made without its contents, so
    // each wanted file needs its own entry. The same option keeps the relative path, so a/b under
    // src_dir becomes a/b under target_dir.
    const auto [status, message] =
        Command::run_single_cmd_ret_code_and_msg({"Velantrimox_rsync", "-a", "--ignore-missing-args", "--from0",
                                                  "--files-from=" + list.path(), src_dir, target_dir});
    if (status != 0 && status != RSYNC_WARNING_CODE) {
        log().error("rsync files error, returned %d, error info was: %s", status, base::text::strip(message));
        return false;
    }
    return true;
}

bool is_rpm_pkg(const std::string& line) {
    const auto [status, message] = Command::run_single_cmd_ret_code_and_msg(common::rpm::installed_query(line));
    if (status == 0)
        return true;
    log().warning(message + ", " + line + " is not rpm package");
    return false;
}

std::vector<std::string> installed_packages(int& status) {
    const auto [code, listing] = Command::run_single_cmd_ret_code_and_msg(common::rpm::all_query());
    status = code;
    std::vector<std::string> packages;
    if (code != 0)
        return packages;
    std::vector<std::string> labels;
    for (const std::string& line : base::text::splitlines(listing))
        labels.push_back(base::text::strip(line));
    for_each_label_slice(
        labels,
        [&](const std::vector<std::string>& slice) {
            // Status 0 means every label of the slice is installed.
            const auto [sliced, ignored] = Command::run_single_cmd_ret_code_and_msg(
                common::rpm::query(common::rpm::RPM, {"-q"}, slice), std::nullopt, false);
            // False sends the slice to the label-by-label callback below. Nothing may be added
            // before this return, or its good labels would be listed twice.
            if (sliced != 0)
                return false;
            packages.insert(packages.end(), slice.begin(), slice.end());
            return true;
        },
        [&](const std::string& label) {
            if (is_rpm_pkg(label))
                packages.push_back(label);
        });
    return packages;
}

// lstat looks at the path itself, so a dangling link also counts; a path that cannot be examined
// gives false.
bool is_symlink(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

}  // namespace vx::upgrade::prior_uplift::keep_bundle
