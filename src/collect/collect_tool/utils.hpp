// Collection-side files and host queries: the JSON result-file writer and reader (with the
// candidate encodings of the text), the source host's release name, rpm package and file
// lookups, file lines, directory listing, package-file names and the console progress counter.
#pragma once

#include <array>
#include <concepts>
#include <filesystem>
#include <iosfwd>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.hpp"
#include "common/json_file.hpp"
#include "common/os_release.hpp"
#include "common/rpm_query.hpp"

namespace vx::collect {

// ---- JSON and text files ----

// Candidate encodings of the writer, in order; "" is the default encoding (UTF-8).
inline constexpr std::array<std::string_view, 6> encoding_list{"", "utf-8", "iso8859-1", "gbk", "gb2312", "gb18030"};

// A text that an encoding cannot represent, worded like Python's UnicodeEncodeError
// ("'latin-1' codec can't encode character '\u4e2d' in position 0: ordinal not in range(256)").
class EncodeError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// Anything with an ordered JSON form: the records.
template <class T>
concept JsonRecord = requires(const T& record) {
    { record.to_json() } -> std::convertible_to<const base::json::Value&>;
};

// The collection side's style of result files: non-ASCII characters unescaped, the text
// converted with encode_data_for_text over encoding_list, failures logged to the client log.
const common::JsonFileStyle& json_file_style();

// Writes `result_data` as JSON, `indent` spaces a level; see common::save_data_to_json_file.
inline void save_data_to_json_file(const std::string& result_path, const base::json::Value& result_data,
                                   int indent = 2) {
    common::save_data_to_json_file(result_path, result_data, indent, json_file_style());
}
inline void save_data_to_json_file(const std::string& result_path, const base::json::Members& members, int indent = 2) {
    common::save_data_to_json_file(result_path, members, indent, json_file_style());
}
template <JsonRecord R>
void save_data_to_json_file(const std::string& result_path, const R& record, int indent = 2) {
    save_data_to_json_file(result_path, record.to_json(), indent);
}

// The parsed file; see common::load_json_file ("file <path> not exists" when unreadable).
inline base::json::Value load_json_file(const std::string& file_path) {
    return common::load_json_file(file_path, json_file_style());
}

// Converts `data_str` (encode_data_for_text over encoding_list) and replaces `result_path` with it
// through a temporary file and a rename, mode FILE_MODE. Throws BaseCustomException
// "encode file <path> failed" before touching the file when no candidate works, and
// base::fs::OsError when the write fails.
void write_file(const std::string& data_str, const std::string& result_path);

// `data_str` converted to `encoding` ("" for UTF-8) and read back as UTF-8. Throws EncodeError,
// base::process::DecodeError, or base::process::LookupError for an unknown encoding.
std::string encode_data(std::string_view data_str, std::string_view encoding);

// The first candidate's encode_data result; each candidate's name and each failure are logged
// at debug level. Throws BaseCustomException "encode file <result_path> failed".
std::string encode_data_for_text(std::string_view data_str, const std::string& result_path,
                                 std::span<const std::string_view> encodings = encoding_list);

// ---- host and package utilities ----

// NAME and VERSION of os-release without their surrounding quotes, joined by a blank; "" when
// the file does not exist. The lines come through get_content_by_cat and are read under
// common::os_release::release_name_reading.
std::string get_os_name_from_etc_os_release(
    const std::string& os_release = std::string(common::os_release::OS_RELEASE_PATH));

// "centos" + major "." + minor of the first dotted version between blanks in redhat-release
// (common::os_release::centos_name); "" when the file does not exist or holds none. A file that
// cannot be read throws base::fs::OsError, one that is not UTF-8 text base::process::DecodeError.
std::string process_local_os_name_centos(
    const std::string& redhat_release = std::string(common::os_release::REDHAT_RELEASE_PATH));

// The output of `cat file_path`, stripped as a whole and split at line feeds; empty when nothing
// exists at the path.
std::vector<std::string> get_content_by_cat(const std::string& file_path);

// Paths of all files below `dir_path`, each folder before its subfolders, in listing order;
// symbolic links to folders are neither listed nor followed.
std::vector<std::string> walk_dir(const std::string& dir_path);

// The host's rpm through the collection runner (Command::run_single_cmd: 300 s, errors logged).
const common::rpm::Query& rpm_query();

// common::rpm::check_package_name and get_pkg_name_by_file_path over rpm_query().
inline bool check_package_name(const std::string& pkg_name) {
    return common::rpm::check_package_name(rpm_query(), pkg_name);
}
inline std::string get_pkg_name_by_file_path(const std::string& file_path) {
    return common::rpm::get_pkg_name_by_file_path(rpm_query(), file_path);
}

// Stripped, and without one trailing ".rpm".
std::string remove_rpm_after_package_name(std::string_view rpm_name);

// "\r current/total: <current> / <total> ", then a line end when both are equal. Without a
// stream: on standard error through base::progress (a terminal only, a few updates a second).
void print_process(long long total, long long current);
void print_process(long long total, long long current, std::ostream& out);

}  // namespace vx::collect
