// Installed packages' file listings with one start of the package tool for many packages.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace vx::upgrade {

// Label (a line of `rpm -qa`, stripped) -> what `rpm -ql -- LABEL` prints: the files of every
// package with that label, one per line, or "(contains no files)". Read by `rpm -qa` and one
// `rpm -qa --qf` that names each package and lists its files, paired by position. No value when
// either fails or the two listings do not pair up (the caller then asks per label).
std::optional<std::unordered_map<std::string, std::string>> package_listings();

// The listing of a slice of labels handed to `take`: from `listings` when it holds every label,
// else from one `rpm -ql -- LABEL...`. False when that query fails (the caller then asks per label).
bool take_slice_listings(const std::optional<std::unordered_map<std::string, std::string>>& listings,
                         const std::vector<std::string>& slice, const std::function<void(const std::string&)>& take);

// What `dpkg -L PACKAGE | sort -r` gives for each package of `slice`, in order, read as the stage
// reads a child's output: from one `dpkg -L -- PACKAGE...` and one `sort` of all its lines. No
// value when either fails or the listing cannot be split into one per package with certainty
// (the caller then asks per package).
std::optional<std::vector<std::string>> deb_slice_listings(const std::vector<std::string>& slice);

}  // namespace vx::upgrade
