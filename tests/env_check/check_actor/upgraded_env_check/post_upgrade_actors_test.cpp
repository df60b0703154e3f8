// The smoke-test runner and the health checks of the upgraded host.
#include <sys/stat.h>

#include <cstdlib>
#include <ctime>

#include <gtest/gtest.h>

#include "common/constants/paths.hpp"
#include "env_check/check_actor/actor_test_support.hpp"
#include "env_check/check_actor/upgraded_env_check/host_state_check_actors.hpp"
#include "env_check/check_actor/upgraded_env_check/qz_command_actors.hpp"
#include "env_check/check_actor/upgraded_env_check/usage_check_actors.hpp"

namespace vx::env_check {
namespace {

using testing::FakeBin;
using testing::FakeHost;
using testing::M;

// Runs the checks of an upgraded host against files under FakeHost and commands from FakeBin, and
// feeds sample texts straight to their static parsers. Expected wording comes from M, which looks
// up the same message keys the actors use. Many parsers throw std::invalid_argument for input they
// cannot read, so bad input does not turn into a verdict. The sample pause and the clock are
// settings shared by the whole process, which is why the tests that replace them set them again at
// the end.
TEST(QzBaseActor, ScriptOutcomes) {
    FakeHost host;
    const std::string dir = "/usr/lib/Velantrimox-upgrade/env_check/smoke_test/local_sh";
    const std::string script = host.path(dir + "/qz_test_mv_002.sh").string();
    const std::string logs = host.path("/var/log/Velantrimox/smoke-test/qz_test_mv_002").string();
    Node node = Node::object();
    // The script has not been written yet, so this run covers the missing file; both texts name
    // the path as mapped into the fake host.
    ReturnMessage r = QzMvTwoActor::run(node);
    EXPECT_FALSE(r.result);
    EXPECT_EQ(r.solution, "Add the test script: " + script);
    EXPECT_EQ(r.failed_reason, "The test case script does not exist: " + script);

    host.write(dir + "/qz_test_mv_002.sh", "echo checking mv\nexit 0\n");
    r = QzMvTwoActor::run(node);
    EXPECT_TRUE(r.result);
    EXPECT_EQ(r.solution, "");
    EXPECT_EQ(r.message, Node::object());
    const std::string log = host.read("/var/log/Velantrimox/smoke-test/qz_test_mv_002/qz_test_mv_002.log");
    // The line with the plus sign is the shell's trace of the command, so the log must hold the
    // trace as well as the output.
    EXPECT_NE(log.find("+ echo checking mv\nchecking mv\n"), std::string::npos) << log;
    // The log must be readable and writable by its owner alone.
    EXPECT_EQ(vx::test::lmode_of(logs + "/qz_test_mv_002.log"), 0600u);

    // A non-zero status fails the check, and the advice now points to the log folder instead of
    // the script.
    host.write(dir + "/qz_test_mv_002.sh", "exit 3\n");
    r = QzMvTwoActor::run(node);
    EXPECT_FALSE(r.result);
    EXPECT_EQ(r.solution, "Check the logs in the " + logs + " directory.");
    EXPECT_EQ(r.failed_reason, "Failed to execute the script: " + script);
}

TEST(QzBaseActor, ShippedScriptsPass) {
    FakeHost host;
    const std::string dir = "/usr/lib/Velantrimox-upgrade/env_check/smoke_test/local_sh";
    // Creates just the parent: the link takes the name local_sh itself and could not be made if a
    // folder stood there.
    std::filesystem::create_directories(host.path(dir).parent_path());
    std::filesystem::create_directory_symlink(std::string(VX_SOURCE_DIR) + "/data/smoke_test/local_sh", host.path(dir));
    ::setenv("VX_SMOKE_LOG_DIR", host.path("/var/log/smoke").c_str(), 1);
    Node node = Node::object();
    // All five actors run while the list is built, before the first result is checked, so one
    // failure does not keep the others from running.
    for (const ReturnMessage& r : {QzCatActor::run(node), QzLsActor::run(node), QzPwdTwoActor::run(node),
                                   QzUnameActor::run(node), QzFindActor::run(node)})
        EXPECT_TRUE(r.result) << r.failed_reason;
    ::unsetenv("VX_SMOKE_LOG_DIR");
}

TEST(CpuUsageCheckActor, BusyShare) {
    // The totals are 100 and 200 and idle grows from 80 to 162, so 82 of 100 ticks were idle and
    // 18 percent busy.
    EXPECT_DOUBLE_EQ(CpuUsageCheckActor::usage("cpu 10 0 10 80 0 0 0 0 0 0", "cpu 19 0 19 162 0 0 0 0 0 0"),
                     18 * 100.0 / 100);
    // The fifth number counts as busy time: it grows by 50 while idle stands still, which gives
    // 100 percent.
    EXPECT_DOUBLE_EQ(CpuUsageCheckActor::usage("cpu 0 0 0 100 0 0 0", "cpu 0 0 0 100 50 0 0"), 100);
    EXPECT_DOUBLE_EQ(CpuUsageCheckActor::usage("cpu 0 0 0 0", "cpu 90 0 0 10"), 90);
    // Equal samples leave a difference of zero to divide by, so the helper throws.
    EXPECT_THROW(CpuUsageCheckActor::usage("cpu 1 2 3 4", "cpu 1 2 3 4"), std::invalid_argument);
    EXPECT_THROW(CpuUsageCheckActor::usage("cpu 1 2", "cpu 3 4"), std::invalid_argument);
}

TEST(CpuUsageCheckActor, RealSamples) {
    // Shortens the wait between the two samples to keep the test quick.
    CpuUsageCheckActor::sample_pause() = 0.2;
    Node node = Node::object();
    try {
        const ReturnMessage r = CpuUsageCheckActor::run(node);
        // Only the solution is compared, since the verdict depends on how busy the machine is.
        EXPECT_EQ(r.solution, M("CpuUsageCheckActor_successful_solution"));
    } catch (const std::invalid_argument&) {
        // no tick between the samples
    }
    // Reached even when run throws for equal samples, because that exception is caught above.
    CpuUsageCheckActor::sample_pause() = 10;
}

TEST(TcpCacheInsufficientCheckActor, InUseAgainstTheMaximum) {
    // The UDP line has a mem value too, so taking the wrong line would give 0.999 instead of 0.9.
    const std::string sockstat = "sockets: used 5\nTCP: inuse 5 orphan 0 tw 2 alloc 10 mem 900\nUDP: inuse 1 mem 999\n";
    // Divides by the third number, the maximum: 900 / 1000 = 0.9. The result is a fraction, not a
    // percentage.
    EXPECT_DOUBLE_EQ(TcpCacheInsufficientCheckActor::usage("net.ipv4.tcp_mem = 100\t200\t1000\n", sockstat), 0.9);
    EXPECT_DOUBLE_EQ(TcpCacheInsufficientCheckActor::usage("net.ipv4.tcp_mem = 100\t200\t1000", "TCP: mem 950"), 0.95);
    EXPECT_THROW(TcpCacheInsufficientCheckActor::usage("", sockstat), std::invalid_argument);
    EXPECT_THROW(TcpCacheInsufficientCheckActor::usage("x = 1 2 3", "UDP: mem 1"), std::invalid_argument);
    // A maximum of 0 is refused, as it cannot be divided by.
    EXPECT_THROW(TcpCacheInsufficientCheckActor::usage("x = 1 2 0", sockstat), std::invalid_argument);
}

TEST(FileHandleUsageCheckActor, AllocatedAgainstTheMaximum) {
    // The first number over the third, in percent: 850 of 1000 is 85.
    EXPECT_DOUBLE_EQ(FileHandleUsageCheckActor::usage("850\t0\t1000\n"), 85);
    EXPECT_GT(FileHandleUsageCheckActor::usage("851 0 1000"), 85);
    // The middle number is not subtracted; doing so would give 40 instead of 90.
    EXPECT_DOUBLE_EQ(FileHandleUsageCheckActor::usage("900 500 1000"), 90);
    // The maximum is the largest signed 64-bit number, so it must be read without overflow.
    EXPECT_LT(FileHandleUsageCheckActor::usage("3000 0 9223372036854775807"), 1e-10);
    // Here a maximum of 0 yields 0 percent and no exception, unlike the TCP helper.
    EXPECT_DOUBLE_EQ(FileHandleUsageCheckActor::usage("5 0 0"), 0);
    EXPECT_THROW(FileHandleUsageCheckActor::usage("5 0"), std::invalid_argument);
}

TEST(InodeUsageCheckActor, EachFileSystemJudged) {
    const std::string ok = M("InodeUsageCheckActor_successful_reason");
    // The reason and flag so far go in and come back unchanged when the file system is fine, so
    // calls can be chained.
    EXPECT_EQ(InodeUsageCheckActor::parse_data(ok, true, "79%"), (std::pair{ok, true}));
    // A dash stands where df has no inode percentage to show; it counts as fine.
    EXPECT_EQ(InodeUsageCheckActor::parse_data(ok, true, "-"), (std::pair{ok, true}));
    // The limit itself fails: 79 passes and 80 does not.
    EXPECT_EQ(InodeUsageCheckActor::parse_data(ok, true, "80%"),
              (std::pair{M("InodeUsageCheckActor_failed_reason_2"), false}));
    EXPECT_THROW(InodeUsageCheckActor::parse_data(ok, true, "x%"), std::invalid_argument);
}

TEST(PhysicalMemUsageCheckActor, AvailableMemoryAgainstTheTotal) {
    FakeBin bin;
    struct Case {
        const char* free;
        int status;
        bool result;
        std::string reason;
    };
    const std::string header = "               total        used        free      shared  buff/cache   available\n";
    // The last column decides: 100 of 1000 passes and 99 does not, although the free column is 0
    // in both. A total of 0 has its own reason, and a failing command is refused however good its
    // numbers are.
    const Case cases[] = {
        {"Mem:  1000 0 0 0 0 100", 0, true, M("PhysicalMemUsageCheckActor_successful_reason")},
        {"Mem:  1000 0 0 0 0 99", 0, false, M("PhysicalMemUsageCheckActor_description_3")},
        {"Mem:  0 0 0 0 0 0", 0, false, M("PhysicalMemUsageCheckActor_description_2")},
        {"Mem:  1000 0 0 0 0 900", 1, false, M("PhysicalMemUsageCheckActor_description_1")},
    };
    Node node = Node::object();
    for (const Case& c : cases) {
        // The quoted OUT keeps the shell from changing the text, and the exit line follows it so
        // output and status can be set separately.
        bin.add("free", "cat <<'OUT'\n" + header + c.free + "\nSwap: 0 0 0\nOUT\nexit " + std::to_string(c.status));
        const ReturnMessage r = PhysicalMemUsageCheckActor::run(node);
        EXPECT_EQ(r.result, c.result) << c.free;
        EXPECT_EQ(r.failed_reason, c.reason) << c.free;
    }
    // With a translated label there is no Mem line to read, so the actor throws.
    bin.add("free", "echo 'Speicher: 1 2 3'");
    EXPECT_THROW(PhysicalMemUsageCheckActor::run(node), std::invalid_argument);
}

TEST(DevNullCheckActor, OwnerAndMode) {
    FakeHost host;
    Node node = Node::object();
    // The fake host has no /dev/null yet, and the missing file surfaces as an exception, not as a
    // failed verdict.
    EXPECT_THROW(DevNullCheckActor::run(node), base::fs::OsError);
    struct Case {
        mode_t mode;
        bool result;
    };
    // The sticky bit is ignored, but the permission bits must be exactly 0666: the wider 0777
    // fails like the narrower modes.
    for (const Case& c :
         {Case{0666, true}, Case{01666, true}, Case{0644, false}, Case{0660, false}, Case{0777, false}}) {
        host.write("/dev/null", "");
        ::chmod(host.path("/dev/null").c_str(), c.mode);
        const ReturnMessage r = DevNullCheckActor::run(node);
        EXPECT_EQ(r.result, c.result) << std::oct << c.mode;
        EXPECT_EQ(r.solution, M("DevNullCheckActor_successful_solution"));
        EXPECT_EQ(r.failed_reason,
                  c.result ? M("DevNullCheckActor_successful_reason") : M("DevNullCheckActor_failed_reason"));
    }
    ::chmod(host.path("/dev/null").c_str(), 0666);
    // The mode is right again and the owner is still user 0, so group 5 alone causes the failure.
    // Changing the group this way needs root rights.
    ASSERT_EQ(::chown(host.path("/dev/null").c_str(), 0, 5), 0);
    EXPECT_FALSE(DevNullCheckActor::run(node).result);
}

// TZ for the life of the object.
class TimeZone {
  public:
    // Copies the old value before setenv, which may invalidate the pointer from getenv. The tzset
    // call makes the time functions take up the new zone.
    explicit TimeZone(const char* tz) {
        if (const char* old = std::getenv("TZ"))
            old_ = old;
        ::setenv("TZ", tz, 1);
        ::tzset();
    }
    // A TZ that was not set before is removed again, since an empty TZ would not mean the same.
    ~TimeZone() {
        if (old_)
            ::setenv("TZ", old_->c_str(), 1);
        else
            ::unsetenv("TZ");
        ::tzset();
    }

  private:
    // Empty when TZ was not set at construction.
    std::optional<std::string> old_;
};

// Takes the month as 1 to 12 and the full year. timegm ignores TZ, so expected values do not
// depend on the zone under test.
std::time_t utc(int year, int month, int day, int hour, int minute, int second) {
    std::tm tm{};
    tm.tm_year = year - 1900;
    tm.tm_mon = month - 1;
    tm.tm_mday = day;
    tm.tm_hour = hour;
    tm.tm_min = minute;
    tm.tm_sec = second;
    return ::timegm(&tm);
}

TEST(LoginLockedCheckActor, StampsAreLocalTimeOfTheRightYear) {
    // Each zone: (POSIX TZ, hours east of UTC).
    for (const auto& [tz, east] : {std::pair{"UTC0", 0}, std::pair{"CST-8", 8}}) {
        TimeZone zone(tz);
        const std::time_t h = 3600;
        // Now: 1 January 2025, 00:05:00 local time.
        const std::time_t now = utc(2025, 1, 1, 0, 5, 0) - east * h;
        // A stamp without a year gets the latest year that does not put it after now: 00:10 is
        // five minutes ahead, so it belongs to 2024. An ISO stamp uses its own offset, so
        // 23:58+08:00 is 15:58 UTC, and without one it is local time.
        struct Case {
            const char* line;
            std::time_t when;
        };
        const Case cases[] = {
            {"Jan  1 00:00:00 host sshd[1]: x", utc(2025, 1, 1, 0, 0, 0) - east * h},
            {"Dec 31 23:59:30 host sshd[1]: x", utc(2024, 12, 31, 23, 59, 30) - east * h},
            {"Jan  1 00:10:00 host sshd[1]: x", utc(2024, 1, 1, 0, 10, 0) - east * h},
            {"Feb 29 10:00:00 host sshd[1]: x", utc(2024, 2, 29, 10, 0, 0) - east * h},
            {"2024-12-31T23:58:00+08:00 host sshd[1]: x", utc(2024, 12, 31, 15, 58, 0)},
            {"2024-12-31T23:58:00.123456Z host sshd[1]: x", utc(2024, 12, 31, 23, 58, 0)},
            {"2024-12-31T23:58:00 host sshd[1]: x", utc(2024, 12, 31, 23, 58, 0) - east * h},
        };
        for (const Case& c : cases)
            EXPECT_EQ(LoginLockedCheckActor::lock_time(c.line, now), c.when) << tz << " " << c.line;
        for (const char* bad : {"host sshd: x", "Foo  1 00:00:00 x", "Jan 32 00:00:00 x", "Jan  1 25:00:00 x"})
            EXPECT_THROW(LoginLockedCheckActor::lock_time(bad, now), std::invalid_argument) << bad;
    }
}

TEST(LoginLockedCheckActor, LocksWithinTenMinutesAroundTheYearChange) {
    FakeHost host;
    const std::string lock =
        " host sshd[77]: pam_faillock(sshd:auth): Consecutive login failures for user root account temporarily "
        "locked\n";
    // This lock falls within the window, yet it must not count, and neither must the digit line
    // below.
    const std::string other =
        " host su[78]: pam_faillock(su:auth): Consecutive login failures for user x account temporarily locked\n";
    const std::string digit = " host sshd[79]: pam_faillock(sshd:auth): user 1 locked\n";
    Node node = Node::object();
    // A host without the log file passes.
    EXPECT_TRUE(LoginLockedCheckActor::run(node).result) << "no log file";
    for (const char* tz : {"UTC0", "CST-8"}) {
        TimeZone zone(tz);
        std::tm tm{};
        tm.tm_year = 2025 - 1900;
        tm.tm_mon = 0;
        tm.tm_mday = 1;
        tm.tm_min = 5;
        // Lets mktime work out for itself whether summer time applies.
        tm.tm_isdst = -1;
        const std::time_t now = std::mktime(&tm);  // 1 January 2025, 00:05 local time
        // Captures now by value and fixes the actor's clock, so the ages below come out the same
        // on any day.
        LoginLockedCheckActor::now() = [now] { return now; };
        struct Case {
            std::string log;
            bool result;
        };
        // A lock counts while it is less than 600 seconds old: 23:55:00 is exactly 600 and passes,
        // 23:55:01 is 599 and fails. An older lock on a later line must not hide the recent one.
        const Case cases[] = {
            {"Dec 31 23:58:00" + lock, false},  // 7 minutes ago, last year
            {"Dec 31 23:55:00" + lock, true},   // exactly 600 s ago
            {"Dec 31 23:55:01" + lock + "Dec 30 10:00:00" + lock, false},
            {"Jan  1 00:06:00" + lock, true},  // a year ago, not in a minute
            {"Dec 31 23:59:00" + other + "Dec 31 23:59:00" + digit, true},
        };
        for (const Case& c : cases) {
            host.write("/var/log/secure", c.log);
            const ReturnMessage r = LoginLockedCheckActor::run(node);
            EXPECT_EQ(r.result, c.result) << tz << " " << c.log;
            EXPECT_EQ(r.solution, M("LoginLockedCheckActor_successful_solution"));
            // The reason is the same text for both outcomes, so the verdict is carried by result
            // alone.
            EXPECT_EQ(r.failed_reason, M("LoginLockedCheckActor_failed_reason"));
        }
        // An ISO stamp with its offset does not depend on the zone.
        host.write("/var/log/secure", "2024-12-31T16:00:00+00:00" + lock);
        // In UTC0 now is 00:05 UTC, more than eight hours after the stamp, so it passes; in CST-8
        // it is 16:05 UTC, 300 seconds after, so it fails.
        EXPECT_EQ(LoginLockedCheckActor::run(node).result, now - utc(2024, 12, 31, 16, 0, 0) >= 600) << tz;
    }
    // Gives the actor the real clock again for later tests.
    LoginLockedCheckActor::now() = [] { return std::time(nullptr); };
}

TEST(Ipv4AddressConflictCheckActor, DeviceFieldNotLabel) {
    // The last field may be a label such as enp1s0:1, so the device comes from the second field,
    // cut at the @ sign for eth1@if9. Loopback is left out, the prefix length is dropped, and the
    // peer address of tun0 is not taken.
    const std::string listing =
        "1: lo    inet 127.0.0.1/8 scope host lo\\       valid_lft forever preferred_lft forever\n"
        "2: enp1s0    inet 192.168.1.10/24 brd 192.168.1.255 scope global dynamic noprefixroute enp1s0\\       "
        "valid_lft 86000sec\n"
        "2: enp1s0    inet 192.168.1.11/24 brd 192.168.1.255 scope global secondary enp1s0:1\\       valid_lft "
        "forever\n"
        "3: tun0    inet 10.1.1.1 peer 10.1.1.2/32 scope global tun0\\       valid_lft forever\n"
        "4: eth1@if9    inet 172.17.0.2/16 scope global eth1\\       valid_lft forever\n";
    const auto got = Ipv4AddressConflictCheckActor::addresses(listing);
    const std::vector<std::pair<std::string, std::string>> want{
        {"enp1s0", "192.168.1.10"}, {"enp1s0", "192.168.1.11"}, {"tun0", "10.1.1.1"}, {"eth1", "172.17.0.2"}};
    EXPECT_EQ(got, want);
}

TEST(Ipv4AddressConflictCheckActor, ProbesEachAddress) {
    FakeBin bin;
    bin.add("ip",
            "echo '2: eth0    inet 192.168.1.10/24 scope global eth0:web\\       valid_lft forever'\n"
            "echo '3: eth1    inet 10.0.0.5/8 scope global eth1\\       valid_lft forever'");
    bin.add("arping", "echo 'Sent 3 probes'; echo 'Received 0 response(s)'");
    Node node = Node::object();
    ReturnMessage r = Ipv4AddressConflictCheckActor::run(node);
    EXPECT_TRUE(r.result);
    // The label eth0:web must not reach arping, which is given the device eth0.
    EXPECT_EQ(bin.calls(),
              "ip -o -4 addr\narping -f -D -c 3 -w 3 -I eth0 192.168.1.10\n"
              "arping -f -D -c 3 -w 3 -I eth1 10.0.0.5\n");
    // The eighth argument is the device after -I, so just eth0 reports an answer; one address in
    // conflict is enough to fail the check.
    bin.add("arping", "[[ $8 == eth0 ]] && { echo 'Received 1 response(s)'; exit 1; }; echo 'Received 0 response(s)'");
    r = Ipv4AddressConflictCheckActor::run(node);
    EXPECT_FALSE(r.result);
    EXPECT_EQ(r.solution, M("Ipv4AddressConflictCheckActor_successful_solution"));
}

}  // namespace
}  // namespace vx::env_check
