// The partition plan of one run of the partition stage: where its configuration and the host's
// fstab lie, the accepted command words and file-system types, the devices that must never be
// cleared, the second root, and the containers that the [partition] section fills line by line
// and the disk steps carry out. Entries are lists of texts addressed by position; the typed
// accessors name the positions. Every map keeps its keys in first-insertion order.
#pragma once

#include <array>
#include <iostream>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/record.hpp"
#include "kiv/model/args.hpp"
#include "kiv/model/partition_command.hpp"

namespace vx::kiv::partition {

inline constexpr int FSTAB_OPTION_NUMS = 6;

// The mount points that the part and logvol lines of the [partition] section of `config_file`
// name (--mp=), in the section's order; none when the file cannot be read or has no such section.
// Nothing else of the plan is judged here.
std::vector<std::string> planned_mount_points(const std::string& config_file);

// A list of texts read by position; a position the entry lacks reads as "".
class Entry {
  public:
    Entry() = default;
    explicit Entry(std::vector<std::string> fields) : fields_(std::move(fields)) {}
    const std::vector<std::string>& fields() const noexcept { return fields_; }
    std::size_t size() const noexcept { return fields_.size(); }
    bool operator==(const Entry&) const = default;

  protected:
    const std::string& at(std::size_t pos) const;

  private:
    std::vector<std::string> fields_;
};

// [driver, fstype]
struct ClearEntry : Entry {
    using Entry::Entry;
    const std::string& driver() const { return at(0); }
    const std::string& fstype() const { return at(1); }
};

// A file-system partition: [mount_point, fstype, size, root_device, options, dump, ps];
// a physical-volume partition: ["", fstype, size, root_device].
struct PartEntry : Entry {
    using Entry::Entry;
    const std::string& mount_point() const { return at(0); }
    const std::string& fstype() const { return at(1); }
    const std::string& size() const { return at(2); }
    const std::string& root_device() const { return at(3); }
    const std::string& options() const { return at(4); }
    const std::string& dump() const { return at(5); }
    const std::string& ps() const { return at(6); }
    bool is_physical_volume() const { return Entry::size() == 4; }
};

// [pvname, fstype, size]
struct PvEntry : Entry {
    using Entry::Entry;
    const std::string& pvname() const { return at(0); }
    const std::string& fstype() const { return at(1); }
    const std::string& size() const { return at(2); }
};

// [vgname]
struct GroupEntry : Entry {
    using Entry::Entry;
    const std::string& vgname() const { return at(0); }
};

// [mount_point, fstype, lvname, size, options, dump, ps]
struct VolumeEntry : Entry {
    using Entry::Entry;
    const std::string& mount_point() const { return at(0); }
    const std::string& fstype() const { return at(1); }
    const std::string& lvname() const { return at(2); }
    const std::string& size() const { return at(3); }
    const std::string& options() const { return at(4); }
    const std::string& dump() const { return at(5); }
    const std::string& ps() const { return at(6); }
};

// [mount_point, fstype, options, dump, ps]
struct MountEntry : Entry {
    using Entry::Entry;
    const std::string& mount_point() const { return at(0); }
    const std::string& fstype() const { return at(1); }
    const std::string& options() const { return at(2); }
    const std::string& dump() const { return at(3); }
    const std::string& ps() const { return at(4); }
};

using LogvolData = base::OrderedMap<std::string>;

// The value of the option `option` ("--size=") when `word` carries it anywhere: everything after
// the word's first "=", blanks removed at both ends.
std::optional<std::string> option_value(std::string_view word, std::string_view option);

// The disk a partition lies on: trailing digits removed, and the "p" before them when the disk's
// own name ends in a digit (/dev/sdb12 -> /dev/sdb, /dev/nvme0n1p2 -> /dev/nvme0n1,
// /dev/loop3p1 -> /dev/loop3). A name without a partition number is its own disk.
std::string parent_disk(std::string_view device);
// The partition number of `device` on parent_disk(device), or nothing when it names no partition.
std::optional<long long> partition_number(std::string_view device);

// A part or logvol size: decimal digits only (leading zeros allowed) and at most kMaxSize, in MB
// for partitions and MiB for logical volumes; nothing for any other text.
inline constexpr long long kMaxSize = 1'000'000'000;
std::optional<long long> parse_size(std::string_view text);

// The device-mapper path of a logical volume: every "-" inside either name doubled
// (/dev/mapper/vg--data-root for the volume root of the group vg-data).
std::string mapper_path(std::string_view vgname, std::string_view lvname);

// Volume-group name -> size in MiB.
using VgSizes = base::OrderedMap<double>;
// The sizes of vgs output: the header line skipped, the group's name in the first field and its
// size in the second from the end ("<19.00g"); units k, m, g, t and p (either case). A line
// without a readable size gives no entry.
VgSizes parse_vg_sizes(const std::string& vgs_output);

// A device and its mount entry, as the mounts and the fstab take them.
using MountPair = std::pair<std::string, MountEntry>;

// What the clearing step did; `declined` when the operator did not confirm (nothing touched),
// `failed` also when no answer could be read.
enum class Clearing { done, failed, declined };

class Partition {
  public:
    // The plan with the protected set read from the running system (protected_devices()).
    Partition();
    explicit Partition(std::set<std::string> protected_device);

    std::string config_file;
    std::string fstab_file;
    const std::array<std::string_view, 4>& part_command = PartitionCommand::part_command;
    const std::array<std::string_view, 2>& part_type = PartitionCommand::part_type;
    std::set<std::string> protected_device;
    std::vector<ClearEntry> clear_part;
    base::OrderedMap<PartEntry> part_data;
    base::OrderedMap<PvEntry> pv_data;
    base::OrderedMap<std::vector<GroupEntry>> vg_data;
    base::OrderedMap<std::vector<VolumeEntry>> lv_data;
    base::OrderedMap<MountEntry> mount_data;
    std::string double_region_path;

    static void logvol_data_handler(std::string_view data, const std::vector<std::string>& check_list,
                                    LogvolData& logvol_data_dict);

    bool clearpart_handler(const std::vector<std::string>& datas);
    bool part_data_handler(const std::string& pvname, const std::string& fstype, const std::string& size,
                           const std::string& mount_point, const std::string& device, const std::string& options,
                           const std::string& dump, const std::string& ps);
    bool part_handler(const std::vector<std::string>& datas);
    bool volgroup_handler(const std::vector<std::string>& datas);
    bool check_mp_legality(const std::optional<std::string>& mount_point) const;
    bool check_logvol_data_legality(const std::vector<std::string>& check_list,
                                    const LogvolData& logvol_data_dict) const;
    bool logvol_handler(const std::vector<std::string>& datas);
    bool command_handler(std::size_t part_index, const std::vector<std::string>& data);
    bool command_info_handler(const std::string& command, const std::vector<std::string>& part_data);
    // Reads config_file's [partition] section into the containers, then checks the plan as a
    // whole (check_plan). False after one error line.
    bool get_partition_config();
    // Every part line's disk is named by a clearpart line and is not protected; the partitions
    // of each disk are numbered 1 to n. False after one error line.
    bool check_plan() const;

    // Takes down the LVM objects on `device` (its own physical volumes and their groups' volumes).
    bool clear_residual_lv(const std::string& device);
    bool do_clear_residual_lv(const std::set<std::string>& lv_set, const std::set<std::string>& vg_set,
                              const std::set<std::string>& pv_set);
    // One confirmation, then every clearing entry in order: LVM objects, the device-mapper maps
    // that still hold the device or its partitions, a new file system over the device.
    Clearing do_clearpart(const Args& args, std::istream& in = std::cin, std::ostream& out = std::cout);

    // A GPT table on each planned disk, then its partitions and their file systems; the
    // partitions with a mount point enter mount_data.
    bool do_part();

    // A physical volume on each device of pv_data, in order.
    bool do_pv();
    // One vgcreate per volume group, with the devices of all its physical volumes.
    bool do_vg();
    // Every group's volumes as whole percentages of the group's size; all shares are checked
    // before the first lvcreate, then each volume is created and formatted and enters
    // mount_data.
    bool do_lv();
    // The sizes of the host's volume groups (vgs).
    static VgSizes get_vg_size();

    // The identifier (the first tag of its blkid line, "UUID=...") of `device`; "" when none.
    std::string find_uuid(const std::string& device) const;
    // The second root's fstab lines of the new file systems; nothing after an error line.
    std::optional<std::string> fstab_from_partition_conf(const std::string& store_path,
                                                         const std::vector<MountPair>& datas) const;
    // The second root's fstab written whole (a temporary file renamed over it, mode 0644): the
    // new file systems, then the host's lines that they do not replace.
    bool write_fstab(const std::vector<MountPair>& datas);

    // "parted" installed under sbin_dir.
    bool check_need_command() const;
    // The disk steps in order, the mounts in mount-point order, the fstab. Declined when the
    // operator did not confirm the clearing.
    Clearing do_partition(const Args& args, std::istream& in = std::cin, std::ostream& out = std::cout);
    // The mount entries in mount order: by mount point, equal ones in mount_data order.
    std::vector<MountPair> mount_order() const;

    // Where the LVM programs' presence is tested and where sysfs lies; tests point them elsewhere.
    std::string sbin_dir = "/usr/sbin";
    std::string sys_dir = "/sys";

  private:
    bool is_part_type(std::string_view fstype) const;
    // The mount-point rule shared by part and logvol lines; the message of the first failure.
    std::optional<std::string> mount_point_fault(const std::string& mount_point) const;
};

}  // namespace vx::kiv::partition
