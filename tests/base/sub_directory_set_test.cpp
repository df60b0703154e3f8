#include "base/sub_directory_set.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "base/fs.hpp"

namespace vx::base::fs {
namespace {

// The oracle is the scan the set replaces: is_sub_directory against each folder in turn.
TEST(SubDirectorySet, AgreesWithIsSubDirectoryForCleanAndOtherFolders) {
    const std::vector<std::vector<std::string>> folder_sets = {
        {},
        {"/var/log", "/opt/pev", "/data/tmp"},
        {"/"},
        {"/var/log/", "/a/./b", "/a//c", " /srv ", "/x/..", "/y/."},
        {"/usr/lib64/python3.6/site-packages", "/usr"},
    };
    const std::vector<std::string> paths = {
        "/var/log",    "/var/log/",   "/var/log/x", "/var/logs",  "/var/lo",
        "/var",        "/var//log/x", "/var/log/.", " /var/log ", "/opt/pev/a",
        "/opt/pevx",   "/a/b/c",      "/a/./b/c",   "/a//c/d",    "/a/c",
        "/srv",        "/srv/x",      "/x/../z",    "/y/./z",     "/y/.z",
        "/usr/bin/sh", "/usrx",       "relative/x", "var/log",    "(contains no files)",
        "/data/tmp/x", "/data/tmp2",
    };
    for (const auto& folders : folder_sets) {
        const SubDirectorySet set(folders);
        for (const std::string& path : paths) {
            const bool scan = std::any_of(folders.begin(), folders.end(),
                                          [&](const std::string& folder) { return is_sub_directory(path, folder); });
            EXPECT_EQ(set.holds(path), scan) << "'" << path << "' in " << folders.size() << " folders from '"
                                             << (folders.empty() ? "" : folders.front()) << "'";
        }
    }
}

}  // namespace
}  // namespace vx::base::fs
