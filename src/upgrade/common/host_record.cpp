/*
 * Takes a fingerprint of a host, SHA-256 digests of chosen system files and the labels of
 * installed rpm packages, and later tells in one sentence what differs. read_host gathers the
 * data, text and parse turn it into lines and back, and write stores it in the workspace. changes
 * reads that stored record, gathers the host afresh and compares the two, so write must have run
 * on the same workspace before it. Paths are kept as seen inside the root, not as opened.
 */
#include "upgrade/common/host_record.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <stdexcept>

#include "base/fs.hpp"
#include "base/path_escape.hpp"
#include "base/process.hpp"
#include "base/text.hpp"
#include "common/sha256.hpp"

namespace vx::upgrade::host_record {

namespace fs = base::fs;

namespace {

// `path` must begin with a slash and a root other than "/" must not end in one: "/mnt" and
// "/etc/hosts" give "/mnt/etc/hosts".
std::string joined_below(const std::string& root, const std::string& path) {
    return root == "/" ? path : root + path;
}

// Every regular file at and below `path` (inside `root`) on the file system of `device`, links
// not followed, its digest into `files`.
void walk(const std::string& root, const std::string& path, dev_t device, Record& record) {
    const std::string at = joined_below(root, path);
    struct stat st {};
    if (::lstat(at.c_str(), &st) != 0) {
        // An entry may vanish between the listing of its folder and this call; it then counts as
        // absent, while other errors end the whole reading.
        if (errno == ENOENT)
            return;
        throw fs::OsError(errno, at);
    }
    if (S_ISREG(st.st_mode)) {
        // The key leaves the root out and stays escaped. parse does not unescape it either, so a
        // stored and a fresh record compare key by key.
        record.files[base::escape_path_field(path)] = common::sha256_hex_of_file(at);
        return;
    }
    // lstat reports a link as itself, so links, sockets and device nodes end here, as does a
    // folder on which another file system is mounted.
    if (!S_ISDIR(st.st_mode) || st.st_dev != device)
        return;
    std::vector<std::string> names = fs::listdir(at);
    std::sort(names.begin(), names.end());
    for (const std::string& name : names)
        walk(root, path + "/" + name, device, record);
}

// Whether `root` holds rpm's database folder (where rpm keeps it, or where newer releases keep
// it with a link from the old place).
bool has_rpm_database(const std::string& root) {
    struct stat st {};
    for (const char* folder : {"/var/lib/rpm", "/usr/lib/sysimage/rpm"})
        if (::stat(joined_below(root, folder).c_str(), &st) == 0 && S_ISDIR(st.st_mode))
            return true;
    return false;
}

// Joins names for a message: "a", "a and b", "a, b and c". The first name is tested before the
// last, so a single name gets no " and ".
std::string listed(const std::vector<std::string>& names) {
    std::string out;
    for (std::size_t i = 0; i < names.size(); ++i)
        out += (i == 0 ? "" : i + 1 == names.size() ? " and " : ", ") + names[i];
    return out;
}

}  // namespace

// Entries may be files or folders, since walk takes both. After a path is added here, a record
// written earlier lacks it, and changes reports its files as new.
const std::vector<std::string>& recorded_paths() {
    static const std::vector<std::string> paths{
        "/etc/passwd",    "/etc/shadow", "/etc/group", "/etc/gshadow",  "/etc/subuid", "/etc/subgid",  "/etc/sudoers",
        "/etc/sudoers.d", "/etc/ssh",    "/etc/pam.d", "/etc/security", "/etc/hosts",  "/etc/hostname"};
    return paths;
}

const std::vector<std::string>& rpmdb_files() {
    static const std::vector<std::string> files{"/var/lib/rpm/Packages", "/var/lib/rpm/Packages.db",
                                                "/var/lib/rpm/rpmdb.sqlite"};
    return files;
}

Record read_host(const std::string& root, bool with_packages) {
    Record record;
    // The packages first: a query may write the rpm database (its journal folded in), which its
    // digest below then takes as it stays. A host without an rpm database has no packages of rpm
    // to list (and no rpm need be there).
    if (with_packages && has_rpm_database(root)) {
        base::process::Argv argv{"rpm"};
        if (root != "/")
            argv.insert(argv.end(), {"--root", root});
        // The doubled backslash hands rpm the two characters \n, which rpm itself expands to a
        // line end after each label.
        argv.insert(argv.end(), {"-qa", "--qf", "%{NEVRA}\\n"});
        const base::process::Result listing = base::process::run(argv);
        if (!listing.ok())
            throw std::runtime_error("the installed packages cannot be listed (rpm -qa: " +
                                     base::text::strip(listing.start_failed ? listing.start_error : listing.err) + ")");
        for (const std::string& line : base::text::split(listing.out, "\n"))
            if (const std::string label = base::text::strip(line); !label.empty())
                record.packages.insert(label);
    }
    for (const std::string& path : recorded_paths()) {
        struct stat st {};
        const std::string at = joined_below(root, path);
        // The device comes from the recorded path itself, so an /etc/ssh that is a mount of its
        // own is still walked, but mounts further below it are not.
        if (::lstat(at.c_str(), &st) == 0)
            walk(root, path, st.st_dev, record);
    }
    // (the database where its path leads, links followed as rpm follows them)
    for (const std::string& path : rpmdb_files()) {
        const std::string at = joined_below(root, path);
        struct stat st {};
        // The digest is taken with or without the package list, so a changed database shows up
        // even when the packages are not compared.
        if (::stat(at.c_str(), &st) == 0 && S_ISREG(st.st_mode))
            record.files[base::escape_path_field(path)] = common::sha256_hex_of_file(at);
    }
    return record;
}

std::string text(const Record& record) {
    std::string out = std::string(kHeader) + "\n";
    for (const auto& [path, digest] : record.files)
        out += "file " + digest + " " + path + "\n";
    for (const std::string& label : record.packages)
        out += "package " + label + "\n";
    return out;
}

std::optional<Record> parse(std::string_view text) {
    const std::vector<std::string> lines = base::text::split(std::string(text), "\n");
    if (lines.empty() || lines.front() != kHeader)
        return std::nullopt;
    Record record;
    for (std::size_t i = 1; i < lines.size(); ++i) {
        const std::string& line = lines[i];
        if (line.starts_with("file ")) {
            // The path stands last because it may hold spaces. In "file ab12 /etc/a b" the search
            // from 5 finds the space at 9, giving the digest "ab12" and the path "/etc/a b".
            const std::size_t gap = line.find(' ', 5);
            if (gap == std::string::npos)
                return std::nullopt;
            record.files[line.substr(gap + 1)] = line.substr(5, gap - 5);
        } else if (line.starts_with("package ")) {
            record.packages.insert(line.substr(8));
        } else if (!line.empty()) {
            // Empty lines pass, as text ends its last line with a line end; an unknown line
            // refuses the whole record.
            return std::nullopt;
        }
    }
    return record;
}

void write(const std::string& workspace, const Record& record) {
    // Mode 0600 because the record holds digests of files such as /etc/shadow.
    fs::write_file_atomic(fs::join(workspace, std::string(kName)), text(record), 0600, fs::Symlink::replace);
}

// No value means no difference was found. A record or host that cannot be read also yields a
// sentence, so callers must not take every answer as a proven change.
std::optional<std::string> changes(const std::string& workspace, const std::string& root, bool with_packages) {
    const std::string path = fs::join(workspace, std::string(kName));
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0)
        return "the workspace " + workspace + " holds no record of the host that pre-upgrade read (" + path +
               " is missing: an older pre-upgrade laid it), so a change to the host since cannot be told";
    std::optional<Record> was;
    // A link or folder in the record's place is not read, and a read error is swallowed; both
    // leave `was` empty and are answered as damage below.
    if (S_ISREG(st.st_mode)) {
        try {
            was = parse(fs::read_file(path));
        } catch (const fs::OsError&) {
        }
    }
    if (!was)
        return "the record of the host that pre-upgrade read, " + path +
               ", is damaged, so a change to the host since cannot be told";
    Record now;
    try {
        now = read_host(root, with_packages);
        // Without this, every recorded package would be reported as removed.
        if (!with_packages)
            now.packages = was->packages;
    } catch (const std::exception& e) {
        return std::string("the host cannot be held against the record that pre-upgrade made of it (") + e.what() + ")";
    }
    std::vector<std::string> files;
    for (const auto& [name, digest] : now.files) {
        const auto it = was->files.find(name);
        if (it == was->files.end())
            files.push_back(name + " (new)");
        else if (it->second != digest)
            files.push_back(name);
    }
    // The first pass sees only files present now, so those that disappeared need this second one.
    for (const auto& [name, digest] : was->files)
        if (!now.files.contains(name))
            files.push_back(name + " (gone)");
    std::vector<std::string> added;
    std::vector<std::string> removed;
    // set_difference needs both package sets in the same sorted order. An updated package counts
    // twice, its old label as removed and its new one as installed.
    std::set_difference(now.packages.begin(), now.packages.end(), was->packages.begin(), was->packages.end(),
                        std::back_inserter(added));
    std::set_difference(was->packages.begin(), was->packages.end(), now.packages.begin(), now.packages.end(),
                        std::back_inserter(removed));
    if (files.empty() && added.empty() && removed.empty())
        return std::nullopt;
    std::string why = "the host changed since pre-upgrade read it:";
    // Each clause ends in a semicolon only if another follows: " the file /etc/hosts changed; the
    // packages a and b installed".
    const auto some = [](const std::vector<std::string>& names, const char* one, const char* many) {
        return std::string(names.size() == 1 ? one : many) + listed(names);
    };
    if (!files.empty())
        why += some(files, " the file ", " the files ") + " changed" + (added.empty() && removed.empty() ? "" : ";");
    if (!added.empty())
        why += some(added, " the package ", " the packages ") + " installed" + (removed.empty() ? "" : ";");
    if (!removed.empty())
        why += some(removed, " the package ", " the packages ") + " removed";
    return why;
}

}  // namespace vx::upgrade::host_record
