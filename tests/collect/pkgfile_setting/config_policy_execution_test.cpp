// custom-config over a real tree: the three transitions and a neutral pair, run twice (the tree
// after each run), refused paths, missing files, a failing command and broken inputs.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "base/json.hpp"
#include "collect/pkgfile_setting/config_policy_execution.hpp"
#include "collect/pkgfile_setting/pkgfile_setting_test_support.hpp"

namespace vx::collect::pkgfile_setting {
namespace {

namespace json = base::json;
namespace stdfs = std::filesystem;
using collect::testing::LogCapture;
using testing::read_text;
using testing::TempDir;
using testing::write_text;

// Paths in both JSON files are full paths into the temporary tree, since the class under test is
// given no separate root. The file names tell the case: o2r is overwrite to retain, r2o retain to
// overwrite, d2r delete to retain.
class CustomPolicy : public ::testing::Test {
  protected:
    void SetUp() override {
        host_ = dir_.file("host");
        backup_ = dir_.file("backup");
        // State after an upgrade that overwrote the file: the new version is in place and the old
        // one waits beside it as .rpmsave.
        put("/etc/o2r.conf", "new o2r\n");
        put("/etc/o2r.conf.rpmsave", "old o2r\n");
        put("/etc/o2r-backup.conf", "new ob\n");
        // No .rpmsave exists for this path, so the old version can come only from the backup. The
        // backup repeats the full path of the file, which is why host_ stands between the backup
        // folder and /etc.
        write_text(backup_ + host_ + "/etc/o2r-backup.conf", "saved ob\n");
        put("/etc/r2o.conf", "old r2o\n");
        put("/etc/r2o.conf.rpmnew", "new r2o\n");
        // The folder /etc/gone does not exist on the host, so restoring this file also has to
        // create its parent.
        write_text(backup_ + host_ + "/etc/gone/d2r.conf", "saved d2r\n");
        put("/etc/neutral.conf", "neutral\n");
        // Neither a .rpmsave file nor a backup copy exists for this path, which leads to the "is
        // not exists" warning.
        put("/etc/o2r-nothing.conf", "new nothing\n");
        json::Value files = json::Value::object();
        // r2o.conf is listed here as overwrite on purpose. If this map won over the noreplace map,
        // default and custom policy would be equal and the file would stay "old r2o".
        files["config_file"] = {{p("/etc/o2r.conf"), "overwrite"},        {p("/etc/o2r-backup.conf"), "overwrite"},
                                {p("/etc/r2o.conf"), "overwrite"},        {p("/etc/gone/d2r.conf"), "delete"},
                                {p("/etc/neutral.conf"), "retain"},       {p("/etc/missing-new.conf"), "retain"},
                                {p("/etc/o2r-nothing.conf"), "overwrite"}};
        // The noreplace map wins over the config map for the same path.
        files["noreplace_config_file"] = {{p("/etc/r2o.conf"), "retain"}};
        files["normal_file"] = json::Value::object();
        json::Value entry = {{"src_pkg", "p-1-1.noarch"}, {"dest_pkg", ""}};
        // The three maps are all written, even when empty, because an entry lacking one of them is
        // a load error, as the broken inputs below show.
        for (const char* key : {"config_file", "noreplace_config_file", "normal_file"})
            entry[key] = files[key];
        write_text(dir_.file("config_result.json"),
                   json::dumps(json::Value{{"src_to_dest_information", json::Value::array({entry})}}));
        // missing-new.conf asks for a new version with no .rpmnew to take it from, and
        // unknown.conf has no default policy at all. The first gives a warning; the second gives
        // neither a warning nor a change.
        json::Value children = {{p("/etc/o2r.conf"), "retain"},         {p("/etc/o2r-backup.conf"), "retain"},
                                {p("/etc/r2o.conf"), "overwrite"},      {p("/etc/gone/d2r.conf"), "retain"},
                                {p("/etc/neutral.conf"), "retain"},     {p("/etc/missing-new.conf"), "overwrite"},
                                {p("/etc/o2r-nothing.conf"), "retain"}, {p("/etc/unknown.conf"), "retain"}};
        write_text(dir_.file("custom.json"),
                   json::dumps(json::Value{
                       {"upgradeConfigInfo",
                        json::Value::array({json::Value{{"label", "p-1-1.noarch"}, {"children", children}}})}}));
    }

    std::string p(const std::string& path) const { return host_ + path; }
    void put(const std::string& path, const std::string& content) const { write_text(host_ + path, content); }
    bool run() const {
        // Each call builds a new object, so nothing but the files carries over between two runs.
        // The backup folder is passed with a trailing slash, and the expected log lines show that
        // no double slash results.
        return ConfigPolicyExecution(dir_.file("config_result.json"), dir_.file("custom.json"), backup_ + "/").run();
    }
    // Every file below the host folder with its content.
    std::vector<std::string> tree() const {
        // Only the host folder is walked, so the comparison says nothing about the backup. The
        // list is sorted because directory iteration has no fixed order.
        std::vector<std::string> out;
        for (const auto& entry : stdfs::recursive_directory_iterator(host_)) {
            if (entry.is_regular_file())
                out.push_back(entry.path().lexically_relative(host_).string() + "=" + read_text(entry.path().string()));
        }
        std::sort(out.begin(), out.end());
        return out;
    }

    TempDir dir_{"vx-custom-policy"};
    std::string host_, backup_;
};

TEST_F(CustomPolicy, TransitionsApplyOnceOverTwoRuns) {
    // The .rpmsave of o2r.conf is gone, as its content is back in place, and the version it
    // displaced is now in .rpmnew. The .rpmnew of r2o.conf stays after being applied, so the same
    // request can be repeated.
    std::vector<std::string> after{"etc/gone/d2r.conf=saved d2r\n",
                                   "etc/neutral.conf=neutral\n",
                                   "etc/o2r-backup.conf=saved ob\n",
                                   "etc/o2r-backup.conf.rpmnew=new ob\n",
                                   "etc/o2r-nothing.conf.rpmnew=new nothing\n",
                                   "etc/o2r.conf=old o2r\n",
                                   "etc/o2r.conf.rpmnew=new o2r\n",
                                   "etc/r2o.conf=new r2o\n",
                                   "etc/r2o.conf.rpmnew=new r2o\n"};
    // Sorted by the same rule as tree(), so the entries above can stay in a readable order.
    std::sort(after.begin(), after.end());
    {
        // The inner block ends this capture before the second run starts, so the messages of the
        // two runs are not mixed.
        LogCapture log;
        EXPECT_TRUE(run());
        EXPECT_EQ(tree(), after);
        // The whole list is compared, so a neutral pair or an unknown path that began to warn
        // would fail here.
        EXPECT_EQ(log.messages("WARNING"),
                  (std::vector<std::string>{
                      "unable to overwrite, new config file " + p("/etc/missing-new.conf") + ".rpmnew does not exist",
                      p("/etc/o2r-nothing.conf") + " is not exists"}));
        const std::vector<std::string> info = log.messages("INFO");
        // Only the presence of these lines is checked, not their order or the absence of others.
        // substr(1) drops the leading slash of host_, because the slash after the backup folder is
        // already written.
        for (const std::string& line :
             {std::string("start to execute custom config policy"), std::string("start to load custom config info"),
              std::string("start to load config result"), std::string("start to load default policy list"),
              std::string("start to execute custom config policy "),
              std::string("default policy is overwrite, custom policy is retain"),
              std::string("default policy is retain, custom policy is overwrite"),
              std::string("default policy is delete, custom policy is retain"),
              "back config file path is " + backup_ + "/" + host_.substr(1) + "/etc/o2r.conf",
              "path is " + backup_ + "/" + host_.substr(1) + "/etc/gone/d2r.conf"}) {
            EXPECT_NE(std::find(info.begin(), info.end(), line), info.end()) << line;
        }
        EXPECT_TRUE(log.messages("ERROR").empty());
    }
    // The second run leaves the tree as it is: the new versions stay in their .rpmnew files.
    LogCapture log;
    EXPECT_TRUE(run());
    // Moving o2r.conf aside a second time would put "old o2r" into its .rpmnew and lose the new
    // version; the unchanged tree rules that out.
    EXPECT_EQ(tree(), after);
    EXPECT_TRUE(log.messages("ERROR").empty());
}

TEST_F(CustomPolicy, RefusedPathsAndFailingCommands) {
    json::Value custom = json::load_file(dir_.file("custom.json"));
    // A reference into the document, so the assignment below changes custom itself before it is
    // written back.
    json::Value& children = custom["upgradeConfigInfo"][0]["children"];
    children = {{"etc/o2r.conf", "retain"},
                {p("/etc/../etc/o2r.conf"), "retain"},
                {p("/etc/./o2r.conf"), "retain"},
                {p("/etc/r2o.conf"), "overwrite"}};
    write_text(dir_.file("custom.json"), json::dumps(custom));
    json::Value result = json::load_file(dir_.file("config_result.json"));
    // The refused paths also get a default policy of overwrite. Without it they would be unknown
    // paths, and the test could not tell a refusal from a request with nothing to do.
    for (const char* path : {"etc/o2r.conf", "/etc/../etc/o2r.conf", "/etc/./o2r.conf"}) {
        // Only absolute paths get the host prefix; the relative one must stay relative to be the
        // case it stands for.
        const std::string key = path[0] == '/' ? p(path) : path;
        result["src_to_dest_information"][0]["config_file"][key] = "overwrite";
    }
    write_text(dir_.file("config_result.json"), json::dumps(result));
    collect::testing::FakeBin bin;
    // The command is run as cp -af source target, so the third argument is the target, which the
    // expected error line repeats.
    bin.add("cp", "echo \"cp: cannot create regular file '$3': Read-only file system\" >&2; exit 1\n");
    LogCapture log;
    EXPECT_FALSE(run());
    const std::vector<std::string> warnings = log.messages("WARNING");
    // One warning for each refused path and none for r2o.conf, whose path is accepted and fails
    // later in cp.
    ASSERT_EQ(warnings.size(), 3u);
    EXPECT_EQ(warnings[0], "config file path 'etc/o2r.conf' is refused: it must be absolute and hold no . or .. parts");
    // The error line holds the full command and its error output without the trailing newline.
    EXPECT_EQ(log.messages("ERROR"),
              (std::vector<std::string>{"cp -af " + p("/etc/r2o.conf.rpmnew") + " " + p("/etc/r2o.conf") +
                                        " failed: cp: cannot create regular file '" + p("/etc/r2o.conf") +
                                        "': Read-only file system"}));
    // Two of the refused spellings lead to this very file, so its unchanged content shows that
    // they were not resolved and applied.
    EXPECT_EQ(read_text(p("/etc/o2r.conf")), "new o2r\n");
}

TEST_F(CustomPolicy, BrokenInputsAreErrorLinesAndChangeNothing) {
    const struct {
        const char* name;
        const char* custom;  // nullptr: keep
        // An empty string, unlike nullptr, means that the file is removed and not written again.
        const char* result;  // nullptr: keep
        // Compared as a prefix, so the text after it may vary; nullptr means that no error line
        // may appear at all.
        const char* error;
        bool ok;
    } cases[] = {
        {"custom not JSON", "{", nullptr, "load custom config info failed", false},
        {"custom no object", "[]", nullptr, "load custom config info failed", false},
        {"result missing", nullptr, "", "load config result failed", false},
        {"entry without a map key", nullptr, R"({"src_to_dest_information": [{"src_pkg": "p"}]})",
         "load default policy list failed", false},
        {"item without children", R"({"upgradeConfigInfo": [{"label": "p-1-1.noarch"}]})", nullptr,
         "execute custom config policy failed, exception is 'children'", false},
        {"no upgradeConfigInfo", "{}", nullptr, nullptr, true},
    };
    const std::vector<std::string> before = tree();
    for (const auto& c : cases) {
        // Called by hand to put back the JSON files that the previous case replaced. The temporary
        // folder is the same one, since the fixture object is not rebuilt between cases.
        SetUp();
        if (c.custom != nullptr)
            write_text(dir_.file("custom.json"), c.custom);
        if (c.result != nullptr) {
            stdfs::remove(dir_.file("config_result.json"));
            if (*c.result != '\0')
                write_text(dir_.file("config_result.json"), c.result);
        }
        LogCapture log;
        EXPECT_EQ(run(), c.ok) << c.name;
        const std::vector<std::string> errors = log.messages("ERROR");
        if (c.error == nullptr) {
            EXPECT_TRUE(errors.empty()) << c.name;
        } else {
            ASSERT_EQ(errors.size(), 1u) << c.name;
            // rfind with position 0 can match only at the start, which makes this a prefix test.
            EXPECT_EQ(errors[0].rfind(c.error, 0), 0u) << c.name << ": " << errors[0];
        }
        // A broken input must be noticed before the first file is moved or copied; a half-applied
        // policy would show up here.
        EXPECT_EQ(tree(), before) << c.name;
    }
    // No policy file at all: one info line, nothing else.
    LogCapture log;
    // The exact list of info lines shows that neither JSON file is even loaded when the policy
    // path is empty.
    EXPECT_TRUE(ConfigPolicyExecution(dir_.file("config_result.json"), "", backup_).run());
    EXPECT_EQ(log.messages("INFO"), (std::vector<std::string>{"start to execute custom config policy",
                                                              "no new config files policies need to be updated"}));
}

// The copy's path is the backup folder followed by the whole file path, joined by one slash
// whether or not the folder ends in one. An empty folder gives an empty result and not the path of
// the live file, which would otherwise pass for its own backup.
TEST(CustomPolicyPaths, BackupCopyAndAcceptedPaths) {
    EXPECT_EQ(ConfigPolicyExecution::backup_copy("/var/backup", "/etc/hosts"), "/var/backup/etc/hosts");
    EXPECT_EQ(ConfigPolicyExecution::backup_copy("/var/backup/", "/etc/hosts"), "/var/backup/etc/hosts");
    EXPECT_EQ(ConfigPolicyExecution::backup_copy("", "/etc/hosts"), "");
    // Dots are refused only when they make up a whole path part, so ".hidden" and "a..b" are
    // ordinary names.
    for (const char* ok : {"/etc/hosts", "/etc/.hidden", "/etc/a..b"})
        EXPECT_TRUE(ConfigPolicyExecution::acceptable_path(ok)) << ok;
    // The parts are checked wherever they stand, first as in "/./etc" or last as in "/etc/..", and
    // an empty path is refused because it is not absolute.
    for (const char* bad : {"etc/hosts", "", "/etc/../shadow", "/./etc", "/etc/.."})
        EXPECT_FALSE(ConfigPolicyExecution::acceptable_path(bad)) << bad;
}

}  // namespace
}  // namespace vx::collect::pkgfile_setting
