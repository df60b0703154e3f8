#include "base/ini_keys.hpp"

#include <algorithm>
#include <climits>

namespace vx::base::ini {

namespace {

// Optimal string alignment distance: insertions, deletions, changes and swaps of two neighbours.
std::size_t distance(std::string_view a, std::string_view b) {
    std::vector<std::vector<std::size_t>> d(a.size() + 1, std::vector<std::size_t>(b.size() + 1));
    for (std::size_t i = 0; i <= a.size(); ++i)
        d[i][0] = i;
    for (std::size_t j = 0; j <= b.size(); ++j)
        d[0][j] = j;
    for (std::size_t i = 1; i <= a.size(); ++i)
        for (std::size_t j = 1; j <= b.size(); ++j) {
            const std::size_t cost = a[i - 1] == b[j - 1] ? 0 : 1;
            d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + cost});
            if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1])
                d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
        }
    return d[a.size()][b.size()];
}

// "a, b and c" (`last` before the last item).
std::string in_words(const std::vector<std::string>& items, std::string_view last) {
    std::string out;
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (i > 0)
            out += i + 1 == items.size() ? " " + std::string(last) + " " : std::string(", ");
        out += items[i];
    }
    return out;
}

std::vector<std::string_view> sections_of(const KnownKeys& known) {
    std::vector<std::string_view> out;
    for (const Key& key : known.keys)
        if (std::find(out.begin(), out.end(), key.section) == out.end())
            out.push_back(key.section);
    if (!known.open_section.empty() && std::find(out.begin(), out.end(), known.open_section) == out.end())
        out.push_back(known.open_section);
    return out;
}

const Key* find_key(const KnownKeys& known, std::optional<std::string_view> section, std::string_view name) {
    for (const Key& key : known.keys)
        if ((!section || key.section == *section) && key.name == name)
            return &key;
    return nullptr;
}

std::string bracketed(std::string_view section) {
    return "[" + std::string(section) + "]";
}

// "; did you mean X?" for a near miss among `names`, or "; `otherwise`".
std::string hint(std::string_view name, std::span<const std::string_view> names, const std::string& otherwise,
                 bool brackets = false) {
    if (const auto meant = close_name(name, names))
        return "; did you mean " + (brackets ? bracketed(*meant) : std::string(*meant)) + "?";
    return otherwise.empty() ? std::string() : "; " + otherwise;
}

// The value's fault, or nothing when its reader takes it.
std::optional<std::string> value_fault(const ConfigParser& config, std::string_view section, const Key& key) {
    if (key.values.empty())
        return std::nullopt;
    std::string value;
    try {
        value = config.get_optional(section, key.name).value_or("");
    } catch (const Error&) {
        return std::nullopt;
    }
    if (std::find(key.values.begin(), key.values.end(), value) != key.values.end())
        return std::nullopt;
    std::vector<std::string> taken;
    bool empty_taken = false;
    for (std::string_view v : key.values) {
        if (v.empty())
            empty_taken = true;
        else
            taken.emplace_back(v);
    }
    return std::string(key.name) + " = " + value + ": " + std::string(key.name) + " takes " + in_words(taken, "or") +
           (empty_taken ? " (or is left empty)" : "");
}

// What the reader says when it interpolates `option` as its readers read it in `section`, or
// nothing when it interpolates.
std::optional<std::string> interpolation_fault(const ConfigParser& config, std::string_view section,
                                               const std::string& option) {
    try {
        config.get_optional(section, option);
    } catch (const InterpolationError& e) {
        return option + ": " + e.what();
    }
    return std::nullopt;
}

// The names that `value` refers to as "%(name)s", folded as the reader folds them.
std::vector<std::string> references(const ConfigParser& config, std::string_view value) {
    std::vector<std::string> out;
    std::size_t i = 0;
    while ((i = value.find('%', i)) != std::string_view::npos) {
        if (value.substr(i, 2) == "%%") {
            i += 2;
            continue;
        }
        const std::size_t close = value.substr(i, 2) == "%(" ? value.find(')', i + 2) : std::string_view::npos;
        if (close != std::string_view::npos && close > i + 2 && value.substr(close + 1, 1) == "s") {
            out.push_back(config.optionxform(value.substr(i + 2, close - i - 2)));
            i = close + 2;
            continue;
        }
        ++i;
    }
    return out;
}

// The keys of DEFAULT that a value of `config` interpolates: from the values of every section
// and of DEFAULT's known keys on, through the keys that those name in turn.
std::vector<std::string> interpolated_defaults(const ConfigParser& config, const KnownKeys& known) {
    const std::string defaults = config.options().default_section;
    const std::vector<std::string> own = config.own_options(defaults);
    std::vector<std::string> values;
    for (const std::string& section : config.sections())
        for (const std::string& option : config.own_options(section))
            values.push_back(config.get_raw(section, option));
    for (const std::string& option : own)
        if (find_key(known, std::nullopt, option))
            values.push_back(config.get_raw(defaults, option));
    std::vector<std::string> taken;
    for (std::size_t next = 0; next < values.size(); ++next)
        for (const std::string& name : references(config, values[next]))
            if (std::find(own.begin(), own.end(), name) != own.end() &&
                std::find(taken.begin(), taken.end(), name) == taken.end()) {
                taken.push_back(name);
                values.push_back(config.get_raw(defaults, name));
            }
    return taken;
}

}  // namespace

std::optional<std::string_view> close_name(std::string_view name, std::span<const std::string_view> known) {
    std::optional<std::string_view> best;
    std::size_t best_distance = 0;
    for (std::string_view candidate : known) {
        const std::size_t longer = std::max(name.size(), candidate.size());
        const std::size_t d = distance(name, candidate);
        if (d == 0 || d > std::max<std::size_t>(1, longer / 4))
            continue;
        if (!best || d < best_distance) {
            best = candidate;
            best_distance = d;
        }
    }
    return best;
}

std::vector<KeyFault> key_faults(const ConfigParser& config, const KnownKeys& known) {
    const std::vector<std::string_view> sections = sections_of(known);
    std::vector<std::string_view> all_names;
    for (const Key& key : known.keys)
        if (std::find(all_names.begin(), all_names.end(), key.name) == all_names.end())
            all_names.push_back(key.name);
    // Lines from the open section's header on belong to its reader.
    const int open_from = known.open_section.empty() ? INT_MAX : config.line_of(known.open_section).value_or(INT_MAX);
    const auto judged = [&](std::optional<int> line) { return !line || *line < open_from; };

    std::vector<KeyFault> faults;
    std::vector<std::string> listed_sections;
    for (std::string_view section : sections)
        listed_sections.push_back(bracketed(section));
    for (const std::string& section : config.sections()) {
        const std::vector<int> headers = config.header_lines(section);
        if (!judged(headers.empty() ? config.line_of(section) : headers.front()) || section == known.open_section)
            continue;
        if (std::find(sections.begin(), sections.end(), section) == sections.end()) {
            faults.push_back(
                {config.line_of(section),
                 bracketed(section) + ": no such section" +
                     hint(section, sections, "the sections are " + in_words(listed_sections, "and"), true)});
            continue;
        }
        for (std::size_t i = 1; i < headers.size(); ++i)
            faults.push_back({headers[i], bracketed(section) + ": given again (first on line " +
                                              std::to_string(headers.front()) +
                                              "); give each section once, with all its keys below it"});
        std::vector<std::string_view> names;
        std::vector<std::string> listed;
        for (const Key& key : known.keys)
            if (key.section == section) {
                names.push_back(key.name);
                listed.emplace_back(key.name);
            }
        for (const std::string& option : config.own_options(section)) {
            const std::optional<int> line = config.line_of(section, option);
            if (!judged(line))
                continue;
            if (const Key* key = find_key(known, std::string_view(section), option)) {
                if (auto fault = interpolation_fault(config, section, option))
                    faults.push_back({line, std::move(*fault)});
                else if (auto fault = value_fault(config, section, *key))
                    faults.push_back({line, std::move(*fault)});
                continue;
            }
            const std::string head = option + ": no such key in " + bracketed(section);
            if (const Key* elsewhere = find_key(known, std::nullopt, option))
                faults.push_back({line, head + "; it belongs in " + bracketed(elsewhere->section)});
            else
                faults.push_back({line, head + hint(option, names, "its keys are " + in_words(listed, "and"))});
        }
    }
    const std::string defaults = config.options().default_section;
    if (judged(config.line_of(defaults))) {
        const std::vector<std::string> interpolated = interpolated_defaults(config, known);
        for (const std::string& option : config.own_options(defaults)) {
            const std::optional<int> line = config.line_of(defaults, option);
            if (!judged(line))
                continue;
            if (const Key* key = find_key(known, std::nullopt, option)) {
                // Read in its own section, with that section's keys over DEFAULT's.
                const std::string read_in = config.has_section(key->section) ? std::string(key->section) : defaults;
                if (auto fault = interpolation_fault(config, read_in, option))
                    faults.push_back({line, std::move(*fault)});
                else if (auto fault = value_fault(config, defaults, *key))
                    faults.push_back({line, std::move(*fault)});
                continue;
            }
            if (std::find(interpolated.begin(), interpolated.end(), option) != interpolated.end()) {
                if (auto fault = interpolation_fault(config, defaults, option))
                    faults.push_back({line, std::move(*fault)});
                continue;
            }
            faults.push_back({line, option + ": no section has such a key (those of " + bracketed(defaults) +
                                        " count in every section)" + hint(option, all_names, "")});
        }
    }
    std::stable_sort(faults.begin(), faults.end(), [](const KeyFault& a, const KeyFault& b) {
        return a.line.value_or(INT_MAX) < b.line.value_or(INT_MAX);
    });
    return faults;
}

std::string fault_line(std::string_view file, const KeyFault& fault) {
    return std::string(file) + ": " + (fault.line ? "line " + std::to_string(*fault.line) + ": " : std::string()) +
           fault.text;
}

}  // namespace vx::base::ini
