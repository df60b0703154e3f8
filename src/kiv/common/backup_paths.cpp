/*
 * Turns the three folder settings of kiv.conf into path lists that the backup can use, and offers
 * the link, containment and removal steps that work on such paths. Each reader takes the raw text
 * from get_item_value, judges it piece by piece and gives up at the first piece it refuses, so a
 * caller never gets a partly accepted list. The store path and the saved folders report a refusal
 * as an empty result. The excluded folders report it by throwing, because an empty list is a valid
 * answer there. with_link_targets expects the normalised list that get_exclude_directory returns.
 */
#include "kiv/common/backup_paths.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <stdexcept>
#include <system_error>

#include "base/folder_remover.hpp"
#include "base/fs.hpp"
#include "base/text.hpp"
#include "common/setting_fault.hpp"
#include "kiv/common/config_access.hpp"
#include "kiv/common/constants.hpp"
#include "kiv/common/kiv_conf.hpp"
#include "kiv/common/logger.hpp"

namespace vx::kiv {

namespace text = base::text;

namespace {

// "/" and the first component: "/usr" for /usr/local/bak, "/" for "/".
std::string first_level(const std::string& normalized) {
    // The search starts at index 1 to step over the leading slash: in /usr/local/bak it finds the
    // slash at 4 and keeps "/usr". A path with no second slash, "/" included, is its own first
    // level.
    const std::size_t slash = normalized.find('/', 1);
    return slash == std::string::npos ? normalized : normalized.substr(0, slash);
}

// Blank pieces are dropped, so " /usr ; ;/etc;" gives /usr and /etc, and a value of only ";" gives
// an empty list rather than an error.
std::vector<std::string> pieces(const std::string& value) {
    std::vector<std::string> out;
    for (const std::string& piece : text::split(value, ";")) {
        std::string trimmed = text::strip(piece);
        if (!trimmed.empty())
            out.push_back(std::move(trimmed));
    }
    return out;
}

// " (the folders are joined with \";\", not \",\")" for a piece that holds a comma, else "".
std::string joined_with_semicolons(const std::string& piece) {
    // Only a hint for the error text: a comma never splits a piece, so an existing folder with a
    // comma in its name is still accepted.
    return piece.find(',') == std::string::npos ? std::string() : " (the folders are joined with \";\", not \",\")";
}

// The folder of FORBIDDEN_EXCLUDE_PATH that the normalised `path` lies in, or "".
std::string forbidden_exclude_top(const std::string& path) {
    // The whole first component is compared: /boot/efi gives /boot and is forbidden, while
    // /bootstrap is not. get_store_path differs here, as it matches by prefix.
    const std::string top = first_level(path);
    const bool forbidden =
        std::find(FORBIDDEN_EXCLUDE_PATH.begin(), FORBIDDEN_EXCLUDE_PATH.end(), top) != FORBIDDEN_EXCLUDE_PATH.end();
    return forbidden ? top : std::string();
}

}  // namespace

std::string get_store_path(const std::string& kiv_conf) {
    if (!is_file_readable(kiv_conf)) {
        log().error("path %s isn't readable", kiv_conf);
        return "";
    }
    const std::string value = get_item_value(kiv_conf, kiv_conf::STORE_PATH);
    if (value.empty()) {
        log().error(
            "failed to find backup store path: set [backup] store_path in %s to an existing folder outside "
            "the saved folders (e.g. /kivbackup on a disk of its own)",
            kiv_conf);
        return "";
    }
    // A value of nothing but blanks passes the empty test above, becomes "" here and is refused by
    // the folder test below.
    const std::string path = text::strip(value);
    if (!base::fs::isdir(path) || !base::fs::isabs(path)) {
        log().error(
            "store path is not exist or illegal: [backup] store_path = %s in %s must be an existing "
            "absolute folder",
            path, kiv_conf);
        return "";
    }
    // The forbidden test needs the normalised form: /var/../usr/bak would show /var as its first
    // level, but it becomes /usr/bak and is refused.
    const std::string normalized = base::fs::normpath(path);
    const std::string top = first_level(normalized);
    // "/" needs its own test because its first level is "/" itself, which begins with none of the
    // listed folders. The prefix match also refuses a top folder such as /usrdata.
    const bool forbidden =
        normalized == "/" || std::any_of(FORBIDDEN_STORE_PATH.begin(), FORBIDDEN_STORE_PATH.end(),
                                         [&top](std::string_view f) { return text::startswith(top, f); });
    if (forbidden) {
        log().error("store path can't be in backup dir");
        return "";
    }
    return normalized;
}

std::vector<std::string> get_back_up_directory(const std::string& kiv_conf) {
    if (!is_file_readable(kiv_conf)) {
        log().error("path %s isn't readable", kiv_conf);
        return {};
    }
    const std::string value = get_item_value(kiv_conf, kiv_conf::BACKUP_DIR);
    if (value.empty()) {
        log().error("backup dir can't be null");
        return {};
    }
    std::vector<std::string> dirs;
    for (const std::string& piece : pieces(value)) {
        if (!base::fs::exists(piece) || !base::fs::isabs(piece)) {
            log().error(
                "back up dir %s error: %s", piece,
                common::setting_fault(
                    kiv_conf, "backup", "backup_dir", value, "names " + piece + ", which " + common::path_fault(piece),
                    "each folder saved must be an existing absolute path" + joined_with_semicolons(piece)));
            return {};
        }
        // Normalising lets "/usr/" count as "/usr" in the comparison with the default folders
        // below. Order and repeated folders are kept.
        dirs.push_back(base::fs::normpath(piece));
    }
    // The match is on the whole path, so naming /usr/local does not stand in for /usr. A setting
    // of only ";" reaches this loop with no folders and is refused at the first default.
    for (std::string_view wanted : DEFAULT_BACK_UP_DIR) {
        if (std::find(dirs.begin(), dirs.end(), wanted) == dirs.end()) {
            log().error("default dir %s not in back up dirs: %s", std::string(wanted),
                        common::setting_fault(
                            kiv_conf, "backup", "backup_dir", value, "does not name " + std::string(wanted),
                            "the folders saved must include " + common::in_words(DEFAULT_BACK_UP_DIR, "and")));
            return {};
        }
    }
    return dirs;
}

std::vector<std::string> get_exclude_directory(const std::string& kiv_conf) {
    // A file that cannot be read also arrives here as "", which leaves no pieces and so excludes
    // nothing.
    const std::string value = get_item_value(kiv_conf, kiv_conf::EXCLUDE_DIR);
    std::vector<std::string> dirs;
    for (const std::string& piece : pieces(value)) {
        if (!base::fs::isabs(piece) || !base::fs::exists(piece)) {
            log().error(
                "exclude dir %s error: %s", piece,
                common::setting_fault(
                    kiv_conf, "backup", "exclude_dir", value, "names " + piece + ", which " + common::path_fault(piece),
                    "each folder left out must be an existing absolute path" + joined_with_semicolons(piece)));
            throw std::system_error(std::make_error_code(std::errc::invalid_argument));
        }
        const std::string normalized = base::fs::normpath(piece);
        // Depth is judged after normalising, so "." and ".." components or doubled slashes do not
        // count as levels.
        if (!is_dir_depth_legal(normalized)) {
            log().error("20 levels and below of exclude dir is allowed");
            throw std::system_error(std::make_error_code(std::errc::invalid_argument));
        }
        if (const std::string top = forbidden_exclude_top(normalized); !top.empty()) {
            log().error("exclude dir can not be in %s", top);
            // The text is empty because the reason has just been logged. The exception type
            // differs from the two refusals above, so a caller can tell a forbidden folder from a
            // malformed one.
            throw std::runtime_error("");
        }
        dirs.push_back(normalized);
    }
    return dirs;
}

std::vector<std::string> with_link_targets(std::vector<std::string> dirs) {
    // The bound is fixed before the loop because the body appends to the same vector; without it
    // the appended real paths would be walked too. With /srv/data linking to /disk/data, the list
    // {/srv/data} becomes {/srv/data, /disk/data}.
    for (std::size_t i = 0, named = dirs.size(); i < named; ++i) {
        const std::string real = base::fs::realpath(dirs[i]);
        // A folder reached through no link is its own real path and is found here, as is a target
        // that is already listed, so nothing is added twice.
        if (std::find(dirs.begin(), dirs.end(), real) != dirs.end())
            continue;
        // get_exclude_directory judged only the path as written, so a link that leads into a
        // forbidden folder first shows up here.
        if (const std::string top = forbidden_exclude_top(real); !top.empty()) {
            log().error(
                "exclude dir can not be in %s: %s leads there through a link (to %s), and that is saved "
                "for the way back",
                top, dirs[i], real);
            throw std::runtime_error("");
        }
        dirs.push_back(real);
    }
    return dirs;
}

bool is_store_route_omitd(const std::string& store_path, const std::vector<std::string>& exclude_dir) {
    // With no excluded folders the answer is false.
    return std::any_of(exclude_dir.begin(), exclude_dir.end(),
                       [&store_path](const std::string& dir) { return is_sub_directory(store_path, dir); });
}

void remove_dir(const std::string& path) {
    if (!base::fs::isdir(path))
        return;
    // isdir follows links, so a link to a folder gets past the first test; lstat looks at the link
    // itself and lets it be refused instead of its target being emptied.
    struct stat st {};
    if (::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode))
        throw base::fs::OsError(ENOTDIR, path);
    // Through the descriptor of its parent, no link followed, nothing on another mount entered.
    const std::string full = base::fs::abspath(path);
    // abspath comes first so that a bare relative name also has a parent folder to open.
    const std::string parent = base::fs::dirname(full);
    const int fd = ::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        throw base::fs::OsError(errno, parent);
    // The result holds a text only on failure. The descriptor is closed before that text is turned
    // into an exception, so the failing path does not leak it.
    const std::optional<std::string> failure = base::remover::remove_below(fd, base::fs::basename(full), parent);
    ::close(fd);
    if (failure)
        throw std::runtime_error("can not remove " + full + ": " + *failure);
}

}  // namespace vx::kiv
