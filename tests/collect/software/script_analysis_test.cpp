// Script analysis of the software collection: the imports of Python files (a whole-file parse,
// then the import lines alone), the module map of site-packages folders, and the commands of
// shell scripts (through a stand-in for `bash --rpm-requires`).
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "base/json.hpp"
#include "collect/software/software_test_support.hpp"

namespace vx::collect {
namespace {

using testing::LogCapture;
using testing::TempDir;
using testing::write_text;
namespace json = base::json;
using Lines = std::vector<std::string>;

class ScriptTest : public ::testing::Test {
  protected:
    ScriptTest() {
        // The script receives the path of the state file, not its content, so a test can change
        // the answers by writing state.json again. Mode 0755 is needed because the file is run as
        // a program.
        write_text(fake.file("rpm"), testing::fake_package_db_script(fake.file("state.json")), 0755);
        write_text(fake.file("state.json"), R"J({"installed": [], "owners": {}})J");
        host.rpm = {fake.file("rpm")};
    }
    // Builds a new collector from the host as it is now, so a test that changes host must do so
    // before this call.
    std::unique_ptr<CompactCollect> make() {
        return std::make_unique<CompactCollect>("", testing::locations_under(out), host);
    }
    Lines imports_of(const std::string& name, const std::string& content) {
        write_text(tmp.file(name), content);
        // Each call uses a new collector, so nothing is carried over from an earlier file. The
        // names are sorted because the tests check which ones are found, not their order.
        Lines names = make()->_get_imports(tmp.file(name));
        std::sort(names.begin(), names.end());
        return names;
    }

    TempDir tmp, fake, out;
    SoftwareHost host;
};

TEST_F(ScriptTest, ImportLinesOfAFile) {
    write_text(tmp.file("a.py"),
               "import os\n"
               "from os.path import join, sep\n"
               "  import indented\n"
               "from importlib import x\n"
               "important = 1\n"
               "import\tjson\n"
               "from\\\n"
               "fromimport x import y\n"
               "import_x = 2\r\n"
               "importer import z\n");
    // The first element is the whole text, the second the import lines alone. A from-line is cut
    // before its first "import" and its "from" turned into "import": "from os.path import join,
    // sep" becomes "import os.path ", which still names the module. Indented lines are left out,
    // as are "important = 1", "import_x = 2" and the import followed by a tab.
    const auto contents = SoftwareCollect::_get_contents_list(tmp.file("a.py"));
    // The file has one line ending in \r\n; line ends are reduced to \n on reading.
    EXPECT_EQ(contents[0].find('\r'), std::string::npos);
    EXPECT_EQ(contents[1],
              "import os\n"
              "import os.path \n"
              "import \n"  // cut at the "import" inside importlib
              "import\n"   // cut at the "import" inside the first word
              "importer import z\n");
}

// Only the first part of a dotted name is kept, so xml.dom.minidom gives xml. The leading dot of
// ".sub" is dropped, while "from . import y" names no module and adds nothing.
TEST_F(ScriptTest, ImportsOfPythonFiles) {
    EXPECT_EQ(
        imports_of("plain.py", "import os.path\nimport xml.dom.minidom as md\nfrom .sub import x\nfrom . import y\n"),
        (Lines{"os", "sub", "xml"}));
    // An import inside a function is found because the file parses as a whole; the import lines
    // alone would miss it, being limited to unindented ones.
    EXPECT_EQ(imports_of("nested.py", "def f():\n    import json\n    return json\n"), Lines{"json"});
    EXPECT_EQ(imports_of("only_relative.py", "from . import sibling\n"), Lines{});
    // Python 2: the whole file fails silently, its top-level import lines parse.
    LogCapture log;
    // The print statement is a syntax error to a Python 3 parser, so the import lines are used
    // instead. They yield os and urllib2, and the indented import of hidden is lost.
    EXPECT_EQ(imports_of("py2.py", "import os\nfrom urllib2 import urlopen\nprint 'x'\n  import hidden\n"),
              (Lines{"os", "urllib2"}));
    EXPECT_TRUE(log.messages("WARNING").empty());
    EXPECT_TRUE(log.messages("ERROR").empty());
    // The from-import of importlib is cut inside the module name; nothing parses.
    EXPECT_EQ(imports_of("cut.py", "from importlib import import_module\nprint 'x'\n"), Lines{});
    // The warning comes only when both attempts fail. The print line breaks the first; the second
    // is left with a bare "import ", which does not parse either.
    EXPECT_EQ(log.messages("WARNING"), Lines{"Unsupported Python version currently: " + tmp.file("cut.py")});
}

TEST_F(ScriptTest, UnreadableAndBrokenFiles) {
    LogCapture log;
    // The byte 0xff cannot occur in UTF-8, so decoding fails before either analysis, and even the
    // valid import ahead of it is not reported.
    EXPECT_EQ(imports_of("bad_utf8.py", "import os\n\xff\n"), Lines{});
    ASSERT_EQ(log.messages("WARNING").size(), 1u);
    EXPECT_NE(log.messages("WARNING")[0].find("'utf-8' codec can't decode byte 0xff"), std::string::npos);
    log.clear();
    EXPECT_EQ(make()->_get_imports(tmp.file("missing.py")), Lines{});
    EXPECT_EQ(log.messages("WARNING"), Lines{"[Errno 2] No such file or directory: '" + tmp.file("missing.py") + "'"});
    log.clear();
    std::filesystem::create_directories(tmp.file("dir.py"));
    EXPECT_EQ(make()->_get_imports(tmp.file("dir.py")), Lines{});
    EXPECT_EQ(log.messages("WARNING").size(), 1u);
    // A NUL makes the whole text unparsable; the import lines are analysed alone.
    log.clear();
    // The length is given because a plain C string would end at the NUL. The 17 bytes are 10 for
    // the import line, 5 up to the opening quote, the NUL and the closing quote.
    EXPECT_EQ(imports_of("nul.py", std::string("import os\nx = '\0'\n", 17)), Lines{"os"});
    EXPECT_TRUE(log.messages("WARNING").empty());
    // A symbolic link is read through; messages name the link.
    std::filesystem::create_symlink(tmp.file("cut2.py"), tmp.file("link.py"));
    write_text(tmp.file("cut2.py"), "from importlib import m\nprint 'x'\n");
    log.clear();
    EXPECT_EQ(make()->_get_imports(tmp.file("link.py")), Lines{});
    EXPECT_EQ(log.messages("WARNING"), Lines{"Unsupported Python version currently: " + tmp.file("link.py")});
}

TEST_F(ScriptTest, PythonImportsAndModuleMapOfAPackage) {
    write_text(tmp.file("lib/python2.7/site-packages/yaml/__init__.py"), "import sys\n");
    write_text(tmp.file("lib/python2.7/site-packages/yaml/loader.py"), "from yaml.reader import Reader\n");
    write_text(tmp.file("lib/python2.7/site-packages/six.py"), "import types\n");
    write_text(tmp.file("lib/python3.6/site-packages/yaml/__init__.py"), "import os\n");
    const std::string site = tmp.file("lib/python2.7/site-packages");
    // Replaces the empty state of the fixture, giving one yaml file a single owner and the other
    // two. Files not listed here, such as the one in mine, have no owner.
    write_text(fake.file("state.json"),
               json::dumps(json::Value{{"installed", {"PyYAML-3.10-11.el7.x86_64"}},
                                       {"owners",
                                        {{site + "/yaml/__init__.py", {"PyYAML-3.10-11.el7.x86_64"}},
                                         {tmp.file("lib/python3.6/site-packages/yaml/__init__.py"),
                                          {"python3-yaml-1-1.x86_64", "other-1-1.x86_64"}}}}}));
    auto collector = make();
    SoftwareCollectData& record =
        collector->package_gather_result.insert_or_assign("PyYAML", SoftwareCollectData("PyYAML"));
    // Directories and paths that were never written to disk are in the list on purpose. They add
    // no imports, yet mine still gets an entry in the map, which therefore depends on the path and
    // not on the file's content.
    record.add_files({site, site + "/yaml", site + "/yaml/__init__.py", site + "/yaml/loader.py", site + "/six.py",
                      site + "/PyYAML-3.10-py2.7.egg-info", tmp.file("lib/python3.6/site-packages/yaml/__init__.py"),
                      tmp.file("lib/not-site-packages/x/y.py"), tmp.file("README"), site + "/mine/__init__.py"});
    collector->_get_python_import();
    Lines imports = record.get("python_import").get<Lines>();
    std::sort(imports.begin(), imports.end());
    EXPECT_EQ(imports, (Lines{"os", "sys", "types", "yaml"}));
    // Modules count only as folders directly below site-packages: six.py gets no entry, and
    // neither does x below not-site-packages. The replaced yaml entry keeps its place ahead of
    // mine.
    collector->_get_python_map();
    // The later version folder replaces the entry of the same module; the owner text is what
    // rpm printed, stripped; a module that no package owns has an empty owner.
    EXPECT_EQ(json::dumps(record.get("python_map")),
              R"J({"yaml": {"rpm_name": "python3-yaml-1-1.x86_64\nother-1-1.x86_64", "python_version": "python3.6"}, )J"
              R"J("mine": {"rpm_name": "", "python_version": "python2.7"}})J");
}

TEST_F(ScriptTest, ShellCommandsOfScripts) {
    write_text(fake.file("bash"),
               "#!/bin/sh\n[ \"$1\" = --rpm-requires ] || exit 9\necho \"called $2\" >> " + fake.file("bash.log") +
                   "\ngrep -v '^#' \"$2\" | awk 'NF { print \"executable(\" $1 \")\" }'\necho 'other(x)'\n",
               0755);
    // Set before make(), which hands the host to the collector.
    host.bash = fake.file("bash");
    write_text(tmp.file("a.sh"), "#!/bin/sh\nls /\nls /tmp\n/usr/bin/vxtool\n");
    write_text(tmp.file("b.sh"), "grep x y\nls\n");
    write_text(tmp.file("real.txt"), "cat x\n");
    write_text(tmp.file("target.sh"), "sed s/a/b/\n");
    std::filesystem::create_symlink(tmp.file("real.txt"), tmp.file("link.sh"));
    std::filesystem::create_symlink(tmp.file("target.sh"), tmp.file("link.txt"));
    auto collector = make();
    SoftwareCollectData& record = collector->package_gather_result.insert_or_assign("p", SoftwareCollectData("p"));
    // Covers plain scripts, a .sh link to a .txt file, a .txt link to a .sh file and a path that
    // does not exist. The log read below shows that the last one is never handed to bash.
    record.add_files(
        {tmp.file("a.sh"), tmp.file("b.sh"), tmp.file("link.sh"), tmp.file("link.txt"), tmp.file("missing.sh")});
    collector->_get_shell_command();
    Lines commands = record.get("shell_command").get<Lines>();
    std::sort(commands.begin(), commands.end());
    // ls is used twice in a.sh and once in b.sh but is reported once for the package; a command
    // written with its path keeps it.
    EXPECT_EQ(commands, (Lines{"/usr/bin/vxtool", "grep", "ls", "sed"}));
    // The link named .sh to a text file is not scanned; the other link is, under its target.
    EXPECT_EQ(testing::read_text(fake.file("bash.log")), "called " + tmp.file("a.sh") + "\ncalled " + tmp.file("b.sh") +
                                                             "\ncalled " + tmp.file("target.sh") + "\n");
    // Duplicates are dropped while the order of first appearance is kept, which is why this result
    // is compared unsorted.
    EXPECT_EQ(CompactCollect::commands_of_requirement_lines({"executable(ls)", "executable(ls)", "executable(/bin/x)"}),
              (Lines{"ls", "/bin/x"}));
}

}  // namespace
}  // namespace vx::collect
