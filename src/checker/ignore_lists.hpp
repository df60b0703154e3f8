// The ignore lists of the snapshot comparison: what system-info-compare never reports. Four lists
// of regular expressions (configuration-file paths, package names, service units, kernel
// parameters), tested at the start of a name by every checker but the file-system one, and one
// list of directory paths for the file-system checker alone. The lists are process-wide; they
// start with the defaults below and grow only through the -i rules of a comparison.
#pragma once

#include <regex>
#include <string>
#include <string_view>
#include <vector>

namespace vx::checker {

using PatternList = std::vector<std::string>;

// One pattern of the four regular-expression lists (ECMAScript syntax), matched at the start of a
// name and not necessarily to its end: "/etc/mtab" matches "/etc/mtab.bak", not "/x/etc/mtab";
// "." is any character, so "kernel.pty.nr" matches "kernel-pty-nr". The empty pattern matches
// every name; a name longer than base::text::REGEX_INPUT_LIMIT matches none. Throws
// std::regex_error for a text that is no valid expression.
class IgnorePattern {
  public:
    explicit IgnorePattern(const std::string& pattern);
    bool matches_start(const std::string& name) const;
    const std::string& text() const { return text_; }

  private:
    std::string text_;
    std::regex re_;
};

// The five lists as they stand for the process. Checkers copy them when they are constructed.
PatternList& IGNORE_FILES();
PatternList& IGNORE_RPMS();
PatternList& IGNORE_SERVICE();
PatternList& IGNORE_KERNEL();
PatternList& IGNORE_DIRS();

// Puts the five lists back to their defaults (for tests; no command needs it).
void restore_default_ignore_lists();

// The -i rules of system-info-compare taken apart: five fields separated by ":" (files,
// packages, directories, service units, kernel parameters), each a list separated by ",".
struct IgnoreRules {
    PatternList files, rpms, dirs, service, kernel;
};

// Parses `spec`. The empty text gives five empty lists. A piece is taken as it stands (blanks
// kept), but an empty piece (a doubled, leading or trailing comma) adds nothing, so that it
// cannot switch every check off. Throws std::invalid_argument when the text does not have exactly
// five fields, or when a piece of a pattern field is no valid regular expression.
IgnoreRules parse_ignore_rules(std::string_view spec);

// Appends the pieces of `spec` to the five lists, in their order; a second call appends again.
// On any error of parse_ignore_rules no list is changed.
void extend_ignore_lists(std::string_view spec);

}  // namespace vx::checker
