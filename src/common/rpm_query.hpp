// Package-name and file-owner queries over rpm, shared by the collection and the check side.
// Each side runs rpm through its own runner (its time limit, decoding and failure rule), given as
// `Query::run`; the operands always follow "--", so a name that begins with "-" is never an option.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace vx::common::rpm {

struct Query {
    // Runs an argument vector and gives what it wrote to standard output.
    std::function<std::string(const std::vector<std::string>& argv)> run;
    // rpm and the options that go before the query (for example "--root", R, "--dbpath", D).
    std::vector<std::string> rpm = {"rpm"};

    std::vector<std::string> argv(std::initializer_list<std::string_view> args) const;
};

// Whether `rpm -q -- pkg_name` prints exactly `pkg_name` (an installed package's full label).
bool check_package_name(const Query& query, std::string_view pkg_name);

// The package that owns `file_path`: the first that `rpm -qf -- file_path` names, confirmed by
// check_package_name; else `file_path` itself.
std::string get_pkg_name_by_file_path(const Query& query, const std::string& file_path);

}  // namespace vx::common::rpm
