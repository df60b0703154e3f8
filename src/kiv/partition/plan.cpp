/*
 * Turns the [partition] section of the configuration file into the containers of a Partition.
 * get_partition_config finds the section header, command_handler splits the lines below it into
 * words, and command_info_handler hands them to the handler of their command. Order matters,
 * because the handlers build on shared containers: a part line opens the physical volume name that
 * a volgroup line needs, and a volgroup line opens the group that a logvol line needs. Clearpart
 * lines may stand anywhere, since check_plan compares them with the part lines at the end. The
 * first failure logs an error and stops, leaving earlier entries in place.
 */
#include "kiv/partition/plan.hpp"

#include <algorithm>
#include <fstream>
#include <map>
#include <sstream>

#include "base/fs.hpp"
#include "base/text.hpp"
#include "kiv/common/constants.hpp"
#include "kiv/common/logger.hpp"
#include "kiv/partition/protected_devices.hpp"

namespace vx::kiv::partition {

namespace {

// True for an empty text too, so callers test for emptiness themselves.
bool all_digits(std::string_view s) {
    return std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

std::string strip_trailing_digits(std::string_view s) {
    std::size_t end = s.size();
    while (end > 0 && s[end - 1] >= '0' && s[end - 1] <= '9')
        --end;
    return std::string(s.substr(0, end));
}

// Each option's value taken from the words, a later word winning; an option that no word
// carries leaves its text as it was.
void read_options(const std::vector<std::string>& words,
                  std::initializer_list<std::pair<std::string_view, std::string*>> options) {
    for (const std::string& word : words) {
        for (const auto& [option, target] : options) {
            // An option present with nothing after its "=" still counts as a value: "--size=10"
            // followed by "--size=" leaves the size empty.
            if (auto value = option_value(word, option))
                *target = *value;
        }
    }
}

}  // namespace

// Works on what parent_disk leaves over: "/dev/nvme0n1p2" minus "/dev/nvme0n1" is "p2", and
// without the "p" the number is 2; "/dev/sdb12" leaves "12" directly.
std::optional<long long> partition_number(std::string_view device) {
    const std::string disk = parent_disk(device);
    if (disk == device)
        return std::nullopt;
    std::string_view rest = device.substr(disk.size());
    if (!rest.empty() && rest.front() == 'p')
        rest.remove_prefix(1);
    // Nine digits at most keep std::stoll from throwing on a number out of range; the rest holds
    // digits alone because parent_disk cut it from the trailing digits.
    if (rest.empty() || rest.size() > 9)
        return std::nullopt;
    return std::stoll(std::string(rest));
}

std::optional<long long> parse_size(std::string_view text) {
    if (text.empty() || !all_digits(text))
        return std::nullopt;
    // Leading zeros go before the length is judged, so "000000000512" reads as 512; the last digit
    // stays, so "000" reads as 0.
    while (text.size() > 1 && text.front() == '0')
        text.remove_prefix(1);
    // kMaxSize itself has ten digits. A longer text is over the limit anyway and might overflow
    // std::stoll, while ten digits always fit and are compared by value below.
    if (text.size() > 10)
        return std::nullopt;
    const long long value = std::stoll(std::string(text));
    if (value > kMaxSize)
        return std::nullopt;
    return value;
}

const std::string& Entry::at(std::size_t pos) const {
    // A static string, because the accessors return references: one to a local text would dangle.
    static const std::string empty;
    return pos < fields_.size() ? fields_[pos] : empty;
}

std::optional<std::string> option_value(std::string_view word, std::string_view option) {
    if (word.find(option) == std::string_view::npos)
        return std::nullopt;
    // The first "=" ends the option's name, so later ones stay in the value: "--options=rw,uid=0"
    // gives "rw,uid=0". This needs an `option` that itself ends in "=", as the callers here pass;
    // otherwise the word might hold no "=" at all.
    const std::size_t eq = word.find('=');
    return base::text::strip(word.substr(eq + 1));
}

std::string parent_disk(std::string_view device) {
    // The "p" counts as a separator when a digit stands before it. "/dev/sdp1" therefore gives
    // "/dev/sdp", with its "p" kept as part of the disk's name.
    const std::string base = strip_trailing_digits(device);
    if (base.size() == device.size())
        return std::string(device);
    // sda1 -> sda; nvme0n1p2 -> nvme0n1; a name ending in a digit without "p" is a whole disk
    // numbered by the kernel (loop3, nvme0n1) only when no "p" separates a number.
    if (base.size() >= 2 && base.back() == 'p' && base[base.size() - 2] >= '0' && base[base.size() - 2] <= '9')
        return base.substr(0, base.size() - 1);
    return base;
}

Partition::Partition() : Partition(protected_devices()) {}

// double_region_path starts out empty here. The mount point checks measure against it, so it has
// to be set before get_partition_config runs.
Partition::Partition(std::set<std::string> protected_set)
    : config_file(COMMON_KIV_CONF_PATH),
      fstab_file(COMMON_ETC_FSTAB_PATH),
      protected_device(std::move(protected_set)) {}

bool Partition::is_part_type(std::string_view fstype) const {
    return std::find(part_type.begin(), part_type.end(), fstype) != part_type.end();
}

void Partition::logvol_data_handler(std::string_view data, const std::vector<std::string>& check_list,
                                    LogvolData& logvol_data_dict) {
    // One word fills at most one key, the first in check_list order that it carries with a value.
    // A later word replaces an earlier value, but an empty one is passed over, so the key keeps
    // what it had or stays missing and check_logvol_data_legality refuses the line.
    for (const std::string& key : check_list) {
        std::string option;
        if (key == "mount_point")
            option = "--mp=";
        else if (key == "ps")
            option = "--pass=";
        else
            option = "--" + key + "=";
        const auto value = option_value(data, option);
        if (value && !value->empty()) {
            logvol_data_dict.insert_or_assign(key, *value);
            return;
        }
    }
}

// Takes the whole line with its command word, which carries no option and so changes nothing. The
// driver is stored as written, and check_plan compares it as text with the disk of each part line,
// so both lines must spell the disk alike.
bool Partition::clearpart_handler(const std::vector<std::string>& datas) {
    std::string driver;
    std::string fstype;
    read_options(datas, {{"--drivers=", &driver}, {"--fstype=", &fstype}});
    if (!base::text::startswith(driver, "/dev")) {
        log().error("--driver must start with /dev.");
        return false;
    }
    // The resolved path is looked up as well, so a symbolic link to a protected device is refused
    // like the device itself.
    if (protected_device.count(driver) != 0 || protected_device.count(base::fs::realpath(driver)) != 0) {
        log().error("--driver can not config protect device.");
        return false;
    }
    if (!driver.empty() && is_part_type(fstype)) {
        clear_part.push_back(ClearEntry({driver, fstype}));
        return true;
    }
    log().error("wrong config in clearpart");
    return false;
}

// Both callers test whether there is a fault and log their own message.
std::optional<std::string> Partition::mount_point_fault(const std::string& mount_point) const {
    // Canonical and below the second root by whole components: "/newer" is not below "/new",
    // and "/new/../etc" or "/new/data/" are no canonical mount points.
    if (base::fs::normpath(mount_point) != mount_point || !base::fs::is_within(mount_point, double_region_path))
        return "mount point must start with " + double_region_path + ".";
    return std::nullopt;
}

bool Partition::part_data_handler(const std::string& pvname, const std::string& fstype, const std::string& size,
                                  const std::string& mount_point, const std::string& device, const std::string& options,
                                  const std::string& dump, const std::string& ps) {
    if (!mount_point.empty()) {
        if (auto fault = mount_point_fault(mount_point)) {
            log().error("mount point must start with %s.", double_region_path);
            return false;
        }
    }
    // Devices are compared as text, so "/dev/sda1" and "/dev/sda01" pass here as two; check_plan
    // stops them, as both have the number 1.
    if (part_data.contains(device)) {
        log().error("duplicate device: %s in config file.", device);
        return false;
    }
    // Matches anywhere in the path, so "/new/bootstrap" is refused as well as "/new/boot".
    if (mount_point.find("/boot") != std::string::npos) {
        log().error("does not support boot partition.");
        return false;
    }
    if (!base::text::startswith(device, "/dev")) {
        log().error("--device must start with /dev.");
        return false;
    }
    // Gives a size over the limit its own message. The emptiness test keeps a missing size out of
    // it, since all_digits accepts an empty text; that case and non-digits end in the general
    // error below.
    if (!size.empty() && all_digits(size) && !parse_size(size)) {
        log().error("size %s is too large: at most %s.", size, std::to_string(kMaxSize));
        return false;
    }
    const bool sized = parse_size(size).has_value();
    // The two accepted shapes exclude each other through mount_point: a physical volume has none,
    // a file system must have one along with options, dump and pass.
    const bool flag1 = !pvname.empty() && is_part_type(fstype) && sized && mount_point.empty() && !device.empty();
    const bool flag2 = !mount_point.empty() && is_part_type(fstype) && sized && !device.empty() && !options.empty() &&
                       !dump.empty() && !ps.empty();
    const std::string root_device = parent_disk(device);
    if (flag1) {
        pv_data.insert_or_assign(device, PvEntry({pvname, fstype, size}));
        // Opens an empty group list under the physical volume's name. volgroup_handler accepts
        // names found here, which is why the part line has to come first.
        vg_data.insert_or_assign(pvname, {});
        // Exactly four fields: PartEntry::is_physical_volume tells the two kinds apart by this
        // count.
        part_data.insert_or_assign(device, PartEntry({"", fstype, size, root_device}));
        return true;
    }
    if (flag2) {
        part_data.insert_or_assign(device, PartEntry({mount_point, fstype, size, root_device, options, dump, ps}));
        return true;
    }
    log().error("wrong config in part");
    return false;
}

bool Partition::part_handler(const std::vector<std::string>& datas) {
    std::string pvname, fstype, size, device, mount_point, options, dump, ps;
    read_options(datas, {{"--pvname=", &pvname},
                         {"--fstype=", &fstype},
                         {"--size=", &size},
                         {"--device=", &device},
                         {"--options=", &options},
                         {"--dump=", &dump},
                         {"--pass=", &ps}});
    // A mount point that is not absolute is no mount point.
    for (const std::string& word : datas) {
        // A relative value is passed over and leaves any earlier absolute one standing, so --mp=
        // cannot go through read_options.
        if (auto v = option_value(word, "--mp="); v && base::text::startswith(*v, "/"))
            mount_point = *v;
    }
    return part_data_handler(pvname, fstype, size, mount_point, device, options, dump, ps);
}

bool Partition::volgroup_handler(const std::vector<std::string>& datas) {
    std::string vgname;
    std::string pvname;
    read_options(datas, {{"--pvname=", &pvname}, {"--vgname=", &vgname}});
    // vg_data is keyed by physical volume name and lv_data by group name. The entry made in
    // lv_data is what lets later logvol lines name this group.
    if (!vgname.empty() && !pvname.empty() && vg_data.contains(pvname)) {
        vg_data.at(pvname).push_back(GroupEntry({vgname}));
        lv_data.insert_or_assign(vgname, {});
        return true;
    }
    log().error("wrong config in volgroup");
    return false;
}

bool Partition::check_mp_legality(const std::optional<std::string>& mount_point) const {
    if (!mount_point || mount_point->empty()) {
        log().error("can not found mount_point in logvol");
        return false;
    }
    if (mount_point_fault(*mount_point)) {
        log().error("mount point must start with %s.", double_region_path);
        return false;
    }
    if (mount_point->find("/boot") != std::string::npos) {
        log().error("does not support boot partition.");
        return false;
    }
    return true;
}

// Logs nothing itself; logvol_handler reports the failure. Every key of check_list must be
// present, and the group must already be known from a volgroup line.
bool Partition::check_logvol_data_legality(const std::vector<std::string>& check_list,
                                           const LogvolData& logvol_data_dict) const {
    for (const std::string& key : check_list) {
        const std::string* value = logvol_data_dict.find(key);
        if (value == nullptr)
            return false;
        if (key == "fstype" && !is_part_type(*value))
            return false;
        if (key == "vgname" && !lv_data.contains(*value))
            return false;
        if (key == "size" && !parse_size(*value))
            return false;
    }
    return true;
}

bool Partition::logvol_handler(const std::vector<std::string>& datas) {
    // Without vgname, this order is the field order of VolumeEntry: mount_point, fstype, lvname,
    // size, options, dump, ps. Its accessors read by position, so a change here must be matched
    // there.
    const std::vector<std::string> check_list{"mount_point", "fstype",  "lvname", "vgname",
                                              "size",        "options", "dump",   "ps"};
    LogvolData logvol_data_dict;
    for (const std::string& word : datas)
        logvol_data_handler(word, check_list, logvol_data_dict);
    const std::string* mp = logvol_data_dict.find("mount_point");
    if (!check_mp_legality(mp != nullptr ? std::optional<std::string>(*mp) : std::nullopt))
        return false;
    if (const std::string* size = logvol_data_dict.find("size");
        size != nullptr && all_digits(*size) && !parse_size(*size)) {
        log().error("size %s is too large: at most %s.", *size, std::to_string(kMaxSize));
        return false;
    }
    if (check_logvol_data_legality(check_list, logvol_data_dict)) {
        std::vector<std::string> fields;
        for (const std::string& key : check_list) {
            if (key != "vgname")
                fields.push_back(logvol_data_dict.at(key));
        }
        // The lookups by at() rely on the legality check above, which found every key present and
        // the group in lv_data.
        lv_data.at(logvol_data_dict.at("vgname")).push_back(VolumeEntry(std::move(fields)));
        return true;
    }
    log().error("wrong config in logvol");
    return false;
}

bool Partition::command_handler(std::size_t part_index, const std::vector<std::string>& data) {
    std::vector<std::string> command_list;
    // Runs to the end of the file, as no later header ends the section: a line such as "[other]"
    // would be taken as a command and refused.
    for (std::size_t i = part_index + 1; i < data.size(); ++i) {
        const std::string line = base::text::strip(data[i]);
        if (line.empty() || line.front() == '#')
            continue;
        const std::vector<std::string> words = base::text::split_whitespace(line);
        // The word is compared with its number, so "part1" and "part2" may stand together while a
        // second "part1" is refused. The number is stripped afterwards to find the handler.
        if (std::find(command_list.begin(), command_list.end(), words.front()) != command_list.end()) {
            log().error("duplicate command in config file");
            return false;
        }
        command_list.push_back(words.front());
        if (!command_info_handler(strip_trailing_digits(words.front()), words))
            return false;
    }
    return true;
}

bool Partition::command_info_handler(const std::string& command, const std::vector<std::string>& words) {
    if (std::find(part_command.begin(), part_command.end(), command) == part_command.end()) {
        log().error("unknown command: %s in partition config", words.front());
        return false;
    }
    const std::vector<std::string> rest(words.begin() + 1, words.end());
    if (command == "clearpart")
        return clearpart_handler(words);
    if (command == "part")
        return part_handler(rest);
    if (command == "volgroup")
        return volgroup_handler(rest);
    // Takes whatever other word part_command admits, so a new command there needs its own branch
    // above.
    return logvol_handler(rest);
}

namespace {

// The lines of `config_file`, each with its line end, or nothing when it cannot be read.
std::optional<std::vector<std::string>> config_lines(const std::string& config_file) {
    // Read only: reading the plan never creates or changes the configuration file.
    std::ifstream in(config_file, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    // Streaming the buffer sets failure flags on `text`, not on `in`. A failed open is thus caught
    // here, while an empty file passes and yields no lines.
    if (!in && !in.eof())
        return std::nullopt;
    return base::text::splitlines(base::text::normalize_newlines(text.str()), true);
}

}  // namespace

bool Partition::get_partition_config() {
    if (!base::fs::is_file_readable(config_file)) {
        log().error("can not found %s", config_file);
        return false;
    }
    const std::optional<std::vector<std::string>> data = config_lines(config_file);
    if (!data) {
        log().error("can not read %s", config_file);
        return false;
    }
    // Matches a whole line with its line end, so an indented header, or one with blanks after it,
    // is not found.
    const auto header = std::find(data->begin(), data->end(), "[partition]\n");
    if (header == data->end()) {
        log().error("can not found [partition] in kiv.conf.");
        return false;
    }
    if (!command_handler(static_cast<std::size_t>(header - data->begin()), *data))
        return false;
    // Has to wait for the last line, because a clearpart line may follow the part lines it covers.
    return check_plan();
}

std::vector<std::string> planned_mount_points(const std::string& config_file) {
    std::vector<std::string> points;
    const std::optional<std::vector<std::string>> data =
        base::fs::is_file_readable(config_file) ? config_lines(config_file) : std::nullopt;
    if (!data)
        return points;
    auto line = std::find(data->begin(), data->end(), "[partition]\n");
    if (line == data->end())
        return points;
    // Unlike command_handler, passes over unknown commands and logs nothing. Every absolute --mp=
    // word is added, repeats included.
    for (++line; line != data->end(); ++line) {
        const std::vector<std::string> words = base::text::split_whitespace(*line);
        if (words.empty() || words.front().front() == '#')
            continue;
        const std::string command = strip_trailing_digits(words.front());
        if (command != "part" && command != "logvol")
            continue;
        for (const std::string& word : words)
            if (auto value = option_value(word, "--mp="); value && base::text::startswith(*value, "/"))
                points.push_back(*value);
    }
    return points;
}

// A plan without part lines passes, since both loops then have nothing to check.
bool Partition::check_plan() const {
    std::map<std::string, std::vector<long long>> numbers;
    for (const auto& [device, entry] : part_data) {
        const std::string& disk = entry.root_device();
        const bool cleared = std::any_of(clear_part.begin(), clear_part.end(),
                                         [&](const ClearEntry& clear) { return clear.driver() == disk; });
        if (!cleared) {
            log().error("part device %s lies on %s, which no clearpart line clears.", device, disk);
            return false;
        }
        if (protected_device.count(disk) != 0 || protected_device.count(device) != 0) {
            log().error("part device %s lies on the protected device %s.", device, disk);
            return false;
        }
        // A whole disk such as "/dev/sda" is its own parent, so it can pass the clearpart test
        // above and is refused here.
        const auto number = partition_number(device);
        if (!number) {
            log().error("part device %s names no partition of a disk.", device);
            return false;
        }
        numbers[disk].push_back(*number);
    }
    for (auto& [disk, list] : numbers) {
        std::sort(list.begin(), list.end());
        for (std::size_t i = 0; i < list.size(); ++i) {
            // Sorted numbers must equal their index plus one, whatever their order in the file.
            // Numbers 2 and 1 pass; 1 and 3 fail at index 1, where 2 is expected, and so do 1 and
            // 1.
            if (list[i] != static_cast<long long>(i) + 1) {
                log().error("the partitions of %s must be numbered 1 to %d.", disk, static_cast<int>(list.size()));
                return false;
            }
        }
    }
    return true;
}

}  // namespace vx::kiv::partition
