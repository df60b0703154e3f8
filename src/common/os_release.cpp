#include "common/os_release.hpp"

#include "base/fs.hpp"
#include "base/text.hpp"
#include "common/constants/paths.hpp"

namespace vx::common::os_release {

namespace text = base::text;

Options release_name_reading() {
    return {};
}

Options platform_reading() {
    return {.skip_comments = true,
            .split = LineSplit::AtFirst,
            .strip_keys = true,
            .repeat = Repeat::FirstWins,
            .quoted = ValueRule::Shell,
            .unquoted = ValueRule::Shell};
}

Options node_detail_reading() {
    return {.strip_lines = false,
            .skip_empty = false,
            .split = LineSplit::SecondPiece,
            .quoted = ValueRule::DropDoubleQuotes,
            .unquoted = ValueRule::DropDoubleQuotes,
            .bare_key_fails = true};
}

Options grub_key_reading() {
    return {.quoted = ValueRule::BetweenDoubleQuotes, .unquoted = ValueRule::Shell};
}

Options upgrade_stage_reading() {
    return {.unquoted = ValueRule::Shell};
}

std::optional<std::string> shell_unquote(std::string_view text) {
    std::string out;
    std::size_t i = 0;
    while (i < text.size()) {
        const char c = text[i];
        if (c == ' ' || c == '\t' || c == '#')
            break;
        if (c == '\'') {
            const std::size_t end = text.find('\'', i + 1);
            if (end == std::string_view::npos)
                return std::nullopt;
            out.append(text.substr(i + 1, end - i - 1));
            i = end + 1;
        } else if (c == '"') {
            ++i;
            bool closed = false;
            while (i < text.size()) {
                const char d = text[i];
                if (d == '"') {
                    closed = true;
                    ++i;
                    break;
                }
                if (d == '\\' && i + 1 < text.size()) {
                    const char e = text[i + 1];
                    if (e == '$' || e == '`' || e == '"' || e == '\\') {
                        out += e;
                        i += 2;
                        continue;
                    }
                    if (e == '\n') {
                        i += 2;
                        continue;
                    }
                }
                out += d;
                ++i;
            }
            if (!closed)
                return std::nullopt;
        } else if (c == '\\') {
            if (i + 1 < text.size())
                out += text[i + 1];
            i += 2;
        } else {
            out += c;
            ++i;
        }
    }
    return out;
}

namespace {

std::optional<std::string> apply(ValueRule rule, std::string_view written) {
    switch (rule) {
        case ValueRule::AsWritten:
            return std::string(written);
        case ValueRule::StripQuoteRuns:
            return text::strip(text::strip(written, "\""), "'");
        case ValueRule::DropDoubleQuotes:
            return text::replace(text::strip(written), "\"", "");
        case ValueRule::BetweenDoubleQuotes: {
            const std::size_t open = written.find('"');
            if (open == std::string_view::npos)
                return std::nullopt;
            const std::size_t close = written.find('"', open + 1);
            return std::string(written.substr(open + 1, close == std::string_view::npos ? close : close - open - 1));
        }
        case ValueRule::Shell:
            return shell_unquote(written);
        case ValueRule::Absent:
            break;
    }
    return std::nullopt;
}

}  // namespace

std::optional<std::string> read_value(std::string_view written, const Options& options) {
    return apply(written.find('"') != std::string_view::npos ? options.quoted : options.unquoted, written);
}

Fields parse(const std::vector<std::string>& lines, const Options& options) {
    Fields fields;
    for (const std::string& raw : lines) {
        const std::string line = options.strip_lines ? text::strip(raw) : raw;
        if (options.skip_empty && line.empty())
            continue;
        if (options.skip_comments && !line.empty() && line.front() == '#')
            continue;
        std::string key;
        std::string written;
        if (options.split == LineSplit::AtFirst) {
            const std::size_t eq = line.find('=');
            if (eq == std::string::npos)
                continue;
            key = line.substr(0, eq);
            written = line.substr(eq + 1);
        } else {
            std::vector<std::string> pieces = text::split(line, "=");
            if (options.split == LineSplit::ExactlyTwo && pieces.size() != 2)
                continue;
            key = std::move(pieces[0]);
            if (pieces.size() > 1)
                written = std::move(pieces[1]);
        }
        if (options.strip_keys)
            key = text::strip(key);
        if (!fields.bare_.contains(key))
            ++fields.lines_[key];
        if (options.split == LineSplit::SecondPiece && line.find('=') == std::string::npos) {
            if (options.bare_key_fails)
                fields.bare_.insert(key);
            continue;
        }
        const auto found = fields.values_.find(key);
        if (found != fields.values_.end() && options.repeat == Repeat::FirstWins)
            continue;
        std::optional<std::string> value = read_value(written, options);
        if (found != fields.values_.end())
            found->second = std::move(value);
        else
            fields.values_.emplace(std::move(key), std::move(value));
    }
    return fields;
}

Fields parse_text(std::string_view content, const Options& options) {
    return parse(text::splitlines(content), options);
}

Fields read_file(const std::string& path, const Options& options) {
    std::string content;
    try {
        content = base::fs::read_file(path);
    } catch (const std::exception&) {
        return {};
    }
    return parse(text::split(content, "\n"), options);
}

std::optional<std::string> Fields::get(std::string_view key) const {
    if (bare_.find(key) != bare_.end())
        throw OsReleaseError("the release file names " + std::string(key) + " without a value");
    const auto found = values_.find(key);
    if (found == values_.end())
        return std::nullopt;
    return found->second;
}

std::string Fields::value(std::string_view key) const {
    return get(key).value_or("");
}

std::size_t Fields::lines_of(std::string_view key) const {
    const auto found = lines_.find(key);
    return found == lines_.end() ? 0 : found->second;
}

Record Fields::record() const {
    return {value("ID"), value("VERSION_ID"), value("NAME"), value("VERSION"), value("PRETTY_NAME"), value("ID_LIKE")};
}

Record platform_release(const std::string& path) {
    Record record = read_file(path, platform_reading()).record();
    record.id = text::replace(text::lower(record.id), " ", "_");
    return record;
}

std::string centos_name(std::string_view release_text) {
    const std::string content = text::strip(release_text);
    // The runs of the pattern " ([\d\.]+) ", left to right without overlap. Scanned by hand:
    // std::regex recurses once per character of a run.
    auto version_char = [](char c) { return (c >= '0' && c <= '9') || c == '.'; };
    std::size_t blank = content.find(' ');
    while (blank != std::string::npos) {
        std::size_t end = blank + 1;
        while (end < content.size() && version_char(content[end]))
            ++end;
        if (end == blank + 1 || end == content.size() || content[end] != ' ') {
            blank = content.find(' ', blank + 1);
            continue;
        }
        const std::vector<std::string> pieces = text::split(content.substr(blank + 1, end - blank - 1), ".");
        if (pieces.size() >= 2)
            return "centos" + pieces[0] + "." + pieces[1];
        blank = content.find(' ', end + 1);  // the closing blank belongs to this match
    }
    return {};
}

std::string centos_name_of_file(const std::string& path, base::process::DecodeErrors errors) {
    if (!base::fs::exists(path))
        return {};
    return centos_name(base::process::decode(base::fs::read_file(path), "utf-8", errors));
}

Record suse_release(std::string_view release_text) {
    Record record;
    const std::vector<std::string> lines = text::splitlines(release_text);
    std::string patch;
    for (const std::string& line : lines) {
        const auto [key, eq, value] = text::partition(line, "=");
        if (eq.empty())
            continue;
        if (text::strip(key) == "VERSION")
            record.version = text::strip(value);
        else if (text::strip(key) == "PATCHLEVEL")
            patch = text::strip(value);
    }
    record.version_id = patch.empty() || patch == "0" ? record.version : record.version + "." + patch;
    record.name = lines.empty() ? std::string() : text::strip(lines.front());
    const std::string lower = text::lower(record.name);
    if (lower.find("enterprise server") != std::string::npos)
        record.id = "sles";
    else if (lower.find("enterprise desktop") != std::string::npos)
        record.id = "sled";
    else if (!lower.empty())
        record.id = "opensuse";
    return record;
}

Record redhat_release(std::string_view release_text) {
    Record record;
    const std::string content = text::strip(release_text);
    const std::string lower = text::lower(content);
    if (content.empty())
        return record;
    if (text::startswith(lower, "centos"))
        record.id = "centos";
    else if (text::startswith(lower, "red hat enterprise linux"))
        record.id = "rhel";
    else
        record.id = text::split_whitespace(lower).front();
    const std::size_t at = content.find(" release ");
    record.name = content.substr(0, at);
    if (at != std::string::npos) {
        std::size_t end = at + 9;
        while (end < content.size() && ((content[end] >= '0' && content[end] <= '9') || content[end] == '.'))
            ++end;
        record.version_id = content.substr(at + 9, end - at - 9);
        record.version = record.version_id;
    }
    return record;
}

Record running_release(const std::string& root, LegacyReleaseFiles legacy) {
    const std::string os_release = common::rooted(root, OS_RELEASE_PATH).string();
    if (base::fs::lexists(os_release))
        return platform_release(os_release);
    const std::string suse = common::rooted(root, SUSE_RELEASE_PATH).string();
    if (legacy.suse_release && base::fs::isfile(suse))
        return suse_release(base::fs::read_file(suse));
    const std::string redhat = common::rooted(root, REDHAT_RELEASE_PATH).string();
    if (legacy.redhat_release && base::fs::isfile(redhat))
        return redhat_release(base::fs::read_file(redhat));
    return {};
}

}  // namespace vx::common::os_release
