// INI files read the way Python's configparser.ConfigParser reads them.
//
// With the default Options the reader behaves like ConfigParser() of CPython 3.11:
//  - "[name]" heads a section (names are case-sensitive and kept as written, blanks included);
//    the section "DEFAULT" supplies values to every other section;
//  - "key = value" or "key: value" (the first "=" or ":" splits); key names are lower-cased,
//    blanks around keys and values are dropped, empty values are allowed;
//  - whole-line comments start with "#" or ";" (no inline comments);
//  - a line indented deeper than its key line continues the value (joined with "\n");
//  - a section or a key given twice in one source is an error (strict);
//  - values pass through basic interpolation on reading: "%%" is "%", "%(key)s" is the value of
//    key in the same section or DEFAULT, any other "%" is an error.
// Errors carry Python's messages ("No section: 'x'", "No option 'y' in section: 'x'", ...).
#pragma once

#include <cstdint>
#include <filesystem>
#include <iosfwd>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vx::base::ini {

// ---- errors (configparser.Error and its kinds) ----
class Error : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

class NoSectionError : public Error {
  public:
    explicit NoSectionError(std::string section);
    const std::string& section() const noexcept { return section_; }

  private:
    std::string section_;
};

class NoOptionError : public Error {
  public:
    NoOptionError(std::string option, std::string section);
    const std::string& option() const noexcept { return option_; }
    const std::string& section() const noexcept { return section_; }

  private:
    std::string option_;
    std::string section_;
};

// source empty: "Section 'x' already exists"; else
// "While reading from 'f' [line  3]: section 'x' already exists".
class DuplicateSectionError : public Error {
  public:
    DuplicateSectionError(std::string section, std::optional<std::string> source = std::nullopt,
                          std::optional<int> lineno = std::nullopt);
    const std::string& section() const noexcept { return section_; }

  private:
    std::string section_;
};

class DuplicateOptionError : public Error {
  public:
    DuplicateOptionError(std::string section, std::string option, std::optional<std::string> source = std::nullopt,
                         std::optional<int> lineno = std::nullopt);
    const std::string& section() const noexcept { return section_; }
    const std::string& option() const noexcept { return option_; }

  private:
    std::string section_;
    std::string option_;
};

// "Source contains parsing errors: 'f'" followed by "\n\t[line  N]: 'line\n'" per bad line.
class ParsingError : public Error {
  public:
    explicit ParsingError(std::string source);
    void append(int lineno, std::string_view line);
    const std::string& source() const noexcept { return source_; }
    const std::vector<std::pair<int, std::string>>& errors() const noexcept { return errors_; }
    const char* what() const noexcept override { return message_.c_str(); }

  protected:
    ParsingError(std::string source, std::string message);

  private:
    std::string source_;
    std::string message_;
    std::vector<std::pair<int, std::string>> errors_;
};

// "File contains no section headers.\nfile: 'f', line: 1\n'key = v\n'"
class MissingSectionHeaderError : public ParsingError {
  public:
    MissingSectionHeaderError(std::string source, int lineno, std::string line);
    int lineno() const noexcept { return lineno_; }
    const std::string& line() const noexcept { return line_; }

  private:
    int lineno_;
    std::string line_;
};

class InterpolationError : public Error {
  public:
    InterpolationError(std::string option, std::string section, const std::string& message);
    const std::string& option() const noexcept { return option_; }
    const std::string& section() const noexcept { return section_; }

  private:
    std::string option_;
    std::string section_;
};

class InterpolationMissingOptionError : public InterpolationError {
  public:
    InterpolationMissingOptionError(std::string option, std::string section, const std::string& rawval,
                                    std::string reference);
    const std::string& reference() const noexcept { return reference_; }

  private:
    std::string reference_;
};

class InterpolationSyntaxError : public InterpolationError {
  public:
    using InterpolationError::InterpolationError;
};

class InterpolationDepthError : public InterpolationError {
  public:
    InterpolationDepthError(std::string option, std::string section, const std::string& rawval);
};

// A value that getint/getfloat/getboolean cannot convert, or a value set() refuses; Python raises
// ValueError there, which is not a configparser.Error. The text is Python's
// ("invalid literal for int() with base 10: '5M'", "Not a boolean: maybe", ...).
class ValueError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// A file that exists but does not hold UTF-8 text (Python's UnicodeDecodeError).
class DecodeError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// ---- the parser ----
struct Options {
    // Python's interpolation=None (RawConfigParser behaviour) when false.
    bool interpolation = true;
    bool strict = true;
    bool allow_no_value = false;
    std::vector<std::string> delimiters{"=", ":"};
    std::vector<std::string> comment_prefixes{"#", ";"};
    std::vector<std::string> inline_comment_prefixes{};
    bool empty_lines_in_values = true;
    // optionxform: lower-case option names (false keeps them as written, like optionxform = str).
    bool lowercase_options = true;
    std::string default_section = "DEFAULT";
};

class ConfigParser {
  public:
    using Item = std::pair<std::string, std::string>;

    ConfigParser() = default;
    explicit ConfigParser(Options options) : options_(std::move(options)) {}

    const Options& options() const noexcept { return options_; }

    // ConfigParser.read: a file that cannot be opened (missing, unreadable, a folder) is skipped
    // silently; returns the files that were read. Parse errors and undecodable content throw.
    std::vector<std::filesystem::path> read(const std::filesystem::path& path);
    std::vector<std::filesystem::path> read(const std::vector<std::filesystem::path>& paths);
    // ConfigParser.read_string; source names the text in error messages.
    void read_string(std::string_view text, std::string_view source = "<string>");

    // Section names in file order, DEFAULT excluded.
    std::vector<std::string> sections() const;
    // DEFAULT is not a section here.
    bool has_section(std::string_view section) const;
    // An empty section name or DEFAULT looks in DEFAULT; a missing section gives false.
    bool has_option(std::string_view section, std::string_view option) const;
    // Option names of the section followed by those of DEFAULT it lacks; NoSectionError.
    std::vector<std::string> options(std::string_view section) const;
    // Option names of the section itself in the order they were first read (DEFAULT's that it
    // lacks left out); for DEFAULT, its own. NoSectionError.
    std::vector<std::string> own_options(std::string_view section) const;
    // The values of DEFAULT, uninterpolated.
    std::vector<Item> defaults() const;

    // Where the source last read gave a section's header, or a section's own option (its key
    // line, the last one when the option is given twice): 1 for the first line. Nothing for a
    // section or option that no source gave (add_section, set), for DEFAULT's header when the
    // source had none, and for an option the section takes from DEFAULT.
    std::optional<int> line_of(std::string_view section) const;
    std::optional<int> line_of(std::string_view section, std::string_view option) const;
    // Every line where the sources gave a section's header, in reading order (a reader that is
    // not strict takes a section twice and merges it); empty as for line_of.
    std::vector<int> header_lines(std::string_view section) const;

    // Value of option in section (then DEFAULT), interpolated. NoSectionError, NoOptionError,
    // Interpolation*Error. A valueless option (allow_no_value) reads as std::nullopt through
    // get_optional and as "" through get.
    std::string get(std::string_view section, std::string_view option) const;
    // As get, but the fallback is returned for a missing section or option (interpolation
    // errors still throw).
    std::string get(std::string_view section, std::string_view option, std::string_view fallback) const;
    // nullopt for a missing section or option, or for a valueless option.
    std::optional<std::string> get_optional(std::string_view section, std::string_view option) const;
    // The stored text, without interpolation.
    std::string get_raw(std::string_view section, std::string_view option) const;

    // int(value) / float(value) / the boolean words 1 yes true on, 0 no false off (any case).
    // The fallback forms apply only to a missing section or option; a bad value throws ValueError.
    std::int64_t getint(std::string_view section, std::string_view option) const;
    std::int64_t getint(std::string_view section, std::string_view option, std::int64_t fallback) const;
    double getfloat(std::string_view section, std::string_view option) const;
    double getfloat(std::string_view section, std::string_view option, double fallback) const;
    bool getboolean(std::string_view section, std::string_view option) const;
    bool getboolean(std::string_view section, std::string_view option, bool fallback) const;

    // (name, value) pairs: DEFAULT's options first, then the section's own, values from the
    // section where it has them; interpolated unless raw. NoSectionError (DEFAULT is accepted).
    std::vector<Item> items(std::string_view section, bool raw = false) const;

    // Changing a document (for writing configuration and for tests).
    // add_section: DuplicateSectionError, ValueError "Invalid section name: 'DEFAULT'".
    void add_section(std::string_view section);
    // set: NoSectionError for a missing section (DEFAULT is accepted); with interpolation the
    // value must be valid interpolation syntax (ValueError otherwise).
    void set(std::string_view section, std::string_view option, std::optional<std::string_view> value);
    bool remove_option(std::string_view section, std::string_view option);
    bool remove_section(std::string_view section);
    // ConfigParser.write: "[section]\nkey = value\n\n", DEFAULT first when it has values,
    // continuation lines indented with a tab.
    void write(std::ostream& out, bool space_around_delimiters = true) const;
    std::string to_string(bool space_around_delimiters = true) const;

    // optionxform
    std::string optionxform(std::string_view option) const;

  private:
    using Value = std::optional<std::string>;
    struct Section {
        std::string name;
        std::vector<std::pair<std::string, Value>> options;
        std::optional<int> line{};
        std::vector<int> header_lines{};
        std::vector<std::pair<std::string, int>> option_lines{};
        const Value* find(std::string_view option) const;
        Value* find(std::string_view option);
        void read_at(const std::string& option, int lineno);
    };

    void parse(std::string_view text, const std::string& source);
    const Section* find_section(std::string_view name) const;
    Section* find_section(std::string_view name);
    Section* section_to_change(std::string_view section);
    // section's values over DEFAULT's; NoSectionError unless section is DEFAULT.
    std::vector<std::pair<std::string, Value>> unified(std::string_view section) const;
    std::optional<Value> lookup(std::string_view section, const std::string& option) const;
    std::string interpolate(std::string_view section, const std::string& option, const std::string& value,
                            const std::vector<std::pair<std::string, Value>>& map) const;
    void interpolate_some(std::string_view section, const std::string& option, std::string& accum,
                          std::string_view rest, const std::string& rawval,
                          const std::vector<std::pair<std::string, Value>>& map, int depth) const;

    Options options_;
    Section defaults_;
    std::vector<Section> sections_;
};

// A parser with default options that has read path (a missing file gives an empty document).
ConfigParser read_file(const std::filesystem::path& path, Options options = {});

// An error of reading the INI file `file` (an Error of this reader or a DecodeError) as one line
// led by the file's name, for messages that show one line: "<file>: line 1 'key = v' comes before
// any [section] header", "<file>: line 3 'x', line 5 'y' is neither a [section] header, a \"key =
// value\" line nor a comment", "<file>: the file is not UTF-8 text: ...", else "<file>: <what()>"
// with its line breaks as blanks.
std::string error_line(const std::exception& error, std::string_view file);

// ---- key/value line files ----
// Files of "key<delimiter>value" lines whose "[topic]" lines only group the items, read as one
// map (the environment checks' line files, such as /opt/kiv/check_result, and their key=value
// settings files). Rules, line by line after text-mode line ends (\r\n and \r read as \n):
//  - a line that is empty, or whose first character is one of `skipped_first` (topics and
//    comments), is skipped; only the first character counts, blanks before it do not skip;
//  - the key is the text before the first delimiter, white space removed at both ends; the value
//    the text between the first and a second delimiter (the rest of the line when there is one
//    only), trimmed the same way: "a=b=c" gives a = b;
//  - a line without the delimiter stores nothing; the first line of a key wins, later ones
//    (under any topic) are ignored; key names keep their case.
// `trim` false keeps the blanks around keys and values; `last_wins` lets a later line of a key
// replace its value (the key keeps the place of its first line).
struct KeyValueOptions {
    std::string delimiter = "=";
    std::string skipped_first = "#[";
    bool trim = true;
    bool last_wins = false;
};

// (key, value) pairs in the order the keys were first read. The text is taken as it is (decode
// it first); an empty delimiter throws std::invalid_argument("empty separator").
std::vector<std::pair<std::string, std::string>> read_key_values(std::string_view text,
                                                                 const KeyValueOptions& options = {});

// Python's int(text) for base 10 (blanks around, sign, "_" between digits) and float(text);
// ValueError with Python's text otherwise.
std::int64_t parse_int(std::string_view text);
double parse_float(std::string_view text);
// The boolean words of ConfigParser; ValueError "Not a boolean: x".
bool parse_boolean(std::string_view text);

}  // namespace vx::base::ini
