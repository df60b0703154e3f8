/*
 * Scans the package-manager configuration for an exclusion of the kernel and puts the verdict into
 * the report as a single item. check_yum_conf drives the scan by handing each key and path to
 * have_value, which reads the whole file through read_existing and tests it line by line. A file
 * that exists but cannot be read throws out of the check and leaves no item in the report.
 */
#include "kiv/check/check_yum_conf.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "base/fs.hpp"
#include "base/text.hpp"
#include "kiv/check/check_support.hpp"
#include "kiv/common/constants.hpp"
#include "kiv/common/state_files.hpp"

namespace vx::kiv {

namespace {

std::string read_existing(const std::string& path) {
    // O_NONBLOCK keeps the open from hanging if the path is a FIFO with no writer, and O_NOCTTY
    // keeps a terminal from becoming the controlling one.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0)
        throw base::fs::OsError(errno, path);
    std::string content;
    char buffer[8192];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            // errno is saved first because close may overwrite it.
            const int err = errno;
            ::close(fd);
            throw base::fs::OsError(err, path);
        }
        if (n == 0)
            break;
        content.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return content;
}

}  // namespace

bool have_value(const std::string& file_name, const std::string& key, const std::string& value) {
    if (!base::fs::lexists(file_name))
        return false;
    for (const std::string& raw : base::text::readlines(base::text::normalize_newlines(read_existing(file_name)))) {
        const std::string line = base::text::strip(raw);
        // This is a prefix test, so "excludepkgs=kernel" already matches under the key "exclude".
        if (!base::text::startswith(line, key))
            continue;
        const std::vector<std::string> pieces = base::text::split(line, "=");
        if (pieces.size() < 2)
            continue;
        // Substring match: "exclude = vim kernel-core" splits into "exclude " and " vim
        // kernel-core", and the second piece contains "kernel".
        if (base::text::strip(pieces[1]).find(value) != std::string::npos)
            return true;
    }
    return false;
}

bool check_yum_conf(NormalReport& report, const std::vector<std::string>& files) {
    const std::vector<std::string> paths =
        files.empty() ? std::vector<std::string>{std::string(COMMON_DNF_CONF_PATH), std::string(COMMON_YUM_CONF_PATH)}
                      : files;
    for (const char* key : {"exclude", "excludepkgs"}) {
        for (const std::string& path : paths) {
            if (!base::fs::lexists(path))
                continue;
            if (have_value(path, key, "kernel")) {
                const std::string summary = "found exclude=kernel in " + path;
                check_log().error(summary);
                add_summary_facts("check yum.conf", summary, "fail", report);
                return false;
            }
        }
    }
    add_summary_facts("check yum.conf", "no exclude=kernel in yum.conf", "success", report);
    check_log().info("complete checking yum conf file");
    return true;
}

}  // namespace vx::kiv
