/*
 * Finds the release version of the system below a given root and records it in the facts file. ID
 * and NAME from os-release decide which version file is read and which key is looked up in it.
 * Each step that finds nothing logs its own error and returns an empty string, which the check
 * stage counts as a failure.
 */
#include "kiv/check/check_os_release.hpp"

#include "base/fs.hpp"
#include "base/process.hpp"
#include "base/text.hpp"
#include "kiv/check/check_support.hpp"
#include "kiv/common/config_access.hpp"
#include "kiv/common/constants.hpp"
#include "kiv/common/state_files.hpp"
#include "kiv/common/text_readers.hpp"

namespace vx::kiv {

std::string check_os_release(const std::string& filepath, const std::string& root) {
    const std::string os_release = root + std::string(COMMON_OS_RELEASE_PATH);
    const std::string os_id = get_key_value_from_file(os_release, "ID");
    if (os_id.empty()) {
        check_log().error("failed to get os_id");
        return {};
    }
    const std::string os_name = get_key_value_from_file(os_release, "NAME");
    if (os_name.empty()) {
        check_log().error("failed to get os_name");
        return {};
    }
    const std::string os_info_file = root + "/etc/" + os_id + "-latest";
    const std::string os_linux_conf = root + "/etc/" + os_name.substr(0, 5) + "Linux.conf";
    std::string sys_info_file;
    // The "-latest" file wins when both are readable; the other is then not consulted, even if the
    // first lacks the version line.
    if (is_file_readable(os_info_file)) {
        sys_info_file = os_info_file;
    } else if (is_file_readable(os_linux_conf)) {
        sys_info_file = os_linux_conf;
    } else {
        check_log().error("failed to find OS version file");
        return {};
    }
    // Read as text: the file's own line ends become "\n".
    const std::string content = base::process::normalize_newlines(base::fs::read_file(sys_info_file));
    const std::string os_release_value =
        version_of_lines(base::text::readlines(content), os_id.substr(0, 5) + "version");
    // Checked before the topic is written, so the facts file does not get a topic without its
    // item.
    if (os_release_value.empty()) {
        check_log().error("failed to find OS version");
        return {};
    }
    write_topic_to_file(filepath, "os_release");
    write_item_to_file(filepath, "os_release", os_release_value);
    check_log().debug("check os release done");
    return os_release_value;
}

}  // namespace vx::kiv
