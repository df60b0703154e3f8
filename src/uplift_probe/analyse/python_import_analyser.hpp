#pragma once

// The Python import analysis: the modules that scripts import from outside the
// standard library, each with the package that provides it on the source and
// the target distribution. Scripts are read with the collection's reader of
// candidate texts and parsed by the one embedded CPython parser
// (collect/python_imports.hpp); nothing of a script is run.

#include <array>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "uplift_probe/analyse/base_analyser.hpp"
#include "uplift_probe/compat/compat_analysers.hpp"
#include "uplift_probe/datastruct/nested_reliant_record.hpp"

namespace vx::probe::analyse {

class PythonImport {
  public:
    using RawImports = std::set<std::optional<std::string>>;

    // Stripped lines of <config_dir>/python/stdlib; a missing or unreadable
    // list raises vx::base::fs::OsError.
    static std::set<std::string> load_stdlib();
    static std::set<std::string> load_stdlib(const std::filesystem::path& config_dir);
    // [the whole script, its import lines rewritten]; read failures raise.
    static std::array<std::string, 2> get_contents_list(const std::string& file_name);
    // Adds the imported module names of `contents`; false when it does not
    // parse (`syntax_error` tells whether the parser rejected it, `message` why).
    static bool ast_parse(RawImports& raw_imports, std::string_view contents, bool* syntax_error = nullptr,
                          std::string* message = nullptr);

    PythonImport() = default;
    explicit PythonImport(std::filesystem::path config_dir) : config_dir_(std::move(config_dir)) {}

    RawImports get_raw_imports(const std::array<std::string, 2>& contents_list, const std::string& py_file) const;
    std::vector<std::string> get_imports(const std::string& py_file) const;

  private:
    std::optional<std::filesystem::path> config_dir_;
};

class PythonImportAnalyser : public BaseAnalyser {
  public:
    static constexpr std::string_view analyser_type = compat::PYTHON_IMPORT_ANALYSER_TYPE;

    PythonImportAnalyser() = default;
    explicit PythonImportAnalyser(std::filesystem::path config_dir) : config_dir_(std::move(config_dir)) {}

    static bool is_owner(std::string_view analyser_type);
    // New records (one per distinct module) followed by `result`; `result`
    // itself when `py_files` is empty.
    std::vector<SubDependentData> analyse(const std::string& analyse_type, const std::vector<std::string>& py_files,
                                          const std::vector<SubDependentData>& result) const;

  private:
    std::optional<std::filesystem::path> config_dir_;
};

}  // namespace vx::probe::analyse
