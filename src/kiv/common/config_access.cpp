/*
 * Looks up single options in INI files, in a reporting form that logs and returns "" and a silent
 * form that returns nothing. Each call reads and parses the file again, so a changed file is seen
 * at the next call and no state is shared. The check level and the kernel command line are built
 * on the reporting form. Its "" does not tell a missing option from an empty one; find_item_value
 * does so by returning no value for a missing option.
 */
#include "kiv/common/config_access.hpp"

#include <exception>

#include "base/ini.hpp"
#include "base/text.hpp"
#include "kiv/common/kiv_conf.hpp"
#include "kiv/common/logger.hpp"

namespace vx::kiv {

// Topics and options given twice read with the later value winning, lines without a delimiter as
// options without a value (see the header).
base::ini::Options ini_options() {
    base::ini::Options options;
    options.strict = false;
    options.allow_no_value = true;
    return options;
}

std::string get_item_value(const std::string& path, const std::string& item, const std::string& option) {
    std::string text;
    try {
        // Reading is kept apart from parsing so that an unreadable file gets its own message
        // instead of the parse error below.
        text = base::fs::read_file(path);
    } catch (const base::fs::OsError&) {
        log().error("file %s not found", path);
        return "";
    }
    base::ini::ConfigParser config(ini_options());
    try {
        config.read_string(text, path);
        if (!config.has_section(item)) {
            log().debug("section %s not exist", item);
            return "";
        }
        if (!config.has_option(item, option)) {
            log().debug("option %s not exist", option);
            return "";
        }
        // The lookup stays inside the try because expanding a bad "%" in the value can throw here,
        // after the text itself was parsed without error.
        return config.get(item, option);
    } catch (const std::exception& e) {
        log().error("read data from %s failed: %s", path, std::string(e.what()));
        return "";
    }
}

std::string get_item_value(const std::string& path, const base::ini::Key& key) {
    return get_item_value(path, std::string(key.section), std::string(key.name));
}

std::optional<std::string> find_item_value(const std::string& path, const base::ini::Key& key) {
    return find_item_value(path, std::string(key.section), std::string(key.name));
}

std::optional<std::string> find_item_value(const std::string& path, const std::string& item,
                                           const std::string& option) {
    // Reading, parsing and lookup share one try, so a failure in any of them ends in the same
    // empty result.
    try {
        base::ini::ConfigParser config(ini_options());
        config.read_string(base::fs::read_file(path), path);
        if (config.has_section(item) && config.has_option(item, option))
            return config.get(item, option);
    } catch (const std::exception&) {
    }
    return std::nullopt;
}

std::string get_check_level(const std::string& kiv_conf) {
    if (!is_file_readable(kiv_conf)) {
        log().error("path %s isn't readable", kiv_conf);
        return "";
    }
    const std::string level = get_item_value(kiv_conf, kiv_conf::CHECK_LEVEL);
    // The comparison is exact, so "High_Impact" is refused, and a missing key is logged as "check
    // level [] error".
    if (level == "high_impact" || level == "low_impact")
        return level;
    log().error("check level [%s] error: [check] check_level in %s must be high_impact or low_impact", level, kiv_conf);
    return "";
}

std::string get_cmdline(const std::string& kiv_conf) {
    std::string value = get_item_value(kiv_conf, kiv_conf::CMDLINE_VALUE);
    // Stripping serves only the test; a value with any text in it is returned with its surrounding
    // blanks untouched.
    return base::text::strip(value).empty() ? std::string() : value;
}

}  // namespace vx::kiv
