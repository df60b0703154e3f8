#pragma once

// The settings of the package downloads (the check's and the pre-upgrade stage's): section
// "download_rpm" of const.conf.

#include <cstdint>
#include <filesystem>

namespace vx::probe::download {

struct DownloadSettings {
    std::int64_t download_pkg_num = 200;
    std::int64_t download_retry_max = 3;
    std::int64_t download_wait_time = 180;
};

// Reads download_pkg_num, download_retry_max and download_wait_time of section "download_rpm"
// of <config_dir>/const.conf over `settings` (configparser's rules: the section name exact, the
// option names in any case, whole numbers with blanks around them); a missing file, section or
// option leaves the value as it is, a file that cannot be opened reads as one without sections.
// A value below its key's `minimum` is refused with BaseCustomException naming the key; a value
// that is no whole number, or a file the INI reader refuses, raises the reader's error.
void read_download_settings(const std::filesystem::path& config_dir, DownloadSettings& settings,
                            const DownloadSettings& minimum);

}  // namespace vx::probe::download
