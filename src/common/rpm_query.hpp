// The rpm queries of the system, shared by the collection, the check side and the environment
// checks. This unit builds their argument vectors; each caller runs them through its own runner
// (its time limit, decoding and failure rule). The operand of a query always follows "--", so a
// name that begins with "-" is never read as an option.
//
// `rpm` is the program and the options that go before the query: {"rpm"}, or for example
// {"rpm", "--dbpath", D} or {"rpm", "--root", R}.
#pragma once

#include <functional>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vx::common::rpm {

using Argv = std::vector<std::string>;

inline const Argv RPM{"rpm"};

// rpm, OPTIONS, and when there are operands "--" and the OPERANDS: the general form, for a query
// of several packages at once (for example "-qi", "--qf", F, "--", LABEL...).
Argv query(const Argv& rpm, const Argv& options, const std::vector<std::string>& operands = {});

// rpm -q -- NAME: whether NAME is installed, and its full label.
Argv installed_query(std::string_view name, const Argv& rpm = RPM);
// rpm -qa [OPTIONS]: every installed package (OPTIONS such as "--queryformat", F follow "-qa").
Argv all_query(const Argv& rpm = RPM, std::initializer_list<std::string_view> options = {});
// rpm -ql -- NAME: the files of an installed package.
Argv files_query(std::string_view name, const Argv& rpm = RPM);
// rpm -qf -- PATH: the package that owns a file.
Argv owner_query(std::string_view path, const Argv& rpm = RPM);
// rpm -q --whatprovides -- CAPABILITY: the installed packages that provide it.
Argv whatprovides_query(std::string_view capability, const Argv& rpm = RPM);
// rpm -q --provides -- NAME: what an installed package provides.
Argv provides_query(std::string_view name, const Argv& rpm = RPM);
// rpm -qi -- NAME: the header information of an installed package.
Argv info_query(std::string_view name, const Argv& rpm = RPM);

// rpm -e NAME --nodeps: erases one package, whatever needs it (the name as the query gave it).
Argv erase_nodeps(std::string_view name, const Argv& rpm = RPM);
// rpm -q --qf %{release} -- NAME: the release of an installed package, without a line end.
Argv release_query(std::string_view name, const Argv& rpm = RPM);
// rpm -qa --qf "<full name>\t%{RELEASE}\n": one line per installed package, its full name as
// rpm -qa prints it (name-version-release.arch) and its release.
Argv labels_with_release_query(const Argv& rpm = RPM);
// The distribution tag of a release: the text after its last "." with blanks removed ("9.qz1"
// gives "qz1"; a release without "." is its own tag).
std::string release_tag(std::string_view release);

struct Query {
    // Runs an argument vector and gives what it wrote to standard output.
    std::function<std::string(const Argv& argv)> run;
    // rpm and the options that go before the query.
    Argv rpm = RPM;
};

// Whether `rpm -q -- pkg_name` prints exactly `pkg_name` (an installed package's full label).
bool check_package_name(const Query& query, std::string_view pkg_name);

// The package that owns `file_path`: the first that `rpm -qf -- file_path` names, confirmed by
// check_package_name; else `file_path` itself.
std::string get_pkg_name_by_file_path(const Query& query, const std::string& file_path);

// The name of a package label as the pattern ^(.+)-.+-.+ takes it: the longest start of the
// label's first line that "-", a piece, "-" and a rest follow (pieces not empty); nothing when
// there is none. "a-b-1.0-2.el8" gives "a-b".
std::optional<std::string> name_of_label(std::string_view label);

}  // namespace vx::common::rpm
