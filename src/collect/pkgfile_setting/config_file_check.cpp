/*
 * Gathers what the installed packages, the target package files and the disk say about
 * configuration files, and compares the three. Text from rpm goes through run_query and
 * parse_package_files into installed_packages and target_packages, and the other methods reduce
 * these to the maps and lists kept as members. The constructor drives this, and its later steps
 * read members that earlier ones filled, so their order matters. Paths are stored as the packages
 * name them; on_disk maps them below places.root just before a file is looked at. _write_result
 * stands apart from the gathering and turns setting_probe into the JSON result.
 */
#include "collect/pkgfile_setting/config_file_check.hpp"

#include <fnmatch.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/xattr.h>

#include <algorithm>
#include <charconv>
#include <filesystem>
#include <optional>
#include <system_error>
#include <unordered_map>
#include <utility>

#include <fmt/format.h>

#include "base/fs.hpp"
#include "base/text.hpp"
#include "collect/collect_datastruct/record.hpp"
#include "collect/collect_tool/command.hpp"
#include "collect/collect_tool/utils.hpp"
#include "collect/gather_setting.hpp"
#include "collect/pkgfile_setting/rule_lists.hpp"
#include "common/logger_generator.hpp"
#include "common/sha256.hpp"

namespace vx::collect::pkgfile_setting {

namespace json = base::json;
namespace stdfs = std::filesystem;

namespace {

auto& LOG() {
    return common::CLIENT_LOG();
}

// True for a digest made of zeros alone, whatever its length, so it is not tied to the 64 digits
// of SHA256_EQUALS_ZERO. An empty text is not a zero digest.
bool is_zero_digest(std::string_view digest) {
    return !digest.empty() && digest.find_first_not_of('0') == std::string_view::npos;
}

}  // namespace

// Cuts at the second "-" from the right, because the name itself may hold dashes:
// "foo-bar-1.2-3.x86_64" is cut first before "3.x86_64", then before "1.2", which leaves
// "foo-bar". A label with fewer than two dashes comes back whole.
std::string ConfigFileCheck::package_name_of(const std::string& label) {
    std::size_t cut = label.size();
    for (int i = 0; i < 2; ++i) {
        // Searching from cut - 1 steps over the dash found in the round before; searching from cut
        // would find the same one again.
        cut = label.rfind('-', cut == 0 ? 0 : cut - 1);
        if (cut == std::string::npos)
            return label;
    }
    return label.substr(0, cut);
}

namespace {

// Joins up to `count` non-blank lines with "; ", so that a long error output still fits into a
// one-line message. Blank lines do not use up the count.
std::string first_lines(std::string_view text, std::size_t count) {
    std::vector<std::string> kept;
    for (const std::string& line : base::text::splitlines(text)) {
        const std::string stripped = base::text::strip(line);
        if (!stripped.empty())
            kept.push_back(stripped);
        if (kept.size() == count)
            break;
    }
    return base::text::join("; ", kept);
}

// The mark a long listing puts after the mode: "+" for an access list, "." for a security context.
std::string listing_mark(const std::string& path) {
    // With a null buffer and size 0 the call only reports the attribute's length, so a positive
    // result means it is present. The "l" form asks about a link itself rather than its target.
    // The access list is tested first, so "+" wins when a file has both.
    if (::lgetxattr(path.c_str(), "system.posix_acl_access", nullptr, 0) > 0)
        return "+";
    if (::lgetxattr(path.c_str(), "security.selinux", nullptr, 0) > 0)
        return ".";
    return "";
}

// Looks up owner and group names and remembers them, so a run over many files asks the user
// database once per id. The returned references stay valid while the object lives, since an
// unordered_map does not move its elements when it grows.
class Names {
  public:
    const std::string& user(uid_t uid) {
        auto it = users_.find(uid);
        if (it == users_.end()) {
            // getpwuid may reuse its result buffer on the next call, so the name is copied into
            // the map at once. An id without an entry is shown as its number, as a long listing
            // does.
            const passwd* entry = ::getpwuid(uid);
            it = users_.emplace(uid, entry != nullptr ? std::string(entry->pw_name) : std::to_string(uid)).first;
        }
        return it->second;
    }
    const std::string& group(gid_t gid) {
        auto it = groups_.find(gid);
        if (it == groups_.end()) {
            const struct group* entry = ::getgrgid(gid);
            it = groups_.emplace(gid, entry != nullptr ? std::string(entry->gr_name) : std::to_string(gid)).first;
        }
        return it->second;
    }

  private:
    std::unordered_map<uid_t, std::string> users_;
    std::unordered_map<gid_t, std::string> groups_;
};

}  // namespace

std::string CheckPlaces::default_output_path() {
    return base::fs::join(OUTPUT_DIR, CONFIG_COLLECT);
}

// Builds ten characters: the type, then three groups of read, write and execute. A regular file
// with mode 0640 gives "-rw-r-----"; a type outside the switch also keeps the "-".
std::string mode_letters(unsigned mode) {
    std::string out(10, '-');
    switch (mode & S_IFMT) {
        case S_IFDIR:
            out[0] = 'd';
            break;
        case S_IFLNK:
            out[0] = 'l';
            break;
        case S_IFCHR:
            out[0] = 'c';
            break;
        case S_IFBLK:
            out[0] = 'b';
            break;
        case S_IFIFO:
            out[0] = 'p';
            break;
        case S_IFSOCK:
            out[0] = 's';
            break;
        default:
            break;
    }
    static constexpr unsigned kBits[9] = {S_IRUSR, S_IWUSR, S_IXUSR, S_IRGRP, S_IWGRP,
                                          S_IXGRP, S_IROTH, S_IWOTH, S_IXOTH};
    static constexpr char kLetters[] = "rwxrwxrwx";
    for (int i = 0; i < 9; ++i) {
        if ((mode & kBits[i]) != 0)
            out[1 + i] = kLetters[i];
    }
    // Runs after the plain letters because it reads the execute slot already set: lower case means
    // the execute bit is there too, upper case that it is not. Mode 4755 gives "rwsr-xr-x", while
    // 4644 gives "rwSr--r--".
    auto special = [&](int at, unsigned bit, char with_x, char without_x) {
        if ((mode & bit) != 0)
            out[at] = out[at] == 'x' ? with_x : without_x;
    };
    special(3, S_ISUID, 's', 'S');
    special(6, S_ISGID, 's', 'S');
    special(9, S_ISVTX, 't', 'T');
    return out;
}

std::vector<PackageFiles> ConfigFileCheck::parse_package_files(std::string_view output) {
    std::vector<PackageFiles> packages;
    std::size_t start = 0;
    while (start < output.size()) {
        // A last line without a newline is still read: its end becomes the size of the text, and
        // start then moves past it and ends the loop.
        std::size_t end = output.find('\n', start);
        if (end == std::string_view::npos)
            end = output.size();
        const std::string_view line = output.substr(start, end - start);
        start = end + 1;
        if (line.empty())
            continue;
        if (line.starts_with("######")) {
            packages.push_back({std::string(line.substr(6)), {}, {}});
            continue;
        }
        // Only the first two blanks separate fields; whatever follows belongs to the path, blanks
        // included. The line "17 ab12 /etc/a b" gives flags 17 (RPMFILE_CONFIG and
        // RPMFILE_NOREPLACE), digest "ab12" and path "/etc/a b".
        const std::size_t flags_end = line.find(' ');
        const std::size_t digest_end =
            flags_end == std::string_view::npos ? std::string_view::npos : line.find(' ', flags_end + 1);
        if (digest_end == std::string_view::npos)
            continue;  // not a file line of the format
        PackageFile file;
        const std::string_view flags = line.substr(0, flags_end);
        std::uint32_t value = 0;
        // The number counts only when the whole text was consumed: "17x" stops early and a value
        // beyond 32 bits reports an error, and both leave the flags at 0. Such a file then passes
        // no flag test, so it is neither configuration nor ghost.
        const auto [ptr, ec] = std::from_chars(flags.data(), flags.data() + flags.size(), value);
        file.flags = ec == std::errc() && ptr == flags.data() + flags.size() ? value : 0;
        file.digest = std::string(line.substr(flags_end + 1, digest_end - flags_end - 1));
        // An entry without a digest has two blanks in a row, as in "64  /run/x", which makes this
        // field empty. Storing the zero digest instead lets is_zero_digest recognise it later.
        if (file.digest.empty())
            file.digest = std::string(SHA256_EQUALS_ZERO);
        file.path = std::string(line.substr(digest_end + 1));
        if (packages.empty())
            packages.push_back({});
        packages.back().files.push_back(std::move(file));
    }
    return packages;
}

// With root "/mnt/sys", "/etc/fstab" becomes "/mnt/sys/etc/fstab"; the leading slash is removed so
// that the path is joined as a relative one. Use the result for file access only, since the
// records and maps are keyed by the package's own path.
std::string ConfigFileCheck::on_disk(const std::string& path) const {
    if (places.root.empty() || places.root == "/")
        return path;
    return base::fs::join(places.root, base::text::lstrip(path, "/"));
}

// Sorts the outcome into one reason text; an empty reason means success and returns the standard
// output. Error output is used only in the failure message.
std::string ConfigFileCheck::run_query(const common::rpm::Argv& options, std::string_view what) const {
    common::rpm::Argv argv = places.rpm;
    argv.insert(argv.end(), options.begin(), options.end());
    const Command::Outcome outcome = Command::run_single_cmd_with_status(argv, false);
    std::string reason;
    // The order of these tests matters: the status is read only after the branches that cover a
    // query without one. A negative status carries the signal number, so -9 is reported as signal
    // 9.
    if (outcome.start_failed) {
        reason = "could not be started: " + outcome.start_error;
    } else if (outcome.timed_out) {
        reason = fmt::format("did not end within {:g} seconds",
                             std::chrono::duration<double>(Command::time_limit()).count());
    } else if (outcome.wait_failed || !outcome.status) {
        reason = "could not be waited for";
    } else if (*outcome.status < 0) {
        reason = fmt::format("was ended by signal {}", -*outcome.status);
    } else if (*outcome.status != 0) {
        reason = fmt::format("ended with exit status {}", *outcome.status);
    }
    if (reason.empty())
        return outcome.out;
    const std::string detail = first_lines(outcome.err, 3);
    throw ConfigCheckError(fmt::format("The rpm query of the {} {}{}; config_result.json is not written.", what, reason,
                                       detail.empty() ? "" : " (" + detail + ")"));
}

// Throws ConfigCheckError on a wrong input or a failed query, so an object that exists has gone
// through every step below. `places` is set in the initializer list because the queries and
// on_disk depend on it.
ConfigFileCheck::ConfigFileCheck(std::string check_result_path_, std::string pkg_dir_, CheckPlaces places_)
    : places(std::move(places_)) {
    // The inputs first, so that a wrong one ends the command before any long query.
    check_result_path = std::move(check_result_path_);
    try {
        check_result = ConfigCheckData::load_data(check_result_path);
    } catch (const std::exception& e) {
        throw ConfigCheckError(fmt::format("The software check result {} could not be read: {}",
                                           base::text::repr(check_result_path), e.what()));
    }
    // A file can be valid JSON and still hold, say, an array at the top; the member lookups
    // further down need an object.
    if (!check_result.is_object()) {
        throw ConfigCheckError(
            fmt::format("The software check result {} holds no JSON object.", base::text::repr(check_result_path)));
    }
    pkg_dir = std::move(pkg_dir_);
    if (pkg_dir.empty())
        throw ConfigCheckError("The folder of the target packages (-d) is not given.");
    std::error_code ec;
    // The error_code form makes a missing or unreachable folder return false, so the caller gets
    // this message instead of a filesystem exception.
    if (!stdfs::is_directory(pkg_dir, ec))
        throw ConfigCheckError(
            fmt::format("The folder of the target packages {} does not exist.", base::text::repr(pkg_dir)));
    // Only the folder itself is read, not its subfolders. If it cannot be opened, the loop sees no
    // entries and the empty list is reported below.
    for (const stdfs::directory_entry& entry : stdfs::directory_iterator(pkg_dir, ec)) {
        const std::string name = entry.path().filename().string();
        // The length test drops a file named just ".rpm", which has the ending but no name before
        // it.
        if (name.size() <= 4 || !name.ends_with(".rpm") || !entry.is_regular_file(ec))
            continue;
        // rpm takes the package files it is given as glob patterns: such a name would read
        // another file, or none.
        if (name.find_first_of("\\*?[") != std::string::npos) {
            LOG().warning("The package file " + base::text::repr(entry.path().string()) +
                          " is skipped: rpm reads its name as a pattern.");
            continue;
        }
        target_package_files.push_back(entry.path().string());
    }
    // A directory gives its entries in no fixed order. Sorting makes the batches and the order of
    // target_packages the same from run to run.
    std::sort(target_package_files.begin(), target_package_files.end());
    if (target_package_files.empty()) {
        throw ConfigCheckError(
            fmt::format("The folder of the target packages {} holds no package files.", base::text::repr(pkg_dir)));
    }

    installed_packages =
        parse_package_files(run_query({"-qa", "--qf", std::string(PACKAGE_FILES_FORMAT)}, "installed packages"));
    // Needs installed_packages from the query just above.
    get_config_permission();

    src_to_dest_rpm = member_or(check_result, "src_to_dest_pkg", json::Value::array());
    src_dest = get_src_to_dest();
    const json::Value reserve = member_or(check_result, "src_reserve_pkg", json::Value::array());
    // A "src_reserve_pkg" that is not an array counts as empty, and entries in it that are not
    // strings are passed over without an error.
    for (const json::Value& name : reserve.is_array() ? reserve : json::Value::array()) {
        if (name.is_string())
            reserved_pkg.push_back(name.get<std::string>());
    }
    for (std::string& name : _get_upgrade_pkg(installed_packages))
        reserved_pkg.push_back(std::move(name));
    // old_config has to be set before get_changed_file_list and get_same_file_list, which both
    // compare against it.
    old_config = _get_old_pkgfile_setting(installed_packages);
    output_path = places.output_path;
    setting_probe.src_changed_config = get_changed_file_list();
    // Must come before get_same_file_list: _get_new_config reads soft_link_list to tell links from
    // other entries without content.
    soft_link_list = _collect_soft_link();

    // The package files in batches, so that a large folder never exceeds the argument limit.
    std::string target_listing;
    // A folder of 2500 package files takes three queries, of 1024, 1024 and 452 files. The outputs
    // can simply be appended, because each header and file line of the format ends with a newline.
    for (std::size_t first = 0; first < target_package_files.size(); first += TARGET_QUERY_BATCH) {
        const auto begin = target_package_files.begin() + static_cast<std::ptrdiff_t>(first);
        const auto end = target_package_files.begin() +
                         static_cast<std::ptrdiff_t>(std::min(target_package_files.size(), first + TARGET_QUERY_BATCH));
        // The closing "--" ends the options, so a path that begins with a dash is still taken as a
        // file.
        common::rpm::Argv target_query{"-qp", "--nosignature", "--qf", std::string(PACKAGE_FILES_FORMAT), "--"};
        target_query.insert(target_query.end(), begin, end);
        target_listing += run_query(target_query, "target packages");
    }
    target_packages = parse_package_files(target_listing);
    // Packages and files are paired by position alone, which holds only if each file gave exactly
    // one package. When the counts differ, `file` stays empty for all of them rather than naming
    // the wrong one.
    if (target_packages.size() == target_package_files.size()) {
        for (std::size_t i = 0; i < target_packages.size(); ++i)
            target_packages[i].file = stdfs::path(target_package_files[i]).filename().string();
    }
    same_config_list = get_same_file_list();
    old_ghost = _get_old_ghost(installed_packages);
}

std::vector<std::string> ConfigFileCheck::_get_upgrade_pkg(const std::vector<PackageFiles>& installed) {
    std::vector<std::string> out;
    for (const PackageFiles& package : installed) {
        // fnmatch returns 0 for a match. The pattern is tested against the name part, but the full
        // label is what is kept.
        if (::fnmatch("Velantrimox-upgrade*", package_name_of(package.label).c_str(), 0) == 0)
            out.push_back(package.label);
    }
    return out;
}

base::OrderedMap<std::string> ConfigFileCheck::_get_old_pkgfile_setting(const std::vector<PackageFiles>& installed) {
    base::OrderedMap<std::string> out;
    for (const PackageFiles& package : installed) {
        for (const PackageFile& file : package.files) {
            // The flags are a bit set, so the test masks one bit: 17 counts as configuration just
            // as 1 does. A path listed by two packages keeps the digest seen first.
            if ((file.flags & RPMFILE_CONFIG) != 0 && !out.contains(file.path))
                out.insert_or_assign(file.path, file.digest);
        }
    }
    return out;
}

// Paths that are missing or not regular files get no entry, so a deleted configuration file does
// not show up as changed in get_changed_file_list.
base::OrderedMap<std::string> ConfigFileCheck::_get_disk_config(
    const base::OrderedMap<std::string>& old_config_256) const {
    base::OrderedMap<std::string> out;
    for (const auto& [path, recorded] : old_config_256) {
        const std::string file = on_disk(path);
        struct stat st {};
        // stat follows links, unlike the lstat calls elsewhere in this class: the content behind a
        // link is what gets compared with the recorded digest.
        if (::stat(file.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
            continue;
        // Digests are compared as text, so the file must be hashed the way the package did it;
        // another algorithm would make every file look changed.
        const common::DigestAlgorithm algorithm =
            common::digest_algorithm_of_hex(recorded).value_or(common::DigestAlgorithm::sha256);
        try {
            out.insert_or_assign(path, common::file_digest_hex(file, algorithm));
        } catch (const base::fs::OsError&) {
            // unreadable: no digest, as for a missing file
        }
    }
    return out;
}

std::vector<std::string> ConfigFileCheck::_get_old_ghost(const std::vector<PackageFiles>& installed) {
    std::vector<std::string> out;
    for (const PackageFiles& package : installed) {
        for (const PackageFile& file : package.files) {
            if ((file.flags & RPMFILE_GHOST) != 0)
                out.push_back(file.path);
        }
    }
    return out;
}

std::vector<std::string> ConfigFileCheck::installed_config_paths() const {
    std::vector<std::string> out;
    std::unordered_set<std::string> seen;
    for (const PackageFiles& package : installed_packages) {
        for (const PackageFile& file : package.files) {
            if ((file.flags & RPMFILE_CONFIG) != 0 && seen.insert(file.path).second)
                out.push_back(file.path);
        }
    }
    return out;
}

// Returns package-side paths, each once. The `seen` set is needed because a link can be listed by
// a package and also be found below a configuration folder.
std::vector<std::string> ConfigFileCheck::_collect_soft_link() const {
    std::vector<std::string> out;
    std::unordered_set<std::string> seen;
    auto add = [&](const std::string& path) {
        if (seen.insert(path).second)
            out.push_back(path);
    };
    for (const std::string& path : installed_config_paths()) {
        const std::string file = on_disk(path);
        struct stat st {};
        // lstat looks at the link itself, so a link to a folder is recorded as a link and not
        // walked.
        if (::lstat(file.c_str(), &st) != 0)
            continue;
        if (S_ISLNK(st.st_mode)) {
            add(path);
        } else if (S_ISDIR(st.st_mode)) {
            std::error_code ec;
            // The walk does not descend into linked folders, which is the iterator's default. An
            // error while moving on ends the walk of this folder only, and the links found so far
            // stay in the list.
            for (auto it = stdfs::recursive_directory_iterator(file, ec);
                 !ec && it != stdfs::recursive_directory_iterator(); it.increment(ec)) {
                if (it->is_symlink(ec))
                    add(base::fs::join(path, it->path().lexically_relative(file).string()));
            }
        }
    }
    LOG().info("soft_link_list is " + base::text::repr(out));
    return out;
}

base::OrderedMap<json::Value> ConfigFileCheck::get_src_to_dest() const {
    base::OrderedMap<json::Value> out;
    if (!src_to_dest_rpm.is_array())
        return out;
    for (const json::Value& record : src_to_dest_rpm) {
        // A value that is not an array gives an empty map above, but an incomplete entry inside
        // the array ends the whole check.
        if (!record.is_object() || !record.contains("src_pkg") || !record.contains("dest_pkg")) {
            throw ConfigCheckError(
                fmt::format("The software check result {} holds an entry of \"src_to_dest_pkg\" "
                            "without \"src_pkg\" or \"dest_pkg\".",
                            base::text::repr(check_result_path)));
        }
        const json::Value& src = record["src_pkg"];
        // A source that is not a string is keyed by its JSON text, so a lookup for such an entry
        // has to use that same text.
        const std::string key = src.is_string() ? src.get<std::string>() : src.dump();
        if (!out.contains(key))
            out.insert_or_assign(key, record["dest_pkg"]);
    }
    return out;
}

// Describes the entry itself, not what a link points to. The mode column joins both helpers: an
// ordinary file with a security context reads "-rw-r--r--.". The record carries the package path,
// not the one below places.root.
void ConfigFileCheck::get_config_permission() {
    Names names;
    for (const std::string& path : installed_config_paths()) {
        const std::string file = on_disk(path);
        struct stat st {};
        if (::lstat(file.c_str(), &st) != 0)
            continue;
        setting_probe.add_src_config_file_permission(path, mode_letters(st.st_mode) + listing_mark(file),
                                                     names.user(st.st_uid), names.group(st.st_gid));
    }
}

// Compares the disk with the installed packages' records; a path is listed only if it has a digest
// on both sides and the two differ.
std::vector<std::string> ConfigFileCheck::get_changed_file_list() const {
    std::vector<std::string> out;
    for (const auto& [path, digest] : _get_disk_config(old_config)) {
        const std::string* recorded = old_config.find(path);
        if (recorded != nullptr && *recorded != digest)
            out.push_back(path);
    }
    return out;
}

// Compares the records of installed and target packages without reading the disk, so a file edited
// on the host can be in this list and among the changed ones. Through _get_new_config it also adds
// to RETAIN_LIST.
std::vector<std::string> ConfigFileCheck::get_same_file_list() {
    std::vector<std::string> out;
    for (const auto& [path, digest] : _get_new_config(pkg_dir)) {
        const std::string* recorded = old_config.find(path);
        if (recorded != nullptr && *recorded == digest)
            out.push_back(path);
    }
    return out;
}

// Works on target_packages and soft_link_list, so both must be filled first.
base::OrderedMap<std::string> ConfigFileCheck::_get_new_config(const std::string&) {
    base::OrderedMap<std::string> out;
    const PathSet links(soft_link_list);
    // This is a reference, so the paths added below remain in that list after the call. Nothing
    // here empties it, and a second call would add the same paths again.
    std::vector<std::string>& retain_list = RETAIN_LIST();
    for (const PackageFiles& package : target_packages) {
        for (const PackageFile& file : package.files) {
            if ((file.flags & RPMFILE_CONFIG) == 0)
                continue;
            // Stands before the duplicate test, so a path listed by two target packages without
            // content is added twice, while the returned map holds it once.
            if (is_zero_digest(file.digest) && !links.contains(file.path))
                retain_list.push_back(file.path);
            if (!out.contains(file.path))
                out.insert_or_assign(file.path, file.digest);
        }
    }
    return out;
}

// Call it once setting_probe holds the final decisions, because the record is built from its state
// at that moment.
void ConfigFileCheck::_write_result() const {
    if (!base::fs::lexists(output_path))
        base::fs::make_dirs(output_path, DIR_MODE);
    const std::string result_path = base::fs::join(output_path, "config_result.json");
    base::json::Value record = setting_probe.to_json();
    // What the policy replaces, named before the upgrade: the settings migration takes the same list.
    const std::vector<std::string> replaced = replaced_by_default(record);
    record[std::string(REPLACED_KEY)] = replaced;
    save_data_to_json_file(result_path, record);
    LOG().info("save config file information to " + result_path);
    LOG().info(fmt::format(
        "{} changed settings files of the host will be replaced by the new system's defaults, "
        "each kept beside as .rpmsave (the list: {} of {}){}",
        replaced.size(), REPLACED_KEY, result_path, replaced.empty() ? "" : ": " + base::text::repr(replaced)));
}

}  // namespace vx::collect::pkgfile_setting
