/*
 * Runs the checks before a system upgrade on data collected from this host or unpacked from an
 * offline archive. UpgradeCheck::run() loads that data first, because src_base_info supplies the
 * architecture, the recorded source name and the collect types that choose the checks. It then
 * sets the shared configuration for the first source name that has a usable database, and runs the
 * software, package compatibility and hardware checks whose collect type is present. The loaded
 * records sit in one variant, src_collect_results, which holds either packages or hardware data.
 */
#include "uplift_probe/upgrade_check.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <system_error>
#include <vector>

#include "base/fs.hpp"
#include "base/text.hpp"
#include "base/uuid.hpp"
#include "collect/gather_setting.hpp"
#include "collect/software/compat_collect.hpp"
#include "collect/software/upgrade_check_collect.hpp"
#include "common/constants/choices.hpp"
#include "common/constants/configs.hpp"
#include "common/exception.hpp"
#include "common/logger_generator.hpp"
#include "uplift_probe/analyse/software_analyse.hpp"
#include "uplift_probe/check/package_records_ahead.hpp"
#include "uplift_probe/check/software_check.hpp"
#include "uplift_probe/compat/compat_check.hpp"
#include "uplift_probe/component/common_attribute.hpp"
#include "uplift_probe/component/decompress_factory.hpp"
#include "uplift_probe/database/knowledge/db_handler_proxy.hpp"
#include "uplift_probe/datastruct/store_ahead.hpp"
#include "uplift_probe/tool/json_file.hpp"
#include "uplift_probe/tool/utils.hpp"
#include "uplift_probe/tool/work_folder.hpp"

namespace vx::probe {

namespace {

auto& LOG() {
    return common::UPLIFT_PROBE_LOG();
}

// Pads the label to 26 characters so that the colons line up in the log; resize() would cut a
// longer label. The text is passed as an argument to "%s", so a percent sign in a path or URL is
// not read as a format.
void input_line(const char* label, const std::string& value) {
    std::string padded(label);
    padded.resize(26, ' ');
    LOG().info("%s", padded + ":" + value);
}

bool contains(const std::vector<std::string>& list, std::string_view value) {
    for (const std::string& entry : list)
        if (entry == value)
            return true;
    return false;
}

void make_result_dir(const std::string& path) {
    if (!base::fs::exists(path))
        base::fs::makedirs(path, common::DIR_MODE, true);
}

// The device of `path`, or of the nearest folder above it that exists.
std::optional<dev_t> device_of(std::filesystem::path path) {
    // Climbs one level for each failed stat, so a folder not made yet is judged by where it would
    // be created: with /data present and /data/x/y missing, the device of /data is returned. The
    // loop ends when no relative part is left, which gives nullopt.
    for (;;) {
        struct stat st {};
        if (::stat(path.c_str(), &st) == 0)
            return st.st_dev;
        if (!path.has_relative_path())
            return std::nullopt;
        path = path.parent_path();
    }
}

// The target sources fetched while the archive is unpacked: web and file sources only, into the
// process's scratch folder when that lies on the file system of the store's folder (the store
// takes a source by linking its files).
std::unique_ptr<StoreAhead> start_store_ahead(const std::string& repo_sources, const std::string& debug_dir) {
    // Returns null whenever fetching ahead does not apply or cannot start; the check then goes on
    // without it. The prefix "http" covers https too. is_set_up() is tested first because
    // data_dir() throws before setup().
    const std::string sources = base::text::strip(repo_sources);
    if (!(base::text::startswith(sources, "http") || base::text::startswith(sources, "file:///")) ||
        !PathGenerator::is_set_up())
        return nullptr;
    const std::string& scratch = PathGenerator::data_dir();
    // Hard links cannot cross file systems, hence the comparison. The debug folder is made
    // absolute so that a relative path still has existing parents to climb to; a nullopt on its
    // side differs from the scratch device and also gives null.
    const std::optional<dev_t> scratch_device = device_of(scratch);
    if (!scratch_device || scratch_device != device_of(std::filesystem::absolute(debug_dir)))
        return nullptr;
    try {
        return std::make_unique<StoreAhead>(sources, base::fs::join(scratch, base::uuid1()), StoreSettings::defaults());
    } catch (const std::exception&) {
        return nullptr;
    }
}

}  // namespace

// Depth-first search in which a match directly in a folder wins over matches further down:
// <top>/name is returned before <top>/a/name. Among subfolders the order of listdir() decides.
// lstat keeps symlinks from being returned or entered, so the search cannot loop or leave the
// tree. A folder that cannot be listed counts as one without a match.
std::optional<std::string> find_first_file(const std::string& top, const std::string& name) {
    const std::string candidate = base::fs::join(top, name);
    struct stat st {};
    if (::lstat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode))
        return candidate;
    std::vector<std::string> entries;
    try {
        entries = base::fs::listdir(top);
    } catch (const base::fs::OsError&) {
        return std::nullopt;
    }
    for (const std::string& entry : entries) {
        const std::string sub = base::fs::join(top, entry);
        if (::lstat(sub.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
            continue;
        if (auto found = find_first_file(sub, name))
            return found;
    }
    return std::nullopt;
}

// The fields are copied from options and options_ then takes the rest by move. Members are
// initialised in the order of their declaration in the class, so options_ has to be declared after
// the fields copied here, or they would read moved-from strings.
UpgradeCheck::UpgradeCheck(Options options)
    : repo_sources(options.repo_sources),
      reserved_packages(options.reserved_packages),
      business_packages(options.business_packages),
      other_os_data(options.other_os_data),
      target_os_name(options.target_os_name),
      relationship_files(options.relationship),
      os_name(options.os_name),
      schema(options.schema),
      options_(std::move(options)) {}

// The steps depend on their order: the result folder and the early fetch come first, then the
// loading that fills src_base_info, then the configuration that the checks rely on. An exception
// from a step ends the run, and the local store_ahead is released as the stack unwinds.
void UpgradeCheck::run() {
    LOG().info("%s", "start checking ...");
    LOG().info("%s", "init the database ...");
    make_result_dir(options_.uplift_probe_dir);
    // The target sources are fetched while the archive is unpacked; what the store does not take
    // from there is ended and removed when the check ends.
    std::unique_ptr<StoreAhead> store_ahead =
        other_os_data.empty() ? nullptr : start_store_ahead(repo_sources, options_.uplift_probe_debug_dir);
    _load_src_collect_results();
    const std::string arch = src_base_info->arch();

    // The name given by the user is tried before the one recorded with the collected data. With
    // "a" given and "b" recorded, "b" is used only if set_config refuses "a".
    std::vector<std::string> candidates;
    if (!os_name.empty())
        candidates.push_back(os_name);
    candidates.push_back(src_base_info->os_name());
    // One database root for the shared configuration and the handler's lookups.
    knowledge::store_sink_relay()
        .get_db_handler_obj(knowledge::DbHandlerProxy::local_db)
        .set_database_dir(options_.database_dir);
    bool accepted = false;
    std::string refusal;
    for (const std::string& candidate : candidates) {
        try {
            shared_trait().set_config(candidate, target_os_name, arch, false, options_.database_dir);
        } catch (const common::BaseCustomException& e) {
            // A refusal by BaseCustomException moves on to the next name, and the last message is
            // kept for the hint. Exceptions of other types leave run() at once.
            refusal = e.message();
            continue;
        }
        input_line("src_os_name", candidate);
        accepted = true;
        break;
    }
    if (!accepted) {
        LOG().error("%s", missing_database_hint(candidates, arch, refusal));
        throw common::BaseCustomException("database for " + base::text::repr(candidates) + " not exists");
    }

    const std::vector<std::string> collect_type = src_base_info->collect_type();
    // Static, so that the pointer taken to it stays valid for the rest of the run. It stands in
    // when the variant holds something other than packages, and the package compatibility check
    // then sees an empty map.
    static const check::PackageDataMap no_packages;
    const check::PackageDataMap* packages = std::get_if<check::PackageDataMap>(&src_collect_results);
    if (!packages)
        packages = &no_packages;
    // The three collect types are tested independently, so one run can carry out several checks.
    // The software check goes first because it is the one that uses the sources fetched ahead.
    if (contains(collect_type, common::CollectTypeChoice::UPLIFT_PROBE_GATHER)) {
        make_result_dir(options_.uplift_probe_debug_dir);
        check::SoftwareCheck::Options o;
        o.repo_sources = repo_sources;
        o.src_collect_results = _packages_for_software_check(collect_type);
        o.src_base_info = *src_base_info;
        o.keep_bundles = reserved_packages;
        o.business_packages = business_packages;
        o.target_os_name = target_os_name;
        o.arch = arch;
        o.os_name = os_name;
        o.schema = schema;
        o.src_solv_path = src_solv_path;
        o.uplift_probe_dir = options_.uplift_probe_dir;
        o.uplift_probe_debug_dir = options_.uplift_probe_debug_dir;
        o.config_dir = options_.config_dir;
        o.database_dir = options_.database_dir;
        // Lent, not handed over: the unique_ptr in this function keeps ownership and is reset
        // after the software check has returned.
        o.store_ahead = store_ahead.get();
        check::SoftwareCheck(std::move(o)).run_to_exit();
    }
    // Only the software check takes from the sources fetched ahead.
    store_ahead.reset();
    if (contains(collect_type, common::CollectTypeChoice::COMPACT_COLLECT)) {
        compat::CompatCheck(relationship_files, *packages, *src_base_info,
                            analyse::make_compat_analysers(options_.config_dir), options_.uplift_probe_dir)
            .run();
    }
    if (contains(collect_type, common::CollectTypeChoice::DEVICE_GATHER)) {
        static const compat::HardwareConfigData no_hardware;
        // Null when the variant holds packages; the hardware check then works on empty data
        // instead of failing.
        const compat::HardwareConfigData* hardware = std::get_if<compat::HardwareConfigData>(&src_collect_results);
        compat::HardwareCompatCheck(hardware ? *hardware : no_hardware, *src_base_info, options_.uplift_probe_dir,
                                    std::filesystem::path(options_.config_dir) / "compatibility")
            .run();
    }
    // Modes are set after the checks have written their files. Both folders are tested for
    // existence, as the debug folder is made here just for the software check.
    if (base::fs::exists(options_.uplift_probe_dir))
        recurse_chmod(options_.uplift_probe_dir, common::DIR_MODE, common::FILE_MODE);
    if (base::fs::exists(options_.uplift_probe_debug_dir))
        recurse_chmod(options_.uplift_probe_debug_dir, common::DIR_MODE, common::FILE_MODE);
}

// Composes the log line for a run in which every candidate was refused, listing what the database
// folder offers so that the user can pick a fitting name.
std::string UpgradeCheck::missing_database_hint(const std::vector<std::string>& candidates, const std::string& arch,
                                                const std::string& refusal) const {
    std::vector<std::string> names;
    // A folder that cannot be listed leaves names empty, so the hint still appears, with two empty
    // lists, and the original refusal is not hidden by a second error.
    try {
        names = base::fs::listdir(options_.database_dir);
    } catch (const base::fs::OsError&) {
    }
    // Sorted because the classification goes by the first matching other name, and the order of a
    // directory listing is not fixed. _classify_os_names is used directly since
    // get_src_and_target_os_name falls back to const.conf and could then list names that have no
    // database in this folder.
    std::sort(names.begin(), names.end());
    const OsNameLists installed = _classify_os_names(names);
    std::string line = "no knowledge database for the source " + base::text::repr(candidates) + ", the target " +
                       base::text::repr(target_os_name) + " and the architecture " + arch + " in " +
                       options_.database_dir + ": installed sources " + base::text::repr(installed.first) +
                       ", installed targets " + base::text::repr(installed.second) +
                       "; give -target_os_name one of the installed targets (or -os_name one of the sources)";
    if (!refusal.empty())
        line += " (" + refusal + ")";
    return line;
}

// Fills src_base_info, src_collect_results and src_solv_path by one of two ways: from the archive
// when other_os_data is given, otherwise by collecting on this host. On the host, repo_sources
// decides the collector: with sources the one for the full upgrade check, without them the compact
// one, which takes the reserved packages.
void UpgradeCheck::_load_src_collect_results() {
    if (!other_os_data.empty()) {
        _load_other_os_data();
    } else {
        std::unique_ptr<collect::SoftwareCollect> collector;
        if (!repo_sources.empty())
            collector = std::make_unique<collect::UpgradeCheckCollect>();
        else
            collector = std::make_unique<collect::CompactCollect>(reserved_packages);
        try {
            collector->collect();
        } catch (...) {
            // A collection that failed leaves no task folder without its archive behind.
            std::error_code ignored;
            // The error_code overloads keep a file system error here from replacing the
            // collector's exception, which is rethrown unchanged.
            if (!std::filesystem::exists(collector->tgz_path(), ignored))
                std::filesystem::remove_all(collector->output_path, ignored);
            throw;
        }
        const std::string folder = collector->output_path;
        src_base_info = check::CollectTypeData::load(base::fs::join(folder, "base_info.json"));
        const std::string result = base::fs::join(folder, "package_gather_result.json");
        // A missing package result becomes an empty map, so the run goes on without packages.
        // base_info.json has no such fallback, as run() cannot choose its checks without it.
        src_collect_results =
            base::fs::exists(result) ? check::SoftwareCollectData::load(result) : check::PackageDataMap();
        src_solv_path = base::fs::join(folder, std::string(collect::CURRENT_SOLV));
    }
    // The uuid comes with the loaded data, so the logger can receive it no earlier than this. The
    // inputs are logged afterwards; the source name is missing among them because run() logs it
    // once a candidate is accepted.
    const std::string uuid = src_base_info->uuid();
    LOG().info("%s", "upgrade check for " + uuid);
    common::LoggerGenerator::set_uuid(common::UPLIFT_PROBE_LOG(), uuid);
    input_line("target_os_name", target_os_name);
    input_line("arch", src_base_info->arch());
    input_line("offline collect data path", other_os_data);
    input_line("repo sources", repo_sources);
    input_line("reserved packages", reserved_packages);
    input_line("business packages", business_packages);
    input_line("relationship file path", relationship_files);
    input_line("src solv file path", src_solv_path.value_or("None"));
    input_line("schema", std::to_string(schema));
}

// Unpacks below the scratch folder, so the unpacked data disappears with it at clean-up.
// PathGenerator::setup() must have run, or data_dir() throws std::logic_error.
void UpgradeCheck::_load_other_os_data() {
    const std::string unpack = base::fs::join(PathGenerator::data_dir(), base::uuid1());
    if (!base::fs::exists(unpack)) {
        base::fs::makedirs(unpack, common::DIR_MODE, true);
        // The umask can take bits away from the mode given when a folder is made; the explicit
        // chmod sets it in full.
        base::fs::chmod(unpack, common::DIR_MODE);
    }
    // Tests the name as the user typed it, before links are resolved: a link called data.tar.gz
    // passes whatever its target is called, while data.tgz is refused.
    if (!base::text::endswith(other_os_data, ".tar.gz"))
        throw common::BaseCustomException("Data " + other_os_data + " error");
    const std::string archive = base::fs::realpath(base::fs::abspath(base::fs::expanduser(other_os_data)));
    // Told of each file while the archive is being unpacked, so that the package records may be
    // ready by the time decompress() returns. It is captured by reference and therefore has to be
    // declared before the call.
    check::PackageRecordsAhead early;
    DecompressFactory::decompress(archive, unpack,
                                  [&early](const std::string& rel, const std::string& staged, bool regular) {
                                      early.written(rel, staged, regular);
                                  });

    // The files are searched for at any depth, so the archive may wrap them in a folder of its
    // own.
    if (const auto path = find_first_file(unpack, "base_info.json"))
        src_base_info = check::CollectTypeData::load(*path);
    if (const auto path = find_first_file(unpack, "package_gather_result.json")) {
        // take() gives the records read during unpacking, or nullopt, in which case the file is
        // loaded from disk in the ordinary way.
        if (std::optional<check::PackageDataMap> records = early.take(unpack, *path))
            src_collect_results = std::move(*records);
        else
            src_collect_results = check::SoftwareCollectData::load(*path);
    }
    // Assigns to the same variant as the package records, so an archive with both result files
    // ends up with the hardware data and the package checks see no packages.
    if (const auto path = find_first_file(unpack, "device_gather_result.json"))
        src_collect_results = compat::HardwareConfigData::load(*path);
    if (const auto path = find_first_file(unpack, std::string(collect::CURRENT_SOLV)))
        src_solv_path = *path;
    // run() dereferences src_base_info without a test, so this has to throw when the archive held
    // no base information.
    if (!src_base_info)
        throw common::BaseCustomException("no base_info.json in the offline collect data " + other_os_data);
}

// Without COMPACT_COLLECT the map is moved out, so this may be called once per run. The packages
// pointer in run() then refers to a moved-from map, which is harmless as long as it is read just
// in the COMPACT_COLLECT branch. When the variant holds no packages, the result is an empty map.
check::PackageDataMap UpgradeCheck::_packages_for_software_check(const std::vector<std::string>& collect_type) {
    check::PackageDataMap* packages = std::get_if<check::PackageDataMap>(&src_collect_results);
    if (!packages)
        return {};
    // The records go to the software check when no later check of the run reads them: one copy, not two.
    if (!contains(collect_type, common::CollectTypeChoice::COMPACT_COLLECT))
        return std::move(*packages);
    return *packages;
}

}  // namespace vx::probe
