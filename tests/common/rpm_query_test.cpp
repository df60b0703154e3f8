/*
 * Compares the argument vectors built for rpm, element by element, without starting rpm. The
 * builders take an optional command prefix, so a caller can choose another program path, database
 * or root. The package and owner checks go through a Query whose runner is a lambda here; it
 * records each vector and returns canned output, so both the answers and the order of the runs can
 * be checked.
 */
#include "common/rpm_query.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vx::common::rpm {
namespace {

TEST(RpmQuery, EveryQueryPutsItsOperandAfterTheOptionEnd) {
    const Argv dbpath{"rpm", "--dbpath", "/c/rpm"};
    struct Case {
        Argv argv;
        Argv expected;
    };
    // After "--" rpm takes the rest as operands, so a package called -rf is not read as options.
    // Vectors without operands, such as those of all_query, carry no "--".
    const std::vector<Case> cases = {
        {installed_query("-rf"), {"rpm", "-q", "--", "-rf"}},
        {installed_query("bash", dbpath), {"rpm", "--dbpath", "/c/rpm", "-q", "--", "bash"}},
        {files_query("bash"), {"rpm", "-ql", "--", "bash"}},
        {owner_query("/bin/sh", dbpath), {"rpm", "--dbpath", "/c/rpm", "-qf", "--", "/bin/sh"}},
        {whatprovides_query("libc.so.6()(64bit)"), {"rpm", "-q", "--whatprovides", "--", "libc.so.6()(64bit)"}},
        {provides_query("bash"), {"rpm", "-q", "--provides", "--", "bash"}},
        {info_query("libsolv"), {"rpm", "-qi", "--", "libsolv"}},
        {all_query(), {"rpm", "-qa"}},
        {all_query(dbpath), {"rpm", "--dbpath", "/c/rpm", "-qa"}},
        {all_query(RPM, {"--queryformat", "%{NAME}\n"}), {"rpm", "-qa", "--queryformat", "%{NAME}\n"}},
        {query(dbpath, {"-qi", "--qf", "F"}, {"a-1-1.x86_64", "-b-1-1.x86_64"}),
         {"rpm", "--dbpath", "/c/rpm", "-qi", "--qf", "F", "--", "a-1-1.x86_64", "-b-1-1.x86_64"}},
        {query(RPM, {"-qa", "--qf", "F", "-qR"}), {"rpm", "-qa", "--qf", "F", "-qR"}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.argv, c.expected);
}

TEST(RpmQuery, PackageAndOwnerChecksRunTheirQueriesThroughTheCallersRunner) {
    std::vector<Argv> runs;
    const Query query{.run =
                          [&](const Argv& argv) {
                              runs.push_back(argv);
                              // The prefix rpm, --root, /r fills indexes 0 to 2, so index 3 is the
                              // query option. A prefix of another length would move it.
                              if (argv[3] == "-qf")
                                  return std::string("bash-5.1-1.x86_64\nother-1-1.x86_64\n");
                              // Echoing the operand imitates rpm -q for an installed package,
                              // whose label comes back unchanged.
                              return argv.back() + "\n";
                          },
                      .rpm = {"rpm", "--root", "/r"}};
    EXPECT_TRUE(check_package_name(query, "bash-5.1-1.x86_64"));
    EXPECT_EQ(get_pkg_name_by_file_path(query, "/bin/bash"), "bash-5.1-1.x86_64");
    // The first run belongs to check_package_name. The other two come from the owner lookup, which
    // takes the first of the two owner lines and confirms it with a query of its own.
    const std::vector<Argv> expected = {{"rpm", "--root", "/r", "-q", "--", "bash-5.1-1.x86_64"},
                                        {"rpm", "--root", "/r", "-qf", "--", "/bin/bash"},
                                        {"rpm", "--root", "/r", "-q", "--", "bash-5.1-1.x86_64"}};
    EXPECT_EQ(runs, expected);
}

TEST(RpmQuery, ErasureReleaseAndTagVectors) {
    EXPECT_EQ(erase_nodeps("vxold", {"/bin/rpm"}), (Argv{"/bin/rpm", "-e", "vxold", "--nodeps"}));
    EXPECT_EQ(release_query("systemd", {"/bin/rpm"}), (Argv{"/bin/rpm", "-q", "--qf", "%{release}", "--", "systemd"}));
    EXPECT_EQ(labels_with_release_query(),
              (Argv{"rpm", "-qa", "--qf", "%{NAME}-%{VERSION}-%{RELEASE}.%{ARCH}\t%{RELEASE}\n"}));
    // The tag is the text after the last dot, without trailing blanks: 1.el7_9.qz1 gives qz1. With
    // no dot the whole release is the tag, and a final dot leaves it empty.
    EXPECT_EQ(release_tag("9.qz1"), "qz1");
    EXPECT_EQ(release_tag("1.el7_9.qz1 "), "qz1");
    EXPECT_EQ(release_tag("3"), "3");
    EXPECT_EQ(release_tag("3."), "");
}

}  // namespace
}  // namespace vx::common::rpm
