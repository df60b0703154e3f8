// Fixed settings shared by several subsystems: free-space and archive limits, file modes,
// package names and lists, and per-distribution tables. Lists and tables keep their order.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <utility>

namespace vx::common {

// A small table with fixed text keys, looked up by key and visited in its order.
template <class V, std::size_t N>
struct FixedMap {
    std::array<std::pair<std::string_view, V>, N> entries;

    constexpr const V* find(std::string_view key) const {
        for (const auto& e : entries)
            if (e.first == key)
                return &e.second;
        return nullptr;
    }
    constexpr bool contains(std::string_view key) const { return find(key) != nullptr; }
    constexpr std::size_t size() const { return N; }
    constexpr auto begin() const { return entries.begin(); }
    constexpr auto end() const { return entries.end(); }
};

using NameList = std::span<const std::string_view>;

// Whether `list` holds `name` exactly.
constexpr bool contains(NameList list, std::string_view name) {
    return std::find(list.begin(), list.end(), name) != list.end();
}

// ---- space and archive limits (bytes) ----
inline constexpr std::int64_t VL_CLIENT_OUTPUT_DIR_MIN_SPACE = 100LL * 1024 * 1024;
inline constexpr std::int64_t VL_UPGRADE_OUTPUT_DIR_MIN_SPACE = 5LL * 1024 * 1024 * 1024;
inline constexpr std::int64_t MAX_FILES_NUMS = 500000;
inline constexpr std::int64_t MAX_FILES_SIZE = 5LL * 1024 * 1024 * 1024;

// ---- file modes ----
inline constexpr mode_t DEFAULT_MODE = S_IRWXU | S_IRGRP | S_IXGRP | S_IROTH | S_IXOTH;  // 0o755
inline constexpr mode_t DIR_MODE = S_IRWXU | S_IRGRP | S_IXGRP;                          // 0o750
inline constexpr mode_t FILE_MODE = S_IRUSR | S_IWUSR | S_IRGRP;                         // 0o640
inline constexpr mode_t LOG_MODE_WRITING = S_IRUSR | S_IWUSR;                            // 0o600
inline constexpr mode_t LOG_MODE_CLOSE = S_IRUSR;                                        // 0o400
// Asked for a new result folder before the umask; the folder then gets DIR_MODE.
inline constexpr mode_t NEW_DIR_MODE = S_IRWXU | S_IRWXG | S_IRWXO;  // 0o777
// A private temporary folder (the check's work folder, a scratch copy) and a file in one.
inline constexpr mode_t TEMP_DIR_MODE = S_IRWXU;             // 0o700
inline constexpr mode_t TEMP_FILE_MODE = S_IRUSR | S_IWUSR;  // 0o600
// Given to the folders below a folder being removed that refused it, before the retry.
inline constexpr mode_t REMOVAL_DIR_MODE = S_IRWXU;  // 0o700
// A file an environment check keeps for a later run or stage (the node's address, the file
// capabilities of /usr).
inline constexpr mode_t CHECK_STATE_FILE_MODE = S_IRUSR | S_IWUSR;  // 0o600
// The list of package URLs the download writes.
inline constexpr mode_t DOWNLOAD_URL_LIST_MODE = S_IRUSR | S_IWUSR;  // 0o600

// ---- package names and lists ----
inline constexpr std::string_view RESERVED = "reserved";

namespace detail {
inline constexpr std::array<std::string_view, 1> package_require{"grub2-common >= 1:2.04-8"};
inline constexpr std::array<std::string_view, 2> src_swap_packages{"centos-release", "centos-logos"};
inline constexpr std::array<std::string_view, 8> pre_delete_packages{
    "lvm2-cluster",  "bclinux-release", "sysvinit-tools",  "iwl7265-firmware",
    "ivtv-firmware", "sg3_utils-libs",  "perl-Time-HiRes", "openlmi-providers"};
inline constexpr std::array<std::string_view, 1> nss_exempt{"nss-tools-"};
inline constexpr std::array<std::string_view, 2> low_kernel_src_os_type{"CENTOS6", "SUSE11"};
inline constexpr std::array<std::string_view, 1> run_only{"/run"};
}  // namespace detail

// Requirements (name, comparison, epoch:version-release) the target packages must satisfy.
inline constexpr NameList PACKAGE_REQUIRE = detail::package_require;
inline constexpr NameList SRC_SWAP_PACKAGES = detail::src_swap_packages;
inline constexpr NameList PRE_DELETE_PACKAGES = detail::pre_delete_packages;
// Package-name prefix -> longer prefixes exempted from it.
inline constexpr FixedMap<NameList, 3> PRE_DELETE_BLACKLIST_PACKAGES{{{
    {"nss-", NameList(detail::nss_exempt)},
    {"elfutils-libelf-", NameList()},
    {"elfutils-libs-", NameList()},
}}};
inline constexpr std::string_view QZPKGS = "qzpkgs";
inline constexpr std::string_view PACKAGE_MAPPING = "package_mapping";
inline constexpr std::string_view TOOL_NAME = "Velantrimox-upgrade";
inline constexpr std::string_view LOW_KERNEL_TOOL_NAME = "Velantrimox-upgrade-for6";
inline constexpr NameList LOW_KERNEL_SRC_OS_TYPE = detail::low_kernel_src_os_type;

// ---- paths and per-distribution tables (keys are distribution ids) ----
// The configuration folder, with its trailing "/".
inline constexpr std::string_view CONFIG_PATH = "/etc/Velantrimox/config/";
inline constexpr FixedMap<std::string_view, 2> CONFIG_MIGRATION_IN_INITRAMFS_OS{{{
    {"sles", "11"},
    {"centos", "6"},
}}};
inline constexpr FixedMap<std::string_view, 1> BRIDGE_MIGRATION_IN_INITRAMFS_OS{{{
    {"sles", "11"},
}}};
// Distribution id -> major release -> folders left out of the backup-folder checks.
inline constexpr FixedMap<FixedMap<NameList, 1>, 2> EXCLUDED_DIRECTORIES{{{
    {"sles", FixedMap<NameList, 1>{{{{"11", NameList(detail::run_only)}}}}},
    {"centos", FixedMap<NameList, 1>{{{{"6", NameList(detail::run_only)}}}}},
}}};
inline constexpr FixedMap<std::string_view, 4> LOW_KERNEL_SYSTEM{{{
    {"sles", "11"},
    {"centos", "6"},
    {"rhel", "6"},
    {"riziradienterprise", "6"},
}}};
inline constexpr std::string_view UBUNTU = "ubuntu";

// EXCLUDED_DIRECTORIES for a distribution id and a version ("11.4" looks up "11"); empty when
// the id or the release is not listed.
NameList excluded_directories(std::string_view distribution_id, std::string_view version);

}  // namespace vx::common
