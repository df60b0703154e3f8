/*
 * Reads the unit table of systemctl into an object of four-text arrays, saves it, and compares two
 * such objects. The parser finds the end of the table by counting "=" signs back from the end of
 * the output, since the legend there holds three. A comparison first tests the attributes of a
 * unit as a whole and breaks only changed ones down into details.
 */
#include "checker/service_checker.hpp"

#include <array>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "base/process.hpp"
#include "base/text.hpp"
#include "common/exception.hpp"
#include "common/logger_generator.hpp"

namespace vx::checker {

namespace text = base::text;

namespace {

auto& LOG() {
    return common::CLIENT_LOG();
}

const Argv kListing{"systemctl", "list-units", "--all"};
constexpr std::array<std::string_view, 4> kAttributes{"LOAD", "ACTIVE", "SUB", "DESCRIPTION"};
// What systemctl puts in front of a failed or missing unit (the second when the locale is not UTF-8).
constexpr std::string_view kMarker = "\u25CF";
constexpr std::string_view kAsciiMarker = "*";

// find_program reports a missing program by throwing StartError, which becomes false here; other
// exceptions pass through.
bool systemctl_installed() {
    try {
        base::process::find_program(kListing.front());
        return true;
    } catch (const base::process::StartError&) {
        return false;
    }
}

Value entry(const std::string& pre_name, const std::string& post_name, Value detail) {
    Value e = name_difference(pre_name, post_name);
    e["attribute_detail"] = std::move(detail);
    return e;
}

const std::string& attribute(const Value& attributes, std::size_t i) {
    // The attributes come from a snapshot file, so their shape is tested before they are indexed.
    if (!attributes.is_array() || attributes.size() != kAttributes.size() || !attributes[i].is_string())
        throw common::BaseCustomException(
            fmt::format("service.txt: the attributes {} are not four texts", attributes.dump()));
    return attributes[i].get_ref<const std::string&>();
}

}  // namespace

Value ServiceChecker::parse_listing(const std::string& output) {
    const std::string stripped = text::strip(output);
    std::vector<std::string> pieces = text::split(stripped, "=");
    // Three "=" signs split the text into at least four pieces; with fewer there cannot be a full
    // legend.
    if (pieces.size() <= 3) {
        // systemctl prints no legend when nothing is listed.
        for (const std::string& line : text::split(stripped, "\n"))
            if (text::strip(line) == "0 loaded units listed.")
                return Value::object();
        throw common::BaseCustomException(
            fmt::format("The listing '{}' has no legend, so it cannot be read; no snapshot of it is saved",
                        text::join(" ", kListing)));
    }
    // Drops the text after each of the legend's three "=" signs. Joining the rest with "="
    // restores any sign that stood in a unit's description.
    pieces.resize(pieces.size() - 3);
    std::vector<std::string> lines = text::split(text::join("=", pieces), "\n");
    // The last line left is the beginning of the legend, "LOAD" and its blanks, not a unit.
    lines.pop_back();

    ObjectBuilder units;
    for (const std::string& line : lines) {
        std::vector<std::string> fields;
        // Columns are padded with runs of blanks, which split into empty fields; these are dropped
        // so that positions count columns.
        for (std::string& field : text::split(line, " "))
            if (!field.empty())
                fields.push_back(std::move(field));
        // Must come before the count and the indexing: in "● a.service not-found inactive dead
        // a.service" the marker would otherwise be taken for the unit.
        if (!fields.empty() && (fields.front() == kMarker || fields.front() == kAsciiMarker))
            fields.erase(fields.begin());
        // Leaves out blank lines and others that cannot fill all the columns.
        if (fields.size() < 5)
            continue;
        const std::vector<std::string> description(fields.begin() + 4, fields.end());
        units.put(fields[0], Value::array({fields[1], fields[2], fields[3], text::join(" ", description)}));
    }
    return units.take();
}

void ServiceChecker::collect(const std::string& save_dir) {
    if (systemctl_installed()) {
        buff = parse_listing(listing(kListing));
    } else {
        LOG().warning("systemctl is not installed: the snapshot records no service units");
        // An empty object is still saved, so that check has a snapshot to load for this phase.
        buff = Value::object();
    }
    save(save_dir, file_name);
}

Value ServiceChecker::_get_attribute_detail(const Value& src_attributes, const Value& target_attributes) {
    Value details = Value::array();
    // All four attributes are listed, including those that are equal on both sides.
    for (std::size_t i = 0; i < kAttributes.size(); ++i) {
        Value detail = Value::object();
        detail["name"] = kAttributes[i];
        detail["pre_value"] = attribute(src_attributes, i);
        detail["post_value"] = attribute(target_attributes, i);
        details.push_back(std::move(detail));
    }
    return details;
}

Value ServiceChecker::check(const std::string& src_dir, const std::string& target_dir) {
    const auto [src, target] = load_data(src_dir, target_dir, file_name);
    const KeySplit split = parse_list(keys_of(src), keys_of(target));
    Value result = Value::array();
    for (const std::string& unit : split.missing_key)
        if (!is_ignore(unit))
            result.push_back(entry(unit, "", Value::array()));
    for (const std::string& unit : split.add_key)
        if (!is_ignore(unit))
            result.push_back(entry("", unit, Value::array()));
    for (const std::string& unit : split.same_key) {
        const Value& before = src.at(unit);
        const Value& after = target.at(unit);
        // Equal attributes are skipped before their shape is tested, so a malformed list raises an
        // error only when it differs and the unit is not ignored.
        if (before == after || is_ignore(unit))
            continue;
        result.push_back(entry(unit, unit, _get_attribute_detail(before, after)));
    }
    return result;
}

}  // namespace vx::checker
