#include "collect/config_migrate/conf_migrate.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <filesystem>
#include <optional>
#include <string_view>
#include <system_error>

#include <fmt/format.h>

#include "base/file_lock.hpp"
#include "base/fs.hpp"
#include "base/interrupt.hpp"
#include "base/text.hpp"
#include "base/uuid.hpp"
#include "collect/collect_tool/utils.hpp"
#include "collect/component/decompress_factory.hpp"
#include "collect/config_migrate/config_migrate_migrate.hpp"
#include "collect/config_migrate/config_migrate_retry.hpp"
#include "collect/config_migrate/config_migrate_rollback.hpp"
#include "collect/gather_setting.hpp"
#include "common/exception.hpp"
#include "common/host_root.hpp"
#include "common/logger_generator.hpp"

namespace vx::collect::config_migrate {

namespace bfs = base::fs;
namespace json = base::json;
namespace text = base::text;
using common::BaseCustomException;
using common::on_host;

namespace {

auto& LOG() {
    return common::CLIENT_LOG();
}

std::optional<std::string> given(std::optional<std::string> value) {
    if (value && value->empty())
        return std::nullopt;
    return value;
}

// The header prefixes and the item field each fills, in the order they are tested.
constexpr std::pair<std::string_view, std::string_view> kHeaderLines[] = {
    {"# service_path:", "service_path"},
    {"# backup_path:", "backup_path"},
    {"# rpm_name:", "rpm_name"},
    {"# target_rpm_name:", "target_rpm_name"},
    {"# src_os:", "src_os"},
    {"# target_os:", "target_os"},
    {"# file_name:", "filename"},
};

void remove_tree(const std::string& path) {
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
    if (ec)
        throw bfs::OsError(ec.value(), path);
}

constexpr std::string_view kUnpacking = ".unpacking";
constexpr std::string_view kExtract = ".extract-";

// The unpack folder that `name` in the output folder belongs to: the name itself for
// ".<job>.unpacking", "<unpack folder>" for the extraction folder "." + "<unpack folder>" +
// ".extract-XXXXXX" that the archive reader makes beside it; nothing for any other name.
std::optional<std::string> unpack_folder_of(const std::string& name) {
    if (name.size() > kUnpacking.size() + 1 && name[0] == '.' && text::endswith(name, kUnpacking))
        return name;
    const std::size_t extract = name.rfind(kExtract);
    if (extract == std::string::npos || name.size() != extract + kExtract.size() + 6 || name[0] != '.')
        return std::nullopt;
    const std::string owner = name.substr(1, extract - 1);
    if (owner.size() > kUnpacking.size() + 1 && owner[0] == '.' && text::endswith(owner, kUnpacking))
        return owner;
    return std::nullopt;
}

// Removes what runs killed while they unpacked left in `output_path`: their unpack folders
// (".<job>.unpacking") and the extraction folders beside them. A run holds a lock on its unpack
// folder from its making to its renaming, so a folder whose lock can be taken, or that is gone,
// has no live owner. Links, files and other names are left alone.
void sweep_dead_unpacking(const std::string& output_path) {
    for (const std::string& name : bfs::listdir(output_path)) {
        const std::optional<std::string> owner = unpack_folder_of(name);
        const std::string path = bfs::join(output_path, name);
        struct stat st {};
        if (!owner || ::lstat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
            continue;
        std::optional<bfs::FileLock> lock;
        try {
            lock = bfs::FileLock::try_take(bfs::join(output_path, *owner), O_RDONLY | O_DIRECTORY | O_NOFOLLOW);
            if (!lock)
                continue;  // a live run's
        } catch (const bfs::OsError& e) {
            if (e.errnum() != ENOENT)
                continue;  // no folder of ours (a link, a file)
        }
        LOG().info(fmt::format("remove the unpack folder {} of an ended run", path));
        remove_tree(path);
    }
}

}  // namespace

bool is_job_id(const std::string& job_id) {
    if (job_id.empty() || job_id.size() > NAME_MAX || job_id == "." || job_id == "..")
        return false;
    return std::all_of(job_id.begin(), job_id.end(), [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '_' || c == '-';
    });
}

ConfMigrate::ConfMigrate(std::optional<std::string> migrate, std::optional<std::string> input_path, bool rollback)
    : migrate(given(std::move(migrate))),
      input_path(given(std::move(input_path))),
      rollback(rollback),
      output_path(bfs::join(on_host(OUTPUT_DIR), CFGFILE_TRANSFER)),
      migrate_results_path(on_host(MIGRATE_RESULTS_PATH)) {}

void ConfMigrate::run() {
    if (input_path)
        migrate_results_path = text::strip(*input_path);
    _load_migrate_data();
    if (rollback)
        _rollback();
    else if (migrate)
        input_path ? _retry() : _migrate();
}

void ConfMigrate::_migrate() {
    LOG().info("start migrate service");
    ConfigMigrateMigrate(*migrate_results, output_path, migrate_results_path).run();
}

void ConfMigrate::_retry() {
    LOG().info("start retry migrate service");
    ConfigMigrateRetry(*migrate_results, output_path, migrate_results_path).run();
}

void ConfMigrate::_rollback() {
    LOG().info("start rollback service");
    ConfigMigrateRollback(*migrate_results, output_path, migrate_results_path).run();
}

void ConfMigrate::_load_migrate_data() {
    if (input_path || rollback) {
        migrate_results = MigrateExecuteData::load(migrate_results_path);
        if (migrate)
            _decompress_and_load_migrate_data(migrate_results->uuid);
        return;
    }
    const std::string job_id = base::uuid1();
    _decompress_and_load_migrate_data(job_id);
    _parse_migrate_data(job_id);
}

void ConfMigrate::_decompress_and_load_migrate_data(const std::string& job_id) {
    if (!is_job_id(job_id))
        throw BaseCustomException(fmt::format("Job id {} error, it must be one path component", text::repr(job_id)));
    if (!migrate || !text::endswith(*migrate, ".tar.gz"))
        throw BaseCustomException(fmt::format("Data {} error", migrate.value_or("(no package)")));
    const std::string package = bfs::realpath(bfs::abspath(bfs::expanduser(*migrate)));
    const std::string job_folder = bfs::join(output_path, job_id);
    const std::string staging = bfs::join(output_path, "." + job_id + ".unpacking");
    const std::string earlier = bfs::join(output_path, "." + job_id + ".earlier");

    bfs::make_dirs(output_path, DIR_MODE);
    bfs::chmod(output_path, DIR_MODE);
    std::optional<bfs::FileLock> unpacking;
    {
        // Under the folder's lock, so that no sweep sees this run's unpack folder unlocked.
        const bfs::FileLock sweeping = bfs::FileLock::take(output_path, O_RDONLY | O_DIRECTORY);
        sweep_dead_unpacking(output_path);
        if (bfs::lexists(staging))
            throw BaseCustomException(fmt::format("Job {} is being unpacked by another run", job_id));
        bfs::make_dirs(staging, DIR_MODE);
        unpacking = bfs::FileLock::take(staging, O_RDONLY | O_DIRECTORY | O_NOFOLLOW);
    }
    base::interrupt::Cleanup drop_staging([staging] {
        std::error_code ec;
        std::filesystem::remove_all(staging, ec);
    });
    try {
        DecompressFactory::decompress(package, staging);
    } catch (...) {
        std::error_code ec;
        std::filesystem::remove_all(staging, ec);
        throw;
    }
    // The unpacked package takes the job folder's place; the earlier one goes only then.
    remove_tree(earlier);
    if (bfs::lexists(job_folder)) {
        if (::rename(job_folder.c_str(), earlier.c_str()) != 0)
            throw bfs::OsError(errno, job_folder);
    }
    if (::rename(staging.c_str(), job_folder.c_str()) != 0)
        throw bfs::OsError(errno, staging);
    drop_staging.release();
    remove_tree(earlier);
}

void ConfMigrate::_parse_migrate_data(const std::string& job_id) {
    const std::string job_folder = bfs::join(output_path, job_id);
    migrate_results = MigrateExecuteData{};
    migrate_results->uuid = job_id;
    OrderedMap<TransferItems> migrate_data;
    for (const std::string& entry : bfs::listdir(job_folder)) {
        const std::string path = bfs::join(job_folder, entry);
        if (!bfs::isdir(path))
            continue;
        if (!migrate_data.contains(entry))
            migrate_data.insert_or_assign(entry, TransferItems{});
        if (entry == RPM_SERVICE_MIGRATE)
            _parse_rpm_service_data(migrate_data, path, entry);
        else if (entry == KERNEL_CONFIG_MIGRATE)
            _parse_kernel_config_data(migrate_data, path, entry);
    }
    migrate_results->data = std::move(migrate_data);
}

void ConfMigrate::_parse_rpm_service_data(OrderedMap<TransferItems>& migrate_data, const std::string& migrate_dir_path,
                                          const std::string& migrate_dir) {
    for (const std::string& name : bfs::listdir(migrate_dir_path)) {
        if (!text::endswith(name, TRANSFER_SH))
            continue;
        _parse_rpm_service_transfer_data(bfs::join(migrate_dir_path, name), migrate_data.at(migrate_dir));
    }
}

void ConfMigrate::_parse_rpm_service_transfer_data(const std::string& transfer_path, TransferItems& migrate_results) {
    TransferData item;
    item.set("transfer_path", transfer_path);
    item.set("reload_path", text::replace(transfer_path, TRANSFER_SH, RELOAD_SH));
    for (const std::string& raw : get_content_by_cat(transfer_path)) {
        const std::string line = text::strip(raw);
        if (line.empty())
            continue;
        for (const auto& [prefix, field] : kHeaderLines) {
            const std::string value = _parse_transfer_line(line, std::string(prefix));
            if (!value.empty())
                item.set(field, value);
        }
    }
    if (item.service_path().empty() || item.backup_path().empty()) {
        LOG().warning(fmt::format("parse file {} error", transfer_path));
        return;
    }
    const std::string key = item.service_path();
    migrate_results.insert_or_assign(key, std::move(item));
}

void ConfMigrate::_parse_kernel_config_data(OrderedMap<TransferItems>& migrate_data,
                                            const std::string& migrate_dir_path, const std::string& migrate_dir) {
    for (const std::string& name : bfs::listdir(migrate_dir_path)) {
        if (name != SYSCTL_A_JSON)
            continue;
        TransferData item;
        const std::string path = bfs::join(migrate_dir_path, name);
        item.set("transfer_path", path);
        const std::string backup_folder = bfs::join(on_host(BACKUP_DIR), KERNEL_CONFIG_MIGRATE);
        bfs::make_dirs(backup_folder, DIR_MODE);
        bfs::chmod(backup_folder, DIR_MODE);
        item.set("backup_path", bfs::join(backup_folder, SYSCTL_CONF));
        const json::Value file = load_json_file(path);
        if (!file.is_object())
            throw RecordShapeError(fmt::format("{} holds a JSON {}, not an object", path, file.type_name()));
        item.set("rpm_name", member_or(file, "rpm_name", ""));
        item.set("target_rpm_name", member_or(file, "target_rpm_name", ""));
        item.set("filename", member_or(file, "file_name", ""));
        item.set("src_os", member_or(file, "src_os", ""));
        item.set("target_os", member_or(file, "target_os", ""));
        migrate_data.at(migrate_dir).insert_or_assign(std::string(SYSCTL_A_JSON), std::move(item));
    }
}

std::string ConfMigrate::_parse_transfer_line(const std::string& line, const std::string& start) {
    if (!text::startswith(line, start))
        return "";
    const std::vector<std::string> words = text::split_whitespace(line);
    return words.size() == 3 ? words[2] : "";
}

}  // namespace vx::collect::config_migrate
