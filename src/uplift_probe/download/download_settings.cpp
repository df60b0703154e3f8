/*
 * Overlays download limits from an INI file on settings the caller has already filled, checking
 * each value against a minimum before it is stored.
 */
#include "uplift_probe/download/download_settings.hpp"

#include <string>
#include <utility>

#include "base/fs.hpp"
#include "base/ini.hpp"
#include "common/exception.hpp"

namespace vx::probe::download {

void read_download_settings(const std::filesystem::path& config_dir, DownloadSettings& settings,
                            const DownloadSettings& minimum) {
    const std::string path = (config_dir / "const.conf").string();
    if (!base::fs::exists(path))
        return;
    base::ini::ConfigParser parser;
    parser.read(path);
    if (!parser.has_section("download_rpm"))
        return;
    // Each row ties an option name to the caller's field and its lower bound, so a new setting
    // needs one more row here.
    const std::tuple<const char*, std::int64_t*, std::int64_t> keys[] = {
        {"download_pkg_num", &settings.download_pkg_num, minimum.download_pkg_num},
        {"download_retry_max", &settings.download_retry_max, minimum.download_retry_max},
        {"download_wait_time", &settings.download_wait_time, minimum.download_wait_time},
    };
    for (const auto& [key, field, least] : keys) {
        if (!parser.has_option("download_rpm", key))
            continue;
        const std::int64_t value = parser.getint("download_rpm", key);
        // The bound itself is allowed: with a minimum of 1, 1 is stored and 0 throws. Values are
        // stored one by one, so keys handled before the throw keep their new values.
        if (value < least)
            throw common::BaseCustomException(std::string(key) + " in section download_rpm of " + path +
                                              " must be at least " + std::to_string(least) + ", not " +
                                              std::to_string(value));
        *field = value;
    }
}

}  // namespace vx::probe::download
