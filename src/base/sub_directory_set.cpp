/*
 * Sorts the folders once, at construction, into a root flag, a hash set and a list, so that a
 * later test hashes the path's own prefixes instead of comparing the path with folder after
 * folder. Tests change nothing, and a set built from no folders holds no path.
 */
#include "base/sub_directory_set.hpp"

#include "base/fs.hpp"
#include "base/text.hpp"

namespace vx::base::fs {

namespace {

// The folder's parts between "/" (the empty ones too).
std::vector<std::string> parts(const std::string& folder) {
    // The search starts after the leading slash, so "/a/b" gives "a" and "b", while "/a/" gives
    // "a" and an empty part, by which clean_folder turns the trailing slash away.
    std::vector<std::string> out;
    std::size_t start = 1;
    for (std::size_t slash = folder.find('/', start);; slash = folder.find('/', start)) {
        out.push_back(folder.substr(start, slash == std::string::npos ? std::string::npos : slash - start));
        if (slash == std::string::npos)
            return out;
        start = slash + 1;
    }
}

bool clean_folder(const std::string& folder) {
    if (folder.size() < 2 || folder.front() != '/' || text::strip(folder) != folder)
        return false;
    for (const std::string& part : parts(folder))
        if (part.empty() || part == "." || part == "..")
            return false;
    return true;
}

}  // namespace

SubDirectorySet::SubDirectorySet(const std::vector<std::string>& folders) {
    for (const std::string& folder : folders) {
        if (folder == "/")
            root_ = true;
        else if (clean_folder(folder))
            clean_.insert(folder);
        else
            others_.push_back(folder);
    }
}

bool SubDirectorySet::holds(const std::string& path) const {
    // Folders in the hash set have no blanks at their ends, so the path must lose its own before
    // the lookup.
    const std::string s = text::strip(path);
    if (root_ && s.starts_with('/'))
        return true;
    if (!clean_.empty() && s.starts_with('/')) {
        // A clean folder holds the path when it is the whole path or the path goes on with "/".
        for (std::size_t slash = s.find('/', 1); slash != std::string::npos; slash = s.find('/', slash + 1))
            if (clean_.contains(s.substr(0, slash)))
                return true;
        if (clean_.contains(s))
            return true;
    }
    for (const std::string& folder : others_)
        if (is_sub_directory(s, folder))
            return true;
    return false;
}

}  // namespace vx::base::fs
