/*
 * Lists the modules that Python source imports by calling a small Python helper inside an embedded
 * interpreter. One process-wide Interpreter object is set up on first use and keeps a reference to
 * the helper function; each parse takes the mutex, then the interpreter lock, and turns the
 * helper's list or exception into a PythonImports. raw_python_imports() builds on this and tries
 * two texts of a script in turn.
 */
#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include "collect/python_imports.hpp"

#include "base/logging.hpp"

#include <mutex>
#include <stdexcept>

namespace vx::collect {

namespace {

// Defines _vx_imports(src) in a private module namespace: the imported module names of `src`,
// None for a from-import without a module.
constexpr const char* kHelperSource = R"PY(
import ast as _ast

def _vx_imports(src):
    names = []
    for node in _ast.walk(_ast.parse(src, feature_version=(3, 9))):
        if isinstance(node, _ast.Import):
            names.extend(alias.name for alias in node.names)
        elif isinstance(node, _ast.ImportFrom):
            names.append(node.module)
    return names
)PY";

class Interpreter {
  public:
    static Interpreter& instance() {
        static Interpreter interpreter;
        return interpreter;
    }

    PythonImports parse(std::string_view source) {
        // The interpreter lock alone would not serialise calls, since Python may hand it to
        // another thread in the middle of a parse.
        std::lock_guard lock(mutex_);
        PyGILState_STATE gil = PyGILState_Ensure();
        PythonImports result;
        try {
            result = parse_locked(source);
        } catch (...) {
            // A C++ exception such as bad_alloc must not leave the interpreter lock held, or other
            // threads would wait for it without end.
            PyGILState_Release(gil);
            throw;
        }
        PyGILState_Release(gil);
        return result;
    }

  private:
    Interpreter() {
        if (Py_IsInitialized()) {
            // Someone else in the process runs Python already: use it as it is.
            PyGILState_STATE gil = PyGILState_Ensure();
            define_helper();
            PyGILState_Release(gil);
            return;
        }
        PyConfig config;
        PyConfig_InitIsolatedConfig(&config);
        config.site_import = 0;
        config.user_site_directory = 0;
        // Python's own SIGINT handler would otherwise replace the behaviour of the host process.
        config.install_signal_handlers = 0;
        // Keeps the helper's `import ast` from writing .pyc files.
        config.write_bytecode = 0;
        config.parse_argv = 0;
        config.buffered_stdio = 0;
        PyStatus status = Py_InitializeFromConfig(&config);
        PyConfig_Clear(&config);
        if (PyStatus_Exception(status)) {
            throw std::runtime_error(std::string("cannot start the Python interpreter: ") +
                                     (status.err_msg ? status.err_msg : "unknown error"));
        }
        define_helper();
        // Give the lock up: every call takes it again through PyGILState_Ensure.
        PyEval_SaveThread();
    }

    void define_helper() {
        PyObject* globals = PyDict_New();
        if (!globals)
            fail_startup();
        // The helper runs in a fresh dictionary; this entry gives it names such as isinstance and
        // the import machinery.
        PyDict_SetItemString(globals, "__builtins__", PyEval_GetBuiltins());
        PyObject* done = PyRun_String(kHelperSource, Py_file_input, globals, globals);
        if (!done) {
            Py_DECREF(globals);
            fail_startup();
        }
        Py_DECREF(done);
        function_ = PyDict_GetItemString(globals, "_vx_imports");
        if (!function_) {
            Py_DECREF(globals);
            fail_startup();
        }
        // PyDict_GetItemString returns a borrowed reference, so the function needs its own before
        // the dictionary is let go. The function in turn keeps its globals alive, and with them
        // `_ast`.
        Py_INCREF(function_);
        Py_DECREF(globals);
    }

    [[noreturn]] static void fail_startup() {
        std::string text = "cannot prepare the Python import analysis";
        if (PyErr_Occurred()) {
            text += ": " + take_error_text();
        }
        throw std::runtime_error(text);
    }

    // The text of the pending exception (str(exc)), clearing it.
    static std::string take_error_text() {
        PyObject *type = nullptr, *value = nullptr, *traceback = nullptr;
        // Fetch clears the pending exception and passes its three references to this method, which
        // must release them. Normalising makes `value` a real exception object, so that str()
        // gives its message.
        PyErr_Fetch(&type, &value, &traceback);
        PyErr_NormalizeException(&type, &value, &traceback);
        std::string text;
        if (value) {
            if (PyObject* str = PyObject_Str(value)) {
                text = utf8_of(str);
                Py_DECREF(str);
            }
        }
        // PyObject_Str may itself have failed and left a new exception pending.
        PyErr_Clear();
        Py_XDECREF(type);
        Py_XDECREF(value);
        Py_XDECREF(traceback);
        return text;
    }

    static std::string utf8_of(PyObject* str) {
        Py_ssize_t size = 0;
        const char* data = PyUnicode_AsUTF8AndSize(str, &size);
        // Text with lone surrogates has no UTF-8 form; it yields an empty string and the error is
        // cleared.
        if (!data) {
            PyErr_Clear();
            return {};
        }
        return std::string(data, static_cast<std::size_t>(size));
    }

    PythonImports parse_locked(std::string_view source) {
        PythonImports result;
        // Tested before decoding, so text with both a NUL and invalid UTF-8 is reported as a
        // syntax error.
        if (source.find('\0') != std::string_view::npos) {
            result.status = PythonImports::Status::SyntaxError;
            result.message = "source code string cannot contain null bytes";
            return result;
        }
        PyObject* text = PyUnicode_DecodeUTF8(source.data(), static_cast<Py_ssize_t>(source.size()), "strict");
        if (!text) {
            result.status = PythonImports::Status::Failed;
            result.message = take_error_text();
            return result;
        }
        PyObject* names = PyObject_CallOneArg(function_, text);
        Py_DECREF(text);
        if (!names) {
            // The kind must be read first, because take_error_text() clears the exception.
            // IndentationError is a subclass of SyntaxError and matches too; a RecursionError, for
            // example, gives Failed.
            const bool syntax = PyErr_ExceptionMatches(PyExc_SyntaxError) != 0;
            result.status = syntax ? PythonImports::Status::SyntaxError : PythonImports::Status::Failed;
            result.message = take_error_text();
            return result;
        }
        const Py_ssize_t count = PyList_Size(names);
        for (Py_ssize_t i = 0; i < count; ++i) {
            // A borrowed reference, valid while `names` lives; utf8_of() copies the text before
            // the list is released.
            PyObject* item = PyList_GetItem(names, i);
            if (item == Py_None || !PyUnicode_Check(item)) {
                result.names.emplace_back(std::nullopt);
            } else {
                result.names.emplace_back(utf8_of(item));
            }
        }
        Py_DECREF(names);
        return result;
    }

    std::mutex mutex_;
    PyObject* function_ = nullptr;
};

}  // namespace

PythonImports parse_python_imports(std::string_view source) {
    return Interpreter::instance().parse(source);
}

std::set<std::optional<std::string>> raw_python_imports(const std::array<std::string, 2>& contents_list,
                                                        const std::string& py_file, base::logging::Logger& log) {
    std::set<std::optional<std::string>> raw_imports;
    for (std::size_t index = 0; index < contents_list.size(); ++index) {
        const PythonImports parsed = parse_python_imports(contents_list[index]);
        if (parsed.status == PythonImports::Status::Parsed) {
            raw_imports.insert(parsed.names.begin(), parsed.names.end());
        } else if (parsed.status == PythonImports::Status::SyntaxError) {
            // A syntax error in the whole text (index 0) stays silent because the import lines are
            // still to come. A script with `print "x"` and `import os` fails at index 0, then
            // gives {"os"} at index 1.
            if (index == 1)
                log.warning("%s", "Unsupported Python version currently: " + py_file);
        } else {
            log.warning("%s", parsed.message);
            log.error("%s", "Ast parsing exception: " + py_file);
        }
        // An entry without a value counts as well: a text holding only `from . import x` ends the
        // loop. A text that parses but imports nothing does not.
        if (!raw_imports.empty())
            break;
    }
    return raw_imports;
}

}  // namespace vx::collect
