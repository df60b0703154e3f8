/*
 * Feeds Python source text to parse_python_imports and checks the status, the message and the
 * module names of its result. Parsed comes with the names, SyntaxError with a message and no
 * names, and Failed with a message for text that cannot be decoded. The source is parsed without
 * being executed, and repeated calls are expected to agree. Names are compared in sorted form, so
 * their order in the result does not matter.
 */
#include "collect/python_imports.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace vx::collect {
namespace {

using Status = PythonImports::Status;

std::vector<std::string> sorted_names(const PythonImports& result) {
    std::vector<std::string> out;
    for (const auto& name : result.names)
        out.push_back(name ? *name : "<none>");
    std::sort(out.begin(), out.end());
    return out;
}

TEST(PythonImports, NamesOfEveryImportAtAnyDepth) {
    struct Case {
        std::string source;
        std::vector<std::string> names;
    };
    // Leading dots of a relative import are dropped, so ".sub" gives "sub". A from-import reports
    // the module, not the names taken from it, and aliases are ignored. The latin-1 line does not
    // change the decoding: the bytes c3 a9 come back as they went in.
    const std::vector<Case> cases = {
        {"import os.path\nimport xml.dom.minidom as md, sys\n", {"os.path", "sys", "xml.dom.minidom"}},
        {"from a.b import c as d\nfrom .sub import x\nfrom . import y\nfrom ..up.more import z\n",
         {"<none>", "a.b", "sub", "up.more"}},
        {"def f():\n    import json\n    if x:\n        from collections import OrderedDict\n",
         {"collections", "json"}},
        {"try:\n    import cPickle\nexcept ImportError:\n    import pickle\n", {"cPickle", "pickle"}},
        {"x = 1\n", {}},
        {"", {}},
        {"# -*- coding: latin-1 -*-\nimport caf\xc3\xa9\n", {"caf\xc3\xa9"}},
        {"class A:\n    def m(self):\n        import re\r\n", {"re"}},
    };
    for (const auto& c : cases) {
        const PythonImports result = parse_python_imports(c.source);
        EXPECT_EQ(result.status, Status::Parsed) << c.source << result.message;
        EXPECT_EQ(sorted_names(result), c.names) << c.source;
    }
}

TEST(PythonImports, SyntaxErrorsAreToldApart) {
    // The NUL source needs its length spelled out, 9 characters plus NUL and newline making 11,
    // because a plain literal would end at the NUL.
    const std::vector<std::string> bad = {
        "print 'hello'\n",                        // Python 2
        "def f():\nreturn 1\n",                   // indentation error
        "match x:\n    case 1:\n        pass\n",  // newer than the 3.9 grammar
        std::string("import os\x00\n", 11),       // NUL
        "x = (",                                  // unfinished
    };
    for (const auto& source : bad) {
        const PythonImports result = parse_python_imports(source);
        EXPECT_EQ(result.status, Status::SyntaxError) << source;
        EXPECT_FALSE(result.message.empty());
        EXPECT_TRUE(result.names.empty());
    }
    EXPECT_EQ(parse_python_imports(std::string("a = 1\x00", 6)).message,
              "source code string cannot contain null bytes");
}

TEST(PythonImports, InvalidTextIsAFailureNotASyntaxError) {
    // The byte ff cannot occur in UTF-8, so the text cannot be decoded, which is reported apart
    // from bad syntax.
    const PythonImports result = parse_python_imports("import os\n\xff\xfe\n");
    EXPECT_EQ(result.status, Status::Failed);
    EXPECT_NE(result.message.find("utf-8"), std::string::npos) << result.message;
}

TEST(PythonImports, NothingOfTheSourceRuns) {
    // A module whose top level would fail loudly when run still parses.
    const PythonImports result =
        parse_python_imports("import os\nos._exit(3)\nraise SystemExit(4)\nopen('/nonexistent/x', 'w')\n");
    EXPECT_EQ(result.status, Status::Parsed);
    EXPECT_EQ(sorted_names(result), std::vector<std::string>{"os"});
}

TEST(PythonImports, TheInterpreterIsIsolated) {
    // The helper's own names do not leak into the analysed module, and repeated calls agree.
    for (int i = 0; i < 3; ++i) {
        const PythonImports result = parse_python_imports("import _vx_imports\n");
        EXPECT_EQ(sorted_names(result), std::vector<std::string>{"_vx_imports"});
    }
}

}  // namespace
}  // namespace vx::collect
