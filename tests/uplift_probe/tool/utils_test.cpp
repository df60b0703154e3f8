/*
 * Tests the helpers that read the configuration, find the supported systems and their databases,
 * identify the host, and handle package names and small files. The functions take their paths as
 * arguments, so the fixtures lay out a small /etc below a temporary folder and pass that in. The
 * name lists come from the database folder first and fall back to const.conf, which is why the
 * database fixture builds on the configuration fixture. Expected errors are compared by their full
 * text.
 */
#include "uplift_probe/tool/utils.hpp"

#include <unistd.h>
#include <algorithm>
#include <cstdlib>

#include <gtest/gtest.h>

#include "common/exception.hpp"
#include "support/test_paths.hpp"
#include "uplift_probe/tool/probe_test_support.hpp"

namespace vx::probe {
namespace {

using common::BaseCustomException;
using testing::LogCapture;
using testing::TempDir;
using testing::write_text;
namespace stdfs = std::filesystem;
using Names = std::vector<std::string>;

// Turns an expected error into its text so that it can be compared with EXPECT_EQ. A call that
// succeeds gives a marker that matches no real message, and an exception of another type passes
// through and fails the test.
std::string message_of(const std::function<void()>& call) {
    try {
        call();
    } catch (const BaseCustomException& e) {
        return e.what();
    }
    return "(nothing raised)";
}

// ---- const.conf ----

class ReadConfigTest : public ::testing::Test {
  protected:
    // The sample has one of each form the reader must handle: a default section, a value that
    // refers to another option, blanks around a value, an empty value, and ":" as separator after
    // a name with a capital. write_text also creates the folders above the file.
    void SetUp() override {
        write_text(config / "const.conf",
                   "[DEFAULT]\n"
                   "shared = from-default\n"
                   "\n"
                   "[os_name]\n"
                   "src_os_name = centos7.9, sles12sp5\n"
                   "target_os_name =\n"
                   "\n"
                   "[download]\n"
                   "url =   http://mirror/%(shared)s/repo   \n"
                   "Timeout : 30\n");
    }
    TempDir tmp;
    // Built from tmp, so it must stay declared after it: members are initialised in the order of
    // their declaration.
    stdfs::path config = tmp / "etc/Velantrimox/config";
};

TEST_F(ReadConfigTest, ValuesSectionsAndOptions) {
    // The blanks around the value are removed and %(shared)s is filled in from the DEFAULT
    // section.
    EXPECT_EQ(read_config("download", "url", config), "http://mirror/from-default/repo");
    EXPECT_EQ(read_config("download", "TIMEOUT", config), "30");
    EXPECT_EQ(read_config("download", "shared", config), "from-default");
    // Section names are case-sensitive, option names are not: "Download" finds nothing, while
    // "TIMEOUT" found "Timeout". An unknown section or option gives an empty string, not an error.
    EXPECT_EQ(read_config("Download", "url", config), "");
    EXPECT_EQ(read_config("download", "missing", config), "");
    EXPECT_EQ(read_config("nothing", "url", config), "");
}

TEST_F(ReadConfigTest, MissingFileNamesTheResolvedPath) {
    const stdfs::path other = tmp / "other";
    stdfs::create_directories(other);
    EXPECT_EQ(message_of([&] { read_config("os_name", "src_os_name", other); }),
              "Abnormal exit, error: config file " + (other / "const.conf").string() + " not exists");

    const stdfs::path linked = tmp / "linked";
    stdfs::create_directories(linked);
    stdfs::create_symlink(config / "const.conf", linked / "const.conf");
    EXPECT_EQ(read_config("download", "timeout", linked), "30");
    // This leaves the link dangling. The message must then name the file the link points to, not
    // the link that was asked for.
    stdfs::remove(config / "const.conf");
    EXPECT_EQ(message_of([&] { read_config("download", "timeout", linked); }),
              "Abnormal exit, error: config file " + (config / "const.conf").string() + " not exists");
}

TEST_F(ReadConfigTest, UnreadableFile) {
    ::chmod((config / "const.conf").c_str(), 0);
    const std::string expected =
        "Abnormal exit, error: can not read config file " + (config / "const.conf").string() + ": Permission denied";
    // Mode 0 does not stop root, so the read has to happen as an ordinary user. It may run in a
    // forked child, where a failed EXPECT would not reach this process, so the comparison is done
    // inside and only its result comes back.
    EXPECT_TRUE(testing::as_unprivileged(
        tmp.path(), [&] { return message_of([&] { read_config("download", "url", config); }) == expected; }));
}

TEST_F(ReadConfigTest, MalformedFileGivesTheReaderError) {
    // Replaces the file from SetUp with one that sets the same option twice in a section. This
    // surfaces as the reader's own error type.
    write_text(config / "const.conf", "[a]\nx = 1\nx = 2\n");
    EXPECT_THROW(read_config("a", "x", config), base::ini::Error);
}

TEST_F(ReadConfigTest, OsNameListsFromConfig) {
    const OsNameLists lists = get_src_and_target_os_name_form_config(config);
    // The value is split at the comma and not trimmed, so the second name keeps its leading blank.
    // An empty value gives a list with one empty name, not an empty list.
    EXPECT_EQ(lists.first, (Names{"centos7.9", " sles12sp5"}));
    EXPECT_EQ(lists.second, (Names{""}));
}

// ---- supported distributions ----

TEST(ClassifyOsNames, PrefixesAreSourcesSuffixesAreTargets) {
    struct Case {
        Names listing;
        Names sources;
        Names targets;
    };
    // A name counts only if it is listed itself and also stands in a listed pair: in the third
    // case "B" is not listed, so there is no target. A name found on both sides is settled by the
    // first pair that holds it. In the fourth case "S-T" comes first and makes "S" a source; in
    // the last one "X-S" comes first and makes it a target.
    const std::vector<Case> cases = {
        {{"A", "B", "A-B"}, {"A"}, {"B"}},
        {{"A", "B"}, {}, {}},
        {{"A", "A-B"}, {"A"}, {}},
        {{"S", "T", "S-T", "X", "X-S"}, {"S", "X"}, {"T"}},
        {{"S", "T", "X-S", "X", "S-T"}, {"X"}, {"S", "T"}},
    };
    for (const Case& c : cases) {
        const OsNameLists found = _classify_os_names(c.listing);
        EXPECT_EQ(found.first, c.sources);
        EXPECT_EQ(found.second, c.targets);
    }
}

class DatabaseFolderTest : public ReadConfigTest {
  protected:
    // Creates the one file get_db_path looks for, for example
    // centos7.9/x86_64/primary/centos7.9-primary.sqlite. Calling it for a new kind makes a new
    // folder, so a folder never gets a second entry this way.
    void add_db(const std::string& os, const std::string& arch, const std::string& kind) {
        write_text(database / os / arch / kind / (os + "-" + kind + ".sqlite"), "db");
    }
    // The base class is constructed first, so tmp is ready here. The folder itself does not exist
    // until a test creates it.
    stdfs::path database = tmp / "etc/Velantrimox/database_2.0.0.630";
};

TEST_F(DatabaseFolderTest, EnabledNamesComeFromTheDatabaseFolder) {
    for (const char* name :
         {"centos7.9", "sles12sp5", "ubuntu20.04", "Tessarion22.03-LTS", "centos7.9-Tessarion22.03-LTS",
          "sles12sp5-Tessarion22.03-LTS", "ubuntu20.04-Tessarion22.03-LTS"}) {
        // The target name contains a "-" of its own. It must still come out as one target and not
        // be read as a pair, since "Tessarion22.03" is not a listed name.
        stdfs::create_directories(database / name);
    }
    OsNameLists found = get_src_and_target_os_name(database, config);
    // A folder is read in no fixed order, so the sources are sorted before the comparison. The
    // single target needs no sorting.
    std::sort(found.first.begin(), found.first.end());
    EXPECT_EQ(found.first, (Names{"centos7.9", "sles12sp5", "ubuntu20.04"}));
    EXPECT_EQ(found.second, (Names{"Tessarion22.03-LTS"}));
}

TEST_F(DatabaseFolderTest, NoTargetFallsBackToConfig) {
    // "A" would qualify as a source, but "B" has no folder and so there is no target. Both lists
    // are then taken from the configuration; the source that was found is not mixed in.
    stdfs::create_directories(database / "A");
    stdfs::create_directories(database / "A-B");
    const OsNameLists found = get_src_and_target_os_name(database, config);
    EXPECT_EQ(found.first, (Names{"centos7.9", " sles12sp5"}));
    EXPECT_EQ(found.second, (Names{""}));
}

TEST_F(DatabaseFolderTest, MissingFolderWarnsOnceAndUsesConfig) {
    LogCapture log;
    const OsNameLists found = get_src_and_target_os_name(database, config);
    EXPECT_EQ(found.first, (Names{"centos7.9", " sles12sp5"}));
    // Comparing the whole log shows that the warning appears exactly once.
    EXPECT_EQ(log.lines(), Names{"WARNING:" + database.string() + " does not exist, read os name from config file"});
}

TEST_F(DatabaseFolderTest, DatabasePaths) {
    add_db("centos7.9", "x86_64", "primary");
    EXPECT_EQ(get_db_path("centos7.9", "x86_64", "primary", database),
              (database / "centos7.9/x86_64/primary/centos7.9-primary.sqlite").string());

    // Only the number of entries counts, not their type: a single subfolder is returned just as a
    // file would be.
    stdfs::create_directories(database / "sles12sp5/x86_64/primary/only-a-folder");
    EXPECT_EQ(get_db_path("sles12sp5", "x86_64", "primary", database),
              (database / "sles12sp5/x86_64/primary/only-a-folder").string());

    // The root is resolved; the three names are not.
    stdfs::create_symlink(database, tmp / "db-link");
    EXPECT_EQ(get_db_path("centos7.9", "x86_64", "primary", tmp / "db-link"),
              (database / "centos7.9/x86_64/primary/centos7.9-primary.sqlite").string());
}

TEST_F(DatabaseFolderTest, DatabasePathErrors) {
    add_db("ubuntu20.04", "x86_64", "primary");
    // The hidden file counts as a second entry, so this folder has two and "filelists" has none.
    // Both get the same message, whereas a folder that does not exist has a message of its own.
    write_text(database / "ubuntu20.04/x86_64/primary/.hidden", "");
    stdfs::create_directories(database / "ubuntu20.04/x86_64/filelists");
    const std::string primary = (database / "ubuntu20.04/x86_64/primary").string();
    const std::string filelists = (database / "ubuntu20.04/x86_64/filelists").string();
    const std::string missing = (database / "ubuntu20.04/aarch64/primary").string();
    EXPECT_EQ(
        message_of([&] { get_db_path("ubuntu20.04", "x86_64", "primary", database); }),
        "Abnormal exit, error: There should be only one database file in \"" + primary + "\" directory, please check");
    EXPECT_EQ(message_of([&] { get_db_path("ubuntu20.04", "x86_64", "filelists", database); }),
              "Abnormal exit, error: There should be only one database file in \"" + filelists +
                  "\" directory, please check");
    EXPECT_EQ(message_of([&] { get_db_path("ubuntu20.04", "aarch64", "primary", database); }),
              "Abnormal exit, error: " + missing + " not exists, please check whether the database is imported");
}

TEST_F(DatabaseFolderTest, NamesThatLeaveTheDatabaseFolderAreRefused) {
    // This file sits where ".." as the system name would lead: one level above the database
    // folder, in x86_64/primary. It is the only entry there, so without a check of the name the
    // lookup would succeed and return it.
    write_text(tmp / "etc/Velantrimox/x86_64/primary/stolen", "");
    for (const char* name : {"..", ".", "", "a/../..", "/etc"}) {
        EXPECT_THROW(get_db_path(name, "x86_64", "primary", database), BaseCustomException) << name;
    }
    // The architecture is checked like the system name, not just the first part of the path.
    EXPECT_THROW(get_db_path("centos7.9", "../..", "primary", database), BaseCustomException);
}

// ---- host identity ----

struct Host {
    const char* name;
    const char* os_release;      // nullptr: no /etc/os-release
    const char* redhat_release;  // nullptr: no /etc/redhat-release
    // Expected NAME and VERSION from os-release, joined by a blank; empty when the file is
    // missing.
    const char* os_name;
    // Expected "centos" plus the first two parts of the version in redhat-release, whatever system
    // the file names; empty when there is none.
    const char* centos_name;
};

// PRETTY_NAME is present in some samples but not used: the suse host gives "SLES 12-SP5" and not
// the longer name. The rhel and tessarion hosts still get the "centos" prefix, because only the
// version is taken from their release line.
const Host kHosts[] = {
    {"centos",
     "NAME=\"CentOS Linux\"\nVERSION=\"7 (Core)\"\nID=\"centos\"\nID_LIKE=\"rhel fedora\"\nVERSION_ID=\"7\"\n"
     "PRETTY_NAME=\"CentOS Linux 7 (Core)\"\nHOME_URL=\"https://www.centos.org/\"\n",
     "CentOS Linux release 7.9.2009 (Core)\n", "CentOS Linux 7 (Core)", "centos7.9"},
    {"centos6", nullptr, "CentOS release 6.10 (Final)\n", "", "centos6.10"},
    {"rhel", "NAME=\"Red Hat Enterprise Linux Server\"\nVERSION=\"7.6 (Maipo)\"\n",
     "Red Hat Enterprise Linux Server release 7.6 (Maipo)\n", "Red Hat Enterprise Linux Server 7.6 (Maipo)",
     "centos7.6"},
    {"suse",
     "NAME=\"SLES\"\nVERSION=\"12-SP5\"\nVERSION_ID=\"12.5\"\nPRETTY_NAME=\"SUSE Linux Enterprise Server 12 SP5\"\n"
     "ID=\"sles\"\nANSI_COLOR=\"0;32\"\nCPE_NAME=\"cpe:/o:suse:sles:12:sp5\"\n",
     nullptr, "SLES 12-SP5", ""},
    {"ubuntu",
     "NAME=\"Ubuntu\"\nVERSION=\"20.04.6 LTS (Focal Fossa)\"\nID=ubuntu\nID_LIKE=debian\n"
     "PRETTY_NAME=\"Ubuntu 20.04.6 LTS\"\nVERSION_ID=\"20.04\"\n",
     nullptr, "Ubuntu 20.04.6 LTS (Focal Fossa)", ""},
    {"tessarion", "NAME=\"Tessarion\"\nVERSION=\"22.03 (LTS-SP1)\"\nID=\"tessarion\"\nVERSION_ID=\"22.03\"\n",
     "Tessarion release 22.03 (LTS-SP1)\n", "Tessarion 22.03 (LTS-SP1)", "centos22.03"},
};

TEST(HostIdentity, SampleHosts) {
    for (const Host& host : kHosts) {
        // A new root for each host, so that a file left out with nullptr is really absent and not
        // one from the host before.
        TempDir root;
        if (host.os_release != nullptr)
            write_text(root / "etc/os-release", host.os_release);
        if (host.redhat_release != nullptr)
            write_text(root / "etc/redhat-release", host.redhat_release);
        EXPECT_EQ(get_os_name_from_etc_os_release(root / "etc/os-release"), host.os_name) << host.name;
        EXPECT_EQ(process_local_os_name_centos(root / "etc/redhat-release"), host.centos_name) << host.name;
    }
}

TEST(HostIdentity, HostsOfTheFixtureBuilder) {
    // Sample roots as the fixture builder lays them out (release files, links
    // such as /etc/redhat-release -> centos-release, an rpm database).
    struct Flavour {
        const char* name;
        const char* os_name;
        const char* centos_name;
    };
    const Flavour flavours[] = {
        {"centos7", "CentOS Linux 7 (Core)", "centos7.9"},
        {"centos6", "", "centos6.10"},
        {"centos8", "CentOS Linux 8", ""},  // the release line ends with its version
        {"rhel7", "Red Hat Enterprise Linux Server 7.6 (Maipo)", "centos7.6"},
        {"suse12", "SLES 12-SP5", ""},
        {"ubuntu", "Ubuntu 20.04.6 LTS (Focal Fossa)", ""},
        {"tessarion", "Tessarion 22.03 (LTS-SP1)", ""},
    };
    TempDir tmp;
    // With -c, Python puts the arguments after the script at sys.argv[1] and up: first the fixture
    // folder to import from, then the output folder, then the flavour names added below. -B keeps
    // Python from writing bytecode files into the source tree.
    std::vector<std::string> argv = {"python3",
                                     "-B",
                                     "-c",
                                     "import sys; sys.path.insert(0, sys.argv[1]); import fixture\n"
                                     "for name in sys.argv[3:]: fixture.make_host(sys.argv[2] + '/' + name, name)",
                                     (vx::test::source_dir() / "tests/fixtures").string(),
                                     tmp.str()};
    for (const Flavour& flavour : flavours)
        argv.emplace_back(flavour.name);
    testing::run_ok(argv);
    for (const Flavour& flavour : flavours) {
        const stdfs::path root = tmp / flavour.name;
        EXPECT_EQ(get_os_name_from_etc_os_release(root / "etc/os-release"), flavour.os_name) << flavour.name;
        EXPECT_EQ(process_local_os_name_centos(root / "etc/redhat-release"), flavour.centos_name) << flavour.name;
    }
}

TEST(HostIdentity, OsReleaseLines) {
    struct Case {
        const char* content;
        const char* expected;
    };
    // The blank between name and version stays when one of them is missing, hence "A " and even "
    // ". A line with a second "=" is not used, so NAME=a=b leaves the name empty. Double quotes
    // are removed first and single quotes inside them as well. In the last case "VERSION = 2" is
    // not recognised because of the blank before "=", and the later NAME supplies the value.
    const Case cases[] = {
        {"NAME=\"A\"\n", "A "},
        {"ID=x\n", " "},
        {"NAME=a=b\nVERSION=1\n", " 1"},
        {"NAME='Single'\nVERSION=\"'Both'\"\n", "Single Both"},
        {"  NAME=first\n\n\nNAME=second  \nVERSION = 2\n", "second "},
    };
    for (const Case& c : cases) {
        TempDir root;
        write_text(root / "os-release", c.content);
        EXPECT_EQ(get_os_name_from_etc_os_release(root / "os-release"), c.expected) << c.content;
    }
    EXPECT_EQ(get_os_name_from_etc_os_release("/nonexistent/os-release"), "");
}

TEST(HostIdentity, RedhatReleaseVersions) {
    struct Case {
        const char* content;
        const char* expected;
    };
    // A version is a run of digits and dots with a blank on both sides, and the first run with a
    // dot wins. Its first two parts are kept, so 1.2.3 gives 1.2. A lone "." splits into two empty
    // parts, which leaves "centos.". The invalid byte in one sample must not stop the search.
    const Case cases[] = {
        {"CentOS Linux release 7.9.2009 (Core)", "centos7.9"},
        {"CentOS Linux release 8.5", ""},            // the version ends the line
        {"Foo release 8 Bar 8.2 (x)", "centos8.2"},  // a run without a dot is skipped
        {"Foo release 8 (x)", ""},
        {"  Name release 7.1 7.2 (x)\n", "centos7.1"},
        {"Bad \xff bytes release 9.3 (x)", "centos9.3"},
        {"a 8 9.1 (x)", ""},  // the blank that ends one run does not begin the next
        {"a 1.2.3  (x)", "centos1.2"},
        {"a . 2 (x)", "centos."},
    };
    for (const Case& c : cases) {
        TempDir root;
        write_text(root / "redhat-release", c.content);
        EXPECT_EQ(process_local_os_name_centos(root / "redhat-release"), c.expected) << c.content;
    }
    EXPECT_EQ(process_local_os_name_centos("/nonexistent/redhat-release"), "");

    TempDir root;
    // A run of 300000 digits must come through whole, so the search may neither give up on long
    // input nor shorten it.
    write_text(root / "redhat-release", "Long release " + std::string(300000, '7') + ".9 (x)");
    EXPECT_EQ(process_local_os_name_centos(root / "redhat-release"), "centos" + std::string(300000, '7') + ".9");
}

// ---- package and file helpers ----

// Puts a fake `rpm` first on PATH for the life of the object.
class FakeRpm {
  public:
    // The rest of PATH is kept behind the fake, because the script needs the shell tools and other
    // programs must still be found. PATH belongs to the whole process, so it changes for other
    // code too while the object lives.
    FakeRpm() : old_path_(std::getenv("PATH") ? std::getenv("PATH") : "") {
        // The script insists on the arguments -q and -- before the name and exits with 2
        // otherwise, so a caller that drops the "--" is noticed. "bash" answers with its full
        // name, "kernel" with two installed versions, and any other name with status 1.
        write_text(bin_ / "rpm",
                   "#!/bin/sh\n"
                   "[ \"$1\" = -q ] && [ \"$2\" = -- ] || { echo \"bad arguments: $*\" >&2; exit 2; }\n"
                   "case \"$3\" in\n"
                   "  bash|bash-5.1-2.x86_64) echo bash-5.1-2.x86_64 ;;\n"
                   "  kernel) printf 'kernel-3.10-1.x86_64\\nkernel-3.10-2.x86_64\\n' ;;\n"
                   "  *) echo \"package $3 is not installed\"; exit 1 ;;\n"
                   "esac\n");
        ::chmod((bin_ / "rpm").c_str(), 0755);
        ::setenv("PATH", (bin_.path().string() + ":" + old_path_).c_str(), 1);
    }
    // Runs before the members are destroyed, so PATH no longer points to the folder when that is
    // removed.
    ~FakeRpm() { ::setenv("PATH", old_path_.c_str(), 1); }

  private:
    // Constructed before the constructor body runs, which writes the script into it.
    TempDir bin_;
    std::string old_path_;
};

TEST(PackageHelpers, CheckPackageNameWantsTheExactInstalledString) {
    FakeRpm rpm;
    EXPECT_TRUE(check_package_name("bash-5.1-2.x86_64"));
    // The package is installed, but rpm answers "bash-5.1-2.x86_64", which is not the string asked
    // for. "kernel" fails likewise, as its answer is two lines.
    EXPECT_FALSE(check_package_name("bash"));
    EXPECT_FALSE(check_package_name("kernel"));
    EXPECT_FALSE(check_package_name("absent"));
    // An option-like name stays a name.
    EXPECT_FALSE(check_package_name("--eval=%(touch /tmp/x)"));
}

TEST(PackageHelpers, ContentByCat) {
    TempDir tmp;
    // An empty list means that the file could not be read; an empty file gives a list with one
    // empty line instead.
    EXPECT_TRUE(get_content_by_cat((tmp / "missing").string()).empty());
    write_text(tmp / "empty", "");
    EXPECT_EQ(get_content_by_cat((tmp / "empty").string()), Names{""});
    write_text(tmp / "lines", "\n\n   first\n  second\n\nthird  \n\n");
    // The text is trimmed as a whole and then split. So "first" loses its indent and "third" its
    // trailing blanks, while "  second" and the empty line inside stay as they are.
    EXPECT_EQ(get_content_by_cat((tmp / "lines").string()), (Names{"first", "  second", "", "third"}));
    write_text(tmp / "-n", "dash\n");
    const auto cwd = stdfs::current_path();
    // A bare "-n" looks like an option only without a folder in front, so the test has to stand in
    // the folder of the file. The old folder is restored before tmp is removed, and for the tests
    // that follow.
    stdfs::current_path(tmp.path());
    EXPECT_EQ(get_content_by_cat("-n"), Names{"dash"});
    stdfs::current_path(cwd);
}

TEST(PackageHelpers, RpmSuffix) {
    struct Case {
        const char* name;
        const char* added;
        const char* removed;
    };
    // Outer blanks are trimmed first, and a name that is then empty gets no suffix. The suffix is
    // matched in lower case only, so "bash.RPM" gets a second one. Removing takes off one suffix
    // at most: "a.rpm.rpm" becomes "a.rpm".
    const Case cases[] = {
        {"  bash-5.1  ", "bash-5.1.rpm", "bash-5.1"},
        {"bash.rpm", "bash.rpm", "bash"},
        {"bash.RPM", "bash.RPM.rpm", "bash.RPM"},
        {"   ", "", ""},
        {".rpm", ".rpm", ""},
        {"a.rpm.rpm", "a.rpm.rpm", "a.rpm"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(add_rpm_after_package_name(c.name), c.added) << c.name;
        EXPECT_EQ(remove_rpm_after_package_name(c.name), c.removed) << c.name;
    }
}

}  // namespace
}  // namespace vx::probe
