/*
 * Moves a folder's entries one at a time and remembers the names that went through, so that a
 * failure can be undone by moving those back.
 */
#include "uplift_probe/download/folder_mover.hpp"

#include <sys/stat.h>

#include <vector>

#include "base/fs.hpp"
#include "common/logger_generator.hpp"
#include "uplift_probe/download/download_command.hpp"
#include "uplift_probe/download/download_paths.hpp"

namespace vx::probe::download {

namespace {

// Follows links, so a link to an existing folder passes and a dangling one does not. It does not
// check that the path is a folder.
bool stat_ok(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0;
}

bool move(const std::string& from, const std::string& to_dir) {
    // With --force, mv replaces a file of the same name in the target without asking.
    return Command::run_single_cmd({"mv", from, to_dir, "--force"}, MV_TIMEOUT_SECONDS).first == Command::SUCCESS_CODE;
}

}  // namespace

bool mv_files(const std::string& src_dir, const std::string& dest_dir) {
    auto& log = common::UPLIFT_PROBE_LOG();
    if (!stat_ok(src_dir)) {
        log.error("%s", src_dir + " is not exists");
        return false;
    }
    if (!stat_ok(dest_dir)) {
        log.error("%s", dest_dir + " is not exists");
        return false;
    }
    std::vector<std::string> moved;
    for (const std::string& name : base::fs::listdir(src_dir)) {
        if (move(join_entry(src_dir, name), dest_dir)) {
            moved.push_back(name);
            continue;
        }
        // Undone in reverse order; an entry that cannot be put back is logged and the loop goes on
        // with the rest.
        for (auto it = moved.rbegin(); it != moved.rend(); ++it) {
            if (!move(join_entry(dest_dir, *it), src_dir))
                log.error("%s", "could not put " + join_entry(dest_dir, *it) + " back into " + src_dir);
        }
        return false;
    }
    return true;
}

}  // namespace vx::probe::download
