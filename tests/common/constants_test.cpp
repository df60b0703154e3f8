/*
 * Pins the shared constants and their lookups: choice lists, fixed paths, file modes, limits and
 * small tables. Expected values are mostly written out as literals, so a changed constant fails
 * here, at compile time where static_assert holds it and otherwise when the test runs. Composed
 * paths are instead compared with their parent constant plus a name. The tests share no changing
 * state and can run in any order.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/constants/choices.hpp"
#include "common/constants/configs.hpp"
#include "common/constants/paths.hpp"

namespace c = vx::common;

namespace {

TEST(Choices, LogTypesInDeclarationOrderAsFreshLists) {
    auto a = c::LogType::get_log_types();
    EXPECT_EQ(a, (std::vector<std::string>{"client", "upgrade-check", "upgrade", "upgrade-plus"}));
    // Emptying one list must not affect the next call, which still has to return all four types.
    a.clear();
    EXPECT_EQ(c::LogType::get_log_types().size(), 4u);
    // The lookup goes by the exact text, case included, so "Client" finds nothing. An enumerator's
    // name need not resemble its text: UPLIFT_PROBE stands for "upgrade-check".
    EXPECT_EQ(c::LogType::from_value("upgrade-check"), c::LogType::UPLIFT_PROBE);
    EXPECT_EQ(c::LogType::from_value("Client"), std::nullopt);
    EXPECT_EQ(c::LogType::name(c::LogType::UPGRADE_PLUS), "UPGRADE_PLUS");
}

// An array's length is part of its type, so a choice added to or removed from these lists stops
// the comparison from compiling until the list here is changed too.
TEST(Choices, ValuesOtherPartsCompareAgainst) {
    // The collection writes these texts and the check side reads them back.
    EXPECT_EQ(c::CollectTypeChoice::values(),
              (std::array<std::string_view, 4>{"upgrade-check-collect", "compact-collect", "hardware-collect",
                                               "conf-collect"}));
    // The client's -t choices, in this order.
    EXPECT_EQ(c::CollectStepChoice::values(), (std::array<std::string_view, 3>{"prior_uplift", "rollback", "upgrade"}));
    static_assert(c::UpgradeSchemeType::DNF_UPGRADE == 1 && c::UpgradeSchemeType::RSYNC_UPGRADE == 2);
}

TEST(Paths, ComposedPathsAreParentSlashName) {
    struct Composed {
        std::string_view value, parent, name;
    };
    // A parent can itself be composed: UPLIFT_PROBE_DIR rests on VL_UPGRADE_OUTPUT_DIR, which has
    // its own row under VL_UPGRADE_WORK_DIR. A parent that moves without its children therefore
    // fails the child's row.
    const Composed table[] = {
        {c::VERSION_FILE, c::SOURCES_DIR, "VERSION"},
        {c::VL_CLIENT_OUTPUT_DIR, c::VL_CLIENT_WORK_DIR, "output"},
        {c::CONFIG_COLLECT_DIR, c::VL_CLIENT_OUTPUT_DIR, "config-collect"},
        {c::DEFAULT_CONFIG_POLICY, c::CONFIG_COLLECT_DIR, "config_result.json"},
        {c::BRIDGE_INTERFACE_MAPPING, c::CONFIG_COLLECT_DIR, "bridge_interface_mapping.json"},
        {c::VL_UPGRADE_OUTPUT_DIR, c::VL_UPGRADE_WORK_DIR, "output"},
        {c::UPLIFT_PROBE_DIR, c::VL_UPGRADE_OUTPUT_DIR, "upgrade-check"},
        {c::UPLIFT_PROBE_DEBUG_DIR, c::VL_UPGRADE_OUTPUT_DIR, "upgrade-check-debug"},
        {c::UPGRADE_COLLECT_DIR, c::VL_UPGRADE_OUTPUT_DIR, "collect"},
        {c::DATABASE_DIR, c::VL_CONFIG_DIR, "database_2.0.0.630"},
        {c::VL_CONFIG_CONFIG_DIR, c::VL_CONFIG_DIR, "config"},
        {c::LOG_CONFIG_DIR, c::VL_CONFIG_CONFIG_DIR, "log"},
        {c::REPO2SOLV, c::LIBSOLV_TOLLS_PATH, "repo2solv"},
        {c::RPMDB2SOLV, c::LIBSOLV_TOLLS_PATH, "rpmdb2solv"},
        {c::DEPSAT_UPLIFT_PROBE, c::LIBSOLV_TOLLS_PATH, "depsat_uplift_probe"},
        {c::DEPSAT_DOC_CLASH, c::LIBSOLV_TOLLS_PATH, "depsat_doc_clash"},
    };
    for (const auto& t : table) {
        SCOPED_TRACE(t.value);
        EXPECT_EQ(t.value, std::string(t.parent) + "/" + std::string(t.name));
        // The equality alone would accept a parent ending in a slash, since both sides would then
        // contain "//".
        EXPECT_EQ(t.value.find("//"), std::string_view::npos);
        EXPECT_NE(t.value.back(), '/');
    }
    // The rows above only relate constants to one another and would still pass if a whole tree
    // moved, so a few places are fixed as literals.
    EXPECT_EQ(c::LOG_CONFIG_DIR, "/etc/Velantrimox/config/log");
    EXPECT_EQ(c::VL_UPGRADE_LOG_DIR, "/var/log/Velantrimox-upgrade");
    EXPECT_TRUE(c::LIBSOLV_TOLLS_PATH.starts_with("/usr/local/"));
    EXPECT_TRUE(c::LIBSOLV_TOLLS_PATH.ends_with("/bin"));
}

TEST(Paths, RootedMovesFixedPathsUnderARoot) {
    // The root is put in front as text, and the fixed path brings its own slash. Joining with the
    // / of std::filesystem would drop the root, because the right side is absolute.
    EXPECT_EQ(c::rooted("/tmp/r", c::LOG_CONFIG_DIR), "/tmp/r/etc/Velantrimox/config/log");
    EXPECT_EQ(c::rooted("", c::LOG_CONFIG_DIR), "/etc/Velantrimox/config/log");
}

TEST(Configs, ModesAndLimits) {
    // The leading 0 makes these octal, as chmod writes them: 0640 is read and write for the owner,
    // read for the group and nothing for others.
    static_assert(c::DIR_MODE == 0750 && c::FILE_MODE == 0640 && c::DEFAULT_MODE == 0755);
    static_assert(c::LOG_MODE_WRITING == 0600 && c::LOG_MODE_CLOSE == 0400);
    // 5368709120 is 5 * 1024 * 1024 * 1024, or 5 GiB, which does not fit in 32 bits. The client's
    // 104857600 below is 100 MiB.
    static_assert(c::VL_UPGRADE_OUTPUT_DIR_MIN_SPACE == 5368709120LL && c::MAX_FILES_SIZE == 5368709120LL);
    static_assert(c::VL_CLIENT_OUTPUT_DIR_MIN_SPACE == 104857600 && c::MAX_FILES_NUMS == 500000);
    // Unlike the composed paths, this one ends in a slash, so a name appended to it must not begin
    // with one.
    EXPECT_EQ(c::CONFIG_PATH.back(), '/');
}

TEST(Configs, TablesKeepTheirOrderAndLookups) {
    std::vector<std::string_view> prefixes;
    // Going through the table has to give the order written in it. A sorted container would put
    // "nss-" last.
    for (const auto& [prefix, exempt] : c::PRE_DELETE_BLACKLIST_PACKAGES)
        prefixes.push_back(prefix);
    EXPECT_EQ(prefixes, (std::vector<std::string_view>{"nss-", "elfutils-libelf-", "elfutils-libs-"}));
    // ASSERT stops the test here on a wrong size, because front() on an empty list is undefined.
    ASSERT_EQ(c::PRE_DELETE_BLACKLIST_PACKAGES.find("nss-")->size(), 1u);
    EXPECT_EQ(c::PRE_DELETE_BLACKLIST_PACKAGES.find("nss-")->front(), "nss-tools-");
    // A prefix can be in the table with nothing exempt from it.
    EXPECT_TRUE(c::PRE_DELETE_BLACKLIST_PACKAGES.find("elfutils-libs-")->empty());

    EXPECT_EQ(c::PRE_DELETE_PACKAGES.size(), 8u);
    EXPECT_EQ(c::PRE_DELETE_PACKAGES.front(), "lvm2-cluster");
    EXPECT_EQ(c::PRE_DELETE_PACKAGES.back(), "openlmi-providers");
    EXPECT_TRUE(c::contains(c::LOW_KERNEL_SRC_OS_TYPE, "SUSE11"));
    EXPECT_FALSE(c::contains(c::LOW_KERNEL_SRC_OS_TYPE, "UBUNTU"));

    // Both the system and its version decide: sles has an entry at 11.4 but none at 12.5, and rhel
    // 6.10 gets none although centos 6 does.
    ASSERT_EQ(c::excluded_directories("sles", "11.4").size(), 1u);
    EXPECT_EQ(c::excluded_directories("sles", "11.4").front(), "/run");
    EXPECT_EQ(c::excluded_directories("centos", "6").size(), 1u);
    EXPECT_TRUE(c::excluded_directories("sles", "12.5").empty());
    EXPECT_TRUE(c::excluded_directories("centos", "7.9").empty());
    EXPECT_TRUE(c::excluded_directories("rhel", "6.10").empty());

    EXPECT_EQ(*c::LOW_KERNEL_SYSTEM.find("riziradienterprise"), "6");
    EXPECT_EQ(c::LOW_KERNEL_SYSTEM.entries.back().first, "riziradienterprise");
    EXPECT_FALSE(c::BRIDGE_MIGRATION_IN_INITRAMFS_OS.contains("centos"));
}

}  // namespace
