#include "upgrade/pre_rollback/make_initrd_actor.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "base/fs.hpp"
#include "base/interrupt.hpp"
#include "base/text.hpp"
#include "upgrade/common/command.hpp"
#include "upgrade/common/constant.hpp"
#include "upgrade/common/utils.hpp"
#include "upgrade/logger/log.hpp"

namespace vx::upgrade::pre_rollback {

namespace fs = base::fs;

namespace {

constexpr mode_t kMarkerMode = 0600;

// Removes the file at `path` when something is there. Throws base::fs::OsError.
void remove_if_there(const std::string& path) {
    if (::unlink(path.c_str()) != 0 && errno != ENOENT)
        throw fs::OsError(errno, path);
}

// An empty marker: opened read-only with the create flag, so that one already there keeps its
// content and mode. Throws base::fs::OsError.
void touch_marker(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CREAT | O_CLOEXEC, kMarkerMode);
    if (fd < 0)
        throw fs::OsError(errno, path);
    ::close(fd);
}

// The two markers of the image build, present while the object lives: removed by remove(), else
// on the way out of the scope whatever the way, and on an interrupt.
class BuildMarkers {
  public:
    BuildMarkers() : cleanup_([this] { remove_quietly(); }) {
        try {
            for (const auto& marker : markers_)
                touch_marker(marker);
        } catch (...) {
            remove_quietly();
            throw;
        }
    }
    ~BuildMarkers() { remove_quietly(); }
    BuildMarkers(const BuildMarkers&) = delete;
    BuildMarkers& operator=(const BuildMarkers&) = delete;

    // Throws base::fs::OsError when a marker cannot be removed.
    void remove() {
        for (const auto& marker : markers_)
            remove_if_there(marker);
        cleanup_.release();
    }

  private:
    void remove_quietly() noexcept {
        for (const auto& marker : markers_)
            ::unlink(marker.c_str());
    }

    const std::string markers_[2]{std::string(COMMON_PEV_FLAG), std::string(COMMON_ROLLBACK_SERVICE_FLAG)};
    base::interrupt::Cleanup cleanup_;
};

}  // namespace

MakeInitrdActor::MakeInitrdActor(RollbackArgs& kwargs) : BaseRollbackActor(kwargs), actor_kwargs(kwargs) {
    action_name = "make_initrd";
}

base::process::Argv MakeInitrdActor::dracut_argv(const std::vector<std::string>& filesystems,
                                                 const std::string& kernel_version, const std::string& image) {
    base::process::Argv argv{"/usr/bin/dracut", "-f", "-v"};
    if (fs::isfile("/usr/sbin/lvm")) {
        argv.emplace_back("-a");
        argv.emplace_back("lvm");
    }
    argv.emplace_back("--filesystems");
    argv.push_back(base::text::join(" ", filesystems));
    argv.push_back("--kver=" + kernel_version);
    argv.push_back(image);
    return argv;
}

std::optional<RollbackActorResult> MakeInitrdActor::run() {
    log().info("start to make rollback initramfs");
    const std::string kernel_version = RollbackArgs::text_or_empty(actor_kwargs.kernel_version);
    if (kernel_version.empty()) {
        log().error("kernel_version is null");
        return RollbackActorResult{false, actor_kwargs};
    }
    remove_if_there(std::string(COMMON_UPGRADE_SERVICE_FLAG));
    BuildMarkers markers;
    const std::vector<std::string> filesystems = get_all_filesystem_type();
    if (filesystems.empty()) {
        log().error("get all filesystem type failed");
        return RollbackActorResult{false, actor_kwargs};
    }
    const std::string image = fs::join("/boot", "initramfs-" + initrd_name + ".img");
    const int status =
        Command::run_single_cmd_ret_code_and_msg(dracut_argv(filesystems, kernel_version, image), std::nullopt, true)
            .first;
    markers.remove();
    if (status != 0) {
        log().error("make rollback initramfs failed");
        return RollbackActorResult{false, actor_kwargs};
    }
    log().info("make rollback initramfs done");
    return RollbackActorResult{true, actor_kwargs};
}

}  // namespace vx::upgrade::pre_rollback
