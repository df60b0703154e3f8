// Import analysis of Python source through CPython's own parser: the process embeds libpython3,
// starts one isolated interpreter on first use (no site module, no user or environment paths, no
// signal handlers) and parses with the `ast` module under the Python 3.9 grammar. Nothing of the
// analysed source is ever run.
#pragma once

#include <array>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace vx::base::logging {
class Logger;
}

namespace vx::collect {

struct PythonImports {
    enum class Status {
        Parsed,       // `names` holds every import of the module
        SyntaxError,  // the parser rejected the text (indentation errors included); `message` says why
        Failed,       // any other failure of the parser (`message` is its text)
    };

    Status status = Status::Parsed;
    // Every node of the syntax tree at any depth: for `import a.b as c, d` the names "a.b" and
    // "d"; for `from a.b import c` the module "a.b"; for `from .sub import x` "sub" (the dots of
    // a relative import are not part of the name); for `from . import x` no value.
    std::vector<std::optional<std::string>> names;
    std::string message;

    bool parsed() const noexcept { return status == Status::Parsed; }
};

// Parses `source` (UTF-8 text) as a Python module. A NUL character anywhere in the text is a
// syntax error ("source code string cannot contain null bytes"), whatever the embedded
// interpreter's version says; text that is not valid UTF-8 is a failure. Thread-safe (calls are
// serialised). Throws std::runtime_error only when the interpreter cannot be started.
PythonImports parse_python_imports(std::string_view source);

// The imported names of one Python script from its two texts: `contents_list[0]` is the whole
// text, `contents_list[1]` only its import lines (as the collection's _get_contents_list makes
// them). The texts are parsed in this order and the first one that yields any name gives the
// result (the import lines alone let a Python 2 script that does not parse whole still be read).
// Logged to `log` with `py_file` named: a syntax error of the import lines as the warning
// "Unsupported Python version currently: <py_file>"; any other parser failure as a warning with
// its message, then the error "Ast parsing exception: <py_file>".
std::set<std::optional<std::string>> raw_python_imports(const std::array<std::string, 2>& contents_list,
                                                        const std::string& py_file, base::logging::Logger& log);

}  // namespace vx::collect
