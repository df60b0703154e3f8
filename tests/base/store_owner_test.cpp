// Whether a store is root's alone: a table of stores that another user owns or can write, below
// folders that another user owns or can write (a sticky one among them), with a record or a mark
// planted by another user, on a loop device whose image another user owns or can write, against
// stores that are root's.
#include "base/store_owner.hpp"

#include <pwd.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cstdlib>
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

// Why the cases can not be laid out below `top` here, or nothing.
std::optional<std::string> unusable(const std::string& top) {
    if (::geteuid() != 0)
        return "giving files to another user needs root";
    if (const std::optional<std::string> refused = refusal(top))
        return "the temporary folder is not root's alone here: " + *refused;
    return std::nullopt;
}

// A case's rule as the whole line: "{d}" is the case's folder; a rule without its own end gets
// the fix for the first path it names. "" (trusted) stays "".
std::string expected(std::string rule, const std::string& d) {
    for (std::size_t at; (at = rule.find("{d}")) != std::string::npos;)
        rule.replace(at, 3, d);
    if (rule.empty() || rule.find("nothing was changed") != std::string::npos)
        return rule;
    const std::size_t path_end = rule.find(' ', rule.find('/'));
    return fixed(rule, rule.substr(rule.find('/'), path_end - rule.find('/')));
}

TEST(StoreOwner, OnlyAStoreThatIsRootsAloneIsTrusted) {
    test::TempDir dir("vx-store-owner");
    const std::string top = dir.str();
    if (const std::optional<std::string> why = unusable(top))
        GTEST_SKIP() << *why;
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
        EXPECT_EQ(refusal(d + "/" + c.store).value_or(""), expected(c.rule, d)) << c.name;
    }
}

// A new system tree that the next boot makes the root is judged by the same rule: the tree, every
// folder above it and its completion record root's alone, the record a file of one name. Each
// case lays TOP/N/opt/Velantrimox-upgrade/workspace (the workspace and the folder above it root's,
// 0755, the record root's, 0600) and then changes it; an ACL is a real one (setfacl).
TEST(StoreOwner, ANewTreeIsTrustedOnlyAsTheStoreIs) {
    test::TempDir dir("vx-tree-owner");
    const std::string top = dir.str();
    if (const std::optional<std::string> why = unusable(top))
        GTEST_SKIP() << *why;
    constexpr uid_t kUser = 1000;
    const bool acls = std::system(("setfacl -m u:1000:r " + top + " 2>/dev/null").c_str()) == 0;
    const auto acl = [](const std::string& entries, const std::string& path) {
        ASSERT_EQ(std::system(("setfacl -m " + entries + " " + path).c_str()), 0) << entries << " " << path;
    };
    const std::string up = "/opt/Velantrimox-upgrade", ws = up + "/workspace", rec = ws + "/.pre-upgrade-complete";
    const auto tree_fix = [](const std::string& head, const std::string& path) {
        return head +
               ": another user could have changed the new system in it, and the switch would make that the next "
               "root; make it root's and writable by root alone (chown root:root " +
               path + "; chmod go-w " + path + ")";
    };
    const struct {
        std::string name;
        std::function<void(const std::string&)> change;
        std::string rule;   // "" when trusted; "{d}" the case's folder
        std::string fixed;  // the path the fix names, in the case's folder
        bool needs_acl = false;
    } cases[] = {
        {"plain", [](const std::string&) {}, "", ""},
        {"record-theirs", [&](const std::string& d) { lay(d + rec, 0600, kUser, true); },
         "the completion record {d}" + rec + " of the workspace {d}" + ws + " is owned by " + owner(kUser) +
             ", mode 0600",
         rec},
        {"record-open", [&](const std::string& d) { lay(d + rec, 0666, 0, true); },
         "the completion record {d}" + rec + " of the workspace {d}" + ws +
             " is writable by its group and other users (owner root, uid 0, mode 0666)",
         rec},
        {"workspace-theirs", [&](const std::string& d) { lay(d + ws, 0755, kUser); },
         "the workspace {d}" + ws + " is owned by " + owner(kUser) + ", mode 0755", ws},
        {"workspace-open", [&](const std::string& d) { lay(d + ws, 0777); },
         "the workspace {d}" + ws + " is writable by its group and other users (owner root, uid 0, mode 0777)", ws},
        // A sticky workspace is still one that others can write into.
        {"workspace-sticky", [&](const std::string& d) { lay(d + ws, 01777); },
         "the workspace {d}" + ws + " is writable by its group and other users (owner root, uid 0, mode 1777)", ws},
        {"above-open", [&](const std::string& d) { lay(d + up, 0777); },
         "the folder {d}" + up + " above the workspace {d}" + ws +
             " is writable by its group and other users (owner root, uid 0, mode 0777)",
         up},
        // The folder above open to all: a user moved the workspace aside and laid her own.
        {"above-open-swapped",
         [&](const std::string& d) {
             lay(d + up, 0777);
             sfs::rename(d + ws, d + up + "/aside");
             lay(d + ws, 0755, kUser);
             lay(d + rec, 0600, kUser, true);
         },
         "the folder {d}" + up + " above the workspace {d}" + ws +
             " is writable by its group and other users (owner root, uid 0, mode 0777)",
         up},
        // Below a sticky folder others can not rename root's entries: fine, while the tree is root's.
        {"above-sticky", [&](const std::string& d) { lay(d + up, 01777); }, "", ""},
        {"above-sticky-theirs",
         [&](const std::string& d) {
             lay(d + up, 01777);
             lay(d + ws, 0755, kUser);
         },
         "the workspace {d}" + ws + " is owned by " + owner(kUser) + ", mode 0755", ws},
        {"above-theirs", [&](const std::string& d) { lay(d + "/opt", 0755, kUser); },
         "the folder {d}/opt above the workspace {d}" + ws + " is owned by " + owner(kUser) + ", mode 0755", "/opt"},
        // A hard link of a file the user owns is hers; one of root's own file has two names.
        {"record-linked-theirs",
         [&](const std::string& d) {
             lay(d + "/hers", 0600, kUser, true);
             sfs::remove(d + rec);
             sfs::create_hard_link(d + "/hers", d + rec);
         },
         "the completion record {d}" + rec + " of the workspace {d}" + ws + " is owned by " + owner(kUser) +
             ", mode 0600",
         rec},
        {"record-linked",
         [&](const std::string& d) { sfs::create_hard_link(d + rec, d + ws + "/.pre-upgrade-complete.old"); },
         "the completion record {d}" + rec + " of the workspace {d}" + ws +
             " has 2 links (owner root, uid 0, mode 0600): another user could have changed the new system in it, and "
             "the switch would make that the next root; make it a file of one name (remove its other names: find / "
             "-xdev -samefile {d}" +
             rec + ")",
         rec},
        {"workspace-acl", [&](const std::string& d) { acl("u:1000:rwx", d + ws); },
         "the workspace {d}" + ws + " is writable by its group (owner root, uid 0, mode 0775)", ws, true},
        {"record-acl", [&](const std::string& d) { acl("u:1000:rw", d + rec); },
         "the completion record {d}" + rec + " of the workspace {d}" + ws +
             " is writable by its group (owner root, uid 0, mode 0660)",
         rec, true},
        {"above-acl", [&](const std::string& d) { acl("g:1000:rwx", d + up); },
         "the folder {d}" + up + " above the workspace {d}" + ws +
             " is writable by its group (owner root, uid 0, "
             "mode 0775)",
         up, true},
        // An ACL whose mask takes the write away gives none.
        {"acl-masked", [&](const std::string& d) { acl("u:1000:rwx,m::rx", d + ws); }, "", "", true},
    };
    for (const auto& c : cases) {
        if (c.needs_acl && !acls)
            continue;
        const std::string d = top + "/" + c.name;
        lay(d + "/opt", 0755);
        lay(d + ws, 0755);
        lay(d + rec, 0600, 0, true);
        c.change(d);
        std::string want = c.rule;
        for (std::size_t at; (at = want.find("{d}")) != std::string::npos;)
            want.replace(at, 3, d);
        const bool whole = want.find("next root") != std::string::npos;
        EXPECT_EQ(tree_refusal("the workspace", d + ws).value_or(""),
                  want.empty() || whole ? want : tree_fix(want, d + c.fixed))
            << c.name;
    }
    // A tree named through a link is judged at its real path, both named.
    const std::string d = top + "/above-open";
    sfs::create_directory_symlink(d + ws, d + "/lnk");
    EXPECT_EQ(tree_refusal("the new root", d + "/lnk").value_or(""),
              tree_fix("the folder " + d + up + " above the new root " + d + "/lnk (" + d + ws +
                           ") is writable by its group and other users (owner root, uid 0, mode 0777)",
                       d + up));
    // A tree whose record is not written yet is judged by its folders alone.
    sfs::remove(top + "/plain" + rec);
    EXPECT_EQ(tree_refusal("the workspace", top + "/plain" + ws), std::nullopt);
    // A folder on the way that is missing can not be examined.
    EXPECT_EQ(tree_refusal("the workspace", top + "/plain/gone/ws").value_or(""),
              "the folder " + top + "/plain/gone above the workspace " + top +
                  "/plain/gone/ws can not be examined (No such file or directory): whether only root can change the "
                  "new system decides whether it may be trusted");
}

// A store is trusted only as far as what backs it: its file system on a loop device is the image
// file behind that device, judged with every folder above it as the store is. sysfs is laid out
// as the kernel shows it (dev/block/MAJOR:MINOR leading to the device's folder, a partition's in
// its disk's, a mapped device's slaves), for the device the store really lies on.
TEST(StoreOwner, TheImageBehindALoopDeviceIsJudgedAsTheStoreIs) {
    test::TempDir dir("vx-store-image");
    const std::string top = dir.str();
    if (const std::optional<std::string> why = unusable(top))
        GTEST_SKIP() << *why;
    struct stat st {};
    ASSERT_EQ(::stat(top.c_str(), &st), 0);
    const std::string number = std::to_string(major(st.st_dev)) + ":" + std::to_string(minor(st.st_dev));
    // loop DIR NAME IMAGE: the folder of loop device NAME in the fake sysfs DIR, IMAGE behind it.
    const auto loop = [](const std::string& sys, const std::string& name, const std::string& image) {
        const std::string device = sys + "/devices/virtual/block/" + name;
        sfs::create_directories(device + "/loop");
        test::write_file(device + "/loop/backing_file", image + "\n");
        return device;
    };
    const auto number_leads_to = [&](const std::string& sys, const std::string& device) {
        sfs::create_directories(sys + "/dev/block");
        sfs::create_directory_symlink(device, sys + "/dev/block/" + number);
    };
    const struct {
        std::string name;
        // Lays the fake sysfs below d/sys and the images below d; the mount table d/mountinfo.
        std::function<void(const std::string& d)> lay_out;
        std::string rule;  // "" when trusted
    } cases[] = {
        {"roots",
         [&](const std::string& d) {
             lay(d + "/img", 0755);
             lay(d + "/img/disk.img", 0600, 0, true);
             number_leads_to(d + "/sys", loop(d + "/sys", "loop7", d + "/img/disk.img"));
         },
         ""},
        {"image-theirs",
         [&](const std::string& d) {
             lay(d + "/img", 0755);
             lay(d + "/img/disk.img", 0644, kOther, true);
             number_leads_to(d + "/sys", loop(d + "/sys", "loop7", d + "/img/disk.img"));
         },
         "the image {d}/img/disk.img of the loop device /dev/loop7 that holds the store {d}/bk is owned by " +
             owner(kOther) + ", mode 0644"},
        {"image-open",
         [&](const std::string& d) {
             lay(d + "/img", 0755);
             lay(d + "/img/disk.img", 0666, 0, true);
             number_leads_to(d + "/sys", loop(d + "/sys", "loop7", d + "/img/disk.img"));
         },
         "the image {d}/img/disk.img of the loop device /dev/loop7 that holds the store {d}/bk is writable by its "
         "group and other users (owner root, uid 0, mode 0666)"},
        {"folder-theirs",
         [&](const std::string& d) {
             lay(d + "/home/alice", 0700, kOther);
             lay(d + "/home/alice/disk.img", 0600, 0, true);
             number_leads_to(d + "/sys", loop(d + "/sys", "loop7", d + "/home/alice/disk.img"));
         },
         "the folder {d}/home/alice above the image {d}/home/alice/disk.img of the loop device /dev/loop7 that "
         "holds the store {d}/bk is owned by " +
             owner(kOther) + ", mode 0700"},
        {"partition",
         [&](const std::string& d) {
             lay(d + "/img", 0755);
             lay(d + "/img/disk.img", 0644, kOther, true);
             const std::string disk = loop(d + "/sys", "loop7", d + "/img/disk.img");
             sfs::create_directories(disk + "/loop7p1");
             test::write_file(disk + "/loop7p1/partition", "1\n");
             number_leads_to(d + "/sys", disk + "/loop7p1");
         },
         "the image {d}/img/disk.img of the loop device /dev/loop7 that holds the store {d}/bk is owned by " +
             owner(kOther) + ", mode 0644"},
        {"mapped",
         [&](const std::string& d) {
             lay(d + "/img", 0755);
             lay(d + "/img/pv.img", 0600, 0, true);
             lay(d + "/img/pv2.img", 0640, kOther, true);
             const std::string mapped = d + "/sys/devices/virtual/block/dm-0";
             sfs::create_directories(mapped + "/slaves");
             sfs::create_directory_symlink(loop(d + "/sys", "loop8", d + "/img/pv.img"), mapped + "/slaves/loop8");
             sfs::create_directory_symlink(loop(d + "/sys", "loop9", d + "/img/pv2.img"), mapped + "/slaves/loop9");
             number_leads_to(d + "/sys", mapped);
         },
         "the image {d}/img/pv2.img of the loop device /dev/loop9 that holds the store {d}/bk is owned by " +
             owner(kOther) + ", mode 0640"},
        {"image-gone",
         [&](const std::string& d) {
             lay(d + "/img", 0755);
             number_leads_to(d + "/sys", loop(d + "/sys", "loop7", d + "/img/disk.img (deleted)"));
         },
         "the image {d}/img/disk.img (deleted) of the loop device /dev/loop7 that holds the store {d}/bk can not be "
         "examined (No such file or directory): whether only root can change the backup decides whether it may be "
         "trusted; nothing was changed"},
        // A device number that is no block device's (as btrfs gives): the source of the mount that
        // holds the store leads to its device.
        {"by-mount",
         [&](const std::string& d) {
             lay(d + "/img", 0755);
             lay(d + "/img/disk.img", 0644, kOther, true);
             loop(d + "/sys", "loop3", d + "/img/disk.img");
             sfs::create_directories(d + "/sys/class/block");
             sfs::create_directory_symlink(d + "/sys/devices/virtual/block/loop3", d + "/sys/class/block/loop3");
             test::write_file(d + "/mountinfo", "22 1 0:44 / " + d + "/bk rw - btrfs /dev/loop3 rw\n");
         },
         "the image {d}/img/disk.img of the loop device /dev/loop3 that holds the store {d}/bk is owned by " +
             owner(kOther) + ", mode 0644"},
    };
    for (const auto& c : cases) {
        const std::string d = top + "/" + c.name;
        lay(d + "/bk", 0755);
        c.lay_out(d);
        const std::string mountinfo = sfs::exists(d + "/mountinfo") ? d + "/mountinfo" : "/proc/self/mountinfo";
        EXPECT_EQ(refusal(d + "/bk", Sources{d + "/sys", mountinfo}).value_or(""), expected(c.rule, d)) << c.name;
    }
}

}  // namespace
}  // namespace vx::base::store_owner
