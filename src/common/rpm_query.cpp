#include "common/rpm_query.hpp"

#include "base/text.hpp"

namespace vx::common::rpm {

namespace text = base::text;

std::vector<std::string> Query::argv(std::initializer_list<std::string_view> args) const {
    std::vector<std::string> out = rpm;
    out.insert(out.end(), args.begin(), args.end());
    return out;
}

bool check_package_name(const Query& query, std::string_view pkg_name) {
    return text::strip(query.run(query.argv({"-q", "--", pkg_name}))) == pkg_name;
}

std::string get_pkg_name_by_file_path(const Query& query, const std::string& file_path) {
    const std::string output = text::strip(query.run(query.argv({"-qf", "--", file_path})));
    if (output.empty())
        return file_path;
    const std::string first = text::split(output, "\n").front();
    return check_package_name(query, first) ? first : file_path;
}

}  // namespace vx::common::rpm
