/*
 * Reads the stage configuration and small text files, and edits boot entries by running grubby. A
 * getter for the configuration first refuses an unreadable file, then fetches one raw value
 * through _get_item_value and judges it by the rules of that setting, logging the reason when it
 * gives back an empty result. Plain text files go through read_file_with, which turns a failure
 * into an error line and an empty result, so callers see a failed read and a file without content
 * alike. The grubby functions build an argument vector and judge the run by its exit status alone.
 * Between calls nothing is cached: each getter reads its file again, while
 * store_holds_whole_backup leaves the store locked.
 */
#include "upgrade/common/utils.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <set>
#include <sstream>
#include <stdexcept>

#include "base/backup_record.hpp"
#include "base/folder_guard.hpp"
#include "base/fs.hpp"
#include "base/ini.hpp"
#include "base/process.hpp"
#include "base/store_lock.hpp"
#include "base/store_owner.hpp"
#include "base/text.hpp"
#include "common/os_release.hpp"
#include "common/setting_fault.hpp"
#include "upgrade/common/command.hpp"
#include "upgrade/common/pev_conf.hpp"
#include "upgrade/logger/log.hpp"

namespace vx::upgrade {

namespace fs = base::fs;
using common::path_fault;
using common::setting_fault;
namespace text = base::text;

namespace {

constexpr std::string_view kGrubby = "/usr/sbin/grubby";
constexpr std::string_view kEfiVars = "/sys/firmware/efi/efivars/";

std::string stage_log_file() {
    return Log().log_file();
}

void set_log_mode(mode_t mode) {
    const std::string file = stage_log_file();
    if (fs::exists(file))
        fs::chmod(file, mode);
}

// A stream's text as read in text mode: UTF-8, universal newlines.
std::string text_of(std::istream& in) {
    std::ostringstream buffer;
    buffer << in.rdbuf();
    const std::string raw = buffer.str();
    // The whole body is checked before it is cut into lines, so one bad byte near the end yields
    // no lines at all instead of the good ones before it.
    base::process::check_utf8(raw);
    return text::normalize_newlines(raw);
}

// The lines of a text with their "\n" (the last may have none).
std::vector<std::string> lines_with_ends(const std::string& body) {
    // "a\nb" gives "a\n" and "b", while "a\n" gives "a\n" alone, with no empty item after it. An
    // empty body gives no lines. Every line therefore has at least one character, which
    // _read_file_lines_to_dict relies on when it looks at line[0].
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < body.size()) {
        const std::size_t nl = body.find('\n', start);
        const std::size_t end = nl == std::string::npos ? body.size() : nl + 1;
        lines.push_back(body.substr(start, end - start));
        start = end;
    }
    return lines;
}

// True after the readers' error line when `path` is missing or no regular file.
bool refused_as_file(const std::string& path) {
    struct stat st {};
    // stat follows links, so a link to a regular file is accepted. Any failure of stat, a dangling
    // link included, is logged as a path that does not exist.
    if (::stat(path.c_str(), &st) != 0) {
        log().error("read file error, path %s not exist", path);
        return true;
    }
    if (!S_ISREG(st.st_mode)) {
        log().error("read file error, path %s is not file", path);
        return true;
    }
    return false;
}

// Reads the file at `path` with `parse` on its stream; empty after the error line on a failure.
template <class Result, class Parse>
Result read_file_with(const std::string& path, Parse parse) {
    if (refused_as_file(path))
        return {};
    // The parser runs inside the try as well, so text that is not UTF-8 or an empty separator ends
    // in the error line here and does not reach the caller as an exception, unlike with the stream
    // versions of the readers.
    try {
        std::istringstream in(fs::read_file(path));
        Result result = parse(in);
        log().debug("read data from %s done", path);
        return result;
    } catch (const std::exception& e) {
        log().error("read data from %s failed: %s", path, std::string(e.what()));
        return {};
    }
}

// A list value: split at ";", items stripped, empty ones skipped.
std::vector<std::string> list_items(const std::string& value) {
    std::vector<std::string> items;
    // " /a ;; /b;" gives "/a" and "/b": doubled and trailing separators are harmless. A value of
    // ";" alone gives an empty list although the value itself is not empty.
    for (const std::string& part : text::split(value, ";")) {
        std::string item = text::strip(part);
        if (!item.empty())
            items.push_back(std::move(item));
    }
    return items;
}

// "/" followed by the first component of an absolute path.
std::string top_level(const std::string& path) {
    // "/usr/local/x" gives "/usr", and "/" gives "/". Without a further slash, find returns npos
    // and substr takes the whole rest.
    const std::string rest = text::lstrip(path, "/");
    return "/" + rest.substr(0, rest.find('/'));
}

// True means refused. The getters must ask this before _get_item_value, whose create flag would
// otherwise leave an empty configuration file where none was. The stat afterwards serves only to
// choose the words of the error line.
bool refuse_unreadable(const std::string& conf) {
    if (fs::is_file_readable(conf))
        return false;
    struct stat st {};
    const std::string why = ::stat(conf.c_str(), &st) != 0 ? "no such file"
                            : !S_ISREG(st.st_mode)         ? "not a regular file"
                                                           : "root cannot read it";
    log().error("path %s isn't readable: %s; the stages read their workspace and backup settings from it", conf, why);
    return true;
}

bool is_link(const std::string& path) {
    struct stat st {};
    // lstat looks at the link itself; stat would describe its target and never report a link. A
    // missing path counts as no link.
    return ::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

std::string kernel_image(const std::string& initrd_name) {
    return "/boot/vmlinuz-" + initrd_name;
}

bool remove_console_args(const base::process::Argv& cmd_update) {
    std::vector<std::string> tokens;
    // The arguments come from the running kernel's command line, not from the entry being edited.
    // With "ro console=tty0 console=ttyS0,115200 quiet" grubby runs three times, once for each
    // token but "ro".
    for (const std::string& line : _read_file_to_list(std::string(COMMON_CMDLINE_PATH)))
        for (std::string& token : text::split(line))
            tokens.push_back(std::move(token));
    for (const std::string& token : tokens) {
        // This is a prefix test, so "consoleblank=0" is removed too.
        if (!text::startswith(token, {"console", "quiet"}))
            continue;
        // Each token starts from a fresh copy of the base command, so a run carries one removal
        // only. When a later run fails, the tokens removed before it stay removed.
        base::process::Argv cmd = cmd_update;
        cmd.push_back("--remove-args=\"" + token + "\"");
        if (Command::run_single_cmd_ret_code_and_msg(cmd).first != 0) {
            log().error("grubby update grub cfg error");
            return false;
        }
    }
    log().debug("grubby remove args done");
    return true;
}

// The shared start of the editing commands. Callers append further options to it, so everything
// that must be in each run has to be added before remove_console_args gets the vector.
base::process::Argv update_vector(const std::string& grub_cfg_path, const std::string& initrd_name) {
    return {std::string(kGrubby), "--update-kernel=" + kernel_image(initrd_name), "-c", grub_cfg_path};
}

}  // namespace

void log_file_init() {
    set_log_mode(STAGE_LOG_MODE_DURING_STAGE);
}

void log_file_recover() {
    set_log_mode(STAGE_LOG_MODE_AT_REST);
}

std::string _get_item_value(const std::string& path, const std::string& item, const std::string& option) {
    std::string data;
    try {
        // Opened with the create flag first: a missing file in an existing folder is made empty.
        const int fd = ::open(path.c_str(), O_RDONLY | O_CREAT | O_CLOEXEC, CREATED_CONFIG_FILE_MODE);
        if (fd < 0)
            throw fs::OsError(errno, path);
        ::close(fd);
        // The read is inside the same try as the open, so a file that opens but cannot be read
        // gets the same "not found" line and the same empty result.
        data = fs::read_file(path);
    } catch (const fs::OsError&) {
        log().error("file %s not found", path);
        return {};
    }
    // The check stands outside the try above, so its DecodeError reaches the caller, and it comes
    // before the parser sees any of the data.
    if (auto fault = text::utf8_error_text(data))
        throw base::ini::DecodeError(*fault);
    base::ini::ConfigParser config;
    config.read_string(text::normalize_newlines(data), path);
    if (!config.has_section(item)) {
        log().debug("section %s not exist", item);
        return {};
    }
    // An absent option gives the same "" as an option set to nothing. The getters below therefore
    // treat empty and missing as one case.
    if (!config.has_option(item, option)) {
        log().debug("option %s not exist", option);
        return {};
    }
    return config.get(item, option);
}

std::string _get_item_value(const std::string& path, const base::ini::Key& key) {
    return _get_item_value(path, std::string(key.section), std::string(key.name));
}

std::vector<std::string> _read_file_lines_to_list(std::istream& filepath) {
    std::vector<std::string> lines;
    // Only a bare "\n" is dropped. "a\n\n  \nb" gives "a\n", "  \n" and "b", so callers must still
    // expect lines of blanks.
    for (std::string& line : lines_with_ends(text_of(filepath)))
        if (line != "\n")
            lines.push_back(std::move(line));
    return lines;
}

std::vector<std::string> _read_file_to_list(const std::string& filepath) {
    return read_file_with<std::vector<std::string>>(filepath,
                                                    [](std::istream& in) { return _read_file_lines_to_list(in); });
}

TextMap _read_file_lines_to_dict(std::istream& filepath, const std::string& delim) {
    // Checked before the stream is touched, so the caller's stream is still unread when this
    // throws.
    if (delim.empty())
        throw std::invalid_argument("empty separator");
    TextMap result;
    for (const std::string& line : lines_with_ends(text_of(filepath))) {
        if (line == "\n" || line[0] == '#' || line[0] == '[')
            continue;
        // With "=" the line "A=b=c\n" splits into "A", "b" and "c\n", and the value kept is "b".
        // Neither side is stripped: "A = b" is stored under "A " with its blank, and an exact
        // search for "A" does not find it.
        const std::vector<std::string> parts = text::split(line, delim);
        if (parts.size() < 2)
            continue;
        result[parts[0]] = text::replace(parts[1], "\n", "");
    }
    return result;
}

TextMap _read_file_to_dict(const std::string& filename, const std::string& delim) {
    return read_file_with<TextMap>(filename, [&](std::istream& in) { return _read_file_lines_to_dict(in, delim); });
}

std::string get_key_value_from_file(const std::string& path, const std::string& keyname) {
    const TextMap values = _read_file_to_dict(path, "=");
    if (values.empty()) {
        log().error("read %s to dict error", path);
        return {};
    }
    // Stays unset both when the key is absent and when read_value cannot read the text, so one
    // error line covers the two cases. A key with a readable empty value is no error here and
    // returns "" without a line.
    std::optional<std::string> value;
    if (const auto it = values.find(keyname); it != values.end())
        value = common::os_release::read_value(it->second, common::os_release::grub_key_reading());
    if (!value) {
        log().error("file %s can't find the key %s", path, keyname);
        return {};
    }
    // get_grub_config_file_path puts this name into the EFI path, so a host with ID="rhel" is
    // looked up under /boot/efi/EFI/redhat.
    if (keyname == "ID" && *value == "rhel")
        return "redhat";
    return *value;
}

std::vector<std::string> get_content_by_cat(const std::string& file_path) {
    if (!fs::exists(file_path))
        return {};
    // The strip takes off the final newline before the split, which would otherwise leave an empty
    // last item.
    return text::split(text::strip(Command::run_single_cmd({"cat", file_path})), "\n");
}

std::vector<std::string> get_all_filesystem_type(const std::string& fstab) {
    const std::vector<std::string> lines = _read_file_to_list(fstab);
    if (lines.empty()) {
        log().error("get file of fstab value error");
        return {};
    }
    // The set gives both the sorting and the removal of duplicates that the result promises.
    std::set<std::string> types;
    for (const std::string& line : lines) {
        if (text::startswith(line, {"#", "\n"}))
            continue;
        // "UUID=1 / ext4 defaults 0 1" has "ext4" as its third field. A line of blanks has no
        // fields and is skipped below. A file of comments alone passes the test for no lines, so
        // it returns an empty list without an error line.
        const std::vector<std::string> fields = text::split(line);
        if (fields.size() < 3)
            continue;
        std::string type = text::strip(fields[2]);
        if (type != "swap")
            types.insert(std::move(type));
    }
    return {types.begin(), types.end()};
}

std::string get_store_path(const std::string& kiv_conf) {
    if (refuse_unreadable(kiv_conf))
        return {};
    const std::string value = text::strip(_get_item_value(kiv_conf, pev_conf::STORE_PATH));
    if (value.empty()) {
        log().error(
            "failed to find backup store path: set [backup] store_path in %s to an existing absolute folder outside "
            "the saved folders (e.g. /pev-store on a disk of its own)",
            kiv_conf);
        return {};
    }
    if (!fs::exists(value) || !fs::isdir(value) || !fs::isabs(value)) {
        // path_fault supplies the reason; where it finds none, the line says that the value is not
        // a folder.
        const std::string fault = path_fault(value);
        log().error("store path is not exist or illegal: " +
                    setting_fault(kiv_conf, "backup", "store_path", value, fault.empty() ? "is not a folder" : fault,
                                  "the store must be an existing absolute folder"));
        return {};
    }
    const std::string path = fs::normpath(value);
    // The test compares the first component by prefix, not by equality: an entry "/usr" would also
    // refuse "/usrdata/store".
    const std::string top = top_level(path);
    bool refused = std::any_of(FORBIDDEN_STORE_PATH.begin(), FORBIDDEN_STORE_PATH.end(),
                               [&](std::string_view entry) { return text::startswith(top, entry); });
    // The backup stage empties the store path: never the root or a default backup folder itself,
    // named directly or through a link.
    for (const std::string& name : {path, fs::realpath(path)})
        refused = refused || name == "/" ||
                  std::find(DEFAULT_BACK_UP_DIR.begin(), DEFAULT_BACK_UP_DIR.end(), name) != DEFAULT_BACK_UP_DIR.end();
    if (refused) {
        log().error("store path can't be in backup dir");
        return {};
    }
    return path;
}

bool store_holds_whole_backup(const std::string& pev_conf) {
    const std::string store = get_store_path(pev_conf);
    if (store.empty())
        return false;
    // The order matters. The lock is tried only in a store that passed the ownership test, and the
    // completion record is looked up only once the lock is held, so the answer is not given about
    // a store that another run is holding.
    std::optional<std::string> refused = base::store_owner::refusal(store);
    if (!refused)
        refused = base::store_lock::hold(store);
    if (refused) {
        log().error(*refused);
        return false;
    }
    if (base::backup_record::present(store))
        return true;
    log().error(base::backup_record::refusal(store));
    return false;
}

// Callers must tell the two empty outcomes apart: an empty list means that nothing is excluded, no
// value means that the setting is wrong. One refused item drops the whole list, so a partial list
// is never returned.
std::optional<std::vector<std::string>> get_exclude_directory(const std::string& kiv_conf) {
    std::vector<std::string> dirs;
    // A missing file excludes nothing and is not made here: the next reader names it missing.
    if (!fs::lexists(kiv_conf))
        return dirs;
    const std::string value = _get_item_value(kiv_conf, pev_conf::EXCLUDE_DIR);
    for (const std::string& item : list_items(value)) {
        if (const std::string fault = path_fault(item); !fault.empty()) {
            log().error("exclude dir %s error: %s", item,
                        setting_fault(kiv_conf, "backup", "exclude_dir", value, "names " + item + ", which " + fault,
                                      "each folder left out must be an existing absolute path"));
            return std::nullopt;
        }
        // Links are resolved first, so depth and top-level folder are judged on the real place: an
        // item /data/b that links to /boot/b is judged as /boot.
        std::string canonical = fs::realpath(item);
        if (!fs::is_dir_depth_legal(canonical)) {
            log().error("20 levels and below of exclude dir is allowed");
            return std::nullopt;
        }
        const std::string top = top_level(canonical);
        if (std::find(FORBIDDEN_EXCLUDE_PATH.begin(), FORBIDDEN_EXCLUDE_PATH.end(), top) !=
            FORBIDDEN_EXCLUDE_PATH.end()) {
            log().error("exclude dir can not be in %s", top);
            return std::nullopt;
        }
        dirs.push_back(std::move(canonical));
    }
    return dirs;
}

std::vector<std::string> get_back_up_directory(const std::string& kiv_conf) {
    if (refuse_unreadable(kiv_conf))
        return {};
    const std::string value = _get_item_value(kiv_conf, pev_conf::BACKUP_DIR);
    if (value.empty()) {
        log().error("backup dir can't be null");
        return {};
    }
    std::vector<std::string> dirs;
    for (const std::string& item : list_items(value)) {
        if (!fs::exists(item) || !fs::isabs(item)) {
            log().error(
                "back up dir %s error: %s", item,
                setting_fault(kiv_conf, "backup", "backup_dir", value, "names " + item + ", which " + path_fault(item),
                              "each folder saved must be an existing absolute path"));
            return {};
        }
        // Normalising turns "/usr/" into "/usr", which the exact comparison with the default
        // folders below needs.
        dirs.push_back(fs::normpath(item));
    }
    // This also catches a value such as ";", which is not empty but names no folder: the first
    // default folder that is no link is then reported as left out.
    for (std::string_view entry : DEFAULT_BACK_UP_DIR) {
        const std::string dir(entry);
        // A default folder that is a link on this host need not be named, for example a /lib that
        // leads to usr/lib.
        if (is_link(dir))
            continue;
        if (std::find(dirs.begin(), dirs.end(), dir) == dirs.end()) {
            log().error("default dir %s not in back up dirs: %s", dir,
                        setting_fault(kiv_conf, "backup", "backup_dir", value, "does not name " + dir,
                                      "the folders saved must include " + common::in_words(DEFAULT_BACK_UP_DIR, "and") +
                                          " (each of them that is no link on this host)"));
            return {};
        }
    }
    return dirs;
}

std::string workspace_unset_cause(const std::string& pev_conf) {
    const std::string rule = "set it to an absolute folder below " +
                             common::in_words(base::guard::SOLVER_WORK_ROOTS, "or") +
                             ", e.g. /opt/Velantrimox-upgrade/pev-workspace";
    if (!fs::is_file_readable(pev_conf))
        return pev_conf + " cannot be read, so [workspace] workspace names none; " + rule;
    std::string value;
    // This only builds a message, so a file that the INI reader refuses must not raise here:
    // remove_workspace calls it while it puts together its own WorkspaceError. The value then
    // stays empty and the text for an empty or missing setting is used.
    try {
        value = text::strip(_get_item_value(pev_conf, pev_conf::WORKSPACE));
    } catch (const std::exception&) {
    }
    if (value.empty())
        return "[workspace] workspace in " + pev_conf + " is empty or missing; " + rule;
    // The value is not tested again; this wording is simply what remains. Call the function only
    // for a workspace that was already found unset or not absolute.
    return "[workspace] workspace = " + value + " in " + pev_conf + " is not an absolute path; " + rule;
}

std::string get_work_space_from_pev_conf(const std::string& pev_conf) {
    if (refuse_unreadable(pev_conf))
        return {};
    const std::string value = _get_item_value(pev_conf, pev_conf::WORKSPACE);
    if (value.empty()) {
        log().error("workspace can't be null: " + workspace_unset_cause(pev_conf));
        return {};
    }
    if (!fs::isabs(value)) {
        log().error("workspace " + value + " is not illegal: " +
                    setting_fault(pev_conf, "workspace", "workspace", value, "is not an absolute path",
                                  "the workspace must be an absolute folder"));
        return {};
    }
    // Only the form of the path is judged here, so "/opt/a/../b/" comes back as "/opt/b" whether
    // or not it exists. Whether the folder may serve as a workspace is judged by the functions of
    // workspace_guard.cpp.
    return fs::normpath(value);
}

std::string get_target_os_name_from_pev_conf(const std::string& pev_conf) {
    if (refuse_unreadable(pev_conf))
        return {};
    const std::string value = _get_item_value(pev_conf, pev_conf::TARGET_OS_NAME);
    if (value.empty()) {
        log().error("target_os_name can't be null");
        return {};
    }
    return text::strip(value);
}

std::pair<std::string, std::string> get_os_name_from_etc_os_release(const std::string& os_release) {
    if (!fs::exists(os_release))
        return {};
    const common::os_release::Fields fields =
        common::os_release::parse(get_content_by_cat(os_release), common::os_release::upgrade_stage_reading());
    return {fields.value("NAME"), fields.value("VERSION")};
}

std::string get_grub_config_file_path() {
    // The ID is read on every host but used only in the EFI path, so a host without efivars may
    // log an error about the ID and still get its grub.cfg path.
    const std::string id = get_key_value_from_file(std::string(COMMON_OS_RELEASE_PATH), "ID");
    const std::string path = fs::isdir(kEfiVars) ? "/boot/efi/EFI/" + id + "/grub.cfg" : "/boot/grub2/grub.cfg";
    if (!fs::exists(path)) {
        log().error("grub config file " + path + " is not exist");
        return {};
    }
    if (!fs::is_file_readable(path)) {
        log().error("grub config file " + path + " is not readable");
        return {};
    }
    return path;
}

std::string get_kernel_name() {
    const auto [status, output] = Command::run_single_cmd_ret_code_and_msg({"uname", "-r"});
    return status == 0 ? text::strip(output) : std::string();
}

// The result reports a failure, the opposite of remove_grub_cfg_args, where true means success.
// False covers both an entry that was removed and one that was not there.
bool remove_kernel_entry(const std::string& grub_cfg_path, const std::string& initrd_name) {
    const base::process::Argv query{std::string(kGrubby), "--info=" + kernel_image(initrd_name), "-c", grub_cfg_path};
    const base::process::Argv removal{std::string(kGrubby), "--remove-kernel", kernel_image(initrd_name), "-c",
                                      grub_cfg_path};
    // Asking first makes a repeated call harmless: once the entry is gone the query fails and no
    // removal is tried.
    if (Command::run_single_cmd_ret_code_and_msg(query, std::nullopt, false).first != 0)
        return false;
    if (Command::run_single_cmd_ret_code_and_msg(removal).first == 0)
        return false;
    log().error("grubby remove kernel entry " + initrd_name + " error");
    return true;
}

bool remove_grub_cfg_args(const std::string& grub_cfg_path, const std::string& initrd_name) {
    return remove_console_args(update_vector(grub_cfg_path, initrd_name));
}

bool remove_grub_cfg_args_for_centos6(bool is_efi, const std::string& grub_cfg_path, const std::string& initrd_name) {
    // "--grub" goes into the base vector, which remove_console_args copies for each token, so
    // every run carries it.
    base::process::Argv cmd_update = update_vector(grub_cfg_path, initrd_name);
    if (is_efi)
        cmd_update.push_back("--grub");
    return remove_console_args(cmd_update);
}

}  // namespace vx::upgrade
