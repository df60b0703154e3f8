// The mount table as the kernel writes it: a fixture of mountinfo lines (octal escapes in every
// field, optional fields, overlays of each option spelling), the layers decoded from it, and where
// a layer's name leads on this system.
#include "base/mount_points.hpp"

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/fs.hpp"
#include "support/files.hpp"

namespace vx::base {
namespace {

namespace sfs = std::filesystem;

std::vector<std::string> folders(const std::vector<Layer>& layers) {
    std::vector<std::string> out;
    for (const Layer& layer : layers)
        out.push_back(layer.kind + " " + layer.folder);
    return out;
}

TEST(MountPoints, TheTableIsReadAsTheKernelWritesIt) {
    test::TempDir dir("vx-mount-points");
    const std::string mountinfo = dir.file("mountinfo");
    // Lines as a 6.x/7.x kernel writes them for overlays mounted with these options:
    //   lowerdir=/x/e\:f:/x/c\,d,upperdir=/x/u\2          (legacy lowerdir, overlayfs escapes)
    //   lowerdir+=/x/e:f,lowerdir+=/x/a\b,upperdir=/x/u 3 (one folder each, taken as written)
    //   lowerdir=/l1:/l2::/data,upperdir=/x/up\\per        (data-only layers, an escaped backslash)
    test::write_file(mountinfo,
                     "22 1 0:21 / / rw,relatime shared:1 - ext4 /dev/vda1 rw\n"
                     "30 22 0:30 /srv/x /mnt/with\\040blank rw master:2 - tmpfs tmpfs rw,size=10k\n"
                     "31 22 0:31 / /x/m2 rw,relatime - overlay none "
                     "rw,lowerdir=/x/e\\134:f:/x/c\\134\\054d,upperdir=/x/u\\1342,workdir=/x/w2,uuid=on\n"
                     "32 22 0:32 / /x/m3 rw - overlay none "
                     "rw,lowerdir+=/x/e:f,lowerdir+=/x/a\\134b,upperdir=/x/u\\0403,workdir=/x/w3\n"
                     "33 22 0:33 / /x/m4 rw - overlay none "
                     "rw,lowerdir=/l1:/l2::/data,upperdir=/x/up\\134\\134per,workdir=/x/w4\n"
                     "34 22 0:34 / /x/m5 rw - overlay none rw,datadir+=/d\\054e,lowerdir=rel,workdir=/only/work\n"
                     "short line\n");
    const std::vector<MountEntry> entries = mount_entries(mountinfo);
    ASSERT_EQ(entries.size(), 6u);
    EXPECT_EQ(entries[1].device, "0:30");
    EXPECT_EQ(entries[1].root, "/srv/x");
    EXPECT_EQ(entries[1].point, "/mnt/with blank");
    EXPECT_EQ(entries[1].options, "rw,size=10k");
    EXPECT_EQ(mount_table(mountinfo),
              (std::vector<std::string>{"/", "/mnt/with blank", "/x/m2", "/x/m3", "/x/m4", "/x/m5"}));
    EXPECT_EQ(mount_points_below("/x/", mountinfo), (std::vector<std::string>{"/x/m2", "/x/m3", "/x/m4", "/x/m5"}));
    const struct {
        std::size_t entry;
        std::vector<std::string> layers;
    } cases[] = {
        {0, {}},
        {1, {}},
        {2, {"lower /x/e:f", "lower /x/c,d", "upper /x/u2"}},
        {3, {"lower /x/e:f", "lower /x/a\\b", "upper /x/u 3"}},
        {4, {"lower /l1", "lower /l2", "lower /data", "upper /x/up\\per"}},
        {5, {"lower /d,e", "lower rel"}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(folders(layers_of(entries[c.entry])), c.layers) << entries[c.entry].point;
    // The mount that shows a folder: the deepest that holds it by whole components, and of two at
    // one point the one listed last (mounted over the other).
    std::vector<MountEntry> stacked = entries;
    stacked.push_back({.device = "0:40", .root = "/", .point = "/x/m2"});
    const struct {
        std::string path;
        const MountEntry* shown;
    } shows[] = {
        {"/", &stacked[0]},
        {"/mnt/with", &stacked[0]},
        {"/mnt/with blank", &stacked[1]},
        {"/mnt/with blank/a", &stacked[1]},
        {"/x/m2/deep", &stacked.back()},
        {"/x/m22", &stacked[0]},
    };
    for (const auto& c : shows)
        EXPECT_EQ(mount_showing(c.path, stacked), c.shown) << c.path;
    EXPECT_EQ(mount_showing("/x", {}), nullptr);
    EXPECT_THROW(mount_entries(dir.file("missing")), fs::OsError);
}

TEST(MountPoints, ALayerLeadsWhereItsNameLeadsNow) {
    test::TempDir dir("vx-layer-place");
    const std::string top = fs::realpath(dir.str());
    sfs::create_directories(dir / "kept/deep");
    sfs::create_directories(dir / "plain/sub");
    sfs::create_directory_symlink(top + "/kept", dir / "lnk");
    sfs::create_directory_symlink(top + "/kept/deep", dir / "l");
    sfs::create_directory_symlink(top + "/removed", dir / "gone");
    test::write_file(dir / "file", "x");
    const struct {
        std::string name, real, link;  // real "" when it leads to no folder
    } cases[] = {
        {top + "/kept", top + "/kept", ""},
        {top + "//kept/./deep/", top + "/kept/deep", ""},
        {top + "/plain/sub/../../kept", top + "/kept", ""},
        {top + "/lnk", top + "/kept", top + "/lnk"},
        {top + "/plain/../lnk/deep", top + "/kept/deep", top + "/lnk"},
        // the kernel takes ".." after the link from where the link leads
        {top + "/l/..", top + "/kept", top + "/l"},
        {top + "/gone", "", top + "/gone"},
        {top + "/missing", "", ""},
        {top + "/file", "", ""},
        {"relative/kept", "", ""},
    };
    for (const auto& c : cases) {
        const LayerPlace place = place_of({"upper", c.name});
        EXPECT_EQ(place.real.value_or(""), c.real) << c.name;
        EXPECT_EQ(place.link, c.link) << c.name;
    }
}

}  // namespace
}  // namespace vx::base
