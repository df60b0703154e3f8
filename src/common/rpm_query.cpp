/*
 * Builds rpm argument vectors as plain lists and reads two kinds of rpm text, package labels and
 * releases. The single-operand queries go through one helper into the general form, which places
 * the operand after "--"; the all-packages and erase forms assemble their own vectors. Nothing
 * here starts a process: the two lookups that need rpm's answer call the runner held in Query, and
 * the file lookup uses the label check as its second step.
 */
#include "common/rpm_query.hpp"

#include "base/text.hpp"

namespace vx::common::rpm {

namespace text = base::text;

namespace {

Argv operand_query(const Argv& rpm, std::initializer_list<std::string_view> options, std::string_view operand) {
    return query(rpm, Argv(options.begin(), options.end()), {std::string(operand)});
}

}  // namespace

Argv query(const Argv& rpm, const Argv& options, const std::vector<std::string>& operands) {
    Argv out = rpm;
    out.insert(out.end(), options.begin(), options.end());
    // Without operands the vector ends at the options, with no dangling "--".
    if (!operands.empty()) {
        out.emplace_back("--");
        out.insert(out.end(), operands.begin(), operands.end());
    }
    return out;
}

Argv installed_query(std::string_view name, const Argv& rpm) {
    return operand_query(rpm, {"-q"}, name);
}

Argv all_query(const Argv& rpm, std::initializer_list<std::string_view> options) {
    Argv out = rpm;
    out.emplace_back("-qa");
    out.insert(out.end(), options.begin(), options.end());
    return out;
}

Argv files_query(std::string_view name, const Argv& rpm) {
    return operand_query(rpm, {"-ql"}, name);
}

Argv owner_query(std::string_view path, const Argv& rpm) {
    return operand_query(rpm, {"-qf"}, path);
}

Argv whatprovides_query(std::string_view capability, const Argv& rpm) {
    return operand_query(rpm, {"-q", "--whatprovides"}, capability);
}

Argv provides_query(std::string_view name, const Argv& rpm) {
    return operand_query(rpm, {"-q", "--provides"}, name);
}

Argv info_query(std::string_view name, const Argv& rpm) {
    return operand_query(rpm, {"-qi"}, name);
}

Argv erase_nodeps(std::string_view name, const Argv& rpm) {
    Argv out = rpm;
    out.insert(out.end(), {"-e", std::string(name), "--nodeps"});
    return out;
}

Argv release_query(std::string_view name, const Argv& rpm) {
    // The format has no line end, so the releases of several installed versions of one name come
    // out run together.
    return operand_query(rpm, {"-q", "--qf", "%{release}"}, name);
}

Argv labels_with_release_query(const Argv& rpm) {
    return all_query(rpm, {"--qf", "%{NAME}-%{VERSION}-%{RELEASE}.%{ARCH}\t%{RELEASE}\n"});
}

std::string release_tag(std::string_view release) {
    // A release that ends in "." gives an empty tag.
    const std::size_t dot = release.rfind('.');
    return text::strip(dot == std::string_view::npos ? release : release.substr(dot + 1));
}

bool check_package_name(const Query& query, std::string_view pkg_name) {
    // A bare name fails, since rpm answers with the full label; so does a label that gets several
    // lines of output.
    return text::strip(query.run(installed_query(pkg_name, query.rpm))) == pkg_name;
}

std::string get_pkg_name_by_file_path(const Query& query, const std::string& file_path) {
    const std::string output = text::strip(query.run(owner_query(file_path, query.rpm)));
    if (output.empty())
        return file_path;
    const std::string first = text::split(output, "\n").front();
    // rpm's "not owned" message also arrives as output; asking for it as a package does not echo
    // it back, so the path is returned.
    return check_package_name(query, first) ? first : file_path;
}

std::optional<std::string> name_of_label(std::string_view label) {
    // Scanned by hand (see text::REGEX_INPUT_LIMIT); "." does not cross a line feed.
    const std::string_view line = label.substr(0, label.find('\n'));
    // The shortest label that fits is "a-b-c", five characters.
    if (line.size() < 5)
        return std::nullopt;
    // Starting one before the last character keeps the release non-empty. In "a-b-1.0-2.el8" this
    // finds index 7.
    const std::size_t release = line.rfind('-', line.size() - 2);
    if (release == std::string_view::npos || release < 3)
        return std::nullopt;
    // Starting two before that "-" keeps the version non-empty: the search from 5 finds index 3,
    // leaving "a-b". The check for release < 3 also keeps this subtraction from wrapping.
    const std::size_t version = line.rfind('-', release - 2);
    if (version == std::string_view::npos || version == 0)
        return std::nullopt;
    return std::string(line.substr(0, version));
}

}  // namespace vx::common::rpm
