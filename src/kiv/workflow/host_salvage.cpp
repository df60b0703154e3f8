// The rescue sub-command: the rescue mode of the initramfs module's script against a root the
// operator names.
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <system_error>

#include "kiv/common/constants.hpp"
#include "kiv/common/logger.hpp"
#include "kiv/common/runner.hpp"
#include "kiv/workflow/actor.hpp"

namespace vx::kiv {

namespace {

// An existing folder (links followed) that holds at least one entry; a folder that cannot be
// listed does not count.
bool usable_root(const std::string& root_path) {
    std::error_code ec;
    if (!std::filesystem::is_directory(root_path, ec))
        return false;
    std::filesystem::directory_iterator it(root_path, ec);
    return !ec && it != std::filesystem::directory_iterator();
}

}  // namespace

bool run_host_salvage(const Args& args) {
    const std::string kiv_path = std::string(DRACUT_MODULE) + "/" + std::string(KIV_MODULE) + "/kiv.sh";
    if (!args.path || args.path->empty()) {
        log().error("root directory must be specified, can not be null");
        return false;
    }
    const std::string& root_path = *args.path;
    if (!usable_root(root_path)) {
        log().error("root path %s is not illegal", root_path);
        return false;
    }
    struct stat st {};
    if (::stat(kiv_path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || ::access(kiv_path.c_str(), X_OK) != 0) {
        log().error("can not find kiv.sh or access error");
        return false;
    }
    if (run_attached({"/bin/bash", kiv_path, "rescue", "--force", root_path}) != 0) {
        log().error("failed to rescue system");
        return false;
    }
    return true;
}

}  // namespace vx::kiv
