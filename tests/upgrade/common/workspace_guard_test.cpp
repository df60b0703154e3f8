// The guard that keeps the workspace removal off the running system: a table of refused and
// accepted workspaces, refused ones (foreign content among them) left untouched over a real tree,
// the removal staying in the workspace, the check of what the removal left, and the location the
// pre-upgrade requires.
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/fs.hpp"
#include "support/files.hpp"
#include "upgrade/common/host_record.hpp"
#include "upgrade/common/workspace_guard.hpp"
#include "upgrade/perform_uplift/workflow/do_upgrade_workflows.hpp"
#include "upgrade/upgrade_test_support.hpp"

namespace vx::upgrade {
namespace {

namespace sfs = std::filesystem;
using test::TempDir;
using test::write_file;

// A tree: <root>/store (the store path, holding a file), <root>/mnt/point (listed as a mount
// point in a mount table of our own), <root>/data/ws (a workspace with content), <root>/link -> data.
struct Tree {
    // The members are initialised in the order they are declared: root and mountinfo are computed
    // from dir, and owned further down from root, so dir has to stay first.
    TempDir dir{"vx-guard"};
    std::string root = dir.str();
    std::string mountinfo = dir.file("mountinfo");
    WorkspaceGuardPaths paths;

    Tree() {
        sfs::create_directories(dir / "store/sub");
        write_file(dir / "store/kept", "kept");
        sfs::create_directories(dir / "mnt/point");
        write_file(dir / "mnt/file", "file");
        sfs::create_directories(dir / "data/ws/a/b");
        // The pev-upgrade folder is what sets this workspace apart from data/foreign below, which
        // holds just a file of notes and is expected to be refused.
        sfs::create_directories(dir / "data/ws/pev-upgrade");
        write_file(dir / "data/ws/a/b/f", "f");
        sfs::create_directories(dir / "data/foreign");
        write_file(dir / "data/foreign/notes", "n");
        sfs::create_directory_symlink(dir / "data", dir / "link");
        // There are two links on purpose. With link the symbolic link sits in the middle of a path
        // (link/ws), with wslink it is the last component, and the guard treats the two
        // differently.
        sfs::create_directory_symlink(dir / "data/ws", dir / "wslink");
        // The lines follow the layout of /proc/self/mountinfo, where the fifth field is the mount
        // point. The kernel writes a blank in a path as the octal escape \040, so the last line
        // stands for a folder named "with blank".
        write_file(mountinfo,
                   "22 1 0:21 / / rw - ext4 /dev/sda1 rw\n"
                   "30 22 0:30 / " +
                       root +
                       "/mnt/point rw - tmpfs tmpfs rw\n"
                       "31 22 0:31 / " +
                       root + "/with\\040blank rw - tmpfs tmpfs rw\n");
        // This may take the address of owned although that member is declared further down,
        // because all members are built before the constructor body runs. The paths then point
        // into this Tree, so a copied Tree would still refer to the first one's list.
        paths = {root + "/store", mountinfo, &owned};
    }
    base::guard::OwnedPaths owned{{root + "/pkg/bin/tool"}};
};

// The guard is asked for its reason and nothing is removed, which is why real system folders can
// stand in the table.
TEST(WorkspaceGuard, RefusedAndAcceptedWorkspaces) {
    Tree t;
    struct Case {
        std::string workspace;
        std::string reason;  // "" when accepted
    };
    // Some folders are refused with everything tried below them (/usr, /etc, /boot), others just
    // as themselves: /var, /opt, /home and /tmp are refused while /var/lib/ws, /opt/ws,
    // /home/user/ws and /tmp/ws pass. The path is normalised first, so /usr/../ is judged as the
    // root folder. A mount point is itself a valid workspace, but the folder above it is not,
    // since removing that would reach into the mounted file system. A workspace that does not
    // exist yet is accepted.
    const std::vector<Case> cases{
        {"", "no workspace is set"},
        {"relative/ws", "it is not an absolute path"},
        {"/", "it is the root folder"},
        {"/usr", "it is the system folder /usr"},
        {"/usr/local/ws", "it lies below the system folder /usr"},
        {"/etc/pev", "it is the system folder /etc/pev"},
        {"/etc/ws", "it lies below the system folder /etc"},
        {"/boot/ws", "it lies below the system folder /boot"},
        {"/proc/ws", "it lies below the system folder /proc"},
        {"/sys/ws", "it lies below the system folder /sys"},
        {"/dev/ws", "it lies below the system folder /dev"},
        {"/run/ws", "it lies below the system folder /run"},
        {"/opt", "it is the system folder /opt"},
        {"/opt/pev", "it is the system folder /opt/pev"},
        {"/opt/pev/work", "it lies below the system folder /opt/pev"},
        {"/var", "it is the system folder /var"},
        {"/lib64", "it is the system folder /lib64"},
        {"/tmp", "it is the system folder /tmp"},
        {"/home", "it is the system folder /home"},
        {"/root", "it is the system folder /root"},
        {"/tools", "it is the system folder /tools"},
        {"/srv", "it is the users' folder /srv"},
        {"/etc/kiv", "it lies below the system folder /etc"},
        {"/opt/kiv", "it is the tool's folder /opt/kiv"},
        {t.root + "/pkg", "it holds " + t.root + "/pkg/bin/tool, owned by an installed package"},
        {"/usr/../", "it is the root folder"},
        {t.root + "/store", "it is the store path " + t.root + "/store"},
        {t.root, "it lies above the store path " + t.root + "/store"},
        {t.root + "/store/sub", "it lies in the store path " + t.root + "/store"},
        {t.root + "/mnt", "it lies above the mount point " + t.root + "/mnt/point"},
        {t.root + "/wslink", "it is a symbolic link"},
        {t.root + "/mnt/point", ""},
        {t.root + "/data/ws", ""},
        {t.root + "/data/missing", ""},
        {t.root + "/link/ws", ""},
        {"/var/lib/ws", ""},
        {"/opt/ws", ""},
        {"/home/user/ws", ""},
        {"/tmp/ws", ""},
    };
    for (const auto& c : cases) {
        const auto reason = workspace_refusal(c.workspace, t.paths);
        // An accepted workspace yields no value, which value_or turns into the empty text of the
        // table, so one column covers both outcomes.
        EXPECT_EQ(reason.value_or(""), c.reason) << c.workspace;
    }
    // A blank in the mount table is read as a blank.
    EXPECT_EQ(read_mount_points(t.mountinfo).back(), t.root + "/with blank");
    // A link inside the path that leads into a refused folder is refused as well.
    sfs::create_directory_symlink("/usr", t.dir / "usrlink");
    // The reason names both the path as given and the place it leads to, because the given path
    // alone does not show why /usr is involved. This differs from wslink above, which is refused
    // for being a link, wherever it leads.
    EXPECT_EQ(workspace_refusal(t.root + "/usrlink/ws", t.paths).value_or(""),
              "it lies below the system folder /usr (" + t.root + "/usrlink/ws leads to /usr/ws)");
    // Without a store, only the other folders count.
    EXPECT_EQ(workspace_refusal(t.root + "/store", {"", t.mountinfo, &t.owned}), std::nullopt);
}

TEST(WorkspaceGuard, RefusedWorkspacesAreLeftUntouched) {
    Tree t;
    // A regular file where a folder is expected has to be refused too and must not be deleted as
    // if it were a leftover.
    write_file(t.dir / "data/file", "a file in the workspace's place");
    // All rounds share one tree and one listing, so damage done by one workspace would show up in
    // its own round and in the later ones.
    const std::vector<std::string> before = test::tree(t.dir.path());
    for (const std::string& workspace :
         std::vector<std::string>{t.root, t.root + "/store", t.root + "/store/sub", t.root + "/mnt", t.root + "/wslink",
                                  t.root + "/data/foreign", t.root + "/data/file"}) {
        // A new capture for each workspace keeps the ERROR lines of earlier rounds out of the
        // comparison below.
        testing::StageLogCapture capture;
        try {
            // The refusal has to arrive as an exception. If the call returns, the next line
            // records the failure and the loop goes on with the remaining workspaces.
            remove_workspace(workspace, t.paths);
            ADD_FAILURE() << workspace << " was not refused";
        } catch (const WorkspaceError& e) {
            EXPECT_NE(std::string(e.what()).find("the workspace " + workspace + " is refused, "), std::string::npos)
                << e.what();
            // The refusal is logged exactly once, with the same text the exception carries.
            EXPECT_EQ(capture.messages("ERROR"), std::vector<std::string>{e.what()});
        }
        EXPECT_EQ(test::tree(t.dir.path()), before) << workspace;
    }
}

// The upgrade takes a finished pre-upgrade's workspace only while the workspace, the folders above
// it and its completion record are root's alone: a workspace another user owns or can write
// (uid 1000, a real ACL among them) is refused with the entry's owner and mode, and nothing in the
// workspace changes. A workspace behind a link is judged where the link leads.
TEST(WorkspaceGuard, TheUpgradeTakesAWorkspaceOnlyWhileItIsRootsAlone) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "giving files to another user needs root";
    TempDir dir("vx-upgrade-gate");
    // The shell commands and the setfacl calls below spell this number out as 1000, so it cannot
    // be changed here alone.
    constexpr uid_t kUser = 1000;
    // The refusal names the owner by login name where the host knows uid 1000 and by number
    // otherwise, so the expected text has to be worked out on the host that runs the test.
    const std::string user = [] {
        const struct passwd* pw = ::getpwuid(kUser);
        return pw != nullptr ? std::string(pw->pw_name) + ", uid 1000"
                             : std::string("uid 1000 (no user of that number here)");
    }();
    // This probes whether setfacl exists and the file system takes ACLs; if not, the rows marked
    // needs_acl are skipped. The grant is for reading alone, so the folder above all cases gains
    // no further writer and the accepted rows stay valid.
    const bool acls = std::system(("setfacl -m u:1000:r " + dir.str() + " 2>/dev/null").c_str()) == 0;
    // The lambda returns void because ASSERT_EQ needs that. lchown is used so that a link would be
    // changed itself and not its target.
    const auto own = [](const std::string& path, mode_t mode, uid_t uid) {
        ASSERT_EQ(::chmod(path.c_str(), mode), 0) << path;
        ASSERT_EQ(::lchown(path.c_str(), uid, 0), 0) << path;
    };
    // Every entry below `top` with its type, mode, owner, links and content.
    const auto snapshot = [](const std::string& top) {
        std::vector<std::string> out;
        // The iterator does not follow links to folders, and lstat describes a link itself, so a
        // linked workspace is recorded once, below its real folder.
        for (const auto& entry : sfs::recursive_directory_iterator(top)) {
            struct stat st {};
            ::lstat(entry.path().c_str(), &st);
            out.push_back(entry.path().string() + " " + std::to_string(st.st_mode) + " " + std::to_string(st.st_uid) +
                          " " + std::to_string(st.st_nlink) +
                          (S_ISREG(st.st_mode) ? " " + base::fs::read_file(entry.path().string()) : std::string()));
        }
        // The order of a directory iteration is unspecified, so two snapshots can be compared only
        // after sorting.
        std::sort(out.begin(), out.end());
        return out;
    };
    // These paths start with a slash and are used in two ways: appended to the case's folder d in
    // C++, and behind a dot in the shell commands, which run inside d.
    const std::string up = "/opt/Velantrimox-upgrade", ws = up + "/workspace", rec = ws + "/.pre-upgrade-complete";
    // The rows also fix the order of the checks. In above-open-swapped the planted workspace and
    // record belong to uid 1000, yet the open folder above is the one named; in
    // record-linked-theirs the record has two names, yet its owner is reported. In the ACL rows
    // the group bits of the mode show the ACL mask: rwx for uid 1000 turns 0755 into 0775, and rw
    // turns 0600 into 0660.
    const struct {
        std::string name;
        std::string change;  // a shell command run in the case's folder
        // "HEAD|PATH": the line's head and the path its fix names (no PATH: HEAD is the whole line);
        // "" when the workspace is taken.
        std::string refused;
        // Rows that leave this column out get false and run on every host where the test runs as
        // root.
        bool needs_acl = false;
    } cases[] = {
        {"taken", "", ""},
        {"record-theirs", "chown 1000 ." + rec,
         "the completion record {d}" + rec + " of the workspace {d}" + ws + " is owned by " + user + ", mode 0600|" +
             rec},
        {"record-open", "chmod 0666 ." + rec,
         "the completion record {d}" + rec + " of the workspace {d}" + ws +
             " is writable by its group and other users (owner root, uid 0, mode "
             "0666)|" +
             rec},
        {"workspace-theirs", "chown 1000 ." + ws,
         "the workspace {d}" + ws + " is owned by " + user + ", mode 0755|" + ws},
        {"workspace-open", "chmod 0777 ." + ws,
         "the workspace {d}" + ws + " is writable by its group and other users (owner root, uid 0, mode 0777)|" + ws},
        {"above-open-swapped",
         "chmod 0777 ." + up + " && mv ." + ws + " ." + up + "/aside && mkdir -p ." + ws +
             "/pev-upgrade && printf 'pre-upgrade-complete 1\\ntree=%s\\n' \"$PWD" + ws + "\" >." + rec +
             " && chown -R 1000 ." + ws,
         "the folder {d}" + up + " above the workspace {d}" + ws +
             " is writable by its group and other users (owner root, uid 0, mode 0777)|" + up},
        {"record-linked-theirs",
         "rm ." + rec + " && cp -p ." + up + "/kept .hers && chown 1000 .hers && ln .hers ." + rec,
         "the completion record {d}" + rec + " of the workspace {d}" + ws + " is owned by " + user + ", mode 0600|" +
             rec},
        {"record-linked", "ln ." + rec + " ." + up + "/second",
         "the completion record {d}" + rec + " of the workspace {d}" + ws +
             " has 2 links (owner root, uid 0, mode 0600): another user could have changed the new system in it, and "
             "the switch would make that the next root; make it a file of one name (remove its other names: find / "
             "-xdev -samefile {d}" +
             rec + ")|"},
        {"workspace-acl", "setfacl -m u:1000:rwx ." + ws,
         "the workspace {d}" + ws + " is writable by its group (owner root, uid 0, mode 0775)|" + ws, true},
        // Behind an absolute link (as /opt/Velantrimox-upgrade/cur -> v2): the folders it leads to
        // are judged, and the line names both.
        {"linked-above", "mv ." + up + " ./opt/v2 && ln -s \"$PWD/opt/v2\" ." + up, ""},
        {"linked-above-open", "mv ." + up + " ./opt/v2 && ln -s \"$PWD/opt/v2\" ." + up + " && chmod 0777 ./opt/v2",
         "the folder {d}/opt/v2 above the workspace {d}" + ws +
             " ({d}/opt/v2/workspace) is writable by its group and "
             "other users (owner root, uid 0, mode 0777)|/opt/v2"},
        {"record-acl", "setfacl -m u:1000:rw ." + rec,
         "the completion record {d}" + rec + " of the workspace {d}" + ws +
             " is writable by its group (owner root, uid 0, mode 0660)|" + rec,
         true},
    };
    for (const auto& c : cases) {
        if (c.needs_acl && !acls)
            continue;
        // Each case builds its own tree in a folder of its name, so the changes of one row cannot
        // reach the next.
        const std::string d = dir.file(c.name);
        sfs::create_directories(d + ws + "/pev-upgrade");
        // The modes are set explicitly because create_directories depends on the umask, and the
        // expected lines quote modes such as 0755.
        for (const std::string& folder : {d + "/opt", d + up, d + ws})
            own(folder, 0755, 0);
        // The record names the very path handed to the check. The swapped row writes the same path
        // into its planted record, so a matching record alone does not get a workspace taken.
        test::write_file(d + rec, "pre-upgrade-complete 1\ntool=pev\ntree=" + d + ws + "\n");
        // This second file is the source from which record-linked-theirs copies a record with mode
        // 0600 before giving it to uid 1000.
        test::write_file(d + up + "/kept", "pre-upgrade-complete 1\ntree=" + d + ws + "\n");
        own(d + rec, 0600, 0);
        own(d + up + "/kept", 0600, 0);
        // (the host as pre-upgrade read it, so that only the row's change refuses)
        host_record::write(d + ws, host_record::read_host());
        if (!c.change.empty()) {
            ASSERT_EQ(std::system(("cd '" + d + "' && " + c.change).c_str()), 0) << c.name;
        }
        // The snapshot is taken after the row's change, so the comparison at the end covers just
        // what the two checks do.
        const std::vector<std::string> before = snapshot(d);
        std::string want;
        if (!c.refused.empty()) {
            // Each refusal holds one bar. With "HEAD|/opt/v2" the path becomes d + "/opt/v2"; with
            // "HEAD|" the rest is empty, path equals d, and the common ending is not added below.
            const std::string path = d + c.refused.substr(c.refused.find('|') + 1);
            want = c.refused.substr(0, c.refused.find('|'));
            // The marker can occur several times in one line, so the loop replaces its three
            // characters until none is left.
            for (std::size_t at; (at = want.find("{d}")) != std::string::npos;)
                want.replace(at, 3, d);
            if (path != d)
                want +=
                    ": another user could have changed the new system in it, and the switch would make that the next "
                    "root; make it root's and writable by root alone (chown root:root " +
                    path + "; chmod go-w " + path + ")";
        }
        testing::StageLogCapture capture;
        const std::optional<perform_uplift::NoNewTree> missing = perform_uplift::no_new_tree(d + ws, false);
        EXPECT_EQ(missing ? missing->why : "", want) << c.name;
        // A refusal has to be reported as an unfinished pre-upgrade, matching the advice in the
        // log line to run it again.
        EXPECT_TRUE(!missing || missing->unfinished) << c.name;
        EXPECT_EQ(perform_uplift::refuses_workspace(d + ws, false), !want.empty()) << c.name;
        if (!want.empty()) {
            // The capture spans both calls above and one ERROR line is expected in total, so the
            // two must not both log the refusal.
            EXPECT_EQ(capture.messages("ERROR"),
                      std::vector<std::string>{want + ": run pre-upgrade again; nothing is changed"})
                << c.name;
        }
        EXPECT_EQ(snapshot(d), before) << c.name;
    }
}

// No workspace at all: the configuration that gave none is named with its key and value.
TEST(WorkspaceGuard, NoWorkspaceNamesTheSettingThatGaveNone) {
    Tree t;
    const std::string conf = t.dir.file("pev.conf");
    const std::string rule =
        "; set it to an absolute folder below /opt/Velantrimox, /opt/Velantrimox-upgrade, /opt/Velantrimox-client or "
        "/root, e.g. /opt/Velantrimox-upgrade/pev-workspace; nothing is removed";
    const struct {
        const char* name;
        // No value means that no configuration file is written, which is different from an empty
        // setting.
        std::optional<std::string> text;
        std::string said;
    } cases[] = {
        {"empty", "[workspace]\nworkspace =\n", "[workspace] workspace in " + conf + " is empty or missing" + rule},
        {"missing key", "[workspace]\ntarget_os_name = T\n",
         "[workspace] workspace in " + conf + " is empty or missing" + rule},
        {"relative", "[workspace]\nworkspace = ws\n",
         "[workspace] workspace = ws in " + conf + " is not an absolute path" + rule},
        {"no file", std::nullopt, conf + " cannot be read, so [workspace] workspace names none" + rule},
    };
    // The listing is taken before the configuration file exists in the same folder, so the file
    // has to be deleted again before the comparison after the loop.
    const std::vector<std::string> before = test::tree(t.dir.path());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Removing a file that is not there is no error, and without this step the "no file" row
        // would read the file of the row before it.
        sfs::remove(conf);
        if (c.text)
            write_file(conf, *c.text);
        // The row works on a copy, so t.paths stays without a configuration path for the last
        // check of this test.
        WorkspaceGuardPaths paths = t.paths;
        paths.pev_conf = conf;
        testing::StageLogCapture capture;
        EXPECT_THROW(remove_workspace("", paths), WorkspaceError);
        EXPECT_EQ(capture.messages("ERROR"),
                  std::vector<std::string>{"the workspace is refused, no workspace is set: " + c.said});
    }
    sfs::remove(conf);
    EXPECT_EQ(test::tree(t.dir.path()), before);
    testing::StageLogCapture capture;
    // With no configuration path given there is no setting to name, and the message falls back to
    // its short form.
    EXPECT_THROW(remove_workspace("", t.paths), WorkspaceError);
    EXPECT_EQ(capture.messages("ERROR"),
              std::vector<std::string>{"the workspace is refused, no workspace is set; nothing is removed"});
}

TEST(WorkspaceGuard, RemovalTakesTheWorkspaceAlone) {
    Tree t;
    remove_workspace(t.root + "/data/ws", t.paths);
    EXPECT_FALSE(sfs::exists(t.dir / "data/ws"));
    // The store and the file beside the mount point stand for the neighbours a removal that leaves
    // the workspace would hit first.
    EXPECT_TRUE(sfs::exists(t.dir / "store/kept"));
    EXPECT_TRUE(sfs::exists(t.dir / "mnt/file"));
    // An empty folder goes too; a missing workspace is no error.
    sfs::create_directory(t.dir / "data/ws");
    remove_workspace(t.root + "/data/ws", t.paths);
    EXPECT_FALSE(sfs::exists(t.dir / "data/ws"));
    remove_workspace(t.root + "/data/ws", t.paths);
}

TEST(WorkspaceGuard, ThePreUpgradeWantsTheWorkspaceWhereTheFileConflictCheckWorks) {
    for (const char* workspace : {"/opt/Velantrimox-upgrade/ws", "/opt/Velantrimox-client/w/x", "/root/ws"})
        EXPECT_EQ(workspace_location_refusal(workspace, "/etc/pev/pev.conf"), std::nullopt) << workspace;
    // The message gives the setting as written and the path it resolves to. For
    // /opt/Velantrimox-upgrade/../../data/ws below, that path is /data/ws, which a plain
    // comparison of the leading text would have let through.
    EXPECT_EQ(workspace_location_refusal("/data/upgrade", "/etc/pev/pev.conf").value_or(""),
              "the workspace /data/upgrade is refused, workspace = /data/upgrade in /etc/pev/pev.conf resolves to "
              "/data/upgrade, which lies outside the folders where the file conflict check works (/opt/Velantrimox, "
              "/opt/Velantrimox-upgrade, /opt/Velantrimox-client, /root); nothing is removed");
    // The real path counts: ".." out of the tool's folder is refused, "//" is folded.
    EXPECT_NE(workspace_location_refusal("/opt/Velantrimox-upgrade/../../data/ws", "/etc/pev/pev.conf"), std::nullopt);
    EXPECT_EQ(workspace_location_refusal("//root//ws", "/etc/pev/pev.conf"), std::nullopt);
}

TEST(WorkspaceGuard, WhatTheRemovalLeftIsNamed) {
    TempDir dir("vx-leftover");
    EXPECT_EQ(workspace_leftover(dir.file("missing")), std::nullopt);
    sfs::create_directory(dir / "empty");
    // An empty folder left behind counts as removed; what matters is content that survived.
    EXPECT_EQ(workspace_leftover(dir.file("empty")), std::nullopt);
    sfs::create_directories(dir / "full/b");
    write_file(dir / "full/a", "a");
    // Of the two entries a and b one is named, so the message stays short however much was left.
    EXPECT_EQ(workspace_leftover(dir.file("full")),
              "the workspace " + dir.file("full") + " still holds " + dir.file("full/a") + " after its removal");
    // A file has no entries to list, so its own presence is what gets reported.
    write_file(dir / "file", "x");
    EXPECT_EQ(workspace_leftover(dir.file("file")),
              "the workspace " + dir.file("file") + " is still there after its removal");
}

}  // namespace
}  // namespace vx::upgrade
