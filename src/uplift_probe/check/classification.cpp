// The split of the installed packages into application packages (a file in a
// folder of executables) and official packages (shipped by the source
// distribution, as its knowledge databases tell).

#include <string>

#include "base/progress.hpp"
#include "common/exception.hpp"
#include "common/logger_generator.hpp"
#include "uplift_probe/check/selection_support.hpp"
#include "uplift_probe/check/software_check.hpp"
#include "uplift_probe/database/knowledge/db_handler_proxy.hpp"

namespace vx::probe::check {

namespace {

auto& LOG() {
    return common::UPLIFT_PROBE_LOG();
}

}  // namespace

// The two tests are independent: a package can end up in both lists, in one or in neither. The
// solver branch of the check runs this before the solver step.
void SoftwareCheck::_classification() {
    LOG().info("classification ...");
    knowledge::LocalDbHandler& handler =
        knowledge::store_sink_relay().get_db_handler_obj(knowledge::DbHandlerProxy::local_db);
    // A knowledge database that fails its check does not stop the run: application packages are
    // still found, while the official list stays empty. Exceptions of other types pass on to the
    // caller.
    bool usable = true;
    try {
        handler.check();
    } catch (const common::BaseCustomException&) {
        usable = false;
    }
    const long long total = static_cast<long long>(src_collect_results.size());
    long long done = 0;
    for (const auto& [name, record] : src_collect_results) {
        base::progress::show(total, ++done);
        for (const std::string& path : selection::texts_of(record.get("files"))) {
            // A plain prefix test on the path text; nothing is looked up on the file system.
            const bool in_command_dir = std::any_of(std::begin(COMMAND_DIRS), std::end(COMMAND_DIRS),
                                                    [&](std::string_view dir) { return path.starts_with(dir); });
            if (in_command_dir) {
                application_packages.push_back(name);
                // One matching file is enough, and stopping here keeps the package from being
                // listed once per executable.
                break;
            }
        }
        if (!usable)
            continue;
        // With a short name the primary database of the source distribution decides. A record
        // without one, or with an empty one, is looked up by its full package name in the command
        // table instead.
        const auto short_name = selection::pkg_info_text(record, std::string(PKG_INFO_NAME.first));
        if (short_name && !short_name->empty()) {
            // Any row with this short name will do; the version is not compared, so an installed
            // build that differs from the shipped one still counts as official.
            if (!SqliteDatabaseOp::search_all_packages_by_name(*short_name, handler.src_os_primary_path.value_or(""))
                     .empty())
                official_packages.push_back(name);
        } else if (SqliteDatabaseOp::search_package_by_name_from_command_table(
                       name, handler.double_os_src_path.value_or(""))) {
            official_packages.push_back(name);
        }
    }
    LOG().info("official packages: " + std::to_string(official_packages.size()) +
               ", application packages: " + std::to_string(application_packages.size()));
}

}  // namespace vx::probe::check
