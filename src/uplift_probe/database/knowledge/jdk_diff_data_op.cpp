/*
 * Loads the recorded API differences of JDK jars and picks out the ones that touch one Java
 * method. Loading reads a JSON list, renames the keys of each element, turns it into a typed
 * JarDiff and caches the finished list. Matching walks the jars in order: a removal ends the walk
 * and sets the flag, while method and data type changes only add messages. Messages are collected
 * with their markup, then cleaned and deduplicated at the end. Matching logs and skips a malformed
 * signature or text, whereas a malformed list structure stops the loading with an exception.
 */
#include "uplift_probe/database/knowledge/jdk_diff_data_op.hpp"

#include <algorithm>
#include <set>
#include <stdexcept>

#include "base/text.hpp"
#include "common/logger_generator.hpp"
#include "uplift_probe/database/knowledge/knowledge_commons.hpp"
#include "uplift_probe/database/lookup/json_base_op.hpp"

namespace vx::probe::knowledge {

namespace {

using base::json::Value;

// A list member; null or absent gives an empty list.
const Value& list_member(const Value& object, const char* name) {
    // Static, since the function returns a reference that must outlive the call. A reference to a
    // member that was found points into `object` and lasts only as long as that value.
    static const Value empty = Value::array();
    const auto it = object.find(name);
    if (it == object.end() || it->is_null())
        return empty;
    if (!it->is_array())
        throw std::invalid_argument(std::string(name) + " is not a list");
    return *it;
}

// Absent and null members both read as "", which as the package of a data type problem means that
// it applies to every package.
std::string text_member(const Value& object, const char* name) {
    const auto it = object.find(name);
    if (it == object.end() || it->is_null())
        return "";
    return it->get<std::string>();
}

std::vector<MethodsProblems> methods_problems(const Value& list) {
    std::vector<MethodsProblems> out;
    for (const Value& entry : list) {
        MethodsProblems problems{text_member(entry, "package"), text_member(entry, "class_name"), {}};
        for (const Value& change : list_member(entry, "methods"))
            problems.methods.push_back({text_member(change, "method"), text_member(change, "change")});
        out.push_back(std::move(problems));
    }
    return out;
}

std::vector<DataTypeProblems> data_type_problems(const Value& list) {
    std::vector<DataTypeProblems> out;
    for (const Value& entry : list) {
        DataTypeProblems problems{text_member(entry, "package"), {}};
        for (const Value& change : list_member(entry, "changes")) {
            DataTypeChange type_change{text_member(change, "class_name"), {}};
            for (const Value& class_change : list_member(change, "class_changes"))
                type_change.class_changes.push_back(text_member(class_change, "change"));
            problems.changes.push_back(std::move(type_change));
        }
        out.push_back(std::move(problems));
    }
    return out;
}

void append(std::vector<std::string>& to, const std::vector<std::string>& from) {
    to.insert(to.end(), from.begin(), from.end());
}

}  // namespace

// Expects the lower-case level names. In a raw record "methods_problems_High" would not be found,
// and that level would come out empty without an error.
JarDiff JarDiff::from_json(const Value& value) {
    JarDiff diff;
    diff.jar_name = value.contains("jar_name") ? value.at("jar_name") : Value(nullptr);
    diff.compatibility = value.contains("compatibility") ? value.at("compatibility") : Value(nullptr);
    for (const Value& entry : list_member(value, "removed_methods")) {
        RemovedMethod removed{text_member(entry, "package"), text_member(entry, "class_name"), {}};
        for (const Value& method : list_member(entry, "methods"))
            removed.methods.push_back(method.get<std::string>());
        diff.removed_methods.push_back(std::move(removed));
    }
    diff.data_type_problems_high = data_type_problems(list_member(value, "data_type_problems_high"));
    diff.data_type_problems_medium = data_type_problems(list_member(value, "data_type_problems_medium"));
    diff.data_type_problems_low = data_type_problems(list_member(value, "data_type_problems_low"));
    diff.methods_problems_high = methods_problems(list_member(value, "methods_problems_high"));
    diff.methods_problems_medium = methods_problems(list_member(value, "methods_problems_medium"));
    diff.methods_problems_low = methods_problems(list_member(value, "methods_problems_low"));
    return diff;
}

std::map<std::pair<std::string, std::string>, std::shared_ptr<const JarDiffList>>& JdkDiffDataOp::_db_value_dict() {
    static std::map<std::pair<std::string, std::string>, std::shared_ptr<const JarDiffList>> cache;
    return cache;
}

std::shared_ptr<const JarDiffList> JdkDiffDataOp::get_all_jdk_diff_data(const std::string& jdk_db_path,
                                                                        const std::string& key) {
    auto& cache = _db_value_dict();
    if (const auto it = cache.find({jdk_db_path, key}); it != cache.end())
        return it->second;
    const Value value = database::JsonBaseOp(jdk_db_path).read_value_by_key(key);
    if (!value.is_array())
        throw std::invalid_argument("the JDK difference entry " + key + " is not a list");
    // Nothing enters the cache until the whole list has been converted. One bad element therefore
    // rejects the complete entry, and the next call reads the file again.
    auto list = std::make_shared<JarDiffList>();
    for (const Value& element : value) {
        if (!element.is_object())
            throw std::invalid_argument("an element of the JDK difference entry " + key + " is not an object");
        list->push_back(JarDiff::from_json(_transform_data_key(element)));
    }
    cache[{jdk_db_path, key}] = list;
    return list;
}

// Copies only the nine keys below and drops other members. An absent list becomes an empty one,
// while a null is copied as it is and read as empty later by list_member. An absent jar_name or
// compatibility stays absent, and from_json turns it into null.
Value JdkDiffDataOp::_transform_data_key(const Value& value) {
    Value out = Value::object();
    auto take = [&](const char* from, const char* to, bool list) {
        const auto it = value.find(from);
        if (it != value.end())
            out[to] = *it;
        else if (list)
            out[to] = Value::array();
    };
    take("jar_name", "jar_name", false);
    take("compatibility", "compatibility", false);
    take("removed_methods", "removed_methods", true);
    take("data_type_problems_High", "data_type_problems_high", true);
    take("data_type_problems_Medium", "data_type_problems_medium", true);
    take("data_type_problems_Low", "data_type_problems_low", true);
    take("methods_problems_High", "methods_problems_high", true);
    take("methods_problems_Medium", "methods_problems_medium", true);
    take("methods_problems_Low", "methods_problems_low", true);
    return out;
}

std::pair<std::vector<std::string>, bool> JdkDiffDataOp::find_jdk_diff(const JdkInterface& interface,
                                                                       const JarDiffList& all_diff_data) {
    std::vector<std::string> messages;
    bool is_interface_defected = false;
    for (const JarDiff& diff : all_diff_data) {
        // On a removal, the change lists of this jar and the later jars are not looked at, but
        // messages gathered from earlier jars stay in front of the removal message.
        const auto removed = _check_removed_item(interface, diff.removed_methods);
        if (!removed.empty()) {
            append(messages, removed);
            is_interface_defected = true;
            break;
        }
        // Each call adds the messages of at most one entry, so a method listed under both High and
        // Low contributes from both levels. None of these changes sets the flag.
        append(messages, _check_methods_problem_item(interface, diff.methods_problems_high));
        append(messages, _check_methods_problem_item(interface, diff.methods_problems_medium));
        append(messages, _check_methods_problem_item(interface, diff.methods_problems_low));
        append(messages, _check_datatype_problem_item(interface, diff.data_type_problems_high));
        append(messages, _check_datatype_problem_item(interface, diff.data_type_problems_medium));
        append(messages, _check_datatype_problem_item(interface, diff.data_type_problems_low));
    }
    std::vector<std::string> texts;
    std::set<std::string> seen;
    // Duplicates are judged after cleaning, so two messages that differ only in markup collapse
    // into one. A text that lacks its markers is dropped without touching the others or the flag.
    for (const std::string& message : messages) {
        std::string text;
        try {
            text = remove_html_label(message);
        } catch (const MarkupError& error) {
            common::UPLIFT_PROBE_LOG().warning("skip a JDK difference text: %s", std::string(error.what()));
            continue;
        }
        // insert copies the text into the set, which leaves it intact for the move that follows.
        if (seen.insert(text).second)
            texts.push_back(std::move(text));
    }
    return {std::move(texts), is_interface_defected};
}

// At most one message comes back, however many removed signatures match. The recorded class names
// carry a suffix, so class "Foo" is compared as "Foo.class".
std::vector<std::string> JdkDiffDataOp::_check_removed_item(const JdkInterface& interface,
                                                            const std::vector<RemovedMethod>& diff_content) {
    for (const RemovedMethod& removed : diff_content) {
        if (interface.package_name == removed.package && interface.class_name + ".class" == removed.class_name &&
            _has_target_method(removed.methods, interface.method_name, interface.parameters))
            return {std::string(REMOVED_MESSAGE)};
    }
    return {};
}

std::string JdkDiffDataOp::method_name_of(const std::string& signature) {
    const std::size_t open = signature.find('(');
    if (open == std::string::npos)
        throw std::invalid_argument("signature without a parameter list: " + signature);
    // Stripping comes first because a blank before "(" would otherwise be taken as the separator
    // and leave an empty name. "void java.util.Foo.bar (int)" becomes "void java.util.Foo.bar",
    // then "java.util.Foo.bar" after the last blank and "bar" after the last dot.
    std::string head = base::text::strip(signature.substr(0, open));
    const std::size_t blank = head.find_last_of(" \t");
    if (blank != std::string::npos)
        head = head.substr(blank + 1);
    const std::size_t dot = head.rfind('.');
    return dot == std::string::npos ? head : head.substr(dot + 1);
}

bool JdkDiffDataOp::_has_target_method(const std::vector<std::string>& removed_method_list,
                                       const std::string& method_name, const std::vector<std::string>& parameters) {
    for (const std::string& text : removed_method_list) {
        // The try sits inside the loop, so one malformed signature costs only itself and the rest
        // of the list is still searched.
        try {
            if (method_name_of(text) == method_name && _is_parameters_match(text, parameters))
                return true;
        } catch (const std::invalid_argument& error) {
            common::UPLIFT_PROBE_LOG().warning("skip a removed method: %s", std::string(error.what()));
        }
    }
    return false;
}

// Compares counts per type, so order does not matter: parameters "int" and "java.lang.String"
// match "Foo.bar(String, int)", as both sides count one int and one String, but not "Foo.bar(int,
// int)". Packages are cut from `parameters` only; the types in the signature are compared as
// written.
bool JdkDiffDataOp::_is_parameters_match(const std::string& method, const std::vector<std::string>& parameters) {
    std::map<std::string, int> wanted;
    for (const std::string& parameter : parameters) {
        const std::size_t dot = parameter.rfind('.');
        ++wanted[dot == std::string::npos ? parameter : parameter.substr(dot + 1)];
    }
    const auto list = base::text::find_between(method, "(", ")");
    if (!list)
        throw std::invalid_argument("signature without a parameter list: " + method);
    const std::string inside =
        base::text::strip(std::string_view(method).substr(list->first, list->second - list->first));
    std::map<std::string, int> given;
    // Skipping the split for an empty list keeps the map empty, which equals that of an interface
    // without parameters.
    if (!inside.empty()) {
        for (const std::string& piece : base::text::split(inside, ",")) {
            // The piece is stripped first because the blank after a comma would otherwise make the
            // first word empty. Taking the first word drops a parameter name: " String name"
            // counts as "String".
            const std::string type = base::text::split(base::text::strip(piece), " ").front();
            ++given[type];
        }
    }
    return wanted == given;
}

std::vector<std::string> JdkDiffDataOp::_check_methods_problem_item(const JdkInterface& interface,
                                                                    const std::vector<MethodsProblems>& diff_contents) {
    for (const MethodsProblems& problems : diff_contents) {
        if (problems.package == interface.package_name && problems.class_name == interface.class_name + ".class") {
            // A matching class without a matching method does not stop the search, as a later
            // entry for the same class may hold it.
            auto found = _find_method_change(interface, problems.methods);
            if (!found.empty())
                return found;
        }
    }
    return {};
}

std::vector<std::string> JdkDiffDataOp::_find_method_change(const JdkInterface& interface,
                                                            const std::vector<MethodChange>& method_changes) {
    std::vector<std::string> messages;
    for (const MethodChange& change : method_changes) {
        try {
            const std::size_t open = change.method.find('(');
            if (open == std::string::npos)
                throw std::invalid_argument("signature without a parameter list: " + change.method);
            // The qualified name before "(" must end with <class>.<method>, whole parts.
            std::string qualified = base::text::strip(change.method.substr(0, open));
            if (const std::size_t blank = qualified.find_last_of(" \t"); blank != std::string::npos)
                qualified = qualified.substr(blank + 1);
            const auto parts = base::text::split(qualified, ".");
            // Both "java.util.Foo.bar" and "Foo.bar" fit class Foo and method bar, while
            // "MyFoo.bar" does not. The size test protects the second-to-last access when the name
            // has no dot.
            const bool named = parts.size() >= 2 && parts.back() == interface.method_name &&
                               parts[parts.size() - 2] == interface.class_name;
            if (named && _is_parameters_match(change.method, interface.parameters))
                messages.push_back(change.change);
        } catch (const std::invalid_argument& error) {
            common::UPLIFT_PROBE_LOG().warning("skip a method change: %s", std::string(error.what()));
        }
    }
    return messages;
}

std::vector<std::string> JdkDiffDataOp::_check_datatype_problem_item(
    const JdkInterface& interface, const std::vector<DataTypeProblems>& diff_contents) {
    for (const DataTypeProblems& problems : diff_contents) {
        if (problems.package.empty() || problems.package == interface.package_name) {
            auto found = _find_datatype_change(interface, problems.changes);
            if (!found.empty())
                return found;
        }
    }
    return {};
}

// Looks at the class alone: method name and parameters play no part, so a data type change is
// reported for whichever method of the class is asked about. Package "java.util" and class "Foo"
// give the key "java.util.Foo", without the ".class" that the method lists carry.
std::vector<std::string> JdkDiffDataOp::_find_datatype_change(const JdkInterface& interface,
                                                              const std::vector<DataTypeChange>& datatype_changes) {
    const std::string key = interface.package_name + "." + interface.class_name;
    std::vector<std::string> messages;
    for (const DataTypeChange& change : datatype_changes) {
        if (change.class_name != key)
            continue;
        append(messages, change.class_changes);
        // An entry for the class that has no texts is passed over; the first one with texts ends
        // the search.
        if (!messages.empty())
            return messages;
    }
    return messages;
}

}  // namespace vx::probe::knowledge
