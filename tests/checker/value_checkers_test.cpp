// The kernel-parameter and configuration-file checkers: their listings and their comparison.
#include "checker/config_checker.hpp"
#include "checker/kernel_config_checker.hpp"

#include "checker/checker_test_support.hpp"
#include "common/exception.hpp"
#include "common/sha256.hpp"

namespace vx::checker {
namespace {

using testing::CheckerTest;
using testing::FakeBin;
using testing::FakeHost;
using testing::load;
using testing::sorted_entries;
using testing::TempDir;
using testing::write_text;

class ValueCheckersTest : public CheckerTest {};

TEST_F(ValueCheckersTest, KernelListingTakesLinesWithOneEqualsSign) {
    // Splitting is strict about the equals sign but not about blanks: "a=b" as a value makes two
    // signs, so that line is dropped, while the tab inside the port range survives. A key with
    // nothing after the sign is kept as "". For a repeated key the later line wins, so swappiness
    // ends as 10, not 60.
    EXPECT_EQ(KernelConfigChecker::parse_listing("  kernel.hostname = vx\n"
                                                 "vm.swappiness=60\n"
                                                 "kernel.core_pattern = a=b\n"
                                                 "no equals sign\n"
                                                 "net.ipv4.ip_local_port_range = 32768\t60999\n"
                                                 "kernel.domainname =\n"
                                                 "vm.swappiness = 10\n"),
              Value::parse(R"({"kernel.hostname": "vx", "vm.swappiness": "10",
                               "net.ipv4.ip_local_port_range": "32768\t60999", "kernel.domainname": ""})"));
}

TEST_F(ValueCheckersTest, KernelCollectFailsWithSysctl) {
    TempDir phase;
    FakeBin bin;
    // The script exits with 9 unless its arguments are exactly "-a", so a changed command line
    // fails the test. The noise on standard error must not reach the snapshot.
    bin.add("sysctl", "[ \"$*\" = -a ] || exit 9\necho 'vm.swappiness = 30'\necho 'sysctl: noise' >&2\n");
    KernelConfigChecker().collect(phase.str());
    EXPECT_EQ(testing::read_text(phase.file("kernel.txt")), "{\n    \"vm.swappiness\": \"30\"\n}");
    TempDir other;
    bin.add("sysctl", "echo 'vm.swappiness = 30'\nexit 255\n");
    EXPECT_THROW(KernelConfigChecker().collect(other.str()), common::BaseCustomException);
    // Although sysctl printed a usable line before exiting with 255, no snapshot is left behind
    // that a later comparison could take for a complete one.
    EXPECT_TRUE(vx::test::tree(other.path()).empty());
}

TEST_F(ValueCheckersTest, KernelComparisonInThreeGroups) {
    TempDir src, target;
    write_text(src.file("kernel.txt"), R"({"vm.swappiness": "60", "a.b": "1  2", "only.before": "",
                                          "kernel.random.boot_id": "x", "fs.file-nr": "1"})");
    write_text(target.file("kernel.txt"), R"({"vm.swappiness": "60", "a.b": "1 2", "only.after": "z",
                                             "kernel.random.boot_id": "y", "kernel.random.uuid": "u"})");
    // Values are compared as exact text, so two blanks against one is a change. Presence goes by
    // key: only.before is reported even though both of its shown values are "". The boot_id, uuid
    // and file-nr entries differ between the sides too, yet are left out of the result.
    const Value result = KernelConfigChecker().check(src.str(), target.str());
    EXPECT_EQ(result, Value::parse(R"([
        {"name": "a.b", "pre_value": "1  2", "post_value": "1 2"},
        {"name": "only.before", "pre_value": "", "post_value": ""},
        {"name": "only.after", "pre_value": "", "post_value": "z"}])"));
}

TEST_F(ValueCheckersTest, ConfigDigestsOfTheDeclaredFiles) {
    FakeHost host;
    host.file("/etc/a.conf", "a=1\n");
    // The trailing blank belongs to the file name; trimming the rpm output would lose this file.
    host.file("/etc/with blank.conf ", "b\n");
    host.folder("/etc/a-folder");
    host.file("/etc/b.conf", "same\n");
    // What rpm -qac prints: paths one a line, "(contains no files)" for a package without any.
    const std::string listing =
        "/etc/a.conf\n(contains no files)\n/etc/with blank.conf \n/etc/missing.conf\n/etc/a-folder\n/etc/b.conf\n"
        "/etc/a.conf\n";
    TempDir phase, fake_output;
    write_text(fake_output.file("out"), listing);
    FakeBin bin;
    bin.add("rpm", "[ \"$*\" = -qac ] || exit 9\ncat " + fake_output.file("out") + "\n");
    ConfigChecker().collect(phase.str());
    // The missing path and the folder are skipped without an error, since neither has file content
    // to digest.
    EXPECT_EQ(load(phase.file("config.txt")), Value({{"/etc/a.conf", common::sha256_hex("a=1\n")},
                                                     {"/etc/with blank.conf ", common::sha256_hex("b\n")},
                                                     {"/etc/b.conf", common::sha256_hex("same\n")}}));
    // Seven lines give five paths: the marker line and the second /etc/a.conf drop out. The
    // missing file and the folder still count here, because parsing doesn't look at the disk;
    // collect() drops them afterwards.
    EXPECT_EQ(ConfigChecker::parse_listing(listing).size(), 5u);

    TempDir other;
    bin.add("rpm", "exit 1\n");
    EXPECT_THROW(ConfigChecker().collect(other.str()), common::BaseCustomException);
    EXPECT_TRUE(vx::test::tree(other.path()).empty());
    // No package declares any file: an empty snapshot.
    bin.add("rpm", "exit 0\n");
    // A successful run with no output differs from a failed one: it writes an empty object, where
    // the failure above wrote nothing.
    ConfigChecker().collect(other.str());
    EXPECT_EQ(testing::read_text(other.file("config.txt")), "{}");
}

TEST_F(ValueCheckersTest, ConfigComparisonLeavesIgnoredPathsOut) {
    TempDir src, target;
    write_text(src.file("config.txt"), R"({"/etc/x.conf": "1", "/etc/gone.conf": "2", "/etc/adjtime": "3",
                                          "/etc/kiv/kiv.conf": "4", "/var/lib/rpm/x": "5"})");
    write_text(target.file("config.txt"), R"({"/etc/x.conf": "9", "/etc/new.conf": "8", "/etc/adjtime": "7",
                                             "/etc/kiv/kiv.conf": "6", "/etc/selinux/config": "0"})");
    // Both sides are sorted first, so this check does not depend on the order of the entries. The
    // adjtime, kiv, rpm and selinux paths all differ between the snapshots and are still absent.
    EXPECT_EQ(sorted_entries(ConfigChecker().check(src.str(), target.str())), sorted_entries(Value::parse(R"([
        {"name": "/etc/x.conf", "pre_checksum": "1", "post_checksum": "9"},
        {"name": "/etc/gone.conf", "pre_checksum": "2", "post_checksum": ""},
        {"name": "/etc/new.conf", "pre_checksum": "", "post_checksum": "8"}])")));
    // The first field holds paths separated by commas. "/etc/gone" also hides /etc/gone.conf, so
    // an entry need not be a full path. The call affects checkers created after it, not one
    // particular object.
    extend_ignore_lists("/etc/x.conf,/etc/gone::::");
    EXPECT_EQ(ConfigChecker().check(src.str(), target.str()),
              Value::parse(R"([{"name": "/etc/new.conf", "pre_checksum": "", "post_checksum": "8"}])"));
}

}  // namespace
}  // namespace vx::checker
