// The configuration collectors: files, folders, patterns and commands into entries, the fixed
// lists of the kernel, network and mount-table collectors, and the conf-collect run.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "base/json.hpp"
#include "collect/collect_test_support.hpp"
#include "collect/collector/conf_collect.hpp"
#include "collect/collector/config/setting_collectors.hpp"

namespace vx::collect {
namespace {

using testing::FakeBin;
using testing::LogCapture;
using testing::TempDir;
using testing::write_text;
namespace json = base::json;
using Lines = std::vector<std::string>;

// Drives the gathering methods shared by the configuration collectors, with the package lookup
// replaced by a function that answers from the path's text. Files, patterns and commands end as
// entries in one map keyed by path or command line, and the tests check its order and contents.
// Further tests compare the path lists built into the concrete collectors. The last one gives
// ConfCollect factories for one-entry collectors and follows a run through to the JSON record and
// the archive.
class Probe : public SettingGatherCore {
  public:
    Probe() : SettingGatherCore("centos7.9", "x86_64") {
        // A path containing "owned" gets a package name; another path is returned unchanged and so
        // becomes its own rpm_name. The lambda holds this, so a copied Probe would still record
        // into the original object.
        package_of_file = [this](const std::string& path) {
            asked.push_back(path);
            return path.find("owned") != std::string::npos ? std::string("setup-2.8.71-11.el7.noarch") : path;
        };
    }
    // Gathers nothing itself: the tests call the _get_conf_by_ methods directly and then read the
    // map.
    ConfigDataMap& get_conf_change() override { return collect_result; }
    Lines keys() const {
        Lines out;
        for (const auto& [key, entry] : collect_result)
            out.push_back(key);
        return out;
    }
    // Paths passed to the package lookup, in call order. It stays empty when only commands are
    // gathered.
    Lines asked;
};

TEST(SettingGather, FilesAndFolders) {
    TempDir tmp;
    // Blank lines at the end are dropped and the one in the middle is kept, so data becomes "a=1",
    // "", "b=2".
    write_text(tmp.file("owned.conf"), "a=1\n\nb=2\n\n");
    write_text(tmp.file("empty.conf"), "");
    write_text(tmp.file("etc/one"), "1\n");
    write_text(tmp.file("etc/sub/deeper/two"), "2\n");
    std::filesystem::create_directories(tmp.file("etc/empty"));
    std::filesystem::create_symlink(tmp.file("owned.conf"), tmp.file("link.conf"));
    std::filesystem::create_symlink(tmp.file("nowhere"), tmp.file("dangling"));
    LogCapture log;
    Probe probe;
    // A folder in the list is walked to its full depth, so etc gives etc/one and
    // etc/sub/deeper/two. An empty folder gives neither an entry nor a message.
    probe._get_conf_by_file({tmp.file("owned.conf"), tmp.file("etc"), tmp.file("missing"), tmp.file("empty.conf"),
                             tmp.file("link.conf"), tmp.file("dangling"), tmp.file("etc/empty"), "/dev/null"});
    EXPECT_EQ(probe.keys(), (Lines{tmp.file("owned.conf"), tmp.file("etc/one"), tmp.file("etc/sub/deeper/two"),
                                   tmp.file("empty.conf"), tmp.file("link.conf")}));
    // A missing path, a link without a target and a device are logged and skipped, and the paths
    // after them are still read. The empty file is not among them, since it counts as readable.
    EXPECT_EQ(log.messages("INFO"), (Lines{"can not read content for file " + tmp.file("missing"),
                                           "can not read content for file " + tmp.file("dangling"),
                                           "can not read content for file /dev/null"}));
    const ConfigData& owned = probe.collect_result.at(tmp.file("owned.conf"));
    // Comparing the dumped text checks the order of the fields as well as their values.
    EXPECT_EQ(json::dumps(owned.to_json()), json::dumps(json::Value{{"rpm_name", "setup-2.8.71-11.el7.noarch"},
                                                                    {"target_rpm_name", ""},
                                                                    {"filename", tmp.file("owned.conf")},
                                                                    {"src_os", "centos7.9"},
                                                                    {"target_os", ""},
                                                                    {"arch", "x86_64"},
                                                                    {"data", {"a=1", "", "b=2"}}}));
    // An empty file still gets an entry, whose data is one empty string and not an empty list.
    EXPECT_EQ(probe.collect_result.at(tmp.file("empty.conf")).data(), json::Value({""}));
    EXPECT_EQ(probe.collect_result.at(tmp.file("etc/one")).rpm_name(), tmp.file("etc/one"));
    // A link keeps its own path and carries the content of its target.
    EXPECT_EQ(probe.collect_result.at(tmp.file("link.conf")).data(), json::Value({"a=1", "", "b=2"}));

    // Reached again by a pattern: one entry, in its first place, with the later record.
    write_text(tmp.file("owned.conf"), "a=3\n");
    // The second pattern matches nothing and is passed over. The third matches the folder etc,
    // whose two files are gathered again under their existing keys, so the count stays at five.
    probe._get_conf_by_glob({tmp.file("own*.conf"), tmp.file("nothing-*"), tmp.file("et?")});
    EXPECT_EQ(probe.keys().front(), tmp.file("owned.conf"));
    EXPECT_EQ(probe.collect_result.at(tmp.file("owned.conf")).data(), json::Value({"a=3"}));
    EXPECT_EQ(probe.keys().size(), 5u);
}

TEST(SettingGather, PatternsWithinOneComponentAndHiddenNames) {
    TempDir tmp;
    write_text(tmp.file("EFI/centos/grub.cfg"), "c\n");
    write_text(tmp.file("EFI/BOOT/grub.cfg"), "b\n");
    write_text(tmp.file("EFI/.hidden/grub.cfg"), "h\n");
    std::filesystem::create_directories(tmp.file("EFI/empty"));
    write_text(tmp.file("config-3.10"), "x\n");
    write_text(tmp.file(".config-hidden"), "x\n");
    Lines found = SettingGatherCore::expand_pattern(tmp.file("EFI/*/grub.cfg"));
    // Directory order is not fixed, so the matches are sorted before the comparison.
    std::sort(found.begin(), found.end());
    EXPECT_EQ(found, (Lines{tmp.file("EFI/BOOT/grub.cfg"), tmp.file("EFI/centos/grub.cfg")}));
    // A star does not match a leading dot; a pattern component that itself begins with a dot does
    // reach hidden names.
    EXPECT_EQ(SettingGatherCore::expand_pattern(tmp.file("EFI/.*/grub.cfg")), Lines{tmp.file("EFI/.hidden/grub.cfg")});
    EXPECT_EQ(SettingGatherCore::expand_pattern(tmp.file("*config*")), Lines{tmp.file("config-3.10")});
    // A pattern without wildcards gives the path itself if it exists, and an empty list if it does
    // not, as the last call shows.
    EXPECT_EQ(SettingGatherCore::expand_pattern(tmp.file("config-3.10")), Lines{tmp.file("config-3.10")});
    EXPECT_EQ(SettingGatherCore::expand_pattern(tmp.file("config-[0-9].10")), Lines{tmp.file("config-3.10")});
    EXPECT_EQ(SettingGatherCore::expand_pattern(tmp.file("nothing")), Lines{});
    // A matched folder is walked.
    Probe probe;
    // The walk of a matched folder does not apply the hidden-name rule of patterns:
    // EFI/.hidden/grub.cfg is the third entry.
    probe._get_conf_by_glob({tmp.file("EF?")});
    EXPECT_EQ(probe.keys().size(), 3u);
}

TEST(SettingGather, Commands) {
    FakeBin bin;
    // The script writes to standard error but ends with status 0, which separates the two signs of
    // failure.
    bin.add("vxcmd", "echo \"args: $*\"\necho second\necho 'oops' >&2\n");
    LogCapture log;
    Probe probe;
    // Runs of spaces are reduced to one and the ends trimmed before the text becomes the key, so "
    // vxcmd   -a    -b  " is stored as "vxcmd -a -b".
    probe._get_conf_by_cmd({"  vxcmd   -a    -b  ", "no-such-program-vx", "true"});
    EXPECT_EQ(probe.keys(), (Lines{"vxcmd -a -b", "no-such-program-vx", "true"}));
    const ConfigData& entry = probe.collect_result.at("vxcmd -a -b");
    // The final newline of the output leaves an empty last element, unlike file content, where
    // trailing blank lines are dropped. The command text also fills both package name fields.
    EXPECT_EQ(json::dumps(entry.to_json()),
              R"J({"rpm_name": "vxcmd -a -b", "target_rpm_name": "vxcmd -a -b", "filename": "vxcmd -a -b", )J"
              R"J("src_os": "centos7.9", "target_os": "", "arch": "x86_64", "data": ["args: -a -b", "second", ""]})J");
    // A program that cannot be started still leaves an entry, with the same data as a command that
    // prints nothing.
    EXPECT_EQ(probe.collect_result.at("no-such-program-vx").data(), json::Value({""}));
    EXPECT_EQ(probe.collect_result.at("true").data(), json::Value({""}));
    EXPECT_TRUE(probe.asked.empty());
    const Lines errors = log.messages("ERROR");
    // Text on standard error is logged as an error even though vxcmd exits with 0, while its entry
    // is kept. The silent command logs nothing. The assertion also guards the indexing below.
    ASSERT_EQ(errors.size(), 2u);
    EXPECT_EQ(errors[0], "command execute ERROR, Command: vxcmd -a -b, Because:oops");
    // Only the start is compared, since the rest of the message depends on how the system words
    // the failure.
    EXPECT_EQ(errors[1].rfind("Command error : ", 0), 0u) << errors[1];
}

TEST(SettingGather, FixedListsOfTheCollectors) {
    // Only the lists are compared here; nothing is gathered, so the host's own files do not
    // matter.
    KernelConfigCollect kernel("os", "arch");
    EXPECT_EQ(kernel.file_paths, (Lines{"/boot/grub2/grub.cfg", "/etc/default/grub"}));
    EXPECT_EQ(kernel.glob_files, (Lines{"/boot/config-*", "/boot/efi/EFI/*/grub.cfg"}));
    EXPECT_EQ(kernel.cmd_list, Lines{"sysctl -a"});
    NetworkConfigCollect network("os", "arch");
    EXPECT_EQ(network.file_paths, (Lines{"/etc/sysconfig/network", "/etc/resolv.conf", "/etc/hosts"}));
    EXPECT_EQ(network.glob_files,
              (Lines{"/etc/sysconfig/network-scripts/ifcfg-*", "/etc/sysconfig/network-scripts/route-*",
                     "/etc/sysconfig/network-scripts/route6-*"}));
    EXPECT_TRUE(network.cmd_list.empty());
    FstabConfigCollect fstab("os", "arch");
    EXPECT_EQ(fstab.file_paths, Lines{"/etc/fstab"});
    EXPECT_TRUE(fstab.glob_files.empty() && fstab.cmd_list.empty());

    // The kernel collector's order: files, patterns, then the command.
    TempDir tmp;
    write_text(tmp.file("grub.cfg"), "g\n");
    write_text(tmp.file("config-a"), "a\n");
    FakeBin bin;
    bin.add("vxsysctl", "echo kernel.x = 1\n");
    // The path and command lists are public, so they can be pointed at temporary files before the
    // call. The replaced lookup avoids the need for an rpm database.
    KernelConfigCollect probe("centos", "x86_64");
    probe.package_of_file = [](const std::string& path) { return path; };
    probe.file_paths = {tmp.file("missing"), tmp.file("grub.cfg")};
    probe.glob_files = {tmp.file("config-*")};
    probe.cmd_list = {"vxsysctl -a"};
    Lines keys;
    for (const auto& [key, entry] : probe.get_conf_change())
        keys.push_back(key);
    EXPECT_EQ(keys, (Lines{tmp.file("grub.cfg"), tmp.file("config-a"), "vxsysctl -a"}));
}

class FixedMap : public ConfigCollectBase {
  public:
    FixedMap(std::string os_name, std::string arch, std::string key)
        : ConfigCollectBase(std::move(os_name), std::move(arch)), key_(std::move(key)) {}
    ConfigDataMap& get_conf_change() override {
        ConfigDataArgs args{"pkg", key_, os_name, arch, Lines{"line"}, "", ""};
        // Assigning under the same key keeps the map at one entry however often the method is
        // called.
        collect_result.insert_or_assign(key_, ConfigData(args));
        return collect_result;
    }

  private:
    std::string key_;
};

TEST(ConfCollectRun, OneRecordWrittenAndArchived) {
    TempDir tmp;
    CollectLocations locations;
    // Output and both release files are moved into the temporary folder. os-release is never
    // written, so the name has to come from redhat-release.
    locations.output_dir = tmp.file("output");
    locations.redhat_release = tmp.file("redhat-release");
    locations.os_release = tmp.file("os-release");
    write_text(locations.redhat_release, "CentOS Linux release 7.9.2009 (Core)\n");
    // Returns a factory that builds the collector later, once the system name and architecture are
    // known. The key is captured by value because the string behind the reference is gone by then.
    auto fixed = [](const std::string& key) {
        return [key](const std::string& os_name, const std::string& arch) -> std::unique_ptr<ConfigCollectBase> {
            return std::make_unique<FixedMap>(os_name, arch, key);
        };
    };
    // Position decides the section: the second factory's "sysctl -a" entry is later read from
    // kernel_config.
    ConfCollect::Collectors collectors{fixed("/usr/lib/systemd/system/a.service"), fixed("sysctl -a"),
                                       fixed("/etc/hosts"), fixed("/etc/fstab")};
    LogCapture log;
    ConfCollect named("Demo OS", locations, collectors);
    // A name given by the caller replaces the detected one in the run and in its record.
    EXPECT_EQ(named.os_name, "Demo OS");
    EXPECT_EQ(named.collect_type.os_name(), "Demo OS");
    named.collect();
    const json::Value result = json::load_file(named.output_path + "/cfgfile_gather_result.json");
    Lines keys;
    for (const auto& [key, value] : result.items())
        keys.push_back(key);
    // The sections follow the order of the collectors, with the count and the run's identifier
    // after them.
    EXPECT_EQ(keys, (Lines{"rpm_service", "kernel_config", "network_config", "fstab_config", "count_info", "uuid"}));
    EXPECT_EQ(result["uuid"], named.collect_type.uuid());
    EXPECT_EQ(result["kernel_config"]["sysctl -a"]["src_os"], "Demo OS");
    EXPECT_EQ(result["fstab_config"]["/etc/fstab"]["arch"], named.arch);
    // base_info.json was written at construction, with the detected name.
    EXPECT_EQ(json::load_file(named.output_path + "/base_info.json")["os_name"], "centos7.9");
    EXPECT_TRUE(std::filesystem::exists(named.collect_path() + "/" + named.task_name + ".tar.gz"));
    const Lines infos = log.messages("INFO");
    // The first four messages show the order in which the collectors ran; later messages are not
    // compared.
    const Lines steps(infos.begin(), infos.begin() + 4);
    EXPECT_EQ(steps, (Lines{"collect rpm service ...", "collect kernel config ...", "collect network config ...",
                            "collect fstab config ..."}));

    // An empty name means detection: "release 7.9.2009" is shortened to major and minor, giving
    // centos7.9.
    ConfCollect detected("", locations, collectors);
    EXPECT_EQ(detected.os_name, "centos7.9");
}

}  // namespace
}  // namespace vx::collect
