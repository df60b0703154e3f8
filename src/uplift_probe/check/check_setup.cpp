// Set-up of the software check: the target metadata folder, the target and
// extra repository stores, the solver switch, and the package mapping file of
// the rsync scheme.

#include <algorithm>
#include <string_view>

#include "base/fs.hpp"
#include "base/text.hpp"
#include "common/constants/choices.hpp"
#include "common/constants/configs.hpp"
#include "common/exception.hpp"
#include "common/logger_generator.hpp"
#include "uplift_probe/check/software_check.hpp"
#include "uplift_probe/datastruct/fetch_hint.hpp"
#include "uplift_probe/datastruct/field_record.hpp"
#include "uplift_probe/tool/json_file.hpp"

namespace vx::probe::check {

namespace text = base::text;

namespace {

auto& LOG() {
    return common::UPLIFT_PROBE_LOG();
}

std::string base_field(const std::optional<CollectTypeData>& base_info, std::string_view field) {
    if (!base_info || !base_info->has(field))
        return "";
    return text_form(base_info->get(field));
}

// Letters, digits, ".", "_" and "-", not empty, and neither "." nor "..".
bool is_plain_name(std::string_view name) {
    if (name.empty() || name == "." || name == "..")
        return false;
    return std::all_of(name.begin(), name.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '_' ||
               c == '-';
    });
}

// The refusal of a folder given as -repo: its cause, then the fixed failure.
[[noreturn]] void refuse_bare_folder(const std::string& folder, const std::string& cause) {
    LOG().error(cause);
    throw common::BaseCustomException("repo source " + text::mask_url_credentials(folder) + " error");
}

}  // namespace

void SoftwareCheck::_init_database() {
    if (text::lower(base_field(src_base_info, "os_name")).find(common::UBUNTU) != std::string::npos)
        enable_libsolv = false;

    const std::string dest_data_path = base::fs::join(output_debug_path, "dest_data");
    if (!base::fs::lexists(dest_data_path)) {
        base::fs::make_dirs(dest_data_path, common::DIR_MODE);
        recurse_chmod(output_debug_path, common::DIR_MODE, common::FILE_MODE);
    }
    dest_data.enable_libsolv = enable_libsolv;
    // A single source's target records are read from a guess while its solver file is made.
    if (enable_libsolv)
        dest_data.on_databases_ready = [this](const std::string& folder) { _begin_early_read_ahead(folder); };
    dest_data.ahead = store_ahead;
    // A folder given as a bare path is taken for the store of an earlier check only when it holds
    // that store's map file: any other folder would hand the solver whatever solver files lie in it.
    const std::string given = text::strip(repo_sources);
    if (!text::startswith(given, "http") && !text::startswith(given, "file:///") && base::fs::exists(given) &&
        DestDatabaseOperate::map_files(given).empty()) {
        dest_data.on_databases_ready = nullptr;
        dest_data.ahead = nullptr;
        refuse_bare_folder(given, fetch_hint::bare_folder(given));
    }
    dest_data.add_source(repo_sources, dest_data_path);
    dest_data.on_databases_ready = nullptr;
    dest_data.ahead = nullptr;
    // A store whose fetch did not finish: without its databases the solver would start with no
    // target at all.
    const std::string wanted = enable_libsolv ? ".solv" : std::string(DestDatabaseOperate::PRIMARY_SQLITE);
    if (dest_data.output_dir != dest_data_path && dest_data.find_file_by_suffix(wanted).empty())
        refuse_bare_folder(given, fetch_hint::store_without_databases(given, wanted));

    const std::string qzpkgs_path =
        base::fs::join(database_dir, target_os_name, base_field(src_base_info, "arch"), std::string(common::QZPKGS));
    if (base::fs::lexists(qzpkgs_path)) {
        dest_qzpkgs_data.add_source(qzpkgs_path, qzpkgs_path);
    } else {
        LOG().warning("qzpkgs database " + qzpkgs_path + " not exists");
    }
    _read_package_mapping();
}

void SoftwareCheck::_read_package_mapping() {
    if (schema != common::UpgradeSchemeType::RSYNC_UPGRADE)
        return;
    // The name becomes one file name in the mapping folder; nothing else may reach the path.
    const std::string name = os_name.value_or("");
    if (!is_plain_name(name)) {
        throw common::BaseCustomException("source system name " + text::repr(name) +
                                          " can not name a package mapping file: use letters, digits, '.', '_' "
                                          "and '-' only");
    }
    const std::string path = base::fs::join(config_dir, std::string(common::PACKAGE_MAPPING), text::upper(name));
    LOG().info("load package mapping " + path);
    if (!base::fs::lexists(path)) {
        LOG().warning("file " + path + " not exists for scheme " + std::to_string(schema));
        return;
    }
    std::vector<std::string> lines;
    try {
        const std::string content = base::fs::read_file(path);
        std::size_t start = 0;
        while (start < content.size()) {
            const std::size_t end = content.find('\n', start);
            if (end == std::string::npos) {
                lines.push_back(content.substr(start));
                break;
            }
            lines.push_back(content.substr(start, end - start + 1));
            start = end + 1;
        }
    } catch (const base::fs::OsError& error) {
        LOG().warning(error.what());
        LOG().warning("read " + path + " error");
        return;
    }
    _parse_package_mapping(lines);
}

void SoftwareCheck::_parse_package_mapping(const std::vector<std::string>& data) {
    for (const std::string& raw : data) {
        const std::string line = text::strip(raw);
        if (line.empty() || line.starts_with('#'))
            continue;
        if (line.find("->") == std::string::npos && line.find(':') == std::string::npos) {
            extra_pkg.push_back(line);
            continue;
        }
        std::vector<std::string> parts = text::split(line, "->");
        if (parts.size() != 2)
            parts = text::split(line, ":");
        if (parts.size() != 2) {
            LOG().warning("parse package mapping \"" + line + "\" error");
            continue;
        }
        const std::string key = text::strip(parts[0]);
        const std::string value = text::strip(parts[1]);
        if (!package_mapping.contains(key))
            package_mapping[key] = base::json::Value::array();
        base::json::Value& names = package_mapping[key];
        for (const std::string& name : text::split(value)) {
            if (std::find(names.begin(), names.end(), base::json::Value(name)) == names.end())
                names.push_back(name);
        }
    }
}

}  // namespace vx::probe::check
