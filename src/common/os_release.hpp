// The release files of the running distribution: "/etc/os-release" (KEY=value lines) and the
// one-line "/etc/redhat-release".
//
// One reader serves every caller. Callers that read the file under a rule of their own (how a
// line splits, which of two lines of one key wins, how quotes come off a value) pass that rule
// as Options; each rule in use has a named option set below. A new reading adds its set here,
// with its test, rather than a parser of its own.
//
// Where the lines come from stays the caller's: the collection and the check side read them
// through `cat` on their own runner, the node-detail check parses command output, the platform
// reader opens the file itself.
#pragma once

#include <map>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "base/process.hpp"

namespace vx::common::os_release {

inline constexpr std::string_view OS_RELEASE_PATH = "/etc/os-release";
inline constexpr std::string_view REDHAT_RELEASE_PATH = "/etc/redhat-release";

// How a line becomes a key and a value.
enum class LineSplit {
    ExactlyTwo,   // split at every "="; only a line that gives exactly two pieces counts
    AtFirst,      // key before the first "=", value all after it; a line without "=" is skipped
    SecondPiece,  // split at every "="; key the first piece, value the second (more pieces ignored)
};

// Which line counts when a key stands on several.
enum class Repeat { LaterWins, FirstWins };

// How a value as written becomes the value read. A rule may find no value (std::nullopt).
enum class ValueRule {
    AsWritten,
    StripQuoteRuns,       // the runs of '"' at both ends removed, then the runs of '\''
    DropDoubleQuotes,     // white space at both ends removed, then every '"'
    BetweenDoubleQuotes,  // after the first '"' up to the next one (or the end of the value)
    Shell,                // as the shell reads an assignment's right-hand side; see shell_unquote
    Absent,               // no value
};

struct Options {
    bool strip_lines = true;     // white space at both ends of a line removed before the split
    bool skip_empty = true;      // an empty line skipped (after strip_lines)
    bool skip_comments = false;  // a line that begins with "#" skipped (after strip_lines)
    LineSplit split = LineSplit::ExactlyTwo;
    bool strip_keys = false;  // white space around a key removed (otherwise keys match exactly)
    Repeat repeat = Repeat::LaterWins;
    ValueRule quoted = ValueRule::StripQuoteRuns;    // for a value that holds a '"'
    ValueRule unquoted = ValueRule::StripQuoteRuns;  // for one that holds none
    // SecondPiece only: a line without "=" that names a key makes asking for that key an error
    // (OsReleaseError), however the key's other lines read.
    bool bare_key_fails = false;
};

// The collection's and the check side's reading of NAME and VERSION: lines stripped, empty ones
// skipped, a line used only when "=" splits it into exactly two pieces, keys compared exactly, a
// later line winning, runs of '"' and then of '\'' stripped from both ends of a value.
Options release_name_reading();
// The platform's reading (the environment checks' release reader): comments skipped, key before
// the first "=" with its blanks removed, the first line of a key winning, the value read as the
// shell reads it (an unbalanced quote: no value).
Options platform_reading();
// The node-detail check's reading of command output: lines as they are, split at every "=",
// key the first piece exactly, value the second with white space and every '"' removed, a later
// line winning; a line that is exactly a key, without "=", is an error when that key is asked.
Options node_detail_reading();
// The boot-loader check's reading of a value that the "=" dictionary reader gave: a value that
// holds a '"' is the text between its first and its second '"'; one without any '"' is read as
// the shell reads it, so that ID=centos, as many hosts write it, names a folder too.
Options grub_key_reading();
// The upgrade stages' reading of NAME and VERSION: as release_name_reading, except that a value
// without any '"' is read as the shell reads it.
Options upgrade_stage_reading();

// Asking for a key whose line has no "=" under bare_key_fails.
class OsReleaseError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// What one release file states, every field "" when the file does not state it.
struct Record {
    std::string id;           // ID
    std::string version_id;   // VERSION_ID
    std::string name;         // NAME
    std::string version;      // VERSION
    std::string pretty_name;  // PRETTY_NAME
    std::string id_like;      // ID_LIKE: the family, the distributions this one derives from ("rhel fedora")
};

// The keys of one reading and their values.
class Fields {
  public:
    // The key's value; std::nullopt when no line gives one (or the winning line's value rule
    // found none). Throws OsReleaseError under bare_key_fails for a key that stood alone on a line.
    std::optional<std::string> get(std::string_view key) const;
    // get(key), or "".
    std::string value(std::string_view key) const;
    // How many lines named the key, up to and including its first bare line under bare_key_fails.
    std::size_t lines_of(std::string_view key) const;
    Record record() const;

  private:
    friend Fields parse(const std::vector<std::string>& lines, const Options& options);
    std::map<std::string, std::optional<std::string>, std::less<>> values_;
    std::map<std::string, std::size_t, std::less<>> lines_;
    std::set<std::string, std::less<>> bare_;
};

// The value rule of `options` that applies to `written` (quoted or unquoted), applied.
std::optional<std::string> read_value(std::string_view written, const Options& options);

// The reading of `lines` under `options`.
Fields parse(const std::vector<std::string>& lines, const Options& options);
// `text` split into lines (Python's splitlines) and read under `options`.
Fields parse_text(std::string_view text, const Options& options);
// The file at `path`, split at line feeds and read under `options`; no keys when it cannot be
// read. Throws nothing of its own.
Fields read_file(const std::string& path, const Options& options);

// The running distribution as the platform reads it (platform_reading): ID in lower case with
// blanks as "_", the other fields as written. Empty fields when `path` cannot be read.
Record platform_release(const std::string& path = std::string(OS_RELEASE_PATH));

// The shell reading of one right-hand side: "double quoted" (backslash escapes $ ` " \ and a
// line end), 'single quoted' (literal), unquoted words (backslash escapes the next character),
// pieces joined ("a"'b'c is abc); an unquoted blank or "#" ends the value. std::nullopt for an
// unbalanced quote.
std::optional<std::string> shell_unquote(std::string_view text);

// ---- /etc/redhat-release ----

// "centos" + the first two dot-separated parts of the first run of digits and dots between two
// blanks in `release_text`, runs taken left to right without overlap ("CentOS Linux release
// 7.9.2009 (Core)" gives centos7.9); runs of one part are passed over; "" when none qualifies.
// The text is stripped first.
std::string centos_name(std::string_view release_text);
// centos_name of the file's content decoded as UTF-8 under `errors`; "" when nothing exists at
// `path`. A file that cannot be read throws base::fs::OsError; under Strict, bytes that are not
// UTF-8 throw base::process::DecodeError.
std::string centos_name_of_file(const std::string& path, base::process::DecodeErrors errors);

// ---- the running system: os-release, else the older release files ----

inline constexpr std::string_view SUSE_RELEASE_PATH = "/etc/SuSE-release";

// Which older release files name the distribution where no os-release file is.
struct LegacyReleaseFiles {
    bool suse_release = true;    // SUSE_RELEASE_PATH (SUSE 11)
    bool redhat_release = true;  // REDHAT_RELEASE_PATH (CentOS and RHEL 6)
};

// The id and version_id of /etc/SuSE-release text: "sles" for SUSE Linux Enterprise Server,
// "sled" for the Desktop, "opensuse" otherwise; VERSION and PATCHLEVEL as "11.4" (a PATCHLEVEL of
// 0 or none: VERSION alone). The name is the first line.
Record suse_release(std::string_view text);
// The id and version_id of /etc/redhat-release text: "centos" for CentOS, "rhel" for Red Hat
// Enterprise Linux, else the first word in lower case; the version the digits and dots after
// "release " ("CentOS release 6.10 (Final)": centos, 6.10). The name is the text before " release".
Record redhat_release(std::string_view text);
// The running distribution below `root` ("" for "/"): platform_release of its os-release file; where
// no such file exists, the first of the older release files of `legacy` that exists; empty fields
// when none does.
Record running_release(const std::string& root, LegacyReleaseFiles legacy = {});

}  // namespace vx::common::os_release
