// The account merge: the two parsers, the identifier conflict rule over a scripted draw, the
// group and passwd merges on sample roots with real find, xargs, chgrp and chown (a GID swap, a
// name with blanks, a link's own group), a failed re-own, an exhausted identifier range, and home
// and shell paths kept inside their roots.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <deque>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "collect/setting_mirror/common_config_adapter/account_steward_shim.hpp"
#include "collect/setting_mirror/common_config_adapter/group_shadow_merge.hpp"
#include "collect/setting_mirror/setting_mirror_test_support.hpp"

namespace vx::collect::setting_mirror::common_adapter {
namespace {

namespace stdfs = std::filesystem;
using collect::testing::FakeBin;
using collect::testing::LogCapture;
using collect::testing::read_text;
using collect::testing::write_text;
using setting_mirror::testing::line_set;
using setting_mirror::testing::Roots;
using setting_mirror::testing::running_as_root;

// A draw that hands out the given numbers in turn.
RandomSource scripted(std::vector<long> values) {
    // The queue sits behind a shared pointer so that copies of the lambda draw from one sequence;
    // a queue captured by value would start again in each copy.
    auto queue = std::make_shared<std::deque<long>>(values.begin(), values.end());
    return [queue](long low, long high) {
        EXPECT_EQ(low, RANDINT_START);
        EXPECT_EQ(high, RANDINT_END);
        EXPECT_FALSE(queue->empty()) << "more draws than scripted";
        // EXPECT_FALSE records the failure but does not stop, so this return keeps front() from
        // being called on an empty deque. An empty script therefore doubles as a check that no
        // draw happens.
        if (queue->empty())
            return RANDINT_START;
        const long v = queue->front();
        queue->pop_front();
        return v;
    };
}

// Flattens the map in its own iteration order, so that comparisons cover the order of the entries
// as well as their values.
std::vector<std::pair<std::string, std::string>> pairs(const base::OrderedMap<std::string>& map) {
    std::vector<std::pair<std::string, std::string>> out;
    for (const auto& [k, v] : map)
        out.emplace_back(k, v);
    return out;
}

// Lines are split at the colons and the newline stays in the last field: wheel's members are
// "alice,bob\n". The final line has no newline and gets one, so its empty member field reads "\n".
// The blank line and the two-field "odd" line are each warned about and left out.
TEST(AccountTables, GroupParser) {
    LogCapture log;
    auto [data, maps] = UserManagerAdapter::_deal_group(
        {"root:x:0:\n", "wheel:x:10:alice,bob\n", "\n", "odd:x\n", "root:y:5:\n", "last:x:77:"});
    EXPECT_EQ(data.at("wheel"), (std::vector<std::string>{"wheel", "x", "10", "alice,bob\n"}));
    EXPECT_EQ(data.at("last"), (std::vector<std::string>{"last", "x", "77", "\n"}));
    EXPECT_EQ(data.at("root")[2], "5");
    EXPECT_FALSE(data.contains("odd"));
    // A later line of a name replaces its entries in place; the earlier identifier stays mapped.
    EXPECT_EQ(pairs(maps.id_mapping), (std::vector<std::pair<std::string, std::string>>{
                                          {"0", "root"}, {"10", "wheel"}, {"5", "root"}, {"77", "last"}}));
    EXPECT_EQ(pairs(maps.name_mapping),
              (std::vector<std::pair<std::string, std::string>>{{"root", "5"}, {"wheel", "10"}, {"last", "77"}}));
    EXPECT_EQ(log.lines(), (std::vector<std::string>{"WARNING:The format of the [\n] may be incorrect.",
                                                     "WARNING:The format of the [odd:x\n] may be incorrect."}));
    const auto [none, empty] = UserManagerAdapter::_deal_group({});
    EXPECT_TRUE(none.empty() && empty.id_mapping.empty() && empty.name_mapping.empty());
}

// A line with fewer than seven fields is warned about and skipped. "eight" has eight fields
// because of a colon in its comment field, yet its home and shell are still found: they are the
// last two fields, /home/e and /bin/sh, where fixed positions 5 and 6 would give "extra" and
// /home/e.
TEST(AccountTables, PasswdParser) {
    LogCapture log;
    const auto [configs, maps] =
        UserManagerAdapter::_deal_passwd({"root:x:0:0:root:/root:/bin/bash\n", "six:x:1:1:a:/b\n", "\n",
                                          "eight:x:8:8:g:extra:/home/e:/bin/sh", "seven:x:7:7::/home/s:\n"});
    EXPECT_EQ(configs.size(), 3u);
    EXPECT_EQ(configs.at("root").home_directory, "/root");
    EXPECT_EQ(configs.at("root").shell, "/bin/bash\n");
    EXPECT_EQ(configs.at("eight").home_directory, "/home/e");
    EXPECT_EQ(configs.at("eight").shell, "/bin/sh\n");
    EXPECT_EQ(configs.at("seven").shell, "\n");
    EXPECT_EQ(configs.at("eight").data.size(), 8u);
    EXPECT_EQ(pairs(maps.name_mapping),
              (std::vector<std::pair<std::string, std::string>>{{"root", "0"}, {"eight", "8"}, {"seven", "7"}}));
    EXPECT_EQ(log.lines(), (std::vector<std::string>{"WARNING:The format of the [six:x:1:1:a:/b\n] may be incorrect.",
                                                     "WARNING:The format of the [\n] may be incorrect."}));
}

// Goes through the real group parser, so the conflict rule gets its maps in the form and order
// that the merge gives it.
IdMaps maps_of(const std::vector<std::pair<std::string, std::string>>& name_ids) {
    std::vector<std::string> lines;
    for (const auto& [name, id] : name_ids)
        lines.push_back(name + ":x:" + id + ":\n");
    return UserManagerAdapter::_deal_group(lines).second;
}

// "old" in a result is the identifier that the new tree uses now, and "new" is the one it moves
// to. Accounts of the old system keep theirs; only names from the new tree appear in the change
// list.
TEST(AccountTables, ConflictRule) {
    struct Case {
        const char* what;
        std::vector<std::pair<std::string, std::string>> old_accounts, new_accounts;
        std::vector<long> draws;
        std::string want;
    };
    // An identifier pass runs first and draws a number for each id that the two sides give to
    // different names; a name pass then sets a shared name to its old-system id. In the "both"
    // row, A's 1002 belongs to B, so A draws 1700, and the name pass replaces that with 1001. In
    // the swap row, 1001 and 1002 are drawn and both replaced. "0100" and "100" differ as text, so
    // they do not clash.
    const std::vector<Case> cases{
        {"nothing", {}, {}, {}, "{}"},
        {"identical", {{"a", "1001"}, {"b", "5"}}, {{"a", "1001"}, {"b", "5"}}, {}, "{}"},
        {"one name, two ids", {{"A", "1001"}}, {{"A", "1005"}}, {}, "{'A': {'old': '1005', 'new': '1001'}}"},
        {"one id, two names", {{"B", "1002"}}, {{"C", "1002"}}, {1500}, "{'C': {'old': '1002', 'new': '1500'}}"},
        {"both, the name pass wins in place",
         {{"A", "1001"}, {"B", "1002"}},
         {{"A", "1002"}, {"D", "0"}},
         {1700},
         "{'A': {'old': '1002', 'new': '1001'}}"},
        {"a system id and a taken draw",
         {{"root", "0"}},
         {{"toor", "0"}, {"x", "1000"}},
         {1000, 1000, 2000},
         "{'toor': {'old': '0', 'new': '2000'}}"},
        {"no two equal draws",
         {{"p", "10"}, {"q", "11"}},
         {{"r", "10"}, {"s", "11"}},
         {1234, 1234, 1235},
         "{'r': {'old': '10', 'new': '1234'}, 's': {'old': '11', 'new': '1235'}}"},
        {"ids are text", {{"u", "0100"}}, {{"v", "100"}}, {}, "{}"},
        {"swap",
         {{"g1", "39"}, {"g2", "40"}},
         {{"g1", "40"}, {"g2", "39"}},
         {1001, 1002},
         "{'g1': {'old': '40', 'new': '39'}, 'g2': {'old': '39', 'new': '40'}}"},
    };
    for (const Case& c : cases) {
        const UserManagerAdapter adapter("/nowhere", "/nowhere", scripted(c.draws));
        EXPECT_EQ(change_list_text(adapter._check_conflict_id(maps_of(c.old_accounts), maps_of(c.new_accounts))),
                  c.want)
            << c.what;
    }
}

TEST(AccountTables, DrawFailsWhenTheRangeIsTaken) {
    std::set<std::string> taken;
    for (long id = RANDINT_START; id <= RANDINT_END; ++id)
        taken.insert(std::to_string(id));
    // With each number of the range taken, the call must throw instead of drawing forever. The
    // empty script also shows that it gives up before the first draw.
    EXPECT_THROW(UserManagerAdapter::_get_randint(taken, scripted({})), std::runtime_error);
    taken.erase("1999");
    // 1000 and 2000 are rejected as taken and 1999 is accepted. The result is also put back into
    // the set, which is what keeps two accounts from getting the same number later.
    EXPECT_EQ(UserManagerAdapter::_get_randint(taken, scripted({1000, 2000, 1999})), "1999");
    EXPECT_EQ(taken.count("1999"), 1u);
}

// The result has one line per merged group, in three steps: the old system's lines, then the new
// tree's lines for names not yet there, then made lines of the form "name:!::members" for groups
// that have none.
TEST(GroupShadow, EveryMergedGroupHasItsLine) {
    struct Case {
        const char* what;
        std::vector<std::string> old_lines, new_lines, groups, want;
    };
    // In the ordering row, b and a come first from the old lines, the new tree's "a:x::" loses to
    // the old one, c is added and gains its newline, and d is made from its group line with member
    // u. In the last row the blank and short lines give nothing, and the repeated e gives a single
    // line.
    const std::vector<Case> cases{
        {"a host group with its line", {"acme:!::alice\n"}, {}, {"acme:x:990:alice\n"}, {"acme:!::alice\n"}},
        {"a host group without one",
         {},
         {"root:::\n"},
         {"root:x:0:\n", "acme:x:990:alice,bob\n"},
         {"root:::\n", "acme:!::alice,bob\n"}},
        {"the host's line wins",
         {"wheel:$6$h:alice:alice\n"},
         {"wheel:!::\n"},
         {"wheel:x:10:alice\n"},
         {"wheel:$6$h:alice:alice\n"}},
        {"a target-only group with its line",
         {"root:::\n"},
         {"tss:!::tss\n"},
         {"root:x:0:\n", "tss:x:59:\n"},
         {"root:::\n", "tss:!::tss\n"}},
        {"a target-only group without one", {}, {}, {"newonly:x:300:"}, {"newonly:!::\n"}},
        {"the host's first, the target's own, then the made ones",
         {"b:!::\n", "a:!::\n"},
         {"a:x::\n", "c:!::"},
         {"a:x:1:\n", "b:x:2:\n", "c:x:3:\n", "d:x:4:u\n"},
         {"b:!::\n", "a:!::\n", "c:!::\n", "d:!::u\n"}},
        {"blank, short and repeated lines", {"\n"}, {}, {"\n", "odd:x\n", "e:x:5:\n", "e:x:6:\n"}, {"e:!::\n"}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(merged_gshadow(c.old_lines, c.new_lines, c.groups), c.want) << c.what;
}

// Uses lstat so that a symbolic link reports its own owner and group, not those of its target. If
// the call fails, the check fails and a zeroed struct comes back, so a uid of 0 then says nothing
// about the file.
struct stat lstat_of(const std::string& path) {
    struct stat st {};
    EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
    return st;
}

class Accounts : public ::testing::Test {
  protected:
    void SetUp() override {
        // A skip in SetUp also keeps the test body from running, so the tests below may rely on
        // being able to change owners.
        if (!running_as_root())
            GTEST_SKIP() << "changing owners needs root";
    }
    std::string t(const std::string& rel) const { return roots_.target + "/" + rel; }
    // The ASSERT leaves only this helper; a test that calls it goes on after a failed lchown, with
    // the failure recorded.
    void owned(const std::string& rel, uid_t uid, gid_t gid) {
        write_text(t(rel), rel + "\n");
        ASSERT_EQ(::lchown(t(rel).c_str(), uid, gid), 0);
    }
    Roots roots_;
};

TEST_F(Accounts, MergesAndMovesTheNewTreesEntries) {
    // video and audio have swapped ids: 39 and 40 in the backup, 40 and 39 in the new tree. docker
    // uses 1002, which staff holds in the backup. newonly ends without a newline and must still
    // become a line of its own. audio's member "pulse" is lost, since the backup's line is the one
    // kept.
    write_text(roots_.backup + "/etc/group",
               "root:x:0:\nvideo:x:39:alice\naudio:x:40:\nstaff:x:1002:\nalice:x:1001:\n");
    write_text(roots_.target + "/etc/group",
               "root:x:0:\nvideo:x:40:\naudio:x:39:pulse\ndocker:x:1002:me\nalice:x:1001:\nnewonly:x:300:");
    // alice has one name with two ids, 1001 and 1003, while web and pulse are two names on 1500.
    // dock has no conflict of its own, but its primary group 1002 is docker's and has to change
    // along with it.
    write_text(roots_.backup + "/etc/passwd",
               "root:x:0:0:root:/root:/bin/bash\nalice:x:1001:1001::/home/alice:/bin/zsh\n"
               "web:x:1500:40::/srv/web:/sbin/nologin\n");
    write_text(roots_.target + "/etc/passwd",
               "root:x:0:0:root:/root:/bin/bash\nalice:x:1003:1001::/home/alice:/bin/bash\n"
               "pulse:x:1500:39::/var/run/pulse:/sbin/nologin\ndock:x:600:1002::/:/bin/sh\n");
    write_text(roots_.backup + "/home/alice/.profile", "alice's\n");
    // web's home, copied in, keeps web's id, which the new tree's pulse has until it moves.
    write_text(roots_.backup + "/srv/web/index", "web's\n");
    // If the home were copied in before files of 1500 are handed to pulse's new id, this file
    // would be picked up too and end at 1700.
    ASSERT_EQ(::lchown((roots_.backup + "/srv/web/index").c_str(), 1500, 40), 0);
    // These two shells exist in the new tree and /bin/zsh does not, so alice's shell is one that
    // must be warned about.
    write_text(roots_.target + "/bin/bash", "");
    write_text(roots_.target + "/sbin/nologin", "");
    stdfs::create_directories(t("home"));
    owned("srv/video file", 0, 40);   // the new tree's video group, a name with a blank
    owned("srv/audio\nfile", 0, 39);  // the new tree's audio group
    owned("srv/docker", 0, 1002);     // the new tree's docker group, whose id staff keeps
    owned("srv/pulse", 1500, 0);      // the new tree's pulse user, whose id web keeps
    owned("srv/alice", 1003, 1001);   // alice moves back to 1001
    owned("srv/other", 4242, 4242);
    // The link has audio's 39 as its own group and points at srv/other with 4242. A chgrp that
    // follows links would change the wrong one of the two.
    stdfs::create_symlink("other", t("srv/link"));
    ASSERT_EQ(::lchown(t("srv/link").c_str(), 0, 39), 0);
    const std::string group_before = read_text(t("etc/group"));

    LogCapture log;
    // Draws are used up with groups before users, each in the order of the new tree's file: video
    // 1100, audio 1101, docker 1600, then pulse 1700. Changing the order of the passes would shift
    // these numbers.
    UserManagerAdapter(roots_.target, roots_.backup, scripted({1100, 1101, 1600, 1700})).run();

    EXPECT_EQ(line_set(read_text(t("etc/group"))),
              (std::vector<std::string>{"alice:x:1001:", "audio:x:40:", "docker:x:1600:me",
                                        "newonly:x:300:", "root:x:0:", "staff:x:1002:", "video:x:39:alice"}));
    EXPECT_EQ(read_text(t("etc/group")).rfind("root:x:0:\nvideo:x:39:alice\n", 0), 0u) << "the backup's order first";
    // The new tree's file as it was before the merge stays beside the merged one.
    EXPECT_EQ(read_text(t("etc/group.rpmnew")), group_before);
    // video and audio drew 1100 and 1101 before the name pass gave them the backup's ids; pulse's
    // id is the draw after docker's; dock's primary group follows docker.
    EXPECT_EQ(line_set(read_text(t("etc/passwd"))),
              (std::vector<std::string>{"alice:x:1001:1001::/home/alice:/bin/zsh", "dock:x:600:1600::/:/bin/sh",
                                        "pulse:x:1700:40::/var/run/pulse:/sbin/nologin",
                                        "root:x:0:0:root:/root:/bin/bash", "web:x:1500:40::/srv/web:/sbin/nologin"}));
    // The swap only works if no file is moved twice. Changing 40 to 39 and then everything on 39
    // to 40 would leave both files at 40.
    EXPECT_EQ(lstat_of(t("srv/video file")).st_gid, 39u);
    EXPECT_EQ(lstat_of(t("srv/audio\nfile")).st_gid, 40u);
    EXPECT_EQ(lstat_of(t("srv/docker")).st_gid, 1600u);
    EXPECT_EQ(lstat_of(t("srv/pulse")).st_uid, 1700u);
    EXPECT_EQ(lstat_of(t("srv/alice")).st_uid, 1001u);
    EXPECT_EQ(lstat_of(t("srv/alice")).st_gid, 1001u);
    EXPECT_EQ(lstat_of(t("srv/link")).st_gid, 40u) << "the link's own group";
    EXPECT_EQ(lstat_of(t("srv/other")).st_gid, 4242u) << "the link's target is left alone";
    EXPECT_EQ(read_text(t("home/alice/.profile")), "alice's\n");
    EXPECT_EQ(lstat_of(t("srv/web/index")).st_uid, 1500u) << "a copied home is not re-owned";

    const std::vector<std::string> lines = log.lines();
    auto has = [&](const std::string& line) { return std::find(lines.begin(), lines.end(), line) != lines.end(); };
    EXPECT_TRUE(
        has("INFO:The GID to be modified is {'video': {'old': '40', 'new': '39'}, 'audio': {'old': '39', "
            "'new': '40'}, 'docker': {'old': '1002', 'new': '1600'}}."));
    // pulse stands before alice because the identifier pass adds its entries before the name pass
    // adds names that are not yet listed.
    EXPECT_TRUE(
        has("INFO:The UID to be modified is {'pulse': {'old': '1500', 'new': '1700'}, 'alice': {'old': "
            "'1003', 'new': '1001'}}."));
    // The warning tells what was found before the copy, so it is there for alice and web although
    // both homes have been brought over from the backup.
    EXPECT_TRUE(has("WARNING:The home directory " + t("home/alice") + " of user alice does not exist."));
    EXPECT_TRUE(has("WARNING:The shell path " + t("bin/zsh") + " of user alice does not exist."));
    EXPECT_TRUE(has("WARNING:The home directory " + t("srv/web") + " of user web does not exist."));
    // One line for each change made: the groups video, audio and docker, and the users pulse and
    // alice.
    EXPECT_EQ(
        std::count_if(lines.begin(), lines.end(), [](const std::string& l) { return l.starts_with("INFO:[MAJOR]"); }),
        5);
    const auto major = std::find_if(lines.begin(), lines.end(), [](const std::string& l) {
        return l.starts_with("INFO:[MAJOR]The GID of group video");
    });
    ASSERT_NE(major, lines.end());
    // The logged root is the resolved path, so the expected text has to be made canonical too in
    // case the temporary folder lies behind a link.
    EXPECT_NE(major->find(" is changed from 40 to 39.cmd detail = [['find', '" +
                          stdfs::canonical(roots_.target).string() + "', '-xdev', "),
              std::string::npos)
        << *major;
    // -0 keeps names with blanks or newlines in one piece, -r skips chgrp when nothing was found,
    // and -h changes a link itself. The plus sign makes 39 a number even where a group is named
    // "39".
    EXPECT_NE(major->find("['xargs', '-0', '-r', 'chgrp', '-h', '--', '+39']]"), std::string::npos) << *major;
    EXPECT_TRUE(has("INFO:Successfully merged file /etc/passwd."));
}

TEST_F(Accounts, FailedReownWarnsWritesAndFails) {
    FakeBin bin;
    // Stands in for chgrp and fails each time. The file with group 40 created below is needed for
    // this to matter, since xargs -r would not start chgrp for an empty list.
    bin.add("chgrp", "echo 'chgrp: refused' >&2\nexit 1\n");
    write_text(roots_.backup + "/etc/group", "video:x:39:\n");
    write_text(roots_.target + "/etc/group", "video:x:40:\n");
    write_text(roots_.backup + "/etc/passwd", "a:x:1:1::/:/\n");
    write_text(roots_.target + "/etc/passwd", "b:x:2:40::/:/\n");
    owned("f", 0, 40);
    LogCapture log;
    // The adapter is a named object here because failed_changes is read after run() has thrown.
    UserManagerAdapter adapter(roots_.target, roots_.backup, scripted({}));
    EXPECT_THROW(adapter.run(), std::runtime_error);
    EXPECT_EQ(adapter.failed_changes, (std::vector<std::string>{"group video"}));
    // The failed re-own does not stop the merge: both files are written with the new ids, and b's
    // primary group goes from 40 to 39. The exception still tells the caller that files on disk
    // were left behind.
    EXPECT_EQ(read_text(t("etc/group")), "video:x:39:\n");
    EXPECT_EQ(line_set(read_text(t("etc/passwd"))), (std::vector<std::string>{"a:x:1:1::/:/", "b:x:2:39::/:/"}));
    // A [MAJOR] line reports a change as done, so there must be none for the one that failed.
    for (const std::string& line : log.lines())
        EXPECT_EQ(line.find("[MAJOR]"), std::string::npos) << line;
    const std::vector<std::string> lines = log.lines();
    EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](const std::string& l) {
        return l.starts_with("WARNING:Failed to run [[['find', ") && l.ends_with("], detail: chgrp: refused");
    }));
}

TEST_F(Accounts, NoFreeIdentifierChangesNothing) {
    std::string old_groups = "x:x:5:\n";
    for (long id = RANDINT_START; id <= RANDINT_END; ++id)
        old_groups += "g" + std::to_string(id) + ":x:" + std::to_string(id) + ":\n";
    write_text(roots_.backup + "/etc/group", old_groups);
    write_text(roots_.target + "/etc/group", "y:x:5:\n");
    owned("f", 0, 5);
    EXPECT_THROW(UserManagerAdapter(roots_.target, roots_.backup, scripted({})).run(), std::runtime_error);
    EXPECT_EQ(read_text(t("etc/group")), "y:x:5:\n");
    EXPECT_FALSE(stdfs::exists(t("etc/group.rpmnew")));
    EXPECT_EQ(lstat_of(t("f")).st_gid, 5u);
}

TEST_F(Accounts, HomeAndShellStayInsideTheirRoots) {
    write_text(roots_.target + "/etc/group", "");
    write_text(roots_.backup + "/etc/group", "");
    write_text(roots_.target + "/etc/passwd", "");
    // Taken literally, "/../home/u" climbs out of the root it is joined to. It must resolve as if
    // the root were "/", which makes it home/u on both the reading and the writing side.
    write_text(roots_.backup + "/etc/passwd", "u:x:5:5::/../home/u:///../bin/sh \nv:x:6:6:: /:\n");
    stdfs::create_directories(t("home"));
    write_text(roots_.dir.str() + "/home/u/outside", "");
    write_text(roots_.backup + "/home/u/inside", "from the backup\n");
    LogCapture log;
    UserManagerAdapter(roots_.target, roots_.backup, scripted({})).run();
    EXPECT_EQ(read_text(t("home/u/inside")), "from the backup\n");
    EXPECT_FALSE(stdfs::exists(t("home/u/outside")));
    const std::vector<std::string> lines = log.lines();
    // The path in the warning shows the cleaning: "///../bin/sh " loses its extra slashes, the
    // ".." and the trailing blank, and becomes bin/sh below the target.
    EXPECT_TRUE(std::find(lines.begin(), lines.end(),
                          "WARNING:The shell path " + t("bin/sh") + " of user u does not exist.") != lines.end());
    // v has the home " /" and an empty shell, and neither may lead to a warning.
    for (const std::string& line : lines)
        EXPECT_EQ(line.find("of user v"), std::string::npos) << line;
    // The cleaned paths serve only for looking up and copying; the passwd lines keep their text,
    // blanks and ".." included.
    EXPECT_EQ(line_set(read_text(t("etc/passwd"))),
              (std::vector<std::string>{"u:x:5:5::/../home/u:///../bin/sh ", "v:x:6:6:: /:"}));
}

// With no file in the new tree, the backup's is taken over with its mode 0640, and there is no
// .rpmnew because there was nothing to set aside.
TEST_F(Accounts, MissingFiles) {
    write_text(roots_.backup + "/etc/group", "g:x:1:\n", 0640);
    write_text(roots_.backup + "/etc/passwd", "a:x:1:1::/:/\n");
    stdfs::create_directories(t("etc"));
    UserManagerAdapter(roots_.target, roots_.backup, scripted({})).run();
    EXPECT_EQ(read_text(t("etc/group")), "g:x:1:\n");
    EXPECT_EQ(collect::testing::mode_of(t("etc/group")) & 0777, 0640u);
    EXPECT_EQ(read_text(t("etc/passwd")), "a:x:1:1::/:/\n");
    EXPECT_FALSE(stdfs::exists(t("etc/group.rpmnew")));

    // Now the other way round: without files in the backup there is nothing to merge, and the new
    // tree's group file stays as it is.
    stdfs::remove(roots_.backup + "/etc/group");
    stdfs::remove(roots_.backup + "/etc/passwd");
    write_text(t("etc/group"), "h:x:2:\n");
    UserManagerAdapter(roots_.target, roots_.backup, scripted({})).run();
    EXPECT_EQ(read_text(t("etc/group")), "h:x:2:\n");
    EXPECT_FALSE(stdfs::exists(t("etc/group.rpmnew")));
}

TEST_F(Accounts, GroupShadowFollowsTheMergedGroups) {
    struct Case {
        const char* what;
        bool target_has_one;
        mode_t want_mode;
    };
    for (const Case& c : {Case{"the new tree's file keeps its mode", true, 0400}, Case{"a new file", false, 0}}) {
        // Each case gets its own roots, so that files written for the first cannot turn up in the
        // second. The local t likewise replaces the fixture's helper of that name.
        Roots roots;
        const std::string t = roots.target;
        write_text(roots.backup + "/etc/group", "root:x:0:\nacme:x:990:alice\nstaff:x:50:\n");
        write_text(t + "/etc/group", "root:x:0:\ntss:x:59:\n");
        write_text(roots.backup + "/etc/gshadow", "root:::\nacme:!::alice\n", 0);
        if (c.target_has_one)
            write_text(t + "/etc/gshadow", "root:::\ntss:!::\n", 0400);
        write_text(roots.backup + "/etc/passwd", "");
        write_text(t + "/etc/passwd", "");
        LogCapture log;
        UserManagerAdapter(t, roots.backup, scripted({})).run();
        // staff has no shadow line on either side and gets a made one. With a file in the new
        // tree, tss keeps its own line and comes before the made staff. Without that file both are
        // made, in the order of the merged groups, so staff comes first.
        EXPECT_EQ(read_text(t + "/etc/gshadow"), c.target_has_one ? "root:::\nacme:!::alice\ntss:!::\nstaff:!::\n"
                                                                  : "root:::\nacme:!::alice\nstaff:!::\ntss:!::\n")
            << c.what;
        EXPECT_EQ(lstat_of(t + "/etc/gshadow").st_mode & 07777, c.want_mode) << c.what;
        EXPECT_EQ(lstat_of(t + "/etc/gshadow").st_uid, 0u) << c.what;
        EXPECT_EQ(stdfs::exists(t + "/etc/gshadow.rpmnew"), c.target_has_one) << c.what;
        if (c.target_has_one) {
            EXPECT_EQ(read_text(t + "/etc/gshadow.rpmnew"), "root:::\ntss:!::\n") << c.what;
        }
        // Shadow lines can hold password hashes, so their text must not reach the log; acme's line
        // serves as the sample to look for.
        for (const std::string& line : log.lines())
            EXPECT_EQ(line.find("acme:!"), std::string::npos) << line;
    }
}

// A home that the new tree lacks. Where the boot switch follows (the package path list is in the
// new tree), the host's home is the one the new system gets: one that no old package owns, below
// /opt or /var/lib, is not copied (the switch carries it, live); one that an old package owns is
// an empty folder like the host's; only a home the host no longer has, or one in a tree that the
// switch leaves whole, comes from the backup. Without the list every home is copied from the backup.
TEST_F(Accounts, AHomeTheSwitchCarriesIsNotCopied) {
    enum class Want { absent, empty_folder, copied };
    struct Row {
        const char* user;
        const char* home;
        bool host_has;
        const char* listed;  // the package path that names it or lies below it
        Want with_list;
    };
    // acme-tools shares its first letters with /var/lib/acme but is another folder, so it must not
    // make that home count as owned; a plain prefix test would get this wrong. For "holds", a
    // package path below the home is enough.
    const std::vector<Row> rows{
        {"acme", "/opt/acme", true, nullptr, Want::absent},
        {"db", "/var/lib/acme", true, "/var/lib/acme-tools", Want::absent},
        {"own", "/var/lib/owned", true, "/var/lib/owned", Want::empty_folder},
        {"holds", "/var/lib/holds", true, "/var/lib/holds/schema.sql", Want::empty_folder},
        {"gone", "/var/lib/gone", false, nullptr, Want::copied},
        {"web", "/srv/web", true, nullptr, Want::copied},  // a tree the switch leaves whole
    };
    for (const bool with_list : {true, false}) {
        Roots roots;
        const std::string t = roots.target;
        std::string passwd;
        // A header line comes first, then one path per line. The listed paths of the rows are
        // appended in the loop.
        std::string list = "pev-package-paths 1\n/usr/bin/true\n";
        for (std::size_t i = 0; i < rows.size(); ++i) {
            const Row& row = rows[i];
            const std::string id = std::to_string(990 + i);
            passwd += std::string(row.user) + ":x:" + id + ":" + id + "::" + row.home + ":/sbin/nologin\n";
            // The backup's and the host's queue differ in text, so the content found later tells
            // which of the two a copied home came from.
            write_text(roots.backup + row.home + "/queue", "at pre-upgrade\n");
            if (row.host_has) {
                write_text(roots.host + row.home + "/queue", "at pre-upgrade, and what came after\n");
                // The empty folder is checked against this owner and mode, so both are set to
                // values that a newly made folder would not have by chance.
                ASSERT_EQ(::chown((roots.host + row.home).c_str(), 990 + i, 990 + i), 0);
                ASSERT_EQ(::chmod((roots.host + row.home).c_str(), 0750), 0);
            }
            if (row.listed != nullptr)
                list += std::string(row.listed) + "\n";
        }
        write_text(roots.backup + "/etc/passwd", passwd);
        write_text(t + "/etc/passwd", "");
        write_text(roots.backup + "/etc/group", "");
        write_text(t + "/etc/group", "");
        // The parent folders are there and only the homes are missing, which keeps the rows to the
        // one question of what happens to a home.
        stdfs::create_directories(t + "/opt");
        stdfs::create_directories(t + "/var/lib");
        stdfs::create_directories(t + "/srv");
        if (with_list)
            write_text(t + "/.pev_package_paths", list, 0600);
        LogCapture log;
        UserManagerAdapter(t, roots.backup, scripted({})).run();
        const std::vector<std::string> lines = log.lines();
        for (const Row& row : rows) {
            const std::string home = t + row.home;
            // The list alone switches the behaviour: without it, even the homes under /opt and
            // /var/lib are expected from the backup.
            const Want want = with_list ? row.with_list : Want::copied;
            const std::string what = std::string(row.user) + (with_list ? " with the list" : " without it");
            EXPECT_EQ(stdfs::exists(home), want != Want::absent) << what;
            // The queue file tells a real copy from a folder that was merely created.
            EXPECT_EQ(stdfs::exists(home + "/queue"), want == Want::copied) << what;
            if (want == Want::empty_folder) {
                EXPECT_TRUE(stdfs::is_directory(home)) << what;
                EXPECT_EQ(lstat_of(home).st_mode & 07777, 0750u) << what;
                EXPECT_EQ(lstat_of(home).st_uid, lstat_of(roots.host + row.home).st_uid) << what;
            }
            if (want == Want::copied) {
                EXPECT_EQ(read_text(home + "/queue"), "at pre-upgrade\n") << what;
            }
            // The warning is expected for each row in both runs, whether the home is then copied,
            // made empty or left out.
            EXPECT_NE(std::find(lines.begin(), lines.end(),
                                "WARNING:The home directory " + home + " of user " + row.user + " does not exist."),
                      lines.end())
                << what;
        }
        if (with_list) {
            EXPECT_NE(std::find(lines.begin(), lines.end(),
                                "INFO:The home directory /opt/acme of user acme is not copied: no package of the old "
                                "system owns it, so the switch carries the host's."),
                      lines.end());
        }
    }
}

}  // namespace
}  // namespace vx::collect::setting_mirror::common_adapter
