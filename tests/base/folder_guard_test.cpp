// The folder guard: a table of real paths against one set of rules (backup folders with an
// exclusion, package-owned paths, a mount table of our own), and the mark that tells an earlier
// backup of this tool from foreign content.
#include "base/folder_guard.hpp"

#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/fs.hpp"
#include "support/files.hpp"

namespace vx::base::guard {
namespace {

namespace sfs = std::filesystem;

TEST(FolderGuard, RealPathsAgainstTheRules) {
    test::TempDir dir("vx-folder-guard");
    const std::string mountinfo = dir.file("mountinfo");
    // /srv2/data/fs is mounted; the overlay's plain files are not in the table and never count.
    test::write_file(mountinfo,
                     "22 1 0:21 / / rw - overlay overlay rw\n"
                     "30 22 0:30 / /srv2/data/fs rw - tmpfs tmpfs rw\n"
                     "31 22 0:31 / /mnt/with\\040blank/x rw - tmpfs tmpfs rw\n");
    const OwnedPaths owned({"/opt/app/bin/run", "/data2/pkg", "/database/x", "/"});
    Rules rules;
    rules.backup_folders = {dir.file("linked"), "/data", "/opt", "/var"};
    rules.excluded_folders = {"/var/keep"};
    rules.owned = &owned;
    rules.mountinfo = mountinfo;
    sfs::create_directory_symlink("/opt/app", dir / "linked");
    const struct {
        std::string real, rule;  // "" when accepted
    } cases[] = {
        {"/", "is the root folder"},
        {"/data", "is the backup folder /data"},
        {"/data/bak", "lies inside the backup folder /data"},
        {"/opt/app", "is the backup folder /opt/app"},
        {"/var/lib", "lies inside the backup folder /var"},
        {"/var/keep/store", ""},
        {"/usr", "is the system folder /usr"},
        {"/usr/share/x", "lies inside the system folder /usr"},
        {"/boot/store", "lies inside the system folder /boot"},
        {"/etc/kiv", "lies inside the system folder /etc"},
        {"/home", "is the users' folder /home"},
        {"/srv", "is the users' folder /srv"},
        {"/data2", "holds /data2/pkg, owned by an installed package"},
        {"/data2/pkg", "is owned by an installed package"},
        {"/data2/store", ""},
        {"/datab", ""},
        {"/srv2/data", "holds the mount point /srv2/data/fs"},
        {"/srv2/data/fs", ""},
        {"/mnt/with blank", "holds the mount point /mnt/with blank/x"},
        {"/home/alice/store", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(refusal(c.real, rules).value_or(""), c.rule) << c.real;
    // The tool's folders and the users' folders count also where the rules name no backup folder.
    Rules bare;
    bare.owned = &owned;
    bare.mountinfo = mountinfo;
    EXPECT_EQ(refusal("/opt/kiv", bare).value_or(""), "is the tool's folder /opt/kiv");
    EXPECT_EQ(refusal("/var", bare).value_or(""), "holds the tool's folder /var/log/Velantrimox-upgrade");
    // A mount that belongs to the folder is held with it; any other mount below it still refuses.
    bare.own_mounts = {"/srv2/data/fs"};
    EXPECT_EQ(refusal("/srv2/data", bare).value_or(""), "");
    EXPECT_EQ(refusal("/srv2", bare).value_or(""), "");
    bare.own_mounts = {"/srv2/data/f"};
    EXPECT_EQ(refusal("/srv2/data", bare).value_or(""), "holds the mount point /srv2/data/fs");
    bare.own_mounts.clear();
    // A mount table that cannot be read refuses instead of passing.
    bare.mountinfo = dir.file("missing");
    EXPECT_EQ(refusal("/data3", bare).value_or("").rfind("can not be held against the mount table (", 0), 0u);
    EXPECT_EQ(
        refusal_line("store_path", "/opt/lnk/share", "/etc/pev/pev.conf", "/usr/share", "is the system folder /usr"),
        "store_path = /opt/lnk/share in /etc/pev/pev.conf resolves to /usr/share, which is the system folder "
        "/usr; nothing is removed");
}

TEST(FolderGuard, AStoreIsTheToolsWhenItHoldsTheConfigurationNamingIt) {
    test::TempDir dir("vx-folder-mark");
    const std::string store = dir.file("store");
    const std::string conf = dir.file("etc/pev/pev.conf");
    sfs::create_directories(store);
    sfs::create_directories(dir / "etc/pev");
    sfs::create_directories(dir / "store/lost+found");
    EXPECT_FALSE(holds_entries(store));
    EXPECT_FALSE(holds_entries(dir.file("missing")));
    test::write_file(dir / "store/lost+found/#123", "recovered");
    EXPECT_TRUE(holds_entries(store));
    sfs::remove_all(dir / "store/lost+found");
    test::write_file(conf, "[backup]\nstore_path = " + dir.file("link") + "/\n");
    sfs::permissions(conf, sfs::perms::owner_read | sfs::perms::owner_write);
    sfs::create_directory_symlink(store, dir / "link");
    test::write_file(dir / "store/foreign", "x");
    EXPECT_TRUE(holds_entries(store));
    EXPECT_FALSE(holds_backup_of(store, conf));
    mark_store(store, conf);
    const std::string copy = store + conf;
    EXPECT_EQ(fs::read_file(copy), fs::read_file(conf));
    EXPECT_EQ(sfs::status(copy).permissions() & sfs::perms::all, sfs::perms::owner_read | sfs::perms::owner_write);
    EXPECT_TRUE(holds_backup_of(store, conf));
    // A copy naming another store, or one that is no INI file, is no backup of this store.
    test::write_file(copy, "[backup]\nstore_path = " + dir.file("other") + "\n");
    EXPECT_FALSE(holds_backup_of(store, conf));
    test::write_file(copy, "store_path = " + store + "\n");
    EXPECT_FALSE(holds_backup_of(store, conf));
}

TEST(FolderGuard, AFolderIsJudgedUnderEveryNameTheHostShowsItBy) {
    test::TempDir dir("vx-folder-hold");
    const std::string top = fs::realpath(dir.str());
    for (const char* name :
         {"bindroot", "share",   "own",       "store",    "twice",  "ov/etc", "ovlow/sub", "ovok",
          "ovrel",    "ovraw",   "kept/deep", "kept/sub", "we:ird", "up",     "sub",       "elsewhere",
          "ovlink",   "ovmoved", "ovgone",    "ovchroot", "ovdots", "ovesc",  "ovbind"})
        sfs::create_directories(dir / name);
    // Layers named through links: one to a kept folder, one that leads elsewhere now (it may have
    // led to a kept folder when the overlay was mounted), one removed since, and "l/.." that leads
    // into the kept folder, where the name's text says top/sub.
    sfs::create_directory_symlink(top + "/kept", dir / "lnk");
    sfs::create_directory_symlink(top + "/elsewhere", dir / "moved");
    sfs::create_directory_symlink(top + "/removed", dir / "gone");
    sfs::create_directory_symlink(top + "/kept/deep", dir / "l");
    const std::string mountinfo = dir.file("mountinfo");
    // The root file system is the one this machine's / lies on; the others are the fixture's own.
    struct stat root_st {};
    ASSERT_EQ(::stat("/", &root_st), 0);
    const std::string root = std::to_string(major(root_st.st_dev)) + ":" + std::to_string(minor(root_st.st_dev));
    // An overlay of its own at top/NAME whose layers OPTIONS name (a plain lower layer unless given).
    const auto overlay = [&](int id, const std::string& name, std::string options) {
        if (options.find("lowerdir=") == std::string::npos)
            options = "lowerdir=" + top + "/own," + options;
        return std::to_string(id) + " 22 4000:" + std::to_string(id) + " / " + top + "/" + name +
               " rw - overlay overlay rw," + options + ",workdir=" + top + "/work\n";
    };
    // The root file system (an overlay whose upper layer this view does not show and one of whose
    // lower layers was named relative to its mounter's folder, as a sandbox's or a container's) bound again (whole and
    // a folder of it: each bind shows its options), a file system of its own, and the file system of /srv2 mounted a
    // second time.
    test::write_file(
        mountinfo,
        "22 1 " + root +
            " / / rw - overlay overlay rw,lowerdir=/:l/ABC,upperdir=/no/such/up,workdir=/no/such/wk\n"
            "23 22 4000:40 / /srv2 rw - ext4 /dev/vdb rw\n"
            "30 22 " +
            root + " / " + top +
            "/bindroot rw - overlay overlay rw,lowerdir=/:l/ABC,upperdir=/no/such/up,workdir=/no/such/wk\n"
            "31 22 " +
            root + " /usr/share " + top +
            "/share rw - overlay overlay rw,lowerdir=/:l/ABC,upperdir=/no/such/up,workdir=/no/such/wk\n"
            "32 22 4000:30 / " +
            top +
            "/own rw - tmpfs tmpfs rw\n"
            "33 22 4000:40 /home " +
            top + "/twice rw - ext4 /dev/vdb rw\n" +
            // Overlays: the root as the upper layer, a kept folder among the lower
            // ones (after a name with a colon), layers of their own (the work folder
            // is none), a relative one; then layers spelled otherwise.
            "40 22 4000:50 / " + top + "/ov rw shared:9 - overlay overlay rw,lowerdir=" + top +
            "/own,upperdir=/,workdir=" + top + "/work\n" + "41 22 4000:51 / " + top +
            "/ovlow rw - overlay overlay rw,lowerdir=" + top + "/we\\134:ird:" + top + "/kept,upperdir=" + top +
            "/up,workdir=" + top + "/work\n" + "42 22 4000:52 / " + top +
            "/ovok rw - overlay overlay rw,lowerdir+=" + top + "/own,lowerdir+=" + top + "/we:ird,datadir+=" + top +
            "/own,upperdir=" + top + "/up,workdir=" + top + "/missing,redirect_dir=on\n" + "43 22 4000:53 / " + top +
            "/ovrel rw - overlay overlay rw,lowerdir=own,upperdir=" + top + "/up,workdir=" + top + "/work\n" +
            "44 22 4000:54 / " + top + "/ovraw rw - overlay overlay rw,lowerdir=" + top + "/we\\:ird:" + top +
            "/kept,upperdir=" + top + "/up,workdir=" + top + "/work\n" +
            overlay(60, "ovlink", "upperdir=" + top + "/lnk") + overlay(61, "ovmoved", "upperdir=" + top + "/moved") +
            overlay(62, "ovgone", "upperdir=" + top + "/gone") +
            overlay(63, "ovchroot", "upperdir=/srv/chroot-seen-from-outside") +
            overlay(64, "ovdots", "upperdir=" + top + "/l/../sub") +
            overlay(65, "ovesc", "upperdir=" + top + "/ke\\134pt") +
            overlay(66, "ovbind", "lowerdir=" + top + "/bindroot,upperdir=" + top + "/up"));
    const OwnedPaths owned({});
    Rules rules;
    rules.owned = &owned;
    rules.mountinfo = mountinfo;
    rules.backup_folders = {"/srv2/home", top + "/kept"};
    const auto again = [&](const std::string& name, const std::string& rule) {
        return rule + " (" + top + "/" + name + " shows " +
               (name == "bindroot" ? "/"
                : name == "share"  ? "/usr/share"
                                   : "/srv2/home") +
               " again, through a bind mount or a second mount of its file system: name a folder of its own)";
    };
    const struct {
        std::string name, rule;
    } cases[] = {
        {"bindroot", again("bindroot", "is the root folder")},
        {"share", again("share", "lies inside the system folder /usr")},
        {"twice", again("twice", "is the backup folder /srv2/home")},
        {"own", ""},
        {"store", ""},
        {"ov", "is the root folder (" + top + "/ov is / through the upper layer / of the file system mounted at " +
                   top + "/ov: name a folder of its own)"},
        {"ov/etc", "is the system folder /etc (" + top +
                       "/ov/etc is /etc through the upper layer / of the file system mounted at " + top +
                       "/ov: name a folder of its own)"},
        {"ovlow/sub", "lies inside the backup folder " + top + "/kept (" + top + "/ovlow/sub is " + top +
                          "/kept/sub through the lower layer " + top + "/kept of the file system mounted at " + top +
                          "/ovlow: name a folder of its own)"},
        {"ovok", ""},
        {"ovraw", "is the backup folder " + top + "/kept (" + top + "/ovraw is " + top +
                      "/kept through the lower layer " + top + "/kept of the file system mounted at " + top +
                      "/ovraw: name a folder of its own)"},
        {"ovrel", "lies on the lower layer own of the file system mounted at " + top +
                      "/ovrel, which is no absolute path and can not be judged"},
        {"ovlink", "is the backup folder " + top + "/kept (" + top + "/ovlink is " + top +
                       "/kept through the upper layer " + top + "/lnk of the file system mounted at " + top +
                       "/ovlink: name a folder of its own)"},
        {"ovmoved", "lies on the upper layer " + top + "/moved of the file system mounted at " + top +
                        "/ovmoved, which is named through the link " + top +
                        "/moved, which may lead elsewhere now than when the overlay was mounted, and can not be "
                        "judged (mount the overlay by the layer's real path)"},
        {"ovgone", "lies on the upper layer " + top + "/gone of the file system mounted at " + top +
                       "/ovgone, which leads to no folder here (moved or removed since the overlay was mounted, or "
                       "named outside this root, as by an overlay made outside a chroot) and can not be judged"},
        {"ovchroot", "lies on the upper layer /srv/chroot-seen-from-outside of the file system mounted at " + top +
                         "/ovchroot, which leads to no folder here (moved or removed since the overlay was mounted, "
                         "or named outside this root, as by an overlay made outside a chroot) and can not be judged"},
        {"ovdots", "lies inside the backup folder " + top + "/kept (" + top + "/ovdots is " + top +
                       "/kept/sub through the upper layer " + top + "/l/../sub of the file system mounted at " + top +
                       "/ovdots: name a folder of its own)"},
        {"ovesc", "is the backup folder " + top + "/kept (" + top + "/ovesc is " + top +
                      "/kept through the upper layer " + top + "/kept of the file system mounted at " + top +
                      "/ovesc: name a folder of its own)"},
        {"ovbind", "is the root folder (" + top + "/ovbind is " + top + "/bindroot through the lower layer " + top +
                       "/bindroot of the file system mounted at " + top + "/ovbind, and " + top +
                       "/bindroot shows / again, through a bind mount or a second mount of its file system: name a "
                       "folder of its own)"},
        {"missing", "can not be opened as a folder without following a link (No such file or directory)"},
    };
    for (const auto& c : cases) {
        const Holding held = hold(top + "/" + c.name, rules);
        EXPECT_EQ(held.refusal, c.rule) << c.name;
        EXPECT_EQ(held.folder.has_value(), c.rule.empty()) << c.name;
    }
    // A folder held is the one opened, by path, device and inode.
    const Holding held = hold(top + "/store", rules);
    ASSERT_TRUE(held.folder);
    struct stat st {};
    ASSERT_EQ(::stat((dir / "store").c_str(), &st), 0);
    EXPECT_EQ(held.folder->path(), top + "/store");
    EXPECT_EQ(held.folder->id(), (remover::FileId{st.st_dev, st.st_ino}));
    // A link is not held, and a watched folder that is the same directory by inode is judged too.
    sfs::create_directory_symlink(dir / "store", dir / "link");
    EXPECT_EQ(hold(top + "/link", rules).refusal,
              "can not be opened as a folder without following a link (Not a directory)");
    const Judge judge = [&](const std::string& path) -> std::optional<std::string> {
        if (path == top + "/link")
            return "is the watched folder " + path;
        return std::nullopt;
    };
    EXPECT_EQ(hold(top + "/store", judge, {top + "/link"}, mountinfo).refusal,
              "is the watched folder " + top + "/link (" + top + "/store shows " + top +
                  "/link again, through a bind mount or a second mount of its file system: name a folder of its "
                  "own)");
    EXPECT_TRUE(hold(top + "/store", judge, {top + "/own"}, mountinfo).folder);
    // A mount table that cannot be read refuses.
    rules.mountinfo = dir.file("no-table");
    EXPECT_EQ(hold(top + "/store", rules).refusal.rfind("can not be held against the mount table (", 0), 0u);
}

TEST(FolderGuard, TheMarkIsReadThroughTheHeldFolder) {
    test::TempDir dir("vx-folder-held-mark");
    const std::string top = fs::realpath(dir.str());
    const std::string store = top + "/store";
    const std::string conf = top + "/etc/pev/pev.conf";
    sfs::create_directories(dir / "store/lost+found");
    sfs::create_directories(dir / "etc/pev");
    sfs::create_directories(dir / "elsewhere/etc/pev");
    test::write_file(conf, "[backup]\nstore_path = " + store + "\n");
    const OwnedPaths owned({});
    Rules rules;
    rules.owned = &owned;
    Holding held = hold(store, rules);
    ASSERT_TRUE(held.folder) << held.refusal;
    EXPECT_FALSE(holds_entries(*held.folder));
    EXPECT_FALSE(holds_backup_of(*held.folder, conf));
    mark_store(store, conf);
    EXPECT_TRUE(holds_entries(*held.folder));
    EXPECT_TRUE(holds_backup_of(*held.folder, conf));
    // A mark reached through a link in the store is none.
    sfs::remove_all(store + top);
    sfs::create_directories(store + top);
    sfs::copy_file(conf, dir / "elsewhere/etc/pev/pev.conf");
    sfs::create_directory_symlink(dir / "elsewhere/etc", store + top + "/etc");
    EXPECT_TRUE(holds_backup_of(store, conf));
    EXPECT_FALSE(holds_backup_of(*held.folder, conf));
}

}  // namespace
}  // namespace vx::base::guard
