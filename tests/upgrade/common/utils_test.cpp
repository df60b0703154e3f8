// The stage functions on files in temporary folders: one INI item, the text-file readers, the
// release reader and the modes of the stage log.
#include "upgrade/common/utils.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/ini.hpp"
#include "support/files.hpp"
#include "upgrade/upgrade_test_support.hpp"

namespace vx::upgrade {
namespace {

namespace stdfs = std::filesystem;
using Lines = std::vector<std::string>;
using testing::StageLogCapture;
using vx::test::mode_of;

// GoogleTest makes a new fixture object for each test, so each one starts with its own empty
// folder and file names can be reused between tests.
class StageUtilsTest : public ::testing::Test {
  protected:
    // Returns the full path, so a call can stand directly in the argument list of the function
    // under test. Writing to the same name again replaces the text.
    std::string write(const std::string& name, const std::string& text) {
        const stdfs::path path = dir_.path() / name;
        vx::test::write_file(path, text);
        return path.string();
    }
    // Only builds the name and creates nothing, which the cases about missing files depend on.
    std::string path(const std::string& name) const { return (dir_.path() / name).string(); }

    vx::test::TempDir dir_{"vx-stage-utils"};
};

TEST_F(StageUtilsTest, ItemValueOfAnIniFile) {
    // The option is written as Store_Path but asked for as store_path, since option names ignore
    // case while section names do not. The blanks after the value are dropped, and %(store_path)s
    // is replaced, giving "/data/backup/x".
    const std::string conf =
        write("pev.conf", "[backup]\nStore_Path = /data/backup  \nempty =\nref = %(store_path)s/x\nbad = 100%\n");
    struct Case {
        std::string path, item, option, want;
        Lines log = {};
    };
    // A file in a folder that does not exist cannot be made, and a folder is no file, so both give
    // "not found". An absent section or option is only a DEBUG line with an empty value.
    const std::vector<Case> cases{
        {conf, "backup", "store_path", "/data/backup"},
        {conf, "backup", "empty", ""},
        {conf, "backup", "ref", "/data/backup/x"},
        {conf, "Backup", "store_path", "", {"DEBUG:section Backup not exist"}},
        {conf, "backup", "exclude_dir", "", {"DEBUG:option exclude_dir not exist"}},
        {path("missing/pev.conf"), "backup", "x", "", {"ERROR:file " + path("missing/pev.conf") + " not found"}},
        {dir_.path().string(), "backup", "x", "", {"ERROR:file " + dir_.path().string() + " not found"}},
    };
    for (const Case& c : cases) {
        StageLogCapture log;
        EXPECT_EQ(_get_item_value(c.path, c.item, c.option), c.want) << c.item << "." << c.option;
        EXPECT_EQ(log.lines(), c.log) << c.item << "." << c.option;
    }
    // The lone percent sign is an error only when that option is read; the cases above use the
    // same file without trouble.
    EXPECT_THROW(_get_item_value(conf, "backup", "bad"), base::ini::InterpolationSyntaxError);
    // A key ahead of the first section is an error of the whole file.
    EXPECT_THROW(_get_item_value(write("early.conf", "key = v\n[backup]\n"), "backup", "key"), base::ini::Error);
    // The byte 0xff can never occur in UTF-8, so the file fails in decoding.
    EXPECT_THROW(_get_item_value(write("latin.conf", "[backup]\nk = \xff\n"), "backup", "k"), base::ini::DecodeError);

    // A missing file in an existing folder is made, empty and private.
    const vx::test::Umask umask(022);
    StageLogCapture log;
    EXPECT_EQ(_get_item_value(path("new.conf"), "backup", "store_path"), "");
    // The new file has no sections, so the look-up ends with the same line as for any absent
    // section.
    EXPECT_EQ(log.lines(), Lines{"DEBUG:section backup not exist"});
    EXPECT_EQ(vx::test::read_file(path("new.conf")), "");
    // With the umask 022 a file created with the usual 0666 would end up as 0644, so 0600 shows
    // that the function asks for the private mode itself.
    EXPECT_EQ(mode_of(path("new.conf")), 0600u);
}

TEST_F(StageUtilsTest, KeyValueLines) {
    struct Case {
        std::string text;
        TextMap want;
    };
    // A later key replaces an earlier one, so NAME ends as "Y". A value ends at the second
    // delimiter, so "A=1=2" gives "1". Blanks and quotes stay as they are, while line ends of both
    // kinds are removed.
    const std::vector<Case> cases{
        {"NAME=\"X\"\n# comment\n[section]\n\nA=1=2\nNAME=Y", {{"NAME", "Y"}, {"A", "1"}}},
        {"KEY=\n=v\n", {{"KEY", ""}, {"", "v"}}},
        {" KEY = v\n", {{" KEY ", " v"}}},
        {"NAME=\"X\"\r\nA=1\r\n", {{"NAME", "\"X\""}, {"A", "1"}}},
        // A line without the delimiter carries nothing: the other lines stay.
        {"A=1\n   # an indented comment\n   \nB=2\n", {{"A", "1"}, {"B", "2"}}},
    };
    for (const Case& c : cases) {
        std::istringstream in(c.text);
        EXPECT_EQ(_read_file_lines_to_dict(in, "="), c.want) << c.text;
    }
    std::istringstream in("a\n\n  \nb");
    // The list keeps the line ends and drops only lines with nothing in them. A line of blanks
    // stays, and so does a last line without a line end.
    EXPECT_EQ(_read_file_lines_to_list(in), (Lines{"a\n", "  \n", "b"}));
}

TEST_F(StageUtilsTest, FileReadersLogAndGiveEmptyOnFailure) {
    const std::string good = write("good", "a\n\nb\n");
    const std::string undecodable = write("bad", "a=\xff\n");
    // The link itself is there but its target is not, and that has to be reported as a path that
    // does not exist.
    stdfs::create_symlink(path("nowhere"), path("dangling"));
    struct Case {
        std::string path;
        Lines list;
        Lines log;
    };
    // The reported position counts from zero: "a" is 0, "=" is 1 and the bad byte is 2.
    const std::vector<Case> cases{
        {good, {"a\n", "b\n"}, {"DEBUG:read data from " + good + " done"}},
        {dir_.path().string(), {}, {"ERROR:read file error, path " + dir_.path().string() + " is not file"}},
        {path("dangling"), {}, {"ERROR:read file error, path " + path("dangling") + " not exist"}},
        {undecodable,
         {},
         {"ERROR:read data from " + undecodable +
          " failed: 'utf-8' codec can't decode byte 0xff in position 2: invalid start byte"}},
    };
    for (const Case& c : cases) {
        StageLogCapture log;
        EXPECT_EQ(_read_file_to_list(c.path), c.list) << c.path;
        // Compared before the dictionary reader runs on the same path, so the expected lines
        // belong to the list reader alone.
        EXPECT_EQ(log.lines(), c.log) << c.path;
        // Empty for the good file as well, because none of its lines holds the delimiter.
        EXPECT_TRUE(_read_file_to_dict(c.path, "=").empty()) << c.path;
    }
    EXPECT_EQ(_read_file_to_dict(write("kv", "A=1\n"), "="), (TextMap{{"A", "1"}}));
    // An empty delimiter gives an empty map even though the file is readable.
    EXPECT_TRUE(_read_file_to_dict(write("kv2", "A=1\n"), "").empty());
}

TEST_F(StageUtilsTest, KeyValueFromFile) {
    struct Case {
        std::string text, key, want;
        Lines log = {};
    };
    const std::string f = path("os-release");
    // The value rhel becomes redhat only under the key ID; under PLATFORM it stays. Unquoted text
    // follows shell rules, so the escaped blank is kept and the note is cut off. An open single
    // quote loses the key, while an open double quote still gives "abc".
    const std::vector<Case> cases{
        {"ID=\"rhel\"\n", "ID", "redhat"},
        {"ID=\"centos\"\n", "ID", "centos"},
        {"ID=centos\n", "ID", "centos"},
        {"ID=rhel\n", "ID", "redhat"},
        {"ID='sles'\n", "ID", "sles"},
        {"ID=Cent\\ OS # note\n", "ID", "Cent OS"},
        {"PLATFORM=\"rhel\"\n", "PLATFORM", "rhel"},
        {"ID=\"centos\"\n", "id", "", {"ERROR:file " + f + " can't find the key id"}},
        {"ID='open\n", "ID", "", {"ERROR:file " + f + " can't find the key ID"}},
        {"KEY=\"\"\n", "KEY", ""},
        {"KEY=\"a\"b\"\n", "KEY", "a"},
        {"KEY=\"abc\n", "KEY", "abc"},
        {"KEY=\"a=b\"\n", "KEY", "a"},
        {"# only a comment\n", "ID", "", {"ERROR:read " + f + " to dict error"}},
    };
    for (const Case& c : cases) {
        // Each case rewrites the same file, because the expected messages contain its path.
        write("os-release", c.text);
        StageLogCapture log;
        EXPECT_EQ(get_key_value_from_file(f, c.key), c.want) << c.text;
        // A successful read logs a DEBUG line too, so only the errors are compared with the case.
        Lines errors;
        for (const std::string& line : log.lines())
            if (line.starts_with("ERROR:"))
                errors.push_back(line);
        EXPECT_EQ(errors, c.log) << c.text;
    }
    StageLogCapture log;
    EXPECT_EQ(get_key_value_from_file(path("missing"), "ID"), "");
    EXPECT_EQ(log.lines(), (Lines{"ERROR:read file error, path " + path("missing") + " not exist",
                                  "ERROR:read " + path("missing") + " to dict error"}));
}

TEST_F(StageUtilsTest, ContentByCatAndFileSystemTypes) {
    // A missing file gives no lines at all, while an empty file gives one empty line, so a caller
    // can tell them apart.
    EXPECT_EQ(get_content_by_cat(path("missing")), Lines{});
    EXPECT_EQ(get_content_by_cat(write("empty", "")), Lines{""});
    // Each line loses its outer blanks, the empty line in the middle stays, and the last line end
    // adds no further entry.
    EXPECT_EQ(get_content_by_cat(write("text", "  a\n\nb  \n")), (Lines{"a", "", "b"}));

    const std::string fstab = write("fstab",
                                    "# /etc/fstab\n"
                                    "UUID=1 / ext4 defaults 0 1\n"
                                    "UUID=2 /data xfs defaults 0 0\n"
                                    "UUID=3 swap swap defaults 0 0\n"
                                    "UUID=4 /boot/efi vfat umask=0077 0 2\n"
                                    "/dev/sdb1 /srv xfs defaults 0 0\n"
                                    "  # indented comment words\n"
                                    "damaged line\n");
    // The third word of a line is taken as its type, and the result is sorted without duplicates,
    // so the two xfs lines count once. Swap is left out. The indented comment is read like an
    // entry, and its third word is "comment"; the damaged line has only two words and adds
    // nothing.
    EXPECT_EQ(get_all_filesystem_type(fstab), (Lines{"comment", "ext4", "vfat", "xfs"}));
    StageLogCapture log;
    EXPECT_EQ(get_all_filesystem_type(path("no-fstab")), Lines{});
    EXPECT_EQ(log.lines(), (Lines{"ERROR:read file error, path " + path("no-fstab") + " not exist",
                                  "ERROR:get file of fstab value error"}));
}

TEST_F(StageUtilsTest, NameAndVersionOfTheReleaseFile) {
    struct Case {
        std::string text, name, version;
    };
    // Quotes of both kinds are removed, even nested ones, and the last NAME wins. Blanks around a
    // line do not matter here, unlike in _read_file_lines_to_dict. A value with a second "=" gives
    // an empty name.
    const std::vector<Case> cases{
        {"NAME=\"SLES\"\nVERSION='12-SP5'\n", "SLES", "12-SP5"},
        {"NAME=\"SLES\"\n", "SLES", ""},
        {"NAME=Ubuntu\nVERSION=\"22.04 LTS\"\n", "Ubuntu", "22.04 LTS"},
        {"NAME=CentOS\\ Linux\n", "CentOS Linux", ""},
        {"NAME=\"'both'\"\n", "both", ""},
        {"NAME=\"A\"\nNAME=\"B\"\n  VERSION=\"7\"  \n", "B", "7"},
        {"NAME=\"A=B\"\n", "", ""},
    };
    for (const Case& c : cases) {
        const std::string f = write("os-release", c.text);
        EXPECT_EQ(get_os_name_from_etc_os_release(f), std::make_pair(c.name, c.version)) << c.text;
    }
    EXPECT_EQ(get_os_name_from_etc_os_release(path("missing")), std::make_pair(std::string(), std::string()));
}

TEST_F(StageUtilsTest, ModesOfTheStageLogAroundAStage) {
    // The locations are shared beyond this test, so they are kept here and put back at the end.
    // The checks in between are not fatal, so a failed one does not skip that step.
    const StageLogLocations saved = stage_log_locations();
    set_stage_log_locations({path("pev.conf"), dir_.path().string()});
    log_file_init();
    // Without a log file the set-up only leaves things as they are and does not create one.
    EXPECT_FALSE(stdfs::exists(path("pev.log")));
    write("pev.log", "");
    ::chmod(path("pev.log").c_str(), 0600);
    log_file_init();
    // The file was set to 0600 first, which differs from both expected modes, so each check shows
    // a real change: group reading during the stage, then no writing at all after the recovery.
    EXPECT_EQ(mode_of(path("pev.log")), 0640u);
    log_file_recover();
    EXPECT_EQ(mode_of(path("pev.log")), 0440u);
    set_stage_log_locations(saved);
}

}  // namespace
}  // namespace vx::upgrade
