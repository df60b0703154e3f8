// Whether a package-manager configuration excludes the kernel: one item "check yum.conf" in
// the pre-upgrade report, "fail" naming the first file that does, else "success". The files
// are only read: opened read-only, never created or changed.
#pragma once

#include <string>
#include <vector>

#include "kiv/model/report.hpp"

namespace vx::kiv {

// True when a line of `file_name`, white space stripped, begins with `key` and the text between
// its first and second "=" (stripped) contains `value`. A line that begins with the key but
// holds no "=" is skipped. False for a file that does not exist; base::fs::OsError when an
// existing one cannot be opened or read.
bool have_value(const std::string& file_name, const std::string& key, const std::string& value);

// The keys "exclude" then "excludepkgs", each over `files` in order (by default /etc/dnf/dnf.conf
// then /etc/yum.conf; a missing one is passed over). At the first hit: the error line "found
// exclude=kernel in %s", the item "fail" and false. Otherwise the item "success" ("no
// exclude=kernel in yum.conf"), "complete checking yum conf file" and true.
bool check_yum_conf(NormalReport& report, const std::vector<std::string>& files = {});

}  // namespace vx::kiv
