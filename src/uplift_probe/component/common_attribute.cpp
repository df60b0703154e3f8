/*
 * Keeps the system names, the architecture and the database paths derived from them in one object
 * shared by the whole process. set_config fills all of these and tells whether the paths exist;
 * set_hardware_config sets the target name alone, which the card comparison reads.
 */
#include "uplift_probe/component/common_attribute.hpp"

#include <sys/stat.h>

#include "base/fs.hpp"
#include "common/constants/paths.hpp"
#include "uplift_probe/tool/utils.hpp"

namespace vx::probe {

CommonAttribute::CommonAttribute()
    : src_os_file_content(base::json::Value::object()),
      target_os_file_content(base::json::Value::object()),
      diff_os_file_content(base::json::Value::object()) {}

bool CommonAttribute::set_config(const std::string& src_os_name_, const std::string& target_os_name_,
                                 const std::string& os_arch_, bool batch_) {
    return set_config(src_os_name_, target_os_name_, os_arch_, batch_, std::filesystem::path(common::DATABASE_DIR));
}

bool CommonAttribute::set_config(const std::string& src_os_name_, const std::string& target_os_name_,
                                 const std::string& os_arch_, bool batch_, const std::filesystem::path& database_dir) {
    // The fields are overwritten before the check, so after a false result the object holds the
    // new values, not the earlier ones.
    src_os_name = src_os_name_;
    target_os_name = target_os_name_;
    os_arch = os_arch_;
    batch = batch_;
    src_os_primary_path = get_db_path(src_os_name, os_arch, "primary", database_dir);
    target_os_primary_path = get_db_path(target_os_name, os_arch, "primary", database_dir);
    src_os_filelists_path = get_db_path(src_os_name, os_arch, "filelists", database_dir);
    target_os_filelists_path = get_db_path(target_os_name, os_arch, "filelists", database_dir);
    // Source "a" and target "b" give the folder "a-b", so the direction matters.
    source_file_dir = base::fs::join(database_dir.string(), src_os_name + "-" + target_os_name);
    return _check_paths({src_os_primary_path, target_os_primary_path, source_file_dir, src_os_filelists_path,
                         target_os_filelists_path});
}

void CommonAttribute::set_hardware_config(const std::string& target_os_name_) {
    target_os_name = target_os_name_;
}

// stat follows symbolic links, so a dangling link counts as absent; whether a path is a file or a
// folder is not looked at.
bool CommonAttribute::_check_paths(const std::vector<std::string>& paths) {
    for (const std::string& path : paths) {
        struct stat st {};
        if (::stat(path.c_str(), &st) != 0)
            return false;
    }
    return true;
}

// Built on the first call, so it can also be used during static initialisation.
CommonAttribute& shared_trait() {
    static CommonAttribute instance;
    return instance;
}

}  // namespace vx::probe
