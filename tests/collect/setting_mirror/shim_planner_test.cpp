/*
 * Checks how adapters get from unit files on disk into a registry and from there into a run. Three
 * stub adapters stand for a normal, a plain and a throwing one, and report through one shared
 * pointer. The first test drives the registry alone; the second builds adapter folders under a
 * temporary host root, lets the scheduler load and run them, and compares the whole log in order.
 * The last one ties the built-in unit table to the unit files of the source tree.
 */
#include <unistd.h>

#include <gtest/gtest.h>

#include <stdexcept>

#include "collect/setting_mirror/base_config_adapter/shim_planner/ingest_every_shim.hpp"
#include "collect/setting_mirror/base_config_adapter/shim_planner/register.hpp"
#include "collect/setting_mirror/base_config_adapter/shim_planner/shim_planner.hpp"
#include "collect/setting_mirror/setting_mirror_test_support.hpp"

namespace vx::collect::setting_mirror {
namespace {

using namespace testing;

// The loader builds adapters from two strings only, so the stubs find their output list here. It
// must point to a live vector before Recorder or Other runs, as both dereference it unchecked.
std::vector<std::string>* ran = nullptr;

// Its entry holds both constructor arguments, so swapping target and backup would show in the
// recorded text.
struct Recorder : BaseConfigAdapter {
    Recorder(const std::string& t, const std::string& b) : target(t), backup(b) {}
    void run() override { ran->push_back("A " + target + " " + backup); }
    std::string target, backup;
};
struct Other : BaseConfigAdapter {
    Other(const std::string&, const std::string&) {}
    void run() override { ran->push_back("B"); }
};
struct Raising : BaseConfigAdapter {
    Raising(const std::string&, const std::string&) {}
    void run() override { throw std::runtime_error("broken"); }
};

TEST(RegisterTest, KeepsRegistrationOrderAndReplacesInPlaceWithAWarning) {
    Register registry;
    EXPECT_TRUE(registry.keys().empty());
    EXPECT_FALSE(registry.contains("A"));
    LogCapture log;
    registry.register_(adapter_class<Recorder>("A"));
    registry.register_(adapter_class<Other>("B"));
    // The second "A" keeps its first place in the key order, and its success line is logged before
    // the overwrite warning.
    registry.register_(adapter_class<Other>("A"));
    EXPECT_EQ(registry.keys(), (std::vector<std::string>{"A", "B"}));
    EXPECT_EQ(log.lines(), (std::vector<std::string>{"INFO:A register success.", "INFO:B register success.",
                                                     "INFO:A register success.",
                                                     "WARNING:A already exists and will be overwritten!"}));
    EXPECT_EQ(registry.str(), "{'A': <adapter A>, 'B': <adapter B>}");
    EXPECT_THROW(registry["C"], std::out_of_range);

    log.clear();
    // Given only a name, register_ returns a callable that stores a class under that name and
    // hands the class back. The key stays "N" while the class is called "Other", and the overwrite
    // warning names the class, not the key.
    auto under_n = registry.register_("N");
    EXPECT_EQ(under_n(adapter_class<Other>("Other")).name, "Other");
    under_n(adapter_class<Other>("Second"));
    EXPECT_EQ(log.lines(), std::vector<std::string>{"WARNING:Second already exists and will be overwritten!"});
    EXPECT_EQ(registry["N"].name, "Second");
    // A class with an empty factory is refused before anything is stored, so "N" still holds
    // "Second".
    EXPECT_THROW(under_n(AdapterClass{"Empty", {}}), std::invalid_argument);
    EXPECT_EQ(registry["N"].name, "Second");
}

TEST(AdapterLoaderTest, UnitFilesDecideWhatLoadsAndAFailingAdapterDoesNotStopTheOthers) {
    // Files made by another user would fail the loader's ownership check, and the chown below
    // needs root as well.
    if (!running_as_root())
        GTEST_SKIP() << "the owner test needs files owned by root";
    Roots roots;
    roots.release("centos", "7");
    const std::string base = roots.host + std::string(ADAPTER_BASE_DIR);
    write_text(base + "/common_config_adapter/grub_template", "GRUB_TIMEOUT=5\n");
    write_text(base + "/common_config_adapter/rec.unit", "");
    // The name lacks the unit suffix, so it stays whole in the import list and then fails as an
    // unknown module, without stopping the folder.
    write_text(base + "/common_config_adapter/stray.txt", "");
    write_text(base + "/common_config_adapter/foreign.unit", "");
    // The table below does have an entry for this unit, so only the file's owner keeps it from
    // loading.
    ASSERT_EQ(::chown((base + "/common_config_adapter/foreign.unit").c_str(), 65534, 65534), 0);
    write_text(base + "/pkgfile_setting_adapter/raising.unit", "");
    write_text(base + "/pkgfile_setting_adapter/other.unit", "");
    write_text(base + "/deb_config_adapter/rec.unit", "");
    // Each entry gives a folder, a unit name and the function that registers its adapter. An entry
    // takes effect only through a matching file on disk.
    const std::vector<AdapterUnit> units{
        {"common_config_adapter", "rec", [](Register& r) { r.register_(adapter_class<Recorder>("Recorder")); }},
        {"common_config_adapter", "foreign", [](Register& r) { r.register_(adapter_class<Other>("Foreign")); }},
        {"pkgfile_setting_adapter", "raising", [](Register& r) { r.register_(adapter_class<Raising>("Raising")); }},
        {"pkgfile_setting_adapter", "other", [](Register& r) { r.register_(adapter_class<Other>("Other")); }},
    };
    std::vector<std::string> runs;
    ran = &runs;
    Register registry;
    LogCapture log;
    AdapterScheduler scheduler(roots.target, roots.backup, "/x/config_result.json", registry, units);
    scheduler.start();
    const std::string q = "src.collect.setting_mirror.base_config_adapter.";
    // Loading finishes for both folders before the first adapter runs. Within a folder the names
    // are sorted, which is why "other" loads and runs before "raising" although the table lists
    // them the other way round.
    EXPECT_EQ(log.lines(),
              (std::vector<std::string>{
                  "WARNING:file will not import, cause file foreign.unit in black list or the owner is not root.",
                  "WARNING:file will not import, cause file grub_template in black list or the owner is not root.",
                  "INFO:import model list is {'rec', 'stray.txt'}.",
                  "INFO:Recorder register success.",
                  "INFO:import " + q + "common_config_adapter.rec success.",
                  "WARNING:import module " + q + "common_config_adapter.stray.txt error,because No module named '" + q +
                      "common_config_adapter.stray.txt'.",
                  "INFO:import model list is {'other', 'raising'}.",
                  "INFO:Other register success.",
                  "INFO:import " + q + "pkgfile_setting_adapter.other success.",
                  "INFO:Raising register success.",
                  "INFO:import " + q + "pkgfile_setting_adapter.raising success.",
                  "INFO:Running Adapter:Recorder",
                  "INFO:Successfully executed Adapter:Recorder",
                  "INFO:Running Adapter:Other",
                  "INFO:Successfully executed Adapter:Other",
                  "INFO:Running Adapter:Raising",
                  "ERROR:Adapter Raising running error,reason is broken.",
              }));
    EXPECT_EQ(runs, (std::vector<std::string>{"A " + roots.target + " " + roots.backup, "B"}));
    EXPECT_EQ(scheduler.failed(), std::vector<std::string>{"Raising"});

    // On Ubuntu the family folder is deb_config_adapter; a missing folder is passed over silently.
    roots.release("ubuntu", "22.04");
    stdfs::remove_all(base + "/common_config_adapter");
    Register ubuntu;
    log.clear();
    ingest_every_shim(ubuntu, units);
    // The table has a "rec" entry, but for common_config_adapter. Folder and name must both match,
    // so this one is reported as having no module.
    EXPECT_EQ(log.lines(), (std::vector<std::string>{
                               "INFO:import model list is {'rec'}.",
                               "WARNING:import module " + q + "deb_config_adapter.rec error,because No module named '" +
                                   q + "deb_config_adapter.rec'.",
                           }));
    // The vector is local to this test, so the pointer must not outlive it.
    ran = nullptr;
}

// Loading starts from the files found, so a built-in entry without its unit file would be left out
// on a host.
TEST(AdapterLoaderTest, TheInstalledUnitFilesNameEveryBuiltInAdapter) {
    const std::string data = std::string(VX_SOURCE_DIR) + "/data/adapter_units";
    for (const AdapterUnit& unit : adapter_units())
        EXPECT_TRUE(stdfs::is_regular_file(data + "/" + std::string(unit.directory) + "/" + std::string(unit.name) +
                                           std::string(UNIT_SUFFIX)))
            << unit.name;
}

}  // namespace
}  // namespace vx::collect::setting_mirror
