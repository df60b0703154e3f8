/*
 * Tests two things about the host before an upgrade: that the files the upgrade and rollback read
 * are present, and that fstab lists no mount point ahead of one that contains it. The first test
 * takes ID and NAME from os-release, builds candidate paths from them and writes its topic only
 * once each file has been found. The second reads fstab into resolved paths and compares each one
 * with those seen earlier in the file. It only warns, whereas a missing key file fails its check.
 */
#include "kiv/check/check_key_file.hpp"

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "base/fs.hpp"
#include "base/text.hpp"
#include "kiv/check/check_support.hpp"
#include "kiv/common/backup_paths.hpp"
#include "kiv/common/constants.hpp"
#include "kiv/common/logger.hpp"
#include "kiv/common/state_files.hpp"
#include "kiv/common/text_readers.hpp"
#include "kiv/model/logger_adapter.hpp"

namespace vx::kiv {

namespace {

// stat follows links, so a link to a regular file counts, while a dangling link or a path that
// cannot be reached gives false.
bool regular_file(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool is_dir(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

bool check_key_file(const std::string& filepath) {
    const std::string os_release(COMMON_OS_RELEASE_PATH);
    const std::string os_id = get_key_value_from_file(os_release, "ID");
    if (os_id.empty()) {
        check_log().error("get os_id error");
        return false;
    }
    const std::string os_name = get_key_value_from_file(os_release, "NAME");
    if (os_name.empty()) {
        check_log().error("get os_name error");
        return false;
    }
    // Each file with what it is, where it must be and how to get it, logged before the fixed
    // message when none of its candidates is a file.
    struct KeyFile {
        std::vector<std::string> candidates;
        std::string what;
        std::string how;
        const char* message;
    };
    // An ID shorter than five characters is used whole; "centos" gives the key "centoversion", the
    // same key check_os_release looks up.
    const std::string version_key = os_id.substr(0, 5) + "version";
    // The candidates of one entry are alternatives, and one of them is enough. With ID "centos"
    // and NAME "CentOS Linux" the last entry accepts /etc/centos-latest or /etc/CentOLinux.conf.
    const KeyFile key_files[] = {
        {{"/boot/grub2/grub.cfg", "/boot/efi/EFI/" + os_id + "/grub.cfg"},
         "the boot loader configuration (the upgrade and rollback entries go into it)",
         "make it with grub2-mkconfig -o /boot/grub2/grub.cfg (on UEFI: -o /boot/efi/EFI/" + os_id + "/grub.cfg)",
         "can't find key file: grub.cfg"},
        {{std::string(COMMON_ETC_FSTAB_PATH)},
         "the file system table (the check and the rollback read the mounts from it)",
         "write one line per file system the host mounts at boot (fstab(5))",
         "can't find key file: fstab"},
        {{std::string(COMMON_KIV_CONF_PATH)},
         "the configuration of Velantrimox-upgrade",
         "copy the commented sample " + std::string(KIV_CONF_SAMPLE_PATH) + " there and set its [backup] store_path",
         "can't find key file: kiv.conf"},
        {{"/etc/" + os_id + "-latest", "/etc/" + os_name.substr(0, 5) + "Linux.conf"},
         "the version file of the running system (a rollback compares its line " + version_key +
             "=V<release> with the backup's)",
         "the distribution's release package installs it; without one, write that line of this host's release "
         "(for example " +
             version_key + "=V7.9) into /etc/" + os_id + "-latest",
         "can't find key file: os-latest"},
    };
    // The first entry without a file ends the check, so a host lacking several files learns of
    // them one run at a time.
    for (const KeyFile& key_file : key_files) {
        bool found = false;
        for (const std::string& candidate : key_file.candidates)
            if ((found = regular_file(candidate)))
                break;
        if (!found) {
            check_log().error("%s is missing: no file at %s; %s", key_file.what,
                              base::text::join(" or ", key_file.candidates), key_file.how);
            check_log().error(key_file.message);
            return false;
        }
    }
    // Written only after the loop, so a failed check leaves no partial topic in the facts file.
    write_topic_to_file(filepath, "key_file");
    write_item_to_file(filepath, "grub_cfg_exist", "True");
    write_item_to_file(filepath, "fstab_exist", "True");
    write_item_to_file(filepath, "kiv_conf_exist", "True");
    write_item_to_file(filepath, "os_latest_exist", "True\n");
    check_log().info("complete checking key file");
    return true;
}

// Needs at least two fields, since at() throws otherwise; get_mount_point_lst drops shorter lines
// before calling it.
bool is_info_valid(const std::vector<std::string>& mount_info) {
    const std::string& mount_point = mount_info.at(1);
    if (mount_point == "/" || mount_point == "swap" || mount_point == "none")
        return false;
    // A source that is itself a folder marks a bind mount, while one such as UUID=... normally
    // names no folder and passes.
    return !is_dir(mount_info.at(0));
}

std::vector<std::string> get_mount_point_lst() {
    std::vector<std::string> mounts;
    const std::string fstab(COMMON_ETC_FSTAB_PATH);
    // A missing fstab gives an empty list, and so no warnings; one that exists but cannot be
    // opened throws.
    if (!base::fs::exists(fstab))
        return mounts;
    std::ifstream in(fstab);
    if (!in)
        throw base::fs::OsError(errno, fstab);
    std::string line;
    while (std::getline(in, line)) {
        const std::string text = base::text::strip(line);
        // Tested after stripping, so an indented "#" line counts as a comment too.
        if (text.empty() || text.front() == '#')
            continue;
        std::istringstream words(text);
        std::vector<std::string> fields;
        for (std::string word; words >> word;)
            fields.push_back(word);
        if (fields.size() < 2 || !is_info_valid(fields))
            continue;
        // weakly_canonical also accepts a mount point that does not exist yet: it resolves the
        // existing part and normalises the rest.
        mounts.push_back(std::filesystem::weakly_canonical(std::filesystem::absolute(fields[1])).string());
    }
    // getline stops alike at the end of the file and at a read error; without this test a list cut
    // short would pass for the full one.
    if (in.bad())
        throw base::fs::OsError(EIO, fstab);
    return mounts;
}

void check_subdir_in_set(const std::string& dirpath, const std::unordered_set<std::string>& visited_set) {
    for (const std::string& member : visited_set)
        if (is_sub_directory(member, dirpath))
            check_log().warning("subdir %s is above the parent dir %s in fstab, rollback may be abnormal", member,
                                dirpath);
}

bool check_dir_in_fstab() {
    std::unordered_set<std::string> visited;
    // Each path is compared before it is inserted, so only earlier lines count: "/var/log" listed
    // before "/var" draws the warning, the reverse order does not.
    for (const std::string& mount_point : get_mount_point_lst()) {
        if (!visited.empty())
            check_subdir_in_set(mount_point, visited);
        visited.insert(mount_point);
    }
    return true;
}

}  // namespace vx::kiv
