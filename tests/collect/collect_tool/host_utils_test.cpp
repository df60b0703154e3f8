// Host and package utilities of the collection side.
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <sstream>

#include <gtest/gtest.h>

#include "base/process.hpp"
#include "collect/collect_test_support.hpp"
#include "collect/collect_tool/utils.hpp"

namespace vx::collect {
namespace {

using testing::FakeBin;
using testing::TempDir;
using testing::write_text;

// Each test feeds a utility small inputs from a temporary directory, an in-memory stream or a
// scripted rpm, and compares the answer with an exact literal. Missing files and unknown packages
// are reported through the return value, as an empty string or list, false, or the path that was
// asked for, while undecodable bytes in a release file raise an exception. Where a table of cases
// is looped over one file name, each write replaces the last. No fixture is shared, so every test
// builds what it needs.
TEST(CollectHostUtils, OsNameFromOsRelease) {
    struct Case {
        const char* content;
        const char* expected;
    };
    // NAME and VERSION are joined by one space even when both are absent, which gives " ". The
    // last assignment of a key wins, and "NAME = spaced" does not count because the key must touch
    // the equals sign. Double quotes come off outside single ones: "'both'" loses both kinds,
    // while '"quoted"' keeps its inner pair.
    const Case cases[] = {
        {"NAME=\"Ubuntu\"\nVERSION=\"20.04.6 LTS (Focal Fossa)\"\nID=ubuntu\n", "Ubuntu 20.04.6 LTS (Focal Fossa)"},
        {"NAME=\"SLES\"\nVERSION=\"12-SP5\"\n", "SLES 12-SP5"},
        {"ID=x\n", " "},
        {"NAME='\"quoted\"'\nVERSION=\"'both'\"\n", "\"quoted\" both"},
        {"NAME=first\nNAME=second\nNAME = spaced\nVERSION=a=b\nVERSION=1\n", "second 1"},
        {"  NAME=indented  \n\n", "indented "},
    };
    TempDir tmp;
    for (const Case& c : cases) {
        write_text(tmp / "os-release", c.content);
        EXPECT_EQ(get_os_name_from_etc_os_release(tmp / "os-release"), c.expected) << c.content;
    }
    // A missing file gives "", which differs from the " " of a file that has neither field.
    EXPECT_EQ(get_os_name_from_etc_os_release(tmp / "missing"), "");
}

TEST(CollectHostUtils, CentosNameFromRedhatRelease) {
    struct Case {
        const char* content;
        const char* expected;
    };
    // The first number with a dot in it decides, cut to two parts: 7.9.2009 becomes 7.9, and "8
    // build 9.1" passes over the 8. A release with no dot gives an empty name, and the prefix is
    // centos even for a Red Hat line.
    const Case cases[] = {
        {"CentOS Linux release 7.9.2009 (Core)\n", "centos7.9"},
        {"CentOS release 6.10 (Final)", "centos6.10"},
        {"Red Hat Enterprise Linux Server release 7.6 (Maipo)", "centos7.6"},
        {"CentOS Stream release 8\n", ""},
        {"x release 8 build 9.1 final", "centos9.1"},
        {"a 1.2 3.4 b", "centos1.2"},
    };
    TempDir tmp;
    for (const Case& c : cases) {
        write_text(tmp / "redhat-release", c.content);
        EXPECT_EQ(process_local_os_name_centos(tmp / "redhat-release"), c.expected) << c.content;
    }
    EXPECT_EQ(process_local_os_name_centos(tmp / "missing"), "");
    // The release line is read as text: bytes that are not UTF-8 are an error of the caller's.
    write_text(tmp / "redhat-release", "Bad \xff bytes release 9.3 (x)");
    EXPECT_THROW(process_local_os_name_centos(tmp / "redhat-release"), base::process::DecodeError);
}

TEST(CollectHostUtils, ContentByCat) {
    TempDir tmp;
    // No elements means the file is missing; an empty file gives one empty string instead.
    EXPECT_EQ(get_content_by_cat(tmp / "missing"), std::vector<std::string>{});
    write_text(tmp / "empty", "");
    EXPECT_EQ(get_content_by_cat(tmp / "empty"), std::vector<std::string>{""});
    // The blank line in the middle survives, but the final newline adds no fourth element.
    write_text(tmp / "text", "  first\n\nlast  \n");
    EXPECT_EQ(get_content_by_cat(tmp / "text"), (std::vector<std::string>{"first", "", "last"}));
}

TEST(CollectHostUtils, WalkDirListsFilesButNotLinkedFolders) {
    TempDir tmp;
    write_text(tmp / "top/a", "");
    write_text(tmp / "top/sub/b", "");
    write_text(tmp / "elsewhere/c", "");
    // Neither the link nor the file c behind it may show up in the result, whereas a link to a
    // file is listed under its own path.
    std::filesystem::create_directory_symlink(tmp / "elsewhere", tmp / "top/dirlink");
    std::filesystem::create_symlink(tmp / "top/a", tmp / "top/filelink");
    std::vector<std::string> files = walk_dir(tmp / "top");
    // Directory iteration has no defined order, so the list is sorted before it is compared.
    std::sort(files.begin(), files.end());
    EXPECT_EQ(files, (std::vector<std::string>{tmp / "top/a", tmp / "top/filelink", tmp / "top/sub/b"}));
    EXPECT_TRUE(walk_dir(tmp / "top/a").empty());
    EXPECT_TRUE(walk_dir(tmp / "missing").empty());
}

TEST(CollectHostUtils, RemoveRpmSuffix) {
    // Blanks are trimmed first, otherwise the suffix of "  bash-4.2.rpm  " would not be at the
    // end. Then one ending is removed, case-sensitively, so a.rpm.rpm keeps its first suffix.
    const std::pair<const char*, const char*> cases[] = {
        {"  bash-4.2.rpm  ", "bash-4.2"},
        {"bash.RPM", "bash.RPM"},
        {".rpm", ""},
        {"a.rpm.rpm", "a.rpm"},
        {"   ", ""},
        {"plain", "plain"},
    };
    for (const auto& [in, out] : cases)
        EXPECT_EQ(remove_rpm_after_package_name(in), out) << in;
}

TEST(CollectHostUtils, ProgressCounter) {
    std::ostringstream out;
    // The leading carriage return redraws the same terminal line, and the newline comes only once
    // current equals total.
    print_process(10, 3, out);
    EXPECT_EQ(out.str(), "\r current/total: 3 / 10 ");
    out.str("");
    print_process(10, 10, out);
    EXPECT_EQ(out.str(), "\r current/total: 10 / 10 \n");
}

TEST(CollectHostUtils, PackageQueries) {
    FakeBin bin;
    // Operands come after "--", so that a name beginning with "-" is never an option.
    bin.add("rpm",
            "op=$1; shift; [ \"$1\" = -- ] || { echo \"no -- before $1\" >&2; exit 2; }; shift\n"
            "case \"$op\" in\n"
            "  -q) case \"$1\" in\n"
            "        bash-4.2.46-35.el7_9.x86_64) echo \"$1\" ;;\n"
            "        twice) echo twice-1; echo twice-2 ;;\n"
            "        *) echo \"package $1 is not installed\" ;;\n"
            "      esac ;;\n"
            "  -qf) case \"$1\" in\n"
            "        /usr/bin/bash) echo bash-4.2.46-35.el7_9.x86_64; echo other-1.0-1.noarch ;;\n"
            "        /usr/bin/gone) echo gone-1.0-1.noarch ;;\n"
            "        *) echo \"file $1 is not owned by any package\" >&2; exit 1 ;;\n"
            "      esac ;;\n"
            "esac\n");
    testing::LogCapture log;
    // The answer is true only if rpm prints back exactly the queried name. The exit status cannot
    // decide it: the script returns 0 for "bash" with a not-installed message, and for "twice"
    // with two lines.
    EXPECT_TRUE(check_package_name("bash-4.2.46-35.el7_9.x86_64"));
    EXPECT_FALSE(check_package_name("bash"));
    EXPECT_FALSE(check_package_name("twice"));
    // Of two owners the first is returned. The owner gone-1.0-1.noarch is not confirmed by a -q
    // query, so the path itself comes back, as it does when -qf fails.
    EXPECT_EQ(get_pkg_name_by_file_path("/usr/bin/bash"), "bash-4.2.46-35.el7_9.x86_64");
    EXPECT_EQ(get_pkg_name_by_file_path("/usr/bin/gone"), "/usr/bin/gone");
    EXPECT_EQ(get_pkg_name_by_file_path("/nowhere"), "/nowhere");
}

}  // namespace
}  // namespace vx::collect
