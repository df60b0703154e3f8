// Import analysis of Python source through CPython's own parser: the process embeds libpython3,
// starts one isolated interpreter on first use (no site module, no user or environment paths, no
// signal handlers) and parses with the `ast` module under the Python 3.9 grammar. Nothing of the
// analysed source is ever run.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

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

}  // namespace vx::collect
