#include "uplift_probe/datastruct/nested_reliant_record.hpp"

#include <vector>

#include "base/text.hpp"
#include "common/constants/configs.hpp"

namespace vx::probe {

namespace json = base::json;

const std::map<std::int64_t, std::string>& SubDependentData::conclusion_msg() {
    static const std::map<std::int64_t, std::string> messages = {
        {missing, "missing"},
        {abi_diff, "check needed"},
        {pkg_name_change, "name changed"},
        {pkg_version_change, "version changed"},
        {no_diff, "version unchange"},
    };
    return messages;
}

SubDependentData::SubDependentData(Args args)
    : name(std::move(args.name)),
      dep_type(std::move(args.dep_type)),
      dep_from(std::move(args.dep_from)),
      target_package(std::move(args.target_package)),
      src_package(std::move(args.src_package)),
      path(std::move(args.path)) {}

std::pair<std::string, std::string> SubDependentData::parse_name(const std::string& package_name) {
    std::string name = package_name.substr(0, package_name.find(".qz"));
    name = name.substr(0, name.find(".el"));
    const std::vector<std::string> parts = base::text::split(name, "-");
    if (parts.size() < 3)
        return {name, ""};
    const std::vector<std::string> head(parts.begin(), parts.end() - 2);
    return {base::text::join("-", head), parts[parts.size() - 2]};
}

bool SubDependentData::_check_c_interface() const {
    for (const auto& entry : c_interface) {
        if (entry.at(0) != "elf_external_interface")
            return true;
    }
    return false;
}

void SubDependentData::get_conclusion() {
    if (target_package == common::RESERVED) {
        conclusion_level = no_diff;
        return;
    }
    if (target_package.empty() || src_package.empty()) {
        conclusion_level = missing;
        return;
    }
    if (_check_c_interface() || !java_interface.empty()) {
        conclusion_level = abi_diff;
        return;
    }
    const auto [src_name, src_version] = parse_name(src_package);
    const auto [target_name, target_version] = parse_name(target_package);
    if (src_name != target_name) {
        conclusion_level = pkg_name_change;
    } else if (src_version != target_version) {
        conclusion_level = pkg_version_change;
    }
}

json::Value SubDependentData::generate_dict() {
    get_conclusion();
    if (conclusion_level <= abi_diff)
        conclusion = conclusion_msg().at(conclusion_level);
    json::Value out = json::Value::object();
    out["name"] = name;
    out["type"] = dep_type;
    out["from"] = dep_from;
    out["C/C++"] = c_interface;
    out["conclusion"] = conclusion;
    return out;
}

json::Value SubDependentData::to_json() const {
    json::Value out = json::Value::object();
    out["name"] = name;
    out["dep_type"] = dep_type;
    out["dep_from"] = dep_from;
    out["target_package"] = target_package;
    out["src_package"] = src_package;
    out["conclusion_level"] = conclusion_level;
    out["conclusion"] = conclusion;
    out["path"] = path;
    out["c_interface"] = c_interface;
    out["java_interface"] = java_interface;
    out["java_dependency"] = java_dependency;
    return out;
}

}  // namespace vx::probe
