#pragma once

// The package of one distribution that provides a Python module or a Python
// language version, from its primary and filelists databases.

#include <cstdint>
#include <string>
#include <vector>

namespace vx::probe::knowledge {

class PythonModuleDataOp {
  public:
    // By the provides rows named `module`; when there are none, by the
    // directories <...>site-packages/<module> and their sub-directories in the
    // file lists (one vote per directory row). The package file name, or "".
    static std::string find_software_by_python_module(const std::string& module, const std::string& primary_db_path,
                                                      const std::string& filelists_db_path);
    // pkgKey of every filelist row whose directory is site-packages/<module> or
    // lies below it; the module name is literal text, compared exactly.
    static std::vector<std::int64_t> find_pkg_keys_by_site_packages(const std::string& module,
                                                                    const std::string& filelists_db_path);
};

class PythonVersionDataOp {
  public:
    // The package that provides "python(abi)" at exactly this version, or "".
    static std::string find_software_by_python_version(const std::string& python_version,
                                                       const std::string& primary_db_path);
};

// decorate_software of the location of the most frequent key; "" for none.
std::string package_of_most_frequent(const std::vector<std::int64_t>& keys, const std::string& primary_db_path);

}  // namespace vx::probe::knowledge
