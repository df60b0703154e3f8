// Whether a store is root's alone: a table of stores that another user owns or can write, below
// folders that another user owns or can write (a sticky one among them), with a record or a mark
// planted by another user, against stores that are root's.
#include "base/store_owner.hpp"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "support/files.hpp"

namespace vx::base::store_owner {
namespace {

namespace sfs = std::filesystem;

constexpr uid_t kOther = 4242;

// The owner as the refusal names it.
std::string owner(uid_t uid) {
    if (const struct passwd* pw = ::getpwuid(uid))
        return std::string(pw->pw_name) + ", uid " + std::to_string(uid);
    return "uid " + std::to_string(uid) + " (no user of that number here)";
}

std::string fixed(const std::string& head, const std::string& path) {
    return head +
           ": another user could change the backup in it, and a restore would put that onto the system; make "
           "it root's and writable by root alone (chown root:root " +
           path + "; chmod go-w " + path + "), or name another store; nothing was changed";
}

void lay(const sfs::path& path, mode_t mode, uid_t uid = 0, bool file = false) {
    if (file)
        test::write_file(path, "[backup]\n");
    else
        sfs::create_directories(path);
    ASSERT_EQ(::chmod(path.c_str(), mode), 0) << path;
    ASSERT_EQ(::lchown(path.c_str(), uid, 0), 0) << path;
}

TEST(StoreOwner, OnlyAStoreThatIsRootsAloneIsTrusted) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "giving files to another user needs root";
    test::TempDir dir("vx-store-owner");
    const std::string top = dir.str();
    if (const std::optional<std::string> refused = refusal(top))
        GTEST_SKIP() << "the temporary folder is not root's alone here: " << *refused;
    // Each case lays its tree below top/N and judges the store STORE there.
    const struct {
        std::string name;
        std::function<void(const std::string&)> lay_out;
        std::string store;  // relative to the case's folder
        std::string rule;   // "" when trusted
    } cases[] = {
        {"plain", [](const std::string& d) { lay(d + "/bk", 0755); }, "bk", ""},
        {"whole",
         [](const std::string& d) {
             lay(d + "/bk/etc/pev", 0755);
             lay(d + "/bk/etc/kiv", 0700);
             lay(d + "/bk/etc/pev/pev.conf", 0644, 0, true);
             lay(d + "/bk/etc/kiv/kiv.conf", 0600, 0, true);
             lay(d + "/bk/.backup-complete", 0600, 0, true);
         },
         "bk", ""},
        {"open", [](const std::string& d) { lay(d + "/bk", 0777); }, "bk",
         "the store folder {d}/bk is writable by its group and other users (owner root, uid 0, mode 0777)"},
        {"group", [](const std::string& d) { lay(d + "/bk", 0775); }, "bk",
         "the store folder {d}/bk is writable by its group (owner root, uid 0, mode 0775)"},
        {"others", [](const std::string& d) { lay(d + "/bk", 0703); }, "bk",
         "the store folder {d}/bk is writable by other users (owner root, uid 0, mode 0703)"},
        {"theirs", [](const std::string& d) { lay(d + "/bk", 0700, kOther); }, "bk",
         "the store folder {d}/bk is owned by " + owner(kOther) + ", mode 0700"},
        {"parent-open",
         [](const std::string& d) {
             lay(d + "/data", 0777);
             lay(d + "/data/bk", 0755);
         },
         "data/bk",
         "the folder {d}/data above the store {d}/data/bk is writable by its group and other users (owner root, uid "
         "0, mode 0777)"},
        {"parent-theirs",
         [](const std::string& d) {
             lay(d + "/data", 0755, kOther);
             lay(d + "/data/bk", 0755);
         },
         "data/bk", "the folder {d}/data above the store {d}/data/bk is owned by " + owner(kOther) + ", mode 0755"},
        // Below a sticky folder such as /tmp others can not rename root's entries: fine, while
        // the store is root's.
        {"sticky",
         [](const std::string& d) {
             lay(d + "/tmp", 01777);
             lay(d + "/tmp/bk", 0700);
         },
         "tmp/bk", ""},
        {"sticky-theirs",
         [](const std::string& d) {
             lay(d + "/tmp", 01777);
             lay(d + "/tmp/bk", 0700, kOther);
         },
         "tmp/bk", "the store folder {d}/tmp/bk is owned by " + owner(kOther) + ", mode 0700"},
        {"sticky-store", [](const std::string& d) { lay(d + "/bk", 01777); }, "bk",
         "the store folder {d}/bk is writable by its group and other users (owner root, uid 0, mode 1777)"},
        {"record-planted",
         [](const std::string& d) {
             lay(d + "/bk", 0755);
             lay(d + "/bk/.backup-complete", 0600, kOther, true);
         },
         "bk",
         "the completion record {d}/bk/.backup-complete of the store {d}/bk is owned by " + owner(kOther) +
             ", mode 0600"},
        {"record-open",
         [](const std::string& d) {
             lay(d + "/bk", 0755);
             lay(d + "/bk/.backup-complete", 0666, 0, true);
         },
         "bk",
         "the completion record {d}/bk/.backup-complete of the store {d}/bk is writable by its group and other users "
         "(owner root, uid 0, mode 0666)"},
        {"mark-planted",
         [](const std::string& d) {
             lay(d + "/bk/etc/pev", 0755);
             lay(d + "/bk/etc/pev/pev.conf", 0644, kOther, true);
         },
         "bk",
         "the backup mark {d}/bk/etc/pev/pev.conf of the store {d}/bk is owned by " + owner(kOther) + ", mode 0644"},
        {"mark-open",
         [](const std::string& d) {
             lay(d + "/bk/etc/kiv", 0755);
             lay(d + "/bk/etc/kiv/kiv.conf", 0664, 0, true);
         },
         "bk",
         "the backup mark {d}/bk/etc/kiv/kiv.conf of the store {d}/bk is writable by its group (owner root, uid 0, "
         "mode 0664)"},
        {"etc-theirs",
         [](const std::string& d) {
             lay(d + "/bk/etc/pev", 0755);
             lay(d + "/bk/etc/pev/pev.conf", 0644, 0, true);
             lay(d + "/bk/etc", 0755, kOther);
         },
         "bk", "the folder {d}/bk/etc of the store {d}/bk is owned by " + owner(kOther) + ", mode 0755"},
        // A link in the store to another user's folder: the mark is judged where it lies.
        {"etc-linked",
         [](const std::string& d) {
             lay(d + "/bk", 0755);
             lay(d + "/theirs/pev", 0755, kOther);
             sfs::create_directory_symlink(d + "/theirs", d + "/bk/etc");
         },
         "bk", "the folder {d}/bk/etc/pev of the store {d}/bk is owned by " + owner(kOther) + ", mode 0755"},
        // A store named through a link is judged at its real path, both named.
        {"linked",
         [](const std::string& d) {
             lay(d + "/data", 0777);
             lay(d + "/data/bk", 0755);
             sfs::create_directory_symlink(d + "/data/bk", d + "/lnk");
         },
         "lnk",
         "the folder {d}/data above the store {d}/lnk ({d}/data/bk) is writable by its group and other users (owner "
         "root, uid 0, mode 0777)"},
        {"missing", [](const std::string& d) { lay(d, 0755); }, "bk",
         "the store folder {d}/bk can not be examined (No such file or directory): whether only root can change the "
         "backup decides whether it may be trusted; nothing was changed"},
    };
    for (const auto& c : cases) {
        const std::string d = top + "/" + c.name;
        c.lay_out(d);
        std::string rule = c.rule;
        for (std::size_t at; (at = rule.find("{d}")) != std::string::npos;)
            rule.replace(at, 3, d);
        if (!rule.empty() && rule.find("nothing was changed") == std::string::npos) {
            const std::size_t path_end = rule.find(' ', rule.find('/'));
            rule = fixed(rule, rule.substr(rule.find('/'), path_end - rule.find('/')));
        }
        EXPECT_EQ(refusal(d + "/" + c.store).value_or(""), rule) << c.name;
    }
}

}  // namespace
}  // namespace vx::base::store_owner
