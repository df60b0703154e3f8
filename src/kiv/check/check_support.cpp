/*
 * Small helpers shared by the host checks: a prefixed logger, a free space figure, the choice of
 * system Python and a temporary folder tied to an object's lifetime.
 */
#include "kiv/check/check_support.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <random>

#include "base/fs.hpp"
#include "kiv/common/logger.hpp"

namespace vx::kiv {

LoggerAdapter& check_log() {
    static LoggerAdapter adapter(log(), "Check");
    return adapter;
}

long long free_megabytes(const std::string& path) {
    // (blocks are counted in f_frsize; f_bsize is only the preferred size of a write)
    return static_cast<long long>(base::fs::fs_usage(path).available(1048576U));
}

std::string host_python(const std::string& root) {
    const std::string platform = root + "/usr/libexec/platform-python";
    struct stat st {};
    if (::stat(platform.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(platform.c_str(), X_OK) == 0)
        return platform;
    return root + "/usr/bin/python3";
}

namespace {

std::string new_folder(const std::string& suffix, const std::string& root) {
    std::string base = root;
    if (base.empty()) {
        const char* tmpdir = std::getenv("TMPDIR");
        base = tmpdir != nullptr && *tmpdir != '\0' ? tmpdir : "/tmp";
    }
    static constexpr char kLetters[] = "abcdefghijklmnopqrstuvwxyz0123456789_";
    std::random_device seed;
    std::mt19937_64 random(seed());
    // mkdir fails on a name that already exists, so a folder or link put there earlier is not
    // taken over. EEXIST draws a new name until the 102nd try, which throws; another error throws
    // at once.
    for (int attempt = 0;; ++attempt) {
        std::string name = "tmp";
        for (int i = 0; i < 8; ++i)
            name += kLetters[random() % (sizeof kLetters - 1)];
        const std::string path = base + "/" + name + suffix;
        if (::mkdir(path.c_str(), 0700) == 0)
            return path;
        if (errno != EEXIST || attempt > 100)
            throw base::fs::OsError(errno, path);
    }
}

void remove_tree(const std::string& path) noexcept {
    std::error_code ec;
    // Errors go into ec and are dropped, so whatever cannot be deleted stays behind without a
    // message.
    std::filesystem::remove_all(path, ec);
}

}  // namespace

// path_ must stay declared before cleanup_, whose callback copies it. If new_folder throws, no
// clean-up is registered.
PrivateFolder::PrivateFolder(const std::string& suffix, const std::string& root)
    : path_(new_folder(suffix, root)), cleanup_([path = path_] { remove_tree(path); }) {}

PrivateFolder::~PrivateFolder() {
    cleanup_.release();
    remove_tree(path_);
}

}  // namespace vx::kiv
