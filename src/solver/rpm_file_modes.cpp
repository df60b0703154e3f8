/*
 * Looks up one path's mode by having libsolv walk the header's file list and call ReadPathMode per
 * entry, with PathModeSearch carrying the path in and the mode out.
 */
#include "solver/rpm_file_modes.hpp"

#include <cstdio>
#include <cstring>
#include <string_view>

#include "solver/libsolv.hpp"
#include "solver/workspace.hpp"

namespace vx::solver {
namespace {

struct PathModeSearch {
    std::string_view path;
    bool found = false;
    unsigned mode = 0;
};

void ReadPathMode(void* data, const char* file, struct filelistinfo* info) {
    auto* search = static_cast<PathModeSearch*>(data);
    // The callback returns nothing and so cannot end the walk; the first match stands and later
    // entries are passed over.
    if (search->found) {
        return;
    }
    if (std::strlen(file) >= kMaxPathLength) {
        std::fprintf(stderr, "copy string %s failed\n", file);
        return;
    }
    if (search->path == file) {
        search->found = true;
        search->mode = info->mode & 0xffff;
    }
}

}  // namespace

unsigned GetPathMode(void* rpm_head, const char* path) {
    if (rpm_head == nullptr || path == nullptr) {
        return 0;
    }
    PathModeSearch search{path};
    // With digests: a header without them offers no usable file list.
    rpm_iterate_filelist(rpm_head, RPM_ITERATE_FILELIST_WITHMD5, ReadPathMode, &search);
    return search.mode;
}

}  // namespace vx::solver
