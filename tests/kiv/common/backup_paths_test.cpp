// The [backup] settings and the path rules of the backup.
#include "kiv/common/backup_paths.hpp"

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "kiv/kiv_test_support.hpp"

namespace vx::kiv {
namespace {

namespace stdfs = std::filesystem;
using Lines = std::vector<std::string>;

class BackupPaths : public ::testing::Test {
  protected:
    // Writes the whole file anew, so no key from an earlier call in the same test is left over.
    void conf(const std::string& backup_section) { vx::test::write_file(conf_, "[backup]\n" + backup_section); }
    std::string dir(const std::string& name) {
        const std::string path = root_.str() + "/" + name;
        stdfs::create_directories(path);
        return path;
    }
    vx::test::TempDir root_{"vx_kiv_backup"};
    // Built from root_, and members are initialised in the order they are declared, so this one
    // has to stay below root_.
    std::string conf_ = root_.str() + "/kiv.conf";
};

TEST_F(BackupPaths, StorePath) {
    const std::string store = dir("store");
    // Makes "store/./x/.." a path whose every part exists, so that case tests only how the path is
    // simplified.
    dir("store/x");
    struct Case {
        std::string value, result, error;
    };
    // Blanks and a final slash are removed and dot parts resolved before the path is returned. A
    // missing folder and a relative path get the same text with the value filled in. The last
    // three are refused for where they lie: within a folder that is backed up, or, for "/", above
    // all of them.
    for (const Case& c : std::vector<Case>{
             {" " + store + "/ ", store, ""},
             {store + "/./x/..", store, ""},
             {"", "",
              "failed to find backup store path: set [backup] store_path in " + conf_ +
                  " to an existing folder outside the saved folders (e.g. /kivbackup on a disk of its own)"},
             {root_.str() + "/missing", "",
              "store path is not exist or illegal: [backup] store_path = " + root_.str() + "/missing in " + conf_ +
                  " must be an existing absolute folder"},
             {"store", "",
              "store path is not exist or illegal: [backup] store_path = store in " + conf_ +
                  " must be an existing absolute folder"},
             {"/", "", "store path can't be in backup dir"},
             {"/usr/share", "", "store path can't be in backup dir"},
             {"/run", "", "store path can't be in backup dir"},
         }) {
        // An empty `error` stands for no ERROR record at all, so the accepted values are also
        // checked for staying quiet.
        conf("store_path = " + c.value + "\n");
        testing::KivLog captured;
        EXPECT_EQ(get_store_path(conf_), c.result) << c.value;
        EXPECT_EQ(captured.messages("ERROR"), c.error.empty() ? Lines{} : Lines{c.error}) << c.value;
    }
    testing::KivLog captured;
    // A config file that cannot be read gives the same empty result as a bad value; only the log
    // tells them apart.
    EXPECT_EQ(get_store_path(root_.str() + "/none.conf"), "");
    EXPECT_EQ(captured.messages("ERROR"), Lines{"path " + root_.str() + "/none.conf isn't readable"});
}

TEST_F(BackupPaths, BackupDirectories) {
    const std::string extra = dir("extra");
    // Covers the untidy forms at once: "/usr/" loses its slash, " /boot " its blanks, and the
    // empty pieces from ";;" and the final ";" are dropped. The order is kept. The five system
    // folders must exist on the host for this to pass.
    conf("backup_dir = /usr/;/etc; /boot ;/var;/run;;" + extra + ";\n");
    EXPECT_EQ(get_back_up_directory(conf_), (Lines{"/usr", "/etc", "/boot", "/var", "/run", extra}));
    struct Case {
        std::string value, error;
    };
    // The fixed text, then the cause: the file, the key, the value and the rule.
    const std::string missing = root_.str() + "/missing";
    // Existence is judged before completeness: the second value also lacks /boot, /var and /run,
    // but the error names the missing folder. With commas the whole value is one folder name that
    // does not exist, and the text then adds the hint about the separator.
    for (const Case& c : std::vector<Case>{
             {"/usr;/etc;/boot;/var", "default dir /run not in back up dirs: " + conf_ +
                                          ": [backup] backup_dir = /usr;/etc;/boot;/var does not name /run: the "
                                          "folders saved must include /usr, /etc, /boot, /var and /run"},
             {"/usr;" + missing + ";/etc", "back up dir " + missing + " error: " + conf_ +
                                               ": [backup] backup_dir = /usr;" + missing + ";/etc names " + missing +
                                               ", which does not exist: each folder saved must be an existing "
                                               "absolute path"},
             {"/usr,/etc,/boot,/var,/run", "back up dir /usr,/etc,/boot,/var,/run error: " + conf_ +
                                               ": [backup] backup_dir = /usr,/etc,/boot,/var,/run names "
                                               "/usr,/etc,/boot,/var,/run, which does not exist: each folder saved "
                                               "must be an existing absolute path (the folders are joined with "
                                               "\";\", not \",\")"},
             {"", "backup dir can't be null"},
         }) {
        conf("backup_dir = " + c.value + "\n");
        testing::KivLog captured;
        // A bad list comes back empty as a whole, without the folders that were fine, and nothing
        // is thrown. The excluded folders below behave differently.
        EXPECT_EQ(get_back_up_directory(conf_), Lines{}) << c.value;
        EXPECT_EQ(captured.messages("ERROR"), Lines{c.error});
    }
}

TEST_F(BackupPaths, ExcludeDirectories) {
    const std::string deep = dir("a/b/c");
    // The final slash is cut from a longer path, but "/" itself must survive that step and not
    // become empty.
    conf("exclude_dir = " + deep + "/;/;\n");
    EXPECT_EQ(get_exclude_directory(conf_), (Lines{deep, "/"}));
    conf("exclude_dir =\n");
    // Leaving nothing out is a valid choice, so an empty value is no error here, unlike for
    // backup_dir.
    EXPECT_EQ(get_exclude_directory(conf_), Lines{});
    for (const auto& [value, fault] : std::vector<std::pair<std::string, std::string>>{
             {"relative", "is not an absolute path"}, {root_.str() + "/nonexistent-dir", "does not exist"}}) {
        conf("exclude_dir = " + value + "\n");
        testing::KivLog captured;
        // An exclusion that cannot be honoured throws, so a caller cannot mistake it for the empty
        // list that means nothing is excluded.
        EXPECT_THROW(get_exclude_directory(conf_), std::system_error);
        EXPECT_EQ(captured.messages("ERROR"),
                  Lines{"exclude dir " + value + " error: " + conf_ + ": [backup] exclude_dir = " + value + " names " +
                        value + ", which " + fault + ": each folder left out must be an existing absolute path"});
    }
    // Builds a path 21 levels below the root folder. It is created before the call, so the
    // exception comes from its depth and not from a missing folder.
    std::string twenty_one;
    for (int i = 0; i < 21; ++i)
        twenty_one += "/d";
    stdfs::create_directories(root_.str() + twenty_one);
    conf("exclude_dir = " + root_.str() + twenty_one + "\n");
    EXPECT_THROW(get_exclude_directory(conf_), std::system_error);
    if (stdfs::exists("/boot")) {
        conf("exclude_dir = /boot\n");
        testing::KivLog captured;
        // std::system_error is derived from std::runtime_error and would satisfy this check too,
        // so it is the logged text that shows which rule applied.
        EXPECT_THROW(get_exclude_directory(conf_), std::runtime_error);
        EXPECT_EQ(captured.messages("ERROR"), Lines{"exclude dir can not be in /boot"});
    }
}

TEST_F(BackupPaths, WhereAnExcludedLinkLeadsIsLeftOutAndJudged) {
    const std::string kept = dir("keep");
    const std::string plain = dir("plain");
    stdfs::create_directory_symlink(kept, root_.str() + "/lnk");
    stdfs::create_directory_symlink(kept, root_.str() + "/again");
    // The given entries keep their places and the targets are added at the end. Both links lead to
    // the same folder, which is added once.
    EXPECT_EQ(with_link_targets({root_.str() + "/lnk", plain, root_.str() + "/again"}),
              (Lines{root_.str() + "/lnk", plain, root_.str() + "/again", kept}));
    // A link into /boot would leave the boot files out of the backup unseen.
    if (stdfs::is_directory("/boot") && !stdfs::is_symlink("/boot")) {
        // Skipped where /boot is itself a link, since the expected text names /boot as the place
        // the link leads to.
        stdfs::create_directory_symlink("/boot", root_.str() + "/bl");
        testing::KivLog captured;
        EXPECT_THROW(with_link_targets({plain, root_.str() + "/bl"}), std::runtime_error);
        EXPECT_EQ(captured.messages("ERROR"),
                  Lines{"exclude dir can not be in /boot: " + root_.str() +
                        "/bl leads there through a link (to /boot), and that is saved for the way back"});
    }
}

TEST(PathRules, WholeComponents) {
    struct Case {
        std::string sub, parent;
        bool below;
    };
    // Paths are compared by whole components, so "/a/bc" is not below "/a/b" although the text
    // begins alike. A folder counts as below itself, blanks around the path and a final slash on
    // the parent do not matter, and "/" is above everything.
    for (const Case& c : std::vector<Case>{{"/a/b/c", "/a/b", true},
                                           {"/a/bc", "/a/b", false},
                                           {"/a/b", "/a/b", true},
                                           {"/a/a", "/a", true},
                                           {" /a/b ", "/a", true},
                                           {"/var/log", "/var/", true},
                                           {"/usr", "/", true}})
        EXPECT_EQ(is_sub_directory(c.sub, c.parent), c.below) << c.sub << " " << c.parent;
    // An empty list leaves nothing out, and one fitting entry at any position is enough.
    // "/var/bakery" shows the component rule again.
    EXPECT_FALSE(is_store_route_omitd("/var/bak", {}));
    EXPECT_TRUE(is_store_route_omitd("/var/bak/x", {"/opt", "/var/bak"}));
    EXPECT_FALSE(is_store_route_omitd("/var/bakery", {"/var/bak"}));
}

TEST(RemoveDir, TreesOnly) {
    vx::test::TempDir root("vx_kiv_remove");
    const std::string tree = root.str() + "/tree";
    stdfs::create_directories(tree + "/x/y");
    vx::test::write_file(tree + "/x/f", "1");
    const std::string file = root.str() + "/file";
    vx::test::write_file(file, "1");
    const std::string link = root.str() + "/link";
    stdfs::create_directory_symlink(tree, link);
    // Neither a missing path nor a plain file is an error, and the file is left where it is.
    remove_dir(root.str() + "/missing");
    remove_dir(file);
    EXPECT_TRUE(stdfs::exists(file));
    // A link to a folder is refused with an exception, and the tree behind it must keep its files.
    EXPECT_THROW(remove_dir(link), base::fs::OsError);
    EXPECT_TRUE(stdfs::exists(tree + "/x/f"));
    // Comes last because the link checks above need the tree in place.
    remove_dir(tree);
    EXPECT_FALSE(stdfs::exists(tree));
}

}  // namespace
}  // namespace vx::kiv
