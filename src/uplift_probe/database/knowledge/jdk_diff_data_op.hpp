#pragma once

// Which recorded JDK API changes between two JDK versions touch one Java
// interface that an application uses, from jdk_api_data.json.

#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "base/json.hpp"

namespace vx::probe::knowledge {

// One interface an application uses: parameters are type names in call order,
// plain ("int") or with their package ("java.lang.String").
struct JdkInterface {
    std::string package_name;
    std::string class_name;
    std::string method_name;
    std::vector<std::string> parameters;
};

struct RemovedMethod {
    std::string package;
    std::string class_name;  // "Foo.class"
    std::vector<std::string> methods;
};

struct MethodChange {
    std::string method;  // "Foo.bar(int, String)"
    std::string change;
};

struct MethodsProblems {
    std::string package;
    std::string class_name;
    std::vector<MethodChange> methods;
};

struct DataTypeChange {
    std::string class_name;  // "java.util.Foo"
    std::vector<std::string> class_changes;
};

struct DataTypeProblems {
    std::string package;  // "" applies to every package
    std::vector<DataTypeChange> changes;
};

// The differences of one jar between two JDK versions.
struct JarDiff {
    base::json::Value jar_name;
    base::json::Value compatibility;
    std::vector<RemovedMethod> removed_methods;
    std::vector<DataTypeProblems> data_type_problems_high;
    std::vector<DataTypeProblems> data_type_problems_medium;
    std::vector<DataTypeProblems> data_type_problems_low;
    std::vector<MethodsProblems> methods_problems_high;
    std::vector<MethodsProblems> methods_problems_medium;
    std::vector<MethodsProblems> methods_problems_low;

    // From a normalised map (see JdkDiffDataOp::_transform_data_key).
    static JarDiff from_json(const base::json::Value& value);
};

using JarDiffList = std::vector<JarDiff>;

class JdkDiffDataOp {
  public:
    static constexpr std::string_view REMOVED_MESSAGE = "this method has been removed";

    // The records under `key`, read once per (path, key) and kept for the
    // process. KeyNotFoundError for a key the file lacks (nothing is cached).
    static std::shared_ptr<const JarDiffList> get_all_jdk_diff_data(const std::string& jdk_db_path,
                                                                    const std::string& key);
    // (distinct cleaned messages in first-seen order, a used method was removed).
    static std::pair<std::vector<std::string>, bool> find_jdk_diff(const JdkInterface& interface,
                                                                   const JarDiffList& all_diff_data);

    static base::json::Value _transform_data_key(const base::json::Value& value);
    static std::vector<std::string> _check_removed_item(const JdkInterface& interface,
                                                        const std::vector<RemovedMethod>& diff_content);
    static bool _has_target_method(const std::vector<std::string>& removed_method_list, const std::string& method_name,
                                   const std::vector<std::string>& parameters);
    // Whether the parenthesised list of `method` names the same type names, as
    // often each, as `parameters` (after their last "."). A text without a
    // "(" ... ")" pair is std::invalid_argument.
    static bool _is_parameters_match(const std::string& method, const std::vector<std::string>& parameters);
    static std::vector<std::string> _check_methods_problem_item(const JdkInterface& interface,
                                                                const std::vector<MethodsProblems>& diff_contents);
    static std::vector<std::string> _find_method_change(const JdkInterface& interface,
                                                        const std::vector<MethodChange>& method_changes);
    static std::vector<std::string> _check_datatype_problem_item(const JdkInterface& interface,
                                                                 const std::vector<DataTypeProblems>& diff_contents);
    static std::vector<std::string> _find_datatype_change(const JdkInterface& interface,
                                                          const std::vector<DataTypeChange>& datatype_changes);

    // The method name of a signature: before its "(", after the last "." and
    // blank; std::invalid_argument without "(".
    static std::string method_name_of(const std::string& signature);

    // The process-wide cache, keyed by path and key.
    static std::map<std::pair<std::string, std::string>, std::shared_ptr<const JarDiffList>>& _db_value_dict();
};

}  // namespace vx::probe::knowledge
