/*
 * Finds the unit files that belong to installed packages by joining two listings: the files each
 * package owns and the unit names the service manager reports. get_conf_change() first builds the
 * package list and the set of unit names, then asks rpm for the files of one package at a time and
 * keeps those whose resolved base name is in the set. The parsers take plain text and run nothing,
 * so they can be used without the commands.
 */
#include "collect/collector/config/rpm_service_collect.hpp"

#include <unordered_set>

#include <fmt/format.h>

#include "base/fs.hpp"
#include "base/text.hpp"
#include "collect/collect_tool/command.hpp"
#include "collect/collect_tool/utils.hpp"
#include "common/logger_generator.hpp"
#include "common/rpm_query.hpp"

namespace vx::collect {

namespace text = base::text;
namespace bfs = base::fs;

namespace {

auto& LOG() {
    return common::CLIENT_LOG();
}

constexpr std::string_view kMarker = "\u25CF";

// Distinct texts in first-seen order.
class NameList {
  public:
    // Returns true only for a name not seen before; the set answers the lookup, the vector keeps
    // the order.
    bool add(const std::string& name) {
        if (!seen_.insert(name).second)
            return false;
        names_.push_back(name);
        return true;
    }
    bool contains(const std::string& name) const { return seen_.count(name) != 0; }
    // Moves the vector out but leaves seen_ filled, so this has to be the last call on a list.
    std::vector<std::string> take() { return std::move(names_); }

  private:
    std::vector<std::string> names_;
    std::unordered_set<std::string> seen_;
};

}  // namespace

std::vector<std::string> RpmServiceCollect::parse_systemctl_listing(const std::string& output) {
    NameList names;
    for (const std::string& raw : text::split(text::strip(output), "\n")) {
        const std::string line = text::strip(raw);
        if (line.empty())
            continue;
        const std::vector<std::string> fields = text::split(line);
        // A full row has at least five words: unit, load, active, sub and description.
        if (fields.size() < 5)
            continue;
        // The row "● foo.service not-found inactive dead foo.service" yields fields[1],
        // "foo.service"; without the marker the unit name is fields[0].
        names.add(fields[0] == kMarker ? fields[1] : fields[0]);
    }
    return names.take();
}

std::vector<std::string> RpmServiceCollect::parse_chkconfig_listing(const std::string& output) {
    NameList names;
    std::unordered_set<std::string> services;
    for (const std::string& raw : text::split(text::strip(output), "\n")) {
        const std::string line = text::strip(raw);
        if (line.empty())
            continue;
        const std::vector<std::string> fields = text::split(line);
        // A SysV row is a name and its runlevels, such as "network 0:off 1:off 2:on 3:on 4:on 5:on
        // 6:off" with 8 fields. A two-word row such as "rsync: off" is dropped.
        if (fields.size() < 5)
            continue;
        const std::string& name = fields[0];
        if (!services.insert(name).second)
            continue;
        // The listing gives a bare name while get_conf_change() looks up file names, so "network"
        // also becomes "network.service" and "network.socket".
        names.add(name);
        names.add(fmt::format("{}.service", name));
        names.add(fmt::format("{}.socket", name));
    }
    return names.take();
}

std::vector<std::string> RpmServiceCollect::_get_activate_service_by_systemctl() {
    return parse_systemctl_listing(Command::run_single_cmd({"systemctl", "-a"}));
}

std::vector<std::string> RpmServiceCollect::_get_activate_service_by_chkconfig() {
    return parse_chkconfig_listing(Command::run_single_cmd({"chkconfig", "--list"}));
}

std::vector<std::string> RpmServiceCollect::_get_activate_service() {
    std::vector<std::string> names = _get_activate_service_by_systemctl();
    // The fallback depends on the parsed list being empty, not on an exit status.
    if (names.empty())
        names = _get_activate_service_by_chkconfig();
    return names;
}

ConfigDataMap& RpmServiceCollect::get_conf_change() {
    // A package name printed more than once is queried only once.
    NameList packages;
    for (const std::string& line : text::split(Command::run_single_cmd(common::rpm::all_query()), "\n")) {
        const std::string name = text::strip(line);
        if (!name.empty())
            packages.add(name);
    }
    const std::vector<std::string> package_list = packages.take();
    LOG().info(fmt::format("collect rpm service for {} packages", package_list.size()));

    const std::vector<std::string> unit_list = _get_activate_service();
    const std::unordered_set<std::string> units(unit_list.begin(), unit_list.end());

    long long current = 0;
    const auto total = static_cast<long long>(package_list.size());
    for (const std::string& package : package_list) {
        // Counted before the skips below, so packages without files still move the progress on and
        // the last call reports total of total.
        print_process(total, ++current);
        const std::string files = text::strip(Command::run_single_cmd(common::rpm::files_query(package)));
        if (files.empty())
            continue;
        for (const std::string& raw : text::split(files, "\n")) {
            const std::string line = text::strip(raw);
            if (line.empty())
                continue;
            // Links are resolved first, so the suffix test, the unit lookup and the key all use
            // the target. If a package owns a link a.service to b.service, it is "b.service" that
            // must be in the unit set.
            const std::string real_path = bfs::realpath(line);
            if (!bfs::exists(real_path))
                continue;
            if (!text::endswith(real_path, {".service", ".socket"}))
                continue;
            if (units.count(bfs::basename(real_path)) == 0)
                continue;
            // The first package that leads to a path keeps the entry, and the content is not read
            // again for later ones.
            if (collect_result.contains(real_path))
                continue;
            ConfigDataArgs args{package, real_path, os_name, arch, get_content_by_cat(real_path), "", ""};
            collect_result.insert_or_assign(real_path, ConfigData(args));
        }
    }
    return collect_result;
}

}  // namespace vx::collect
