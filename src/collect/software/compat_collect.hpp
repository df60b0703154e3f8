// CompactCollect, the compat-collect command's collection of software that the user names:
// installed packages and paths (separated by ","). For each its files, then package
// requirements, shared-library needs, the undefined dynamic symbols of its ELF files, the
// packages it requires, the commands its shell scripts run, and the imports and modules of its
// Python scripts.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "collect/software/software_collect.hpp"

namespace vx::collect {

class CompactCollect : public SoftwareCollect {
  public:
    static constexpr std::string_view COLLECT_TYPE = COMPACT_COLLECT;

    // Creates the task directory with base_info.json; `softwares` is not examined yet.
    explicit CompactCollect(std::string softwares, const CollectLocations& locations = {}, SoftwareHost host = {});

    std::string softwares;

    void collect() override;

    // The named entries: split at ",", trimmed, empty pieces dropped, trailing "/" removed.
    static std::vector<std::string> named_entries(std::string_view softwares);

    void _check_validate_and_get_files();
    void _get_symbols();
    // The undefined dynamic symbols that `nm -D` lists for the file, in order.
    static std::vector<std::string> _get_elf_symbol(const std::string& elf_file);
    static std::vector<std::string> parse_undefined_symbols(const std::string& nm_output);
    void _get_shell_command();
    // Commands of the "executable(...)" lines of a shell's requirement listing.
    static std::vector<std::string> commands_of_requirement_lines(const std::vector<std::string>& lines);
};

}  // namespace vx::collect
