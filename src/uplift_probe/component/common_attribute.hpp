#pragma once

// The one shared configuration of an upgrade check: which source and target
// distributions it serves, the architecture, and where their package
// databases lie. Every component reads and writes the process-wide instance
// shared_trait(), never a copy.

#include <filesystem>
#include <string>
#include <vector>

#include "base/json.hpp"

namespace vx::probe {

class CommonAttribute {
  public:
    CommonAttribute();

    std::string src_os_name;
    std::string target_os_name;
    std::string os_arch;
    std::string src_os_primary_path;
    std::string target_os_primary_path;
    std::string src_os_filelists_path;
    std::string target_os_filelists_path;
    std::string source_file_dir;
    base::json::Value src_os_file_content;
    base::json::Value target_os_file_content;
    base::json::Value diff_os_file_content;
    bool batch = false;

    // Stores the names, the architecture and `batch`, resolves the four
    // database files with get_db_path (its BaseCustomException passes on, the
    // fields set before it keep their new values) and the pair folder
    // <database_dir>/<src>-<target>. True when all five exist.
    bool set_config(const std::string& src_os_name, const std::string& target_os_name, const std::string& os_arch,
                    bool batch);
    bool set_config(const std::string& src_os_name, const std::string& target_os_name, const std::string& os_arch,
                    bool batch, const std::filesystem::path& database_dir);

    void set_hardware_config(const std::string& target_os_name);

    // True when every path exists (a dangling link does not); true when empty.
    static bool _check_paths(const std::vector<std::string>& paths);
};

// The process-wide instance.
CommonAttribute& shared_trait();

}  // namespace vx::probe
