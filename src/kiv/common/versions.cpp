#include "kiv/common/versions.hpp"

#include <unistd.h>

#include <optional>

#include "base/fs.hpp"
#include "base/text.hpp"
#include "kiv/common/constants.hpp"
#include "kiv/common/logger.hpp"

namespace vx::kiv {

namespace {

bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

std::optional<std::string> version_part(const std::string& os_ver) {
    for (const std::string& part : base::text::split(os_ver, "_"))
        if (!part.empty() && part[0] == 'V')
            return part;
    return std::nullopt;
}

// <0, 0 or >0 as `a` is older than, equal to or newer than `b`.
int compare_parts(const std::string& a, const std::string& b) {
    std::size_t i = 0, j = 0;
    while (i < a.size() && j < b.size()) {
        if (is_digit(a[i]) && is_digit(b[j])) {
            std::size_t ei = i, ej = j;
            while (ei < a.size() && is_digit(a[ei]))
                ++ei;
            while (ej < b.size() && is_digit(b[ej]))
                ++ej;
            // Leading zeros do not count; then the longer run is the larger number.
            std::size_t si = i, sj = j;
            while (si + 1 < ei && a[si] == '0')
                ++si;
            while (sj + 1 < ej && b[sj] == '0')
                ++sj;
            if (ei - si != ej - sj)
                return ei - si < ej - sj ? -1 : 1;
            if (const int c = a.compare(si, ei - si, b, sj, ej - sj); c != 0)
                return c;
            i = ei;
            j = ej;
            continue;
        }
        if (a[i] != b[j])
            return static_cast<unsigned char>(a[i]) < static_cast<unsigned char>(b[j]) ? -1 : 1;
        ++i;
        ++j;
    }
    if (i < a.size())
        return 1;
    if (j < b.size())
        return -1;
    return 0;
}

}  // namespace

int compare_os_version(const std::string& os_ver1, const std::string& os_ver2) {
    if (os_ver1.empty() || os_ver2.empty()) {
        log().error("OS version error");
        return COMPARE_VERSION_FAILED;
    }
    const std::optional<std::string> first = version_part(os_ver1);
    const std::optional<std::string> second = version_part(os_ver2);
    if (!first || !second) {
        log().error("can't prase OS version from %s, %s", os_ver1, os_ver2);
        return COMPARE_VERSION_FAILED;
    }
    const int order = compare_parts(*first, *second);
    if (order > 0) {
        log().info("current OS version %s newer than %s", os_ver1, os_ver2);
        return COMPARE_FST_NEWER_THAN_SND;
    }
    if (order == 0) {
        log().info("current OS version %s equal %s", os_ver1, os_ver2);
        return COMPARE_FST_EUQAL_SND;
    }
    log().info("current OS version %s older than %s", os_ver1, os_ver2);
    return COMPARE_FST_ODLER_THAN_SND;
}

bool is_selinux_install(const std::string& program) {
    return base::fs::isfile(program) && ::access(program.c_str(), X_OK) == 0;
}

}  // namespace vx::kiv
