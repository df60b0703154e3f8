// The package service-unit collector: the two listings and the collection over fake rpm and
// systemctl programs.
#include <filesystem>

#include <gtest/gtest.h>

#include "base/json.hpp"
#include "collect/collect_test_support.hpp"
#include "collect/collector/config/rpm_service_collect.hpp"

namespace vx::collect {
namespace {

using testing::FakeBin;
using testing::LogCapture;
using testing::TempDir;
using testing::write_text;
namespace json = base::json;

// Checks two parsers on literal listing text, then runs the whole collection. The fixture writes
// unit files into a temporary folder, and the fake programs print names and paths that refer to
// them, so what enters the result map depends on both the service listing and the package file
// lists. The tests read that map for its keys, their order and the owning package, and the log for
// the package count.
TEST(RpmServiceListings, Systemctl) {
    // The first word of a line is taken as the unit name, after skipping the status bullet. A line
    // of three words is too short and gives nothing, and the second sshd.service is dropped. The
    // column heading and the legend are long enough, so UNIT and LOAD come out as names too.
    const std::string listing =
        "  UNIT                 LOAD   ACTIVE SUB     DESCRIPTION\n"
        "  sshd.service         loaded active running OpenSSH server daemon\n"
        "\u25CF kdump.service    loaded failed failed  Crash recovery kernel arming\n"
        "  short.service loaded active\n"
        "  sshd.service         loaded active running again\n"
        "  cups.socket          loaded active listening CUPS Scheduler\n"
        "\n"
        "LOAD   = Reflects whether the unit definition was properly loaded.\n";
    EXPECT_EQ(RpmServiceCollect::parse_systemctl_listing(listing),
              (std::vector<std::string>{"UNIT", "sshd.service", "kdump.service", "cups.socket", "LOAD"}));
    EXPECT_TRUE(RpmServiceCollect::parse_systemctl_listing("").empty());
}

TEST(RpmServiceListings, Chkconfig) {
    // A service name gives three candidates: the bare name and the name with .service and .socket.
    // Two distinct names thus give six entries. The repeated network line adds none, and neither
    // do the xinetd heading and the indented line below it.
    const std::string listing =
        "network        0:off 1:off 2:on 3:on 4:on 5:on 6:off\n"
        "netconsole     0:off 1:off 2:off 3:off 4:off 5:off 6:off\n"
        "network        0:off 1:off 2:on 3:on 4:on 5:on 6:off\n"
        "\n"
        "xinetd based services:\n"
        "        rsync:  off\n";
    EXPECT_EQ(RpmServiceCollect::parse_chkconfig_listing(listing),
              (std::vector<std::string>{"network", "network.service", "network.socket", "netconsole",
                                        "netconsole.service", "netconsole.socket"}));
}

class RpmServiceCollectTest : public ::testing::Test {
  protected:
    void SetUp() override {
        units = tmp.file("lib/systemd/system");
        write_text(units + "/sshd.service", "[Unit]\nDescription=OpenSSH\n");
        write_text(units + "/sshd.socket", "[Socket]\n");
        write_text(units + "/getty@.service", "[Unit]\n");
        write_text(units + "/multi-user.target", "[Unit]\n");
        // The cups package owns the link cups.service, not this file, yet the entry is expected
        // under this real path.
        write_text(units + "/real-cups.service", "[Unit]\nDescription=CUPS\n");
        std::filesystem::create_symlink(units + "/real-cups.service", units + "/cups.service");
        write_text(units + "/sshd.service.d/override.conf", "[Service]\n");
        write_text(units + "/network.service", "[Unit]\n");
    }

    // rpm -qa and rpm -ql -- PACKAGE from a table of package -> files.
    void fake_rpm() {
        // The package list holds a blank line and openssh-server twice, so four distinct packages
        // remain. The query reads $3 because $2 is the "--" separator. Both openssh-server and
        // systemd claim sshd.service, which shows that one owner is kept.
        bin.add("rpm",
                "case \"$1\" in\n"
                "  -qa) printf 'openssh-server-7.4p1-21.el7.x86_64\\ncups-2.2.6-1.x86_64\\n\\n"
                "openssh-server-7.4p1-21.el7.x86_64\\nempty-1-1.noarch\\nsystemd-219-78.el7.x86_64\\n' ;;\n"
                "  -ql) case \"$3\" in\n"
                "    openssh-server*) printf '" +
                    units + "/sshd.service\\n" + units + "/sshd.socket\\n" + units +
                    "/sshd.service.d/override.conf\\n" + units +
                    "/sshd.service.d\\n' ;;\n"
                    "    cups*) printf '" +
                    units +
                    "/cups.service\\n' ;;\n"
                    "    empty*) echo '(contains no files)' ;;\n"
                    "    systemd*) printf '" +
                    units + "/getty@.service\\n" + units + "/multi-user.target\\n" + units + "/sshd.service\\n" +
                    units +
                    "/network.service\\n' ;;\n"
                    "  esac ;;\n"
                    "esac\n");
    }

    TempDir tmp;
    FakeBin bin;
    std::string units;
};

TEST_F(RpmServiceCollectTest, CollectsListedUnitFilesOwnedByPackages) {
    fake_rpm();
    // The octal bytes are the UTF-8 form of the status bullet. multi-user.target is listed and
    // owned but is neither a service nor a socket; network.service is owned but not listed.
    // Neither may appear in the result.
    bin.add("systemctl",
            "printf '  UNIT LOAD ACTIVE SUB DESCRIPTION\\n  sshd.service loaded active running x\\n"
            "\\342\\227\\217 sshd.socket loaded active listening y\\n  getty@tty1.service loaded active running z\\n"
            "  cups.service loaded active running c\\n  real-cups.service loaded active running c\\n"
            "  multi-user.target loaded active active m\\n'\n");
    LogCapture log;
    RpmServiceCollect collector("centos7.9", "x86_64");
    ::testing::internal::CaptureStdout();
    ConfigDataMap& result = collector.get_conf_change();
    const std::string progress = ::testing::internal::GetCapturedStdout();
    // The call hands back a reference to the collector's own map, not a copy, so the map lives
    // only as long as the collector.
    EXPECT_EQ(&result, &collector.collect_result);
    EXPECT_EQ(log.messages("INFO"), std::vector<std::string>{"collect rpm service for 4 packages"});
    // The progress counter goes to a terminal's standard error only: none in standard output.
    EXPECT_EQ(progress, "");

    std::vector<std::string> keys;
    for (const auto& [key, item] : result)
        keys.push_back(key);
    // Entries keep the order in which packages and their files were met. A sorted map would put
    // real-cups.service first.
    EXPECT_EQ(keys, (std::vector<std::string>{units + "/sshd.service", units + "/sshd.socket",
                                              units + "/real-cups.service"}));
    // The raw string is closed and reopened around units to insert the temporary path. The file's
    // final newline gives no extra line in data.
    EXPECT_EQ(result.at(units + "/sshd.service").to_json(), json::Value::parse(R"({
        "rpm_name": "openssh-server-7.4p1-21.el7.x86_64", "target_rpm_name": "",
        "filename": ")" + units + R"(/sshd.service", "src_os": "centos7.9", "target_os": "",
        "arch": "x86_64", "data": ["[Unit]", "Description=OpenSSH"]})"));
    EXPECT_EQ(result.at(units + "/real-cups.service").rpm_name(), "cups-2.2.6-1.x86_64");

    // A second call adds nothing new.
    ::testing::internal::CaptureStdout();
    collector.get_conf_change();
    ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(collector.collect_result.size(), 3u);
}

TEST_F(RpmServiceCollectTest, SysvListingWhenSystemdListsNothing) {
    fake_rpm();
    // A failing systemctl leaves no unit names, which sends the collector to chkconfig.
    bin.add("systemctl", "exit 1\n");
    // The bare name network leads to network.service, which systemd owns. The sshd line sits under
    // the xinetd heading and is not taken, so the packaged sshd.service stays out.
    bin.add("chkconfig",
            "printf 'network 0:off 1:off 2:off 3:off 4:off 5:off 6:off\\nxinetd based services:\\n"
            "  sshd: on\\n'\n");
    RpmServiceCollect collector("centos6.10", "x86_64");
    ::testing::internal::CaptureStdout();
    const ConfigDataMap& result = collector.get_conf_change();
    ::testing::internal::GetCapturedStdout();
    // This stops the test on an empty map, where reading begin() would be undefined.
    ASSERT_EQ(result.size(), 1u);
    EXPECT_EQ(result.begin()->first, units + "/network.service");
    EXPECT_EQ(result.begin()->second.rpm_name(), "systemd-219-78.el7.x86_64");
}

TEST_F(RpmServiceCollectTest, HostWithoutRpmGivesAnEmptyMap) {
    bin.add("systemctl", "printf '  sshd.service loaded active running x\\n'\n");
    // PATH is cut down to the fake folder, so an rpm installed on the host cannot answer.
    testing::ScopedEnv path("PATH", bin.dir());
    LogCapture log;
    RpmServiceCollect collector("", "");
    EXPECT_TRUE(collector.get_conf_change().empty());
    EXPECT_EQ(log.messages("INFO"), std::vector<std::string>{"collect rpm service for 0 packages"});
}

}  // namespace
}  // namespace vx::collect
