/*
 * Checks each collected package of the source system for what its dependencies become on the
 * target system, and writes one JSON report per package. run drives it: three analyses produce
 * dependency records from ELF symbols, rpm requirements and Python imports, the package data
 * builder turns them into report data, and the report yields a verdict. The verdicts are kept
 * until the loop is over and are then entered into copies of the relationship files. Everything is
 * written below output_path, which is the output root joined with the job id.
 */
#include "uplift_probe/compat/compat_check.hpp"

#include <sys/stat.h>

#include <cstdlib>

#include "base/fs.hpp"
#include "base/text.hpp"
#include "common/constants/configs.hpp"
#include "common/constants/paths.hpp"
#include "common/exception.hpp"
#include "common/logger_generator.hpp"
#include "uplift_probe/compat/job_id.hpp"
#include "uplift_probe/component/common_attribute.hpp"
#include "uplift_probe/database/knowledge/db_handler_proxy.hpp"
#include "uplift_probe/datastruct/field_record.hpp"
#include "uplift_probe/datastruct/package_kinship.hpp"
#include "uplift_probe/tool/json_file.hpp"
#include "uplift_probe/tool/utils.hpp"

namespace vx::probe::compat {

using base::json::Value;

namespace {

base::logging::Logger& LOG() {
    return common::UPLIFT_PROBE_LOG();
}

// Lenient on purpose of the callers' loops: a value that is no list gives no entries, and entries
// that are not texts are left out, so ["a", 1, "b"] gives a and b.
std::vector<std::string> text_list(const Value& value) {
    std::vector<std::string> out;
    if (!value.is_array())
        return out;
    for (const Value& entry : value) {
        if (entry.is_string())
            out.push_back(entry.get<std::string>());
    }
    return out;
}

bool contains(const std::vector<std::string>& list, const std::string& name) {
    return std::find(list.begin(), list.end(), name) != list.end();
}

void make_result_dir(const std::string& path) {
    // Whatever already stands at the path is left as it is, its mode included, so a repeated run
    // does not change it.
    if (base::fs::lexists(path))
        return;
    base::fs::makedirs(path, common::NEW_DIR_MODE, true);
    // The mode is set again for the last directory alone; parents made on the way keep what
    // makedirs gave them.
    base::fs::chmod(path, common::DIR_MODE);
}

}  // namespace

// A "/" in the name would make the report path point into a subdirectory: "a/b" becomes
// "a#b.json".
std::string report_file_name(const std::string& software_name) {
    return base::text::replace(software_name, "/", "#") + ".json";
}

CompatCheck::CompatCheck(std::string relationship_files_, const SoftwareCollectData::Map& src_collect_results_,
                         const CollectTypeData& src_base_info_, CompatAnalysers analysers)
    : CompatCheck(std::move(relationship_files_), src_collect_results_, src_base_info_, std::move(analysers),
                  std::string(common::UPLIFT_PROBE_DIR)) {}

// Members are initialised in the order of their declaration, and output_path reads the member
// job_id, so job_id has to be declared before it. The analysers are taken apart here: each pointer
// moves into a member of its own.
CompatCheck::CompatCheck(std::string relationship_files_, const SoftwareCollectData::Map& src_collect_results_,
                         const CollectTypeData& src_base_info_, CompatAnalysers analysers,
                         const std::string& output_root)
    : db_handler(knowledge::store_sink_relay().get_db_handler_obj(knowledge::DbHandlerProxy::local_db)),
      relationship_files(std::move(relationship_files_)),
      src_collect_results(src_collect_results_),
      src_base_info(src_base_info_),
      job_id(require_job_id(src_base_info_.uuid())),
      output_path(base::fs::join(output_root, job_id)),
      pkgfile_need_examiner(std::move(analysers.require_analyser)),
      package_data_builder(std::move(analysers.package_data_builder)),
      python_std_import(std::move(analysers.python_std_import)) {
    // Tests the members and not the parameter, whose pointers are null after the move. The
    // analyses below use both without a further test.
    if (!pkgfile_need_examiner || !package_data_builder)
        throw common::BaseCustomException("the compatibility check lacks its software analysers");
}

void CompatCheck::run() {
    db_handler.check();
    std::vector<std::string> legacy_packages;
    // The full list of names is needed before the first analysis, because a package may depend on
    // one that comes later in the map.
    for (const auto& [name, record] : src_collect_results)
        legacy_packages.push_back(name);
    const std::string software_report_path = base::fs::join(output_path, "software_report");
    make_result_dir(software_report_path);

    std::vector<std::pair<std::string, bool>> software_uncompatible;
    for (const auto& [name, record] : src_collect_results) {
        LOG().info("%s", "analyse compatibility for " + name);
        const double start_time = now_seconds();
        std::vector<SubDependentData> sub_item_depends = _analyse_elf_file(record, legacy_packages);
        // The returned vector lives until the loop ends, so its records can be moved out. The ELF
        // records stay in front, followed by those of the requirements and then of the imports.
        for (auto& item : _analyse_rpm_require(record, legacy_packages))
            sub_item_depends.push_back(std::move(item));
        for (auto& item : _analyse_python_import(record))
            sub_item_depends.push_back(std::move(item));
        ReportData report;
        SoftwareReportData translate_data = package_data_builder->gen_package_data(sub_item_depends, name);
        report.add_package_data(std::move(translate_data), name, start_time);
        const bool uncompatible = report.is_software_uncompatible();
        bool replaced = false;
        // Keeps one verdict per name in the order of first appearance; for a repeated name the
        // later verdict replaces the earlier one.
        for (auto& [kept, flag] : software_uncompatible) {
            if (kept == name) {
                flag = uncompatible;
                replaced = true;
            }
        }
        if (!replaced)
            software_uncompatible.emplace_back(name, uncompatible);
        const std::string report_path = base::fs::join(software_report_path, report_file_name(name));
        save_data_to_json_file(report_path, report.to_json());
        LOG().info("%s", "The results for " + name + " are saved: " + report_path);
    }
    // Has to wait for the loop, as one relationship file may name several of the packages.
    _write_relationship(software_uncompatible);
    LOG().info("Check finished!");
}

// Makes one record per ELF file and needed library, so a library needed by two files appears
// twice, each with the changes that concern that file's own symbols.
std::vector<SubDependentData> CompatCheck::_analyse_elf_file(const SoftwareCollectData& software_info,
                                                             const std::vector<std::string>& legacy_packages) {
    std::vector<SubDependentData> result;
    Value symbols_all = Value::array();
    const Value& so_requires = software_info.get("so_requires");
    for (const auto& symbol : software_info.symbols()) {
        const std::string elf_name = symbol.elf_name().is_string() ? symbol.elf_name().get<std::string>() : "";
        const Value elf_symbol = symbol.elf_symbol().is_array() ? symbol.elf_symbol() : Value::array();
        // Gathered before the libraries are looked at, so the symbols of a file whose libraries
        // are all skipped below still count.
        for (const Value& name : elf_symbol)
            symbols_all.push_back(name);
        for (const std::string& so_name : text_list(symbol.require_so())) {
            std::string owner;
            if (so_requires.is_object()) {
                const auto it = so_requires.find(so_name);
                if (it != so_requires.end() && it->is_string())
                    owner = it->get<std::string>();
            }
            // A library owned by one of the collected packages gives no record. One without a
            // known owner is not skipped and goes on to the look-up.
            if (!owner.empty() && contains(legacy_packages, owner))
                continue;
            auto [src_package, target_package, interfaces] = _search_lib_dep_info(so_name);
            (void)src_package;
            SubDependentData dependent(SubDependentData::Args{
                .name = so_name,
                .dep_type = "elf",
                .dep_from = base::fs::basename(elf_name),
                .target_package = add_rpm_after_package_name(target_package),
                .src_package = add_rpm_after_package_name(owner),
            });
            // Must come before the move in the next line, since it fills the c_interface of
            // `dependent`.
            _get_different_extra_interface(so_name, dependent, elf_symbol, interfaces);
            result.push_back(std::move(dependent));
        }
    }
    if (!result.empty()) {
        // The symbols of all files go as one row into the first record instead of being repeated
        // in each: files with f, g and with h give ["elf_external_interface", "f", "g", "h"].
        // Without any record there is no place for the row and it is not built.
        Value external = Value::array({"elf_external_interface"});
        for (const Value& name : symbols_all)
            external.push_back(name);
        result.front().c_interface.push_back(std::move(external));
    }
    return result;
}

// The result of the interface comparison comes first, and the file search fills in just the
// package names it leaves empty, each for its own system. `info` is read whether or not something
// was found, so it needs three entries, the first two of them texts; at() throws if one is
// lacking.
std::tuple<std::string, std::string, Value> CompatCheck::_search_lib_dep_info(const std::string& lib_name) {
    auto [found, info] = db_handler.search_abi_diff(lib_name);
    (void)found;
    std::string src_package = info.at(0).get<std::string>();
    std::string target_package = info.at(1).get<std::string>();
    if (src_package.empty())
        src_package = knowledge::LocalDbHandler::search_software_by_file(lib_name, shared_trait().src_os_name).second;
    if (target_package.empty()) {
        target_package =
            knowledge::LocalDbHandler::search_software_by_file(lib_name, shared_trait().target_os_name).second;
    }
    return {std::move(src_package), std::move(target_package), info.at(2)};
}

// Keeps the changes that touch a symbol this ELF file uses. The third entry of a change is matched
// exactly against elf_symbol: a change with "foo_init" there is kept if the file lists "foo_init"
// and dropped otherwise. Changes that merely add an interface are dropped before any match.
void CompatCheck::_get_different_extra_interface(const std::string& lib_name, SubDependentData& dependent,
                                                 const Value& elf_symbol, const Value& different_interface) {
    if (!different_interface.is_array() || different_interface.empty()) {
        LOG().debug("%s has no different interface", lib_name);
        return;
    }
    for (const Value& change : different_interface) {
        if (!change.is_array() || change.empty())
            continue;
        const Value copy = change;
        if (copy.at(0) == Value("added"))
            continue;
        // Entry 2 is read below, so shorter rows are passed over instead of making at() throw.
        if (copy.size() < 3)
            continue;
        bool used = false;
        if (elf_symbol.is_array()) {
            for (const Value& name : elf_symbol)
                used = used || name == copy.at(2);
        }
        if (used)
            dependent.c_interface.push_back(copy);
    }
}

// A requirement met by a collected package is marked RESERVED without asking the analyser. The
// others are parsed and resolved for the target system, because get_software is called with its
// default for the last argument. If the map is no object the result is empty.
std::vector<SubDependentData> CompatCheck::_analyse_rpm_require(const SoftwareCollectData& software_info,
                                                                const std::vector<std::string>& legacy_packages) {
    std::vector<SubDependentData> result;
    const Value& requires_map = software_info.get("rpm_requires");
    if (!requires_map.is_object())
        return result;
    const std::string type(RequireAnalyser::analyser_type.first);
    for (const auto& [require, source] : requires_map.items()) {
        // A source that is no text becomes "", and the requirement is still recorded.
        const std::string src = source.is_string() ? source.get<std::string>() : "";
        std::string target_package;
        if (contains(legacy_packages, src)) {
            target_package = std::string(common::RESERVED);
        } else {
            const Value parsed = pkgfile_need_examiner->parse_require(require);
            target_package = add_rpm_after_package_name(pkgfile_need_examiner->get_software(parsed, type));
        }
        result.emplace_back(SubDependentData::Args{
            .name = require,
            .dep_type = type,
            .target_package = target_package,
            .src_package = add_rpm_after_package_name(src),
        });
    }
    return result;
}

// Modules of the standard library give no record. The others are searched once under the source
// system's name and once under the target's, and the package names are used just as the search
// returns them, unlike in the other two analyses.
std::vector<SubDependentData> CompatCheck::_analyse_python_import(const SoftwareCollectData& software_info) {
    std::vector<SubDependentData> result;
    knowledge::LocalDbHandler& handler =
        knowledge::store_sink_relay().get_db_handler_obj(knowledge::DbHandlerProxy::local_db);
    for (const std::string& module : text_list(software_info.get("python_import"))) {
        if (python_std_import.count(module))
            continue;
        const std::string src = handler.search_software_by_python_module(module, shared_trait().src_os_name).second;
        const std::string target =
            handler.search_software_by_python_module(module, shared_trait().target_os_name).second;
        result.emplace_back(SubDependentData::Args{
            .name = module,
            .dep_type = std::string(PYTHON_IMPORT_ANALYSER_TYPE),
            .dep_from = "python script",
            .target_package = target,
            .src_package = src,
        });
    }
    return result;
}

// Turns the comma-separated input into a list of .json paths. "a.json, /data/rel" gives a.json as
// an absolute path and the .json entries directly inside /data/rel; deeper directories are not
// searched. Empty pieces are ignored, so empty input gives an empty list.
std::vector<std::string> CompatCheck::_parse_relationship_files() const {
    LOG().info("%s", "Input relationship results: " + relationship_files);
    std::vector<std::string> files;
    for (const std::string& raw : base::text::split(base::text::strip(relationship_files), ",")) {
        const std::string piece = base::text::strip(raw);
        if (piece.empty())
            continue;
        // "~" has to be expanded before abspath, which would otherwise take it for a directory
        // below the current one.
        const std::string path = base::fs::realpath(base::fs::abspath(base::fs::expanduser(piece)));
        struct stat st {};
        // A missing path costs a warning and not the run, so the remaining pieces are still used.
        if (::stat(path.c_str(), &st) != 0) {
            LOG().warning("%s", "file " + path + " not exists");
            continue;
        }
        if (S_ISREG(st.st_mode)) {
            // A regular file with another ending is left out without a message.
            if (base::text::endswith(path, ".json"))
                files.push_back(path);
        } else if (S_ISDIR(st.st_mode)) {
            for (const std::string& entry : base::fs::listdir(path)) {
                if (base::text::endswith(entry, ".json"))
                    files.push_back(base::fs::join(path, entry));
            }
        } else {
            LOG().warning("%s", "UNKNOWN file type: " + path);
        }
    }
    return files;
}

// Each file is loaded, given the verdicts and saved under its own base name in software_relation,
// so /data/rel.json ends up as software_relation/rel.json below output_path. Without input files
// the directory is not made.
void CompatCheck::_write_relationship(const std::vector<std::pair<std::string, bool>>& software_uncompatible) const {
    const auto files = _parse_relationship_files();
    if (files.empty())
        return;
    const std::string relationship_path = base::fs::join(output_path, "software_relation");
    make_result_dir(relationship_path);
    for (const std::string& file : files) {
        auto relation = SoftwareRelationship::load(file);
        for (const auto& [name, flag] : software_uncompatible) {
            // A relationship file need not name each checked package; verdicts without a record in
            // it are passed over, and records of packages that were not checked keep their flag.
            if (auto* record = relation.find(name))
                record->set_is_uncompatible(flag);
        }
        const std::string relation_final_result_path = base::fs::join(relationship_path, base::fs::basename(file));
        save_data_to_json_file(relation_final_result_path, relation.to_json());
        LOG().info("%s", "The relationship results for " + file + " are changed to: " + relation_final_result_path);
    }
}

}  // namespace vx::probe::compat
