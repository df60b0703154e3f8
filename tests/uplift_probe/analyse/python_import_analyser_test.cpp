// PythonImport and PythonImportAnalyser: scripts parsed by the embedded CPython
// parser, the standard-library list below a temporary configuration folder,
// and the providing packages from small knowledge databases.

#include "uplift_probe/analyse/python_import_analyser.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "uplift_probe/analyse/analyse_test_support.hpp"

namespace vx::probe::analyse {
namespace {

using probe::testing::LogCapture;
using probe::testing::TempDir;
using probe::testing::write_text;
using testing::SmallKnowledge;

class PythonImportTest : public ::testing::Test {
  protected:
    // The padded "json" entry and the blank line test how the list is read: case.py below expects
    // json to be dropped as a standard module, which works only if the spaces around the entry are
    // ignored.
    void SetUp() override { write_text(dir / "config/python/stdlib", "os\nsys\n  json  \n\n"); }
    std::string script(const std::string& name, const std::string& text) const {
        write_text(dir / name, text);
        return (dir / name).string();
    }
    // Builds a new PythonImport for each call, so the list on disk at that moment counts. Sorting
    // lets the tests compare whole vectors without fixing the order in which get_imports returns
    // modules.
    std::vector<std::string> imports(const std::string& path) const {
        std::vector<std::string> out = PythonImport(dir / "config").get_imports(path);
        std::sort(out.begin(), out.end());
        return out;
    }

    TempDir dir;
};

TEST_F(PythonImportTest, ImportsOfOneScript) {
    // Names are cut to their first part (a.b.c gives "a"), "from . import x" names no module, and
    // imports nested in functions count. The rows with a Python 2 print statement cannot be parsed
    // as Python 3, so their modules come from the text lines: there an indented import and one
    // followed by a tab are not found, while a CRLF ending does no harm. The docstring row shows
    // that a line inside a string can count too. "Os" stays because the comparison with the list
    // respects case.
    const struct {
        const char* name;
        const char* text;
        std::vector<std::string> modules;
    } cases[] = {
        {"plain.py",
         "import os, requests\nimport a.b.c as d\nfrom . import x\nfrom .pkg import y\n"
         "def f():\n    try:\n        import nested\n    except ImportError:\n        pass\n",
         {"a", "nested", "pkg", "requests"}},
        {"py2.py", "import yaml\nfrom six.moves import range\nprint 'hi'\n    import indented\n", {"six", "yaml"}},
        {"docstring.py", "\"\"\"\nimport xdoc\n\"\"\"\nx = 1\n", {"xdoc"}},
        {"noparse.py", "print 'x'\n", {}},
        {"tab.py", "print 'x'\nimport\tz\n", {}},
        {"case.py", "import Os, json\n", {"Os"}},
        {"crlf.py", "import simplejson\r\nprint 'x'\r\n", {"simplejson"}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(imports(script(c.name, c.text)), c.modules) << c.name;
}

TEST_F(PythonImportTest, UnreadableOrUnparsableScriptsAreReportedAndYieldNothing) {
    LogCapture log;
    EXPECT_TRUE(imports((dir / "missing.py").string()).empty());
    EXPECT_EQ(log.messages("WARNING").size(), 1u);
    // The module name holds "import" before the keyword: the import line is cut there.
    const std::string cut = script("cut.py", "from importlib_ext import y\nprint 'x'\n");
    EXPECT_TRUE(imports(cut).empty());
    // The capture gathers messages for its whole life, so index 0 is still the warning about
    // missing.py and index 1 belongs to cut.py.
    const std::vector<std::string> warnings = log.messages("WARNING");
    ASSERT_EQ(warnings.size(), 2u);
    EXPECT_EQ(warnings[1], "Unsupported Python version currently: " + cut);
    EXPECT_TRUE(log.messages("ERROR").empty());
}

// Unlike a bad script, which costs a warning and an empty result, a missing list raises an
// exception. Without the list, standard modules could not be told from third-party ones.
// Construction and call share one statement, so either may throw.
TEST_F(PythonImportTest, MissingStandardLibraryListPassesOn) {
    std::filesystem::remove(dir / "config/python/stdlib");
    EXPECT_ANY_THROW(PythonImport(dir / "config").get_imports(script("a.py", "import requests\n")));
}

TEST_F(PythonImportTest, AnalyserMakesOneRecordPerModule) {
    SmallKnowledge db;
    // pkgKey ties the provided name "requests" to its package. The expected target package is the
    // last part of location_href, without the "Packages/" folder.
    db.sql(SmallKnowledge::TGT,
           "INSERT INTO packages (pkgKey, name, arch, version, release, location_href) VALUES"
           " (1, 'python3-requests', 'noarch', '2.25.1', '1', 'Packages/python3-requests-2.25.1-1.noarch.rpm');"
           "INSERT INTO provides (name, flags, epoch, version, release, pkgKey) VALUES"
           " ('requests', NULL, NULL, NULL, NULL, 1);");
    // "requests" occurs in both scripts but must give one record, and "os" is on the standard
    // list, so two modules remain: requests and unknownmod.
    const std::vector<std::string> scripts = {script("one.py", "import requests, os\n"),
                                              script("two.py", "import requests\nimport unknownmod\n")};
    const std::vector<SubDependentData> before = {SubDependentData(SubDependentData::Args{.name = "kept"})};
    const PythonImportAnalyser analyser(dir / "config");

    const std::vector<SubDependentData> out = analyser.analyse("python_import", scripts, before);

    ASSERT_EQ(out.size(), 3u);
    std::map<std::string, const SubDependentData*> by_name;
    // Only the first two records are indexed by name, as the order of the modules is left open.
    // The pointers stay valid because the vector is const and outlives the map.
    for (std::size_t i = 0; i < 2; ++i)
        by_name[out[i].name] = &out[i];
    // These must be fatal checks: operator[] on a missing name would insert a null pointer, which
    // the lines below would dereference.
    ASSERT_EQ(by_name.count("requests"), 1u);
    ASSERT_EQ(by_name.count("unknownmod"), 1u);
    EXPECT_EQ(by_name["requests"]->target_package, "python3-requests-2.25.1-1.noarch.rpm");
    EXPECT_EQ(by_name["requests"]->src_package, "");
    EXPECT_EQ(by_name["unknownmod"]->target_package, "");
    for (const auto& [name, record] : by_name) {
        EXPECT_EQ(record->dep_type, "python_import") << name;
        EXPECT_EQ(record->dep_from, "python script") << name;
    }
    // Records handed in from earlier analysers follow the new ones.
    EXPECT_EQ(out[2].name, "kept");

    const std::vector<SubDependentData> same = analyser.analyse("python_import", {}, before);
    ASSERT_EQ(same.size(), 1u);
    EXPECT_EQ(same[0].name, "kept");
}

TEST(PythonImportAnalyser, Ownership) {
    // Ownership goes by prefix: a suffix such as "_x" is accepted, while text in front of the type
    // name is not.
    const std::pair<const char*, bool> cases[] = {
        {"python_import", true}, {"python_import_x", true}, {"x_python_import", false}, {"rpm_require", false}};
    for (const auto& [type, owned] : cases)
        EXPECT_EQ(PythonImportAnalyser::is_owner(type), owned) << type;
}

}  // namespace
}  // namespace vx::probe::analyse
