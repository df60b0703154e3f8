// A command line read as sh reads one simple command, without a shell: the words it would
// build, with their patterns expanded against the file system. For runners whose job is given
// as one command line but which start an argument vector.
#pragma once

#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace vx::base::shell_words {

// A line that only a shell could run; what() says why: "unbalanced quote", "expansion in double
// quotes", "line continuation", "shell character '|'", "no command".
class NeedsShell : public std::invalid_argument {
  public:
    using std::invalid_argument::invalid_argument;
};

// The argument vector of `line`. Words are split at blanks and tabs, with '...', "..." and
// backslash quoting as sh has them. A word with an unquoted *, ? or [...] is a pattern, expanded
// against the file system component by component (names in byte order, dot files only by an
// explicit dot); a pattern that matches nothing stays as written. Throws NeedsShell for unquoted
// | & ; < > ( ) $ ` or a line end, a # that begins a word, $ or ` in double quotes, a backslash at
// the end, an unbalanced quote, or a line without a word.
std::vector<std::string> to_argv(std::string_view line);

}  // namespace vx::base::shell_words
