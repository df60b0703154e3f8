/*
 * Supplies what the snapshot checkers share: running a listing program, writing its data as a JSON
 * snapshot, and loading and comparing two snapshots. A collection fills buff and then calls save;
 * a check passes the pair from load_data to compare_values, which splits the names with parse_list
 * and drops those that is_ignore matches. A listing that fails throws before its output can be
 * used, so it leaves no partial snapshot.
 */
#include "checker/base_checker.hpp"

#include <cstddef>
#include <unordered_map>
#include <unordered_set>

#include <fmt/format.h>

#include "base/fs.hpp"
#include "base/process.hpp"
#include "base/text.hpp"
#include "collect/collect_tool/command.hpp"
#include "common/exception.hpp"
#include "common/json_file.hpp"
#include "common/logger_generator.hpp"

namespace vx::checker {

namespace bfs = base::fs;
namespace text = base::text;

namespace {

auto& LOG() {
    return common::CLIENT_LOG();
}

Value load_object(const std::string& path) {
    Value value = base::json::load_file(path);
    // The comparison takes references to the object inside the value, which needs a JSON object;
    // another kind is turned away here with the file's path in the message.
    if (!value.is_object())
        throw common::BaseCustomException(fmt::format("snapshot file {} holds no JSON object", path));
    return value;
}

// Why a listing gave no snapshot, or nothing when it ran to its end with status 0.
std::string listing_fault(const collect::Command::Outcome& o) {
    // The first fault that applies is the one reported, and the exit status is looked at last. An
    // empty result means success, which is how listing tells the two apart.
    if (o.start_failed)
        return fmt::format("it could not be started: {}", o.start_error);
    if (o.timed_out)
        return fmt::format("it did not end within {:g} seconds",
                           std::chrono::duration<double>(collect::Command::time_limit()).count());
    if (o.wait_failed || o.decode_failed)
        return "waiting for it failed";
    // A missing status differs from 0 too, so it counts as a failure and is shown as -1.
    if (o.status != 0) {
        std::string fault = fmt::format("exit status {}", o.status.value_or(-1));
        const std::vector<std::string> lines = text::splitlines(text::strip(o.err));
        if (!lines.empty())
            fault += ": " + text::strip(lines.front());
        return fault;
    }
    return {};
}

// Strings are taken bare and other values as their JSON text, so the number 1 and the string "1"
// compare as equal.
std::string text_of(const Value& value) {
    return value.is_string() ? value.get<std::string>() : value.dump();
}

}  // namespace

BaseChecker::BaseChecker() {
    for (const PatternList* list : {&IGNORE_SERVICE(), &IGNORE_KERNEL(), &IGNORE_FILES(), &IGNORE_RPMS()})
        for (const std::string& pattern : *list)
            ignore_item.emplace_back(pattern);
}

std::pair<Value, Value> BaseChecker::load_data(const std::string& src_dir, const std::string& target_dir,
                                               const std::string& file_name) {
    Value src = load_object(bfs::join(src_dir, file_name));
    Value target = load_object(bfs::join(target_dir, file_name));
    return {std::move(src), std::move(target)};
}

BaseChecker::KeySplit BaseChecker::parse_list(const std::vector<std::string>& src_list,
                                              const std::vector<std::string>& target_list) {
    const std::unordered_set<std::string> src(src_list.begin(), src_list.end());
    const std::unordered_set<std::string> target(target_list.begin(), target_list.end());
    KeySplit split;
    // Shared by both loops, so each item lands in one list once. Source a, b, a and target b, c, c
    // give same_key b, missing_key a and add_key c.
    std::unordered_set<std::string> seen;
    for (const std::string& item : src_list) {
        if (!seen.insert(item).second)
            continue;
        (target.count(item) ? split.same_key : split.missing_key).push_back(item);
    }
    for (const std::string& item : target_list) {
        if (src.count(item) == 0 && seen.insert(item).second)
            split.add_key.push_back(item);
    }
    return split;
}

void BaseChecker::save(const std::string& save_dir, const std::string& file_name) {
    std::string name = file_name;
    // Just one slash is dropped; a second one would become "_" like those further in.
    if (!name.empty() && name.front() == '/')
        name.erase(0, 1);
    name = text::replace(name, "/", "_");
    save_snapshot_file(bfs::join(save_dir, name), buff);
}

bool BaseChecker::is_ignore(const std::string& data) const {
    for (const IgnorePattern& pattern : ignore_item)
        if (pattern.matches_start(data))
            return true;
    return false;
}

// The index holds each key's position in the object, which stays right because members are only
// appended and never removed or moved. No put may follow take, which moves the object out but
// leaves the index as it was.
void ObjectBuilder::put(const std::string& key, Value value) {
    auto& members = object_.get_ref<Value::object_t&>();
    if (const auto it = index_.find(key); it != index_.end()) {
        (members.begin() + static_cast<std::ptrdiff_t>(it->second))->second = std::move(value);
        return;
    }
    // The size before the append is the position the new member will get.
    index_.emplace(key, members.size());
    // Appends through the underlying container, whose emplace_back does not look for the key; the
    // index has already shown that it is new.
    members.Container::emplace_back(key, std::move(value));
}

std::string BaseChecker::listing(const Argv& argv, bool logging_error) {
    const collect::Command::Outcome o = collect::Command::run_single_cmd_with_status(argv, logging_error);
    const std::string fault = listing_fault(o);
    // Output of a failed run is never returned: names lacking from a cut-off listing would later
    // look as if they had been removed from the host.
    if (fault.empty())
        return o.out;
    const std::string message =
        fmt::format("The listing '{}' failed ({}); no snapshot of it is saved", text::join(" ", argv), fault);
    LOG().error(message);
    throw common::BaseCustomException(message);
}

Value BaseChecker::compare_values(const Value& src, const Value& target, const std::string& what) const {
    // Maps each name to its value so that a lookup need not search the members. The pointers lead
    // into src and target, which outlive them.
    std::unordered_map<std::string, const Value*> src_values, target_values;
    for (const auto& [key, value] : src.get_ref<const Value::object_t&>())
        src_values[key] = &value;
    for (const auto& [key, value] : target.get_ref<const Value::object_t&>())
        target_values[key] = &value;
    const std::string pre = "pre_" + what, post = "post_" + what;
    const auto difference = [&](const std::string& name, const std::string& before, const std::string& after) {
        Value e = Value::object();
        e["name"] = name;
        e[pre] = before;
        e[post] = after;
        return e;
    };

    // With {a: 1, b: 2} before and {b: 3, c: 4} after, the result lists b from 2 to 3, then a from
    // 1 to "", then c from "" to 4.
    const KeySplit split = parse_list(keys_of(src), keys_of(target));
    Value result = Value::array();
    for (const std::string& name : split.same_key) {
        const std::string before = text_of(*src_values.at(name)), after = text_of(*target_values.at(name));
        // The patterns are run only for names whose values differ, which spares the matching for
        // unchanged ones.
        if (before != after && !is_ignore(name))
            result.push_back(difference(name, before, after));
    }
    // A name on one side only is reported even when its value is an empty text, so an entry may
    // have "" both before and after.
    for (const std::string& name : split.missing_key)
        if (!is_ignore(name))
            result.push_back(difference(name, text_of(*src_values.at(name)), ""));
    for (const std::string& name : split.add_key)
        if (!is_ignore(name))
            result.push_back(difference(name, "", text_of(*target_values.at(name))));
    return result;
}

std::vector<std::string> BaseChecker::keys_of(const Value& map) {
    std::vector<std::string> keys;
    // This test must come before the reference is taken below, which throws for a value that is no
    // object.
    if (!map.is_object())
        return keys;
    keys.reserve(map.size());
    for (const auto& member : map.get_ref<const Value::object_t&>())
        keys.push_back(member.first);
    return keys;
}

Value name_difference(const std::string& pre_name, const std::string& post_name) {
    Value e = Value::object();
    e["pre_name"] = pre_name;
    e["post_name"] = post_name;
    return e;
}

void save_snapshot_file(const std::string& path, const Value& value) {
    common::save_data_to_json_file(path, value, 4, {.ensure_ascii = true, .encode = {}, .log = &common::CLIENT_LOG});
}

}  // namespace vx::checker
