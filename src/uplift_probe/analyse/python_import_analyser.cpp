/*
 * Turns a list of Python scripts into dependency records, one for each module from outside the
 * standard library. PythonImport handles a single script: it reads the text, collects the imported
 * names, cuts them to their top-level part and subtracts the standard library list.
 * PythonImportAnalyser merges the modules of all scripts and looks each one up in the local
 * database, once for the source system and once for the target. Both classes carry an optional
 * configuration directory that decides which standard library list is read.
 */
#include "uplift_probe/analyse/python_import_analyser.hpp"

#include <exception>

#include "base/fs.hpp"
#include "base/text.hpp"
#include "collect/python_imports.hpp"
#include "collect/software/software_collect.hpp"
#include "common/constants/paths.hpp"
#include "common/logger_generator.hpp"
#include "uplift_probe/component/common_attribute.hpp"
#include "uplift_probe/database/knowledge/db_handler_proxy.hpp"

namespace vx::probe::analyse {

namespace text = base::text;

namespace {

auto& LOG() {
    return common::UPLIFT_PROBE_LOG();
}

}  // namespace

std::set<std::string> PythonImport::load_stdlib() {
    return load_stdlib(common::VL_CONFIG_CONFIG_DIR);
}

// A blank line in the list puts an empty string into the set, which has no effect because
// get_imports drops empty names before it compares.
std::set<std::string> PythonImport::load_stdlib(const std::filesystem::path& config_dir) {
    std::set<std::string> out;
    const std::string content = base::fs::read_file(config_dir / "python" / "stdlib");
    for (const std::string& line : text::splitlines(content))
        out.insert(text::strip(line));
    return out;
}

std::array<std::string, 2> PythonImport::get_contents_list(const std::string& file_name) {
    return collect::SoftwareCollect::_get_contents_list(file_name);
}

// The two optional outputs are filled before the result is decided, so they are valid on failure
// too. False with syntax_error also false means that parsing failed for another reason than the
// syntax. Names are added to what raw_imports already holds, and a failed parse leaves it
// untouched.
bool PythonImport::ast_parse(RawImports& raw_imports, std::string_view contents, bool* syntax_error,
                             std::string* message) {
    const collect::PythonImports parsed = collect::parse_python_imports(contents);
    if (syntax_error)
        *syntax_error = parsed.status == collect::PythonImports::Status::SyntaxError;
    if (message)
        *message = parsed.message;
    if (!parsed.parsed())
        return false;
    raw_imports.insert(parsed.names.begin(), parsed.names.end());
    return true;
}

PythonImport::RawImports PythonImport::get_raw_imports(const std::array<std::string, 2>& contents_list,
                                                       const std::string& py_file) const {
    return collect::raw_python_imports(contents_list, py_file, LOG());
}

std::vector<std::string> PythonImport::get_imports(const std::string& py_file) const {
    std::array<std::string, 2> contents_list;
    // Only the reading is guarded: an unreadable script is logged and counts as having no imports,
    // so the other scripts are still analysed. An exception from load_stdlib further down does
    // reach the caller.
    try {
        contents_list = get_contents_list(base::fs::realpath(py_file));
    } catch (const std::exception& e) {
        LOG().warning("%s", e.what());
        return {};
    }
    std::set<std::string> imports;
    for (const auto& name : get_raw_imports(contents_list, py_file)) {
        if (!name || name->empty())
            continue;
        // Keeps the top-level module, the form compared with the standard library list: os.path
        // becomes os, and yaml with yaml.nodes leaves one yaml. Without a dot, find gives npos and
        // substr keeps the whole name.
        imports.insert(name->substr(0, name->find('.')));
    }
    // The list is read from disk again on each call, thus once per readable script.
    const std::set<std::string> stdlib = config_dir_ ? load_stdlib(*config_dir_) : load_stdlib();
    std::vector<std::string> out;
    for (const std::string& name : imports)
        if (!stdlib.count(name))
            out.push_back(name);
    return out;
}

// A prefix test, so a type that carries a suffix after analyser_type is accepted as well.
bool PythonImportAnalyser::is_owner(std::string_view type) {
    return text::startswith(type, analyser_type);
}

std::vector<SubDependentData> PythonImportAnalyser::analyse(const std::string& /*analyse_type*/,
                                                            const std::vector<std::string>& py_files,
                                                            const std::vector<SubDependentData>& result) const {
    if (py_files.empty())
        return result;
    const PythonImport python_import = config_dir_ ? PythonImport(*config_dir_) : PythonImport();
    // One set across all scripts: a module imported by several of them gets one record, and the
    // records come out sorted by module name.
    std::set<std::string> all_python_import_data;
    for (const std::string& py_file : py_files)
        for (const std::string& module : python_import.get_imports(py_file))
            all_python_import_data.insert(module);
    auto& handler = knowledge::store_sink_relay().get_db_handler_obj(knowledge::DbHandlerProxy::local_db);
    std::vector<SubDependentData> out;
    for (const std::string& module : all_python_import_data) {
        // Only the second part of each lookup result is used, so a module gets its record whatever
        // the first part says.
        const std::string src = handler.search_software_by_python_module(module, shared_trait().src_os_name).second;
        const std::string target =
            handler.search_software_by_python_module(module, shared_trait().target_os_name).second;
        out.emplace_back(SubDependentData::Args{.name = module,
                                                .dep_type = std::string(analyser_type),
                                                .dep_from = "python script",
                                                .target_package = target,
                                                .src_package = src});
    }
    out.insert(out.end(), result.begin(), result.end());
    return out;
}

}  // namespace vx::probe::analyse
