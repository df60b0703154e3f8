#include "base/store_owner.hpp"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include <fmt/format.h>

#include "base/fs.hpp"

namespace vx::base::store_owner {

namespace {

std::string owner_of(uid_t uid) {
    struct passwd entry {};
    struct passwd* found = nullptr;
    std::vector<char> buffer(16384);
    if (::getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr)
        return fmt::format("{}, uid {}", found->pw_name, uid);
    return fmt::format("uid {} (no user of that number here)", uid);
}

// One entry on the way: its path and what it is to the store, for the line ("the folder" /data
// " above the store /data/bk").
struct Step {
    std::string path;
    std::string what;
    std::string where = {};
};

std::string fix(const Step& step, const std::string& fault) {
    return fmt::format(
        "{} {}{} {}: another user could change the backup in it, and a restore would put that onto the system; "
        "make it root's and writable by root alone (chown root:root {}; chmod go-w {}), or name another store; "
        "nothing was changed",
        step.what, step.path, step.where, fault, step.path, step.path);
}

// Judges the entries of `steps` in order, each one the folder of the next: every entry must be
// root's, and none writable by its group or by others but a folder whose sticky bit is set (its
// next entry, root's too, can then be renamed by no one else). The last entry may be absent when
// `last_optional`; any other missing entry is refused.
std::optional<std::string> judge_steps(const std::vector<Step>& steps, bool last_optional) {
    for (std::size_t i = 0; i < steps.size(); ++i) {
        const Step& step = steps[i];
        const bool last = i + 1 == steps.size();
        struct stat st {};
        if (::lstat(step.path.c_str(), &st) != 0) {
            const int err = errno;
            if (last && last_optional && (err == ENOENT || err == ENOTDIR))
                return std::nullopt;
            return fmt::format(
                "{} {}{} can not be examined ({}): whether only root can change the backup decides whether it may "
                "be trusted; nothing was changed",
                step.what, step.path, step.where, std::strerror(err));
        }
        const unsigned mode = st.st_mode & 07777;
        // The tool runs as root; a run as another user (a test's) trusts that user's own files
        // too, as sshd trusts the user's.
        if (st.st_uid != 0 && st.st_uid != ::geteuid())
            return fix(step, fmt::format("is owned by {}, mode {:04o}", owner_of(st.st_uid), mode));
        // A link's own mode means nothing: only its folder decides who may replace it.
        if (S_ISLNK(st.st_mode) || (mode & 022) == 0 || (!last && S_ISDIR(st.st_mode) && (mode & S_ISVTX)))
            continue;
        const char* who = (mode & 022) == 022 ? "its group and other users"
                          : (mode & 020)      ? "its group"
                                              : "other users";
        return fix(step, fmt::format("is writable by {} (owner {}, mode {:04o})", who, owner_of(st.st_uid), mode));
    }
    return std::nullopt;
}

}  // namespace

std::optional<std::string> refusal(const std::string& store) {
    const std::string real = fs::realpath(store);
    const std::string above = " above the store " + (real == store ? real : store + " (" + real + ")");
    const std::string of = " of the store " + (real == store ? real : store + " (" + real + ")");
    // "/", each folder below it, then the store.
    std::vector<Step> chain{{"/", "the folder", above}};
    for (std::size_t at = real.find('/', 1); at != std::string::npos; at = real.find('/', at + 1))
        chain.push_back({real.substr(0, at), "the folder", above});
    if (real == "/")
        chain = {{"/", "the store folder"}};
    else
        chain.push_back({real, "the store folder"});
    if (std::optional<std::string> refused = judge_steps(chain, false))
        return refused;
    const auto inside = [&](const std::string& relative) {
        return real == "/" ? "/" + relative : real + "/" + relative;
    };
    if (std::optional<std::string> refused =
            judge_steps({{inside(".backup-complete"), "the completion record", of}}, true))
        return refused;
    for (const char* tool : {"pev", "kiv"}) {
        const std::vector<Step> way{{inside("etc"), "the folder", of},
                                    {inside(fmt::format("etc/{}", tool)), "the folder", of},
                                    {inside(fmt::format("etc/{0}/{0}.conf", tool)), "the backup mark", of}};
        // Judged as far as it exists: a store without this tool's mark has nothing more to judge.
        std::vector<Step> present;
        for (const Step& step : way) {
            struct stat st {};
            present.push_back(step);
            if (::lstat(step.path.c_str(), &st) != 0)
                break;
        }
        if (std::optional<std::string> refused = judge_steps(present, true))
            return refused;
    }
    return std::nullopt;
}

}  // namespace vx::base::store_owner
