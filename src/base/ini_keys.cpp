/*
 * Judges an INI document against the keys its readers ask for, and scans raw INI text for
 * characters its readers treat differently. key_faults works on a parsed ConfigParser: it walks
 * the named sections, then the default section, and sorts what it found by line. blank_faults does
 * not use the parser but follows the line structure itself, so that it can say where in a key or
 * value a character stands. Both return KeyFault records, which fault_line turns into printable
 * text. Nothing here keeps state between calls, and the helpers pass string views that borrow from
 * the caller's KnownKeys.
 */
#include "base/ini_keys.hpp"

#include <algorithm>
#include <climits>

#include <fmt/format.h>

#include "base/text.hpp"

namespace vx::base::ini {

namespace {

// Optimal string alignment distance: insertions, deletions, changes and swaps of two neighbours.
std::size_t distance(std::string_view a, std::string_view b) {
    // d[i][j] holds the distance between the first i characters of `a` and the first j of `b`. The
    // extra row and column stand for the empty prefix: reaching it from i characters takes i
    // deletions.
    std::vector<std::vector<std::size_t>> d(a.size() + 1, std::vector<std::size_t>(b.size() + 1));
    for (std::size_t i = 0; i <= a.size(); ++i)
        d[i][0] = i;
    for (std::size_t j = 0; j <= b.size(); ++j)
        d[0][j] = j;
    for (std::size_t i = 1; i <= a.size(); ++i)
        for (std::size_t j = 1; j <= b.size(); ++j) {
            const std::size_t cost = a[i - 1] == b[j - 1] ? 0 : 1;
            d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + cost});
            // A swap of neighbours counts as one edit instead of two changes. For "naem" and
            // "name" at i = j = 4, 'm' and 'e' cross over, so the result is d[2][2] + 1 = 1. The i
            // > 1 and j > 1 tests keep the indices from running below zero.
            if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1])
                d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
        }
    return d[a.size()][b.size()];
}

// "a, b and c" (`last` before the last item).
std::string in_words(const std::vector<std::string>& items, std::string_view last) {
    std::string out;
    for (std::size_t i = 0; i < items.size(); ++i) {
        // The separator goes in front of an item, so one item stands bare and no items give an
        // empty string. With two items the second is also the last: "a or b", without a comma.
        if (i > 0)
            out += i + 1 == items.size() ? " " + std::string(last) + " " : std::string(", ");
        out += items[i];
    }
    return out;
}

// Sections come out in the order they first appear in `known`, which is the order messages list
// them. The open section joins at the end when no key names it, so that a misspelt header can
// still be matched to it.
std::vector<std::string_view> sections_of(const KnownKeys& known) {
    std::vector<std::string_view> out;
    for (const Key& key : known.keys)
        if (std::find(out.begin(), out.end(), key.section) == out.end())
            out.push_back(key.section);
    if (!known.open_section.empty() && std::find(out.begin(), out.end(), known.open_section) == out.end())
        out.push_back(known.open_section);
    return out;
}

// Without a section any section's key of that name will do, and the first in `known` wins. The
// pointer leads into the caller's key array and is valid only as long as that array.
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
    if (key.values.empty() && !key.one_line)
        return std::nullopt;
    std::string value;
    try {
        // The value is read with interpolation, as the reader would see it. An option without a
        // value becomes "", which passes only if "" is among the key's values.
        value = config.get_optional(section, key.name).value_or("");
    } catch (const Error&) {
        // A value that cannot be read has no content to compare. Callers run interpolation_fault
        // first, which is where an interpolation error gets its message.
        return std::nullopt;
    }
    // A one_line key is judged on its line ends alone; this branch returns before the accepted
    // values are looked at.
    if (key.one_line) {
        if (value.find('\n') == std::string::npos)
            return std::nullopt;
        return std::string(key.name) + ": the value continues on the next line; write the path on the key's line";
    }
    if (std::find(key.values.begin(), key.values.end(), value) != key.values.end())
        return std::nullopt;
    std::vector<std::string> taken;
    bool empty_taken = false;
    // An accepted "" would be invisible in the list of words, so it is left out there and told as
    // "(or is left empty)".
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
    // The read is made only for its exception; the result is dropped. Errors other than
    // InterpolationError pass on to the caller.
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
        // An escaped percent sign is skipped as a pair. Stepping over one character only would
        // make "%%(x)s" look like a reference to x.
        if (value.substr(i, 2) == "%%") {
            i += 2;
            continue;
        }
        const std::size_t close = value.substr(i, 2) == "%(" ? value.find(')', i + 2) : std::string_view::npos;
        // The name must not be empty and an "s" must follow the parenthesis. In "%(home)s/x", i is
        // 0 and close is 6, so the name is the 4 characters from 2 on and the scan resumes at 8.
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
    // Serves as the work list: values still to be searched for references. Unknown keys of DEFAULT
    // do not start in it, so one that only another unused key refers to is still reported.
    std::vector<std::string> values;
    for (const std::string& section : config.sections())
        for (const std::string& option : config.own_options(section))
            values.push_back(config.get_raw(section, option));
    for (const std::string& option : own)
        if (find_key(known, std::nullopt, option))
            values.push_back(config.get_raw(defaults, option));
    std::vector<std::string> taken;
    // The loop goes by index because the body appends to `values`, which may move its storage. If
    // a section holds "%(base)s/x" and DEFAULT's base is "%(root)s/b", base is taken first and
    // root when base's own value is reached. The check against `taken` lets each name in once, so
    // keys that refer to each other in a circle still end the loop.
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
        // The allowed distance is a quarter of the longer name, rounded down, but at least 1: up
        // to 7 characters allow one edit, 8 to 11 two, 12 to 15 three. An exact match is skipped,
        // as it is no misspelling.
        if (d == 0 || d > std::max<std::size_t>(1, longer / 4))
            continue;
        // Only a strictly smaller distance replaces the best, so on a tie the earlier candidate
        // stays.
        if (!best || d < best_distance) {
            best = candidate;
            best_distance = d;
        }
    }
    return best;
}

// Each option gets at most one fault, from the first test that fails. Named sections are compared
// with their own keys, while DEFAULT's options are compared with the keys of all sections.
std::vector<KeyFault> key_faults(const ConfigParser& config, const KnownKeys& known) {
    const std::vector<std::string_view> sections = sections_of(known);
    std::vector<std::string_view> all_names;
    for (const Key& key : known.keys)
        if (std::find(all_names.begin(), all_names.end(), key.name) == all_names.end())
            all_names.push_back(key.name);
    // Lines from the open section's header on belong to its reader.
    const int open_from = known.open_section.empty() ? INT_MAX : config.line_of(known.open_section).value_or(INT_MAX);
    // An item without a known line is judged too. When there is no open section, or the file does
    // not have it, open_from is INT_MAX and no real line is held back.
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
        // Both lists hold this section's keys only: one for the spelling match, one for the
        // message. They are not empty, since a section that gets here was found through a key in
        // `known`.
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
                // Interpolation is tested before the value because value_fault stays silent on a
                // value it cannot read; with that test alone such a fault would be lost.
                if (auto fault = interpolation_fault(config, section, option))
                    faults.push_back({line, std::move(*fault)});
                else if (auto fault = value_fault(config, section, *key))
                    faults.push_back({line, std::move(*fault)});
                continue;
            }
            const std::string head = option + ": no such key in " + bracketed(section);
            // An exact name from another section outranks a similar one from this section. If
            // several sections have the key, the first in `known` is named.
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
                // A DEFAULT value may refer to a key that only the section sets, so interpolating
                // it within DEFAULT alone could report a fault its reader does not meet. The value
                // check below does read it from DEFAULT, and passes over what cannot be
                // interpolated there.
                if (auto fault = interpolation_fault(config, read_in, option))
                    faults.push_back({line, std::move(*fault)});
                else if (auto fault = value_fault(config, defaults, *key))
                    faults.push_back({line, std::move(*fault)});
                continue;
            }
            if (std::find(interpolated.begin(), interpolated.end(), option) != interpolated.end()) {
                // No section's reader asks for this helper key by name, so it is interpolated in
                // DEFAULT itself.
                if (auto fault = interpolation_fault(config, defaults, option))
                    faults.push_back({line, std::move(*fault)});
                continue;
            }
            faults.push_back({line, option + ": no section has such a key (those of " + bracketed(defaults) +
                                        " count in every section)" + hint(option, all_names, "")});
        }
    }
    // DEFAULT's faults were added last though its header may come first in the file. Faults
    // without a line sort to the end, and those on the same line keep the order they were found
    // in.
    std::stable_sort(faults.begin(), faults.end(), [](const KeyFault& a, const KeyFault& b) {
        return a.line.value_or(INT_MAX) < b.line.value_or(INT_MAX);
    });
    return faults;
}

namespace {

// The character that starts at `at` of `line` when it is one that blank_faults names, with its
// length in bytes; nothing for any other.
std::optional<std::pair<std::string, std::size_t>> odd_blank(std::string_view line, std::size_t at) {
    // Past the end this gives 0x100, which equals no byte and fails the continuation test, since
    // 0x100 & 0xc0 is 0. A sequence cut off by the end of the line is thus rejected without a
    // length check. The cast keeps bytes from 0x80 up from turning negative where char is signed.
    const auto byte = [&](std::size_t i) { return i < line.size() ? static_cast<unsigned char>(line[i]) : 0x100U; };
    const unsigned first = byte(at);
    static constexpr const char* kSeparators[] = {"a file separator", "a group separator", "a record separator",
                                                  "a unit separator"};
    if (first == 0)
        return std::make_pair(std::string("a NUL byte"), std::size_t{1});
    if (first >= 0x1c && first <= 0x1f)
        return std::make_pair(fmt::format("{} (U+{:04X})", kSeparators[first - 0x1c], first), std::size_t{1});
    unsigned code = 0;
    std::size_t length = 0;
    // After a lead byte of 0xc2 the code point equals the second byte, so C2 A0 is U+00A0 without
    // any shifting.
    if (first == 0xc2 && (byte(at + 1) == 0x85 || byte(at + 1) == 0xa0)) {
        code = byte(at + 1);
        length = 2;
    } else if ((first == 0xe1 || first == 0xe2 || first == 0xe3) && (byte(at + 1) & 0xc0) == 0x80 &&
               (byte(at + 2) & 0xc0) == 0x80) {
        // Joins the 4 low bits of the first byte with 6 from each of the others: E2 80 A8 gives
        // 0x2000 + 0 + 0x28, which is U+2028.
        code = ((first & 0x0f) << 12) | ((byte(at + 1) & 0x3f) << 6) | (byte(at + 2) & 0x3f);
        length = 3;
    } else {
        return std::nullopt;
    }
    const char* name = nullptr;
    if (code == 0x85)
        name = "a next-line character";
    else if (code == 0xa0)
        name = "a no-break space";
    else if (code == 0x1680)
        name = "an Ogham space mark";
    else if (code >= 0x2000 && code <= 0x200a)
        name = "a typographic space";
    else if (code == 0x2028)
        name = "a line separator";
    else if (code == 0x2029)
        name = "a paragraph separator";
    else if (code == 0x202f)
        name = "a narrow no-break space";
    else if (code == 0x205f)
        name = "a medium mathematical space";
    else if (code == 0x3000)
        name = "an ideographic space";
    // The same lead bytes also begin ordinary characters, such as the euro sign E2 82 AC (U+20AC);
    // those are let through.
    if (name == nullptr)
        return std::nullopt;
    return std::make_pair(fmt::format("{} (U+{:04X})", name, code), length);
}

// Line ends are not among the blanks: blank_faults cuts the text at them before it looks at a
// line.
bool ascii_blank(char c) {
    return c == ' ' || c == '\t' || c == '\f' || c == '\v';
}

// Whether `text` holds nothing but blanks: ASCII ones and those odd_blank names.
bool only_blanks(std::string_view text) {
    // Both kinds of blank move on by at least one byte, so the loop ends. Empty text counts as
    // blank, which the position tests in blank_faults rely on.
    for (std::size_t i = 0; i < text.size();) {
        if (ascii_blank(text[i])) {
            ++i;
        } else if (const auto odd = odd_blank(text, i)) {
            i += odd->second;
        } else {
            return false;
        }
    }
    return true;
}

}  // namespace

std::vector<KeyFault> blank_faults(std::string_view text) {
    std::vector<KeyFault> faults;
    std::string key;  // the key whose value an indented line continues
    int number = 0;
    for (std::size_t start = 0; start <= text.size();) {
        std::size_t end = text.find_first_of("\r\n", start);
        if (end == std::string_view::npos)
            end = text.size();
        const std::string_view line = text.substr(start, end - start);
        ++number;
        // "\r\n" is stepped over as one line end; taken as two, it would add an empty line and
        // shift the numbers of all that follow.
        start = end + (text.compare(end, 2, "\r\n") == 0 ? 2 : 1);
        std::size_t lead = 0;
        // Only ASCII blanks count as indentation. A line that starts with a no-break space has a
        // lead of 0 and is not taken as a continuation.
        while (lead < line.size() && ascii_blank(line[lead]))
            ++lead;
        const std::string_view body = line.substr(lead);
        // What the line is: a comment, a header, a key's line or its continuation.
        std::size_t value_at = std::string_view::npos;
        std::string name;
        // Tested first, so an indented "# note" is a comment and not part of a value. `key` is
        // left as it is, and an indented line after a comment or an empty line still continues the
        // same value.
        if (body.empty() || body.front() == '#' || body.front() == ';') {
        } else if (lead > 0 && !key.empty()) {
            // The entire line is value here, indentation included. As this comes before the header
            // test, an indented "[x]" below a key is a continuation too.
            name = key;
            value_at = 0;
        } else if (body.front() == '[') {
            // With no key remembered, an indented line straight after a header is not taken for a
            // continuation.
            key.clear();
        } else if (const std::size_t delimiter = line.find_first_of("=:"); delimiter != std::string_view::npos) {
            std::string_view written = line.substr(0, delimiter);
            while (!written.empty() && ascii_blank(written.back()))
                written.remove_suffix(1);
            name = text::lower(std::string(text::strip(std::string(written))));
            key = name;
            value_at = delimiter + 1;
        }
        // Going byte by byte raises no false match inside valid UTF-8: the later bytes of a
        // character lie in 0x80 to 0xbf, and none of the sequences looked for starts there.
        for (std::size_t i = 0; i < line.size();) {
            const auto odd = odd_blank(line, i);
            if (!odd) {
                ++i;
                continue;
            }
            std::string where = " in the line";
            if (value_at != std::string_view::npos && i >= value_at) {
                // "After" is tested before "before", so a value of nothing but blanks is told as
                // "after the value". In "path = /x" with two no-break spaces behind it, both are
                // reported as after, since only_blanks accepts the second one when the first is
                // judged.
                if (only_blanks(line.substr(i + odd->second)))
                    where = " after the value";
                else if (only_blanks(line.substr(value_at, i - value_at)))
                    where = " before the value";
                else
                    where = " in the value";
            } else if (value_at != std::string_view::npos) {
                where = " in the key's name";
            }
            faults.push_back({number, (name.empty() ? std::string() : name + ": ") + odd->first + where});
            i += odd->second;
        }
        if (end == text.size())
            break;
    }
    return faults;
}

std::string fault_line(std::string_view file, const KeyFault& fault) {
    return std::string(file) + ": " + (fault.line ? "line " + std::to_string(*fault.line) + ": " : std::string()) +
           fault.text;
}

}  // namespace vx::base::ini
