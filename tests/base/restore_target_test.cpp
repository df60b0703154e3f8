// The folders of a restore judged by what they are: the running root seen again through a link,
// a bind mount or a second mount of its device, or through the layers of an overlay the root lies
// on; the running system's own folders; a root inside its store; a store that is the root under
// another name; a store whose place in the root the mount table cannot show (inside a chroot). A
// store below the root by path, or beside it, and an overlay of folders of its own, are fine.
#include "base/restore_target.hpp"

#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "support/files.hpp"

namespace vx::base::restore_target {
namespace {

namespace sfs = std::filesystem;

TEST(RestoreTarget, JudgedByWhatTheFoldersAre) {
    test::TempDir dir("vx-restore-target");
    const std::string d = dir.path().string();
    for (const char* folder : {"again", "top", "s/usr", "r/backup", "r/data", "v", "other", "ov", "low", "up", "w"})
        sfs::create_directories(dir / folder);
    sfs::create_directory_symlink("/", dir / "to-root");
    sfs::create_directory_symlink(dir / "s", dir / "to-store");
    const std::string running = "running system's root";
    const std::string inside = "or lies inside it";
    const std::string view = "is a second view of the root path";
    const std::string unseen = "may lie inside the root path ";
    const struct {
        std::string name, root, store, table, refused;  // refused: "" when allowed
        std::string fstab = {};                         // the running system's
    } cases[] = {
        {"root", "/", d + "/s", "", running},
        {"link to /", d + "/to-root", d + "/s", "", running},
        {"its device again", d + "/again", d + "/s", "2 1 8:1 / " + d + "/again rw - ext4 /dev/sda1 rw\n", running},
        {"the fs above its subvolume", d + "/top", d + "/s", "2 1 8:1 / " + d + "/top rw - btrfs /dev/sda1 rw\n",
         running},
        {"a folder of the running system", d + "/r", d + "/s", "", ""},
        {"inside the store", d + "/s/usr", d + "/s", "", inside},
        {"the store through a link", d + "/to-store", d + "/s", "", inside},
        {"inside the store through a bind", d + "/again", d + "/v",
         "2 1 8:2 /backup/usr " + d + "/again rw - ext4 /dev/sdb1 rw\n3 1 8:2 /backup " + d +
             "/v rw - ext4 /dev/sdb1 rw\n",
         inside},
        {"the store a view of the root", d + "/r", d + "/v",
         "2 1 8:2 / " + d + "/r rw - ext4 /dev/sdb1 rw\n3 1 8:2 /backup " + d + "/v rw - ext4 /dev/sdb1 rw\n", view},
        {"the store below the root", d + "/r", d + "/r/backup", "2 1 8:2 / " + d + "/r rw - ext4 /dev/sdb1 rw\n", ""},
        {"the store on another disk", d + "/r", d + "/v",
         "2 1 8:2 / " + d + "/r rw - ext4 /dev/sdb1 rw\n3 1 8:3 / " + d + "/v rw - ext4 /dev/sdc1 rw\n", ""},
        // An overlay root: its writes go into its upper layer.
        {"an overlay over a link to /", d + "/ov", d + "/s",
         "4 1 0:50 / " + d + "/ov rw - overlay ovl rw,lowerdir=" + d + "/low,upperdir=" + d + "/to-root,workdir=" + d +
             "/w\n",
         "whose upper layer " + d + "/to-root is the running system's root"},
        {"an overlay over a bind of /", d + "/ov", d + "/s",
         "3 1 8:1 / " + d + "/again rw - ext4 /dev/sda1 rw\n4 1 0:50 / " + d + "/ov rw - overlay ovl rw,lowerdir=" + d +
             "/low,upperdir=" + d + "/again,workdir=" + d + "/w\n",
         "whose upper layer " + d + "/again is the running system's root"},
        {"an overlay whose lower layer is /", d + "/ov", d + "/s",
         "4 1 0:50 / " + d + "/ov rw - overlay ovl rw,lowerdir=" + d + "/low:/,upperdir=" + d + "/up,workdir=" + d +
             "/w\n",
         "whose lower layer / is the running system's root"},
        {"an overlay sharing the running root's upper layer", d + "/ov", d + "/s",
         "4 1 0:50 / " + d + "/ov rw - overlay ovl rw,lowerdir=" + d + "/low,upperdir=" + d + "/up,workdir=" + d +
             "/w\n",
         "whose upper layer " + d + "/up is a layer of the running system's root too"},
        {"an overlay made outside this root", d + "/ov", d + "/s",
         "4 1 0:50 / " + d + "/ov rw - overlay ovl rw,lowerdir=" + d +
             "/low,upperdir=/vx-no-such/root\\040x,workdir=" + d + "/w\n",
         "whose upper layer '/vx-no-such/root x' this system does not show"},
        {"an overlay of folders of its own", d + "/ov", d + "/s",
         "4 1 0:50 / " + d + "/ov rw - overlay ovl rw,lowerdir=" + d + "/low,upperdir=" + d + "/up,workdir=" + d +
             "/w\n",
         ""},
        {"a folder of the running root's own overlay", d + "/r", d + "/s", "", ""},
        // The running system's own folders, however they are reached; a folder inside a users' one
        // is not one of them.
        {"the running /usr", "/usr", d + "/s", "", "running system's folder /usr"},
        {"inside the running /usr", "/usr/lib", d + "/s", "", "running system's folder /usr"},
        {"a bind of the running /etc", d + "/again", d + "/s", "2 1 8:1 /etc " + d + "/again rw - ext4 /dev/sda1 rw\n",
         "running system's folder /etc"},
        {"the running /var", "/var", d + "/s", "", "running system's folder /var"},
        {"a folder inside /var", "/var/tmp", d + "/s", "", ""},
        // A disk mounted on /root for the restore (as SUSE's initramfs does) is no folder of the
        // running system; the running system's own /root file system is.
        {"a disk mounted on /root", "/root", d + "/s", "2 1 8:7 / /root rw - ext4 /dev/sdx1 rw\n", ""},
        {"the running system's /root file system", "/root", d + "/s", "2 1 8:7 / /root rw - ext4 /dev/sdx1 rw\n",
         "running system's folder /root", "UUID=abc /root ext4 defaults 0 0\n"},
        // Inside a chroot (the table shows no mount that holds the running root, nor the folders of
        // its file system): a store on the root's file system whose place in the root the table
        // cannot show is refused; where no mount holds either, their paths tell.
        {"in a chroot, the store a bind of a folder of the root", d + "/r", d + "/v",
         "3 1 8:2 /x/r/backup " + d + "/v rw - ext4 /dev/sdb1 rw\n", unseen + d + "/r under another name"},
        {"in a chroot, the root a bind, the store a plain folder", d + "/again", d + "/s",
         "2 1 8:2 /x/again " + d + "/again rw - ext4 /dev/sdb1 rw\n", unseen + d + "/again under another name"},
        {"in a chroot, a folder of the store's disk bound below the root", d + "/r", d + "/r/backup",
         "3 1 8:2 /x/other " + d + "/r/data rw - ext4 /dev/sdb1 rw\n", unseen + d + "/r under another name"},
        {"in a chroot, the store below the root", d + "/r", d + "/r/backup", "", ""},
        {"in a chroot, the store beside the root", d + "/r", d + "/s", "", ""},
    };
    for (const auto& c : cases) {
        // The running root: the whole of 8:1, its subvolume /@ where the case mounts the top, or an
        // overlay whose upper layer is up; none inside a chroot.
        std::string root_line = "1 0 8:1 / / rw - ext4 /dev/sda1 rw\n";
        if (c.name.starts_with("in a chroot"))
            root_line.clear();
        else if (c.name == "the fs above its subvolume")
            root_line = "1 0 8:1 /@ / rw - btrfs /dev/sda1 rw\n";
        else if (c.name.find("running root's") != std::string::npos)
            root_line = "1 0 0:40 / / rw - overlay ovl rw,lowerdir=/l,upperdir=" + d + "/up,workdir=" + d + "/w\n";
        test::write_file(dir.file("mountinfo"), root_line + c.table);
        test::write_file(dir.file("fstab"), c.fstab);
        const std::optional<std::string> got = refusal(c.root, c.store, dir.file("mountinfo"), dir.file("fstab"));
        if (c.refused.empty()) {
            EXPECT_FALSE(got) << c.name << ": " << *got;
        } else {
            ASSERT_TRUE(got) << c.name;
            EXPECT_NE(got->find(c.refused), std::string::npos) << c.name << ": " << *got;
            EXPECT_TRUE(got->ends_with("nothing is restored")) << *got;
        }
    }
    // Without a table nothing tells a second mount of the running system's disk: refused.
    const std::optional<std::string> blind = refusal(d + "/r", d + "/s", dir.file("missing"));
    ASSERT_TRUE(blind);
    EXPECT_NE(blind->find("the mount table can not be read"), std::string::npos) << *blind;
}

}  // namespace
}  // namespace vx::base::restore_target
