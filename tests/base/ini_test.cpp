// The INI reader against CPython's configparser: each case is read by both, and the
// description of what was read (values, or the error with its type and text) must agree.
#include "base/ini.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "base/text.hpp"
#include "support/files.hpp"

namespace ini = vx::base::ini;
namespace fs = std::filesystem;

namespace {

// Prints, for a file and a list of queries, the same description as describe() below.
constexpr const char* kPythonDescriber = R"PY(
import configparser, sys

def err(e):
    return '!%s: %s' % (type(e).__name__, e)

path, queries_path = sys.argv[1], sys.argv[2]
out = []
p = configparser.ConfigParser()
try:
    out.append('read %r' % (p.read(path),))
except Exception as e:
    # A failed read leaves the parser half-filled; nothing more to compare.
    sys.stdout.write(err(e) + '\n')
    sys.exit(0)
for s in ['DEFAULT'] + p.sections():
    out.append('[%s]' % s)
    names = list(p.defaults().keys()) if s == 'DEFAULT' else [k for k, _ in p.items(s, raw=True)]
    for k in names:
        try:
            out.append('%s=%r' % (k, p.get(s, k)))
        except Exception as e:
            out.append('%s%s' % (k, err(e)))
with open(queries_path) as f:
    for q in f.read().splitlines():
        words = q.split('|')
        try:
            if words[0] == 'get':
                r = repr(p.get(words[1], words[2]))
            elif words[0] == 'getint':
                r = repr(p.getint(words[1], words[2]))
            elif words[0] == 'getboolean':
                r = repr(p.getboolean(words[1], words[2]))
            elif words[0] == 'has_option':
                r = repr(p.has_option(words[1], words[2]))
            elif words[0] == 'has_section':
                r = repr(p.has_section(words[1]))
            elif words[0] == 'items':
                r = repr(p.items(words[1]))
            elif words[0] == 'options':
                r = repr(p.options(words[1]))
            out.append('%s -> %s' % (q, r))
        except Exception as e:
            out.append('%s -> %s' % (q, err(e)))
sys.stdout.write('\n'.join(out) + '\n')
)PY";

// Gives the name that Python's type(e).__name__ prints for the same error, found by trying one
// type after the other; the first match wins. In configparser MissingSectionHeaderError is a kind
// of ParsingError, so the narrower type is asked for first and the order of these two should be
// kept.
std::string error_name(const std::exception& e) {
    if (dynamic_cast<const ini::MissingSectionHeaderError*>(&e))
        return "MissingSectionHeaderError";
    if (dynamic_cast<const ini::ParsingError*>(&e))
        return "ParsingError";
    if (dynamic_cast<const ini::NoSectionError*>(&e))
        return "NoSectionError";
    if (dynamic_cast<const ini::NoOptionError*>(&e))
        return "NoOptionError";
    if (dynamic_cast<const ini::DuplicateSectionError*>(&e))
        return "DuplicateSectionError";
    if (dynamic_cast<const ini::DuplicateOptionError*>(&e))
        return "DuplicateOptionError";
    if (dynamic_cast<const ini::InterpolationMissingOptionError*>(&e))
        return "InterpolationMissingOptionError";
    if (dynamic_cast<const ini::InterpolationSyntaxError*>(&e))
        return "InterpolationSyntaxError";
    if (dynamic_cast<const ini::InterpolationDepthError*>(&e))
        return "InterpolationDepthError";
    // Conversions by getint and getboolean end here; in Python this is a built-in error and not
    // one of configparser's.
    if (dynamic_cast<const ini::ValueError*>(&e))
        return "ValueError";
    // No Python error carries this name, so a type missing from the list shows up as a difference
    // between the two descriptions.
    return "unexpected";
}

// Has the same form as err() in the script, for example "!NoOptionError: No option 'b' in section:
// 's'". The message is part of it, so what() must agree with Python's str(e) to the letter.
std::string err(const std::exception& e) {
    return "!" + error_name(e) + ": " + e.what();
}

std::string py_bool(bool b) {
    return b ? "True" : "False";
}

// Writes the pairs as Python prints a list of tuples, for example [('a', '1'), ('b', '2')], and []
// when there are none.
std::string items_repr(const std::vector<ini::ConfigParser::Item>& items) {
    std::string out = "[";
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (i)
            out += ", ";
        out += "(" + vx::base::text::repr(items[i].first) + ", " + vx::base::text::repr(items[i].second) + ")";
    }
    return out + "]";
}

// Goes through the same steps in the same order as the script: the read, then each section with
// its values, then the queries. A change to the output on one side needs the same change on the
// other, since the two texts are compared whole.
std::string describe(const fs::path& path, const std::vector<std::string>& queries) {
    std::vector<std::string> out;
    ini::ConfigParser p;
    try {
        // Returns the files that were really read. A missing file is no error: the list is then
        // empty and the description goes on with an empty parser.
        auto read = p.read(path);
        std::vector<std::string> names;
        for (const auto& r : read)
            names.push_back(r.string());
        out.push_back("read " + vx::base::text::repr(names));
    } catch (const std::exception& e) {
        // The script also stops after a failed read, so this single line is the whole description.
        return err(e) + "\n";
    }
    // sections() does not list DEFAULT, so it is put in front by hand, as in the script.
    std::vector<std::string> sections{"DEFAULT"};
    for (const auto& s : p.sections())
        sections.push_back(s);
    for (const auto& s : sections) {
        out.push_back("[" + s + "]");
        std::vector<std::string> names;
        if (s == "DEFAULT") {
            for (const auto& [k, v] : p.defaults())
                names.push_back(k);
        } else {
            // The names are taken from the raw items, because interpolating here would let one bad
            // value, such as a lone %, throw before the other keys were listed.
            for (const auto& [k, v] : p.items(s, true))
                names.push_back(k);
        }
        for (const auto& k : names) {
            // Each key has its own try, so a value that fails gives one error line in its place
            // and the keys after it are still compared.
            try {
                out.push_back(k + "=" + vx::base::text::repr(p.get(s, k)));
            } catch (const std::exception& e) {
                // No equals sign stands between key and error, just as the script writes it.
                out.push_back(k + err(e));
            }
        }
    }
    for (const auto& q : queries) {
        auto words = vx::base::text::split(q, "|");
        // Queries such as options|log have only two parts; padding to three lets every branch
        // below index words[2].
        words.resize(3);
        std::string r;
        try {
            if (words[0] == "get")
                r = vx::base::text::repr(p.get(words[1], words[2]));
            if (words[0] == "getint")
                r = std::to_string(p.getint(words[1], words[2]));
            if (words[0] == "getboolean")
                r = py_bool(p.getboolean(words[1], words[2]));
            if (words[0] == "has_option")
                r = py_bool(p.has_option(words[1], words[2]));
            if (words[0] == "has_section")
                r = py_bool(p.has_section(words[1]));
            if (words[0] == "items")
                r = items_repr(p.items(words[1]));
            if (words[0] == "options")
                r = vx::base::text::repr(p.options(words[1]));
            // Reached only when the call did not throw, so a query gives exactly one line, either
            // a result or an error.
            out.push_back(q + " -> " + r);
        } catch (const std::exception& e) {
            out.push_back(q + " -> " + err(e));
        }
    }
    return vx::base::text::join("\n", out) + "\n";
}

// Returns what the script prints for the same file and queries. The paths go through a shell
// command, hence the single quotes. The test needs a Python at this fixed path.
std::string run_python(const fs::path& script, const fs::path& ini_path, const fs::path& queries) {
    return vx::test::command_output("/usr/bin/python3 '" + script.string() + "' '" + ini_path.string() + "' '" +
                                    queries.string() + "'");
}

using vx::test::write_file;

// One document with the questions to ask about it. A null content and an empty one are different
// cases: no file at all, and a file with nothing in it.
struct Case {
    const char* name;
    const char* content;  // nullptr: the file does not exist
    // Each query is an operation, a section and, where needed, an option, joined by |, so none of
    // these may contain that character. With no queries the sections and values are still
    // compared.
    std::vector<std::string> queries;
};

// The table is built on the first call and lives until the program ends, so the reference stays
// valid.
const std::vector<Case>& cases() {
    static const std::vector<Case> table = {
        {"plain",
         "[log]\nlog_level = DEBUG\n[file_handler]\nlog_file: /tmp/x.log\nbackup_count=3\n",
         {"get|log|log_level", "getint|file_handler|backup_count", "getint|log|log_level", "get|nosuch|x",
          "get|log|nosuch", "has_option|log|LOG_LEVEL", "has_section|LOG", "has_section|DEFAULT", "options|log"}},
        {"default section",
         "[DEFAULT]\nbase = /var/log\nlevel = INFO\n[a]\nfile = %(base)s/a.log\nlevel = DEBUG\n[b]\n",
         {"get|a|file", "get|b|level", "get|b|base", "items|a", "items|b", "items|DEFAULT", "options|a",
          "has_option|b|base", "has_option||base", "get|DEFAULT|base", "options|DEFAULT"}},
        {"interpolation",
         "[s]\npct = 100%%\nfmt = %%(asctime)s [ %%(levelname)s ]\nchain = %(a)s-%(b)s\na = A%(b)s\nb = B\n"
         "mixed = %(A)s\n",
         {"get|s|fmt", "get|s|chain", "get|s|MIXED"}},
        {"interpolation errors",
         "[s]\nmissing = %(nope)s\nlone = 50%\nbad = %(x\nloop = %(loop)s\nother = %d\nok = fine\n",
         {"get|s|missing", "get|s|lone", "get|s|bad", "get|s|loop", "get|s|other", "items|s"}},
        {"duplicate option", "[s]\nkey = 1\nKEY = 2\n", {}},
        {"duplicate section", "[s]\na = 1\n[t]\n[s]\nb = 2\n", {}},
        {"repeated default", "[DEFAULT]\na = 1\n[s]\n[DEFAULT]\nb = 2\n", {"get|s|a", "get|s|b"}},
        {"option case",
         "[Sec]\nMixedCase = v\nUPPER: w\n",
         {"get|Sec|mixedcase", "get|Sec|MIXEDCASE", "get|sec|upper"}},
        {"continuation",
         "[s]\nkey = first\n  second\n\n\tthird\n# a comment\n  fourth\n\n\nnext = x\n  [not a section]\n"
         "empty =\nlast = y\n\n\n",
         {"get|s|key", "get|s|next", "get|s|empty"}},
        {"comments", "# top\n; also\n[s]\n  # indented comment\nkey = value ; not a comment\nother = a # b\n", {}},
        {"section names", "[ spaced ]\na=1\n[x] trailing\nb=2\n[brackets]]\nc=3\n", {"has_section|spaced"}},
        {"delimiters", "[s]\na:b=c\nd=e:f\n  g  =  h i  \nurl = http://x:80/y\n", {}},
        {"missing section header", "key = value\n[s]\n", {}},
        {"bad lines", "[s]\nok = 1\nnot a key line\n= no name\nalso bad\n", {}},
        {"booleans and ints",
         "[s]\nt1 = yes\nt2 = On\nt3 = 1\nf1 = off\nf2 = FALSE\nbad = maybe\nn1 = +42\nn2 = 1_000\nn3 = 5M\n"
         "n4 = 1.5\nn5 = -7\n",
         {"getboolean|s|t1", "getboolean|s|t2", "getboolean|s|t3", "getboolean|s|f1", "getboolean|s|f2",
          "getboolean|s|bad", "getint|s|n1", "getint|s|n2", "getint|s|n3", "getint|s|n4", "getint|s|n5"}},
        {"line endings", "[s]\r\na = 1\r\nb = 2\rc = 3", {}},
        {"empty file", "", {"get|s|a"}},
        {"missing file", nullptr, {"get|log|log_level", "has_section|log"}},
        {"non-ascii", "[s]\nname = Grüße\n  zweite Zeile\n", {"get|s|name"}},
    };
    return table;
}

class IniAgainstPython : public ::testing::Test {
  protected:
    // The script is written anew for each test, since each one gets its own folder.
    void SetUp() override { write_file(script_, kPythonDescriber); }

    // The order of these members matters: dir_ refers to the path held by tmp_, and script_ is
    // built from dir_, so tmp_ has to be initialized first.
    vx::test::TempDir tmp_{"vx-ini"};
    const fs::path& dir_ = tmp_.path();
    const fs::path script_ = dir_ / "describe.py";
};

TEST_F(IniAgainstPython, EveryCaseReadsAsConfigparserReadsIt) {
    int index = 0;
    for (const auto& c : cases()) {
        SCOPED_TRACE(c.name);
        // Each case has a file name of its own. With a shared name, the case whose file must not
        // exist would find the one left by the case before it.
        fs::path ini_path = dir_ / ("case" + std::to_string(index++) + ".conf");
        if (c.content)
            write_file(ini_path, c.content);
        fs::path queries = dir_ / "queries";
        // This file is overwritten for each case, which works because Python has finished with it
        // before the next round.
        write_file(queries, vx::base::text::join("\n", c.queries));
        // Both sides get the very same path, because it appears in the "read" line and in the
        // texts of parsing errors.
        EXPECT_EQ(describe(ini_path, c.queries), run_python(script_, ini_path, queries));
    }
}

TEST(Ini, FallbacksApplyOnlyToMissingSectionsAndOptions) {
    ini::ConfigParser p;
    // Each key fails in its own way when read: size is no integer, flag is no boolean, and ref
    // names an option that does not exist.
    p.read_string("[s]\nsize = 5MB\nflag = maybe\nref = %(none)s\n");
    // The fallback covers a missing section, and on the next line a missing option in a section
    // that exists.
    EXPECT_EQ(p.getint("t", "size", 7), 7);
    EXPECT_EQ(p.getint("s", "other", 7), 7);
    // A value that is present but cannot be converted throws even with a fallback, so a typing
    // error is not hidden behind the default.
    EXPECT_THROW(p.getint("s", "size", 7), ini::ValueError);
    EXPECT_THROW(p.getboolean("s", "flag", true), ini::ValueError);
    // The option ref itself exists; what is missing is the name inside its value, and the fallback
    // does not cover that.
    EXPECT_THROW(p.get("s", "ref", "x"), ini::InterpolationMissingOptionError);
    EXPECT_EQ(p.get("t", "x", "dflt"), "dflt");
    EXPECT_EQ(p.get_optional("s", "nothing"), std::nullopt);
    // The raw getter skips interpolation, so the same value that has just thrown comes back as
    // written.
    EXPECT_EQ(p.get_raw("s", "ref"), "%(none)s");
}

TEST(Ini, ErrorsAreConfigparserErrorsButConversionsAreNot) {
    ini::ConfigParser p;
    p.read_string("[s]\na = x\n");
    try {
        p.get("s", "B");
        FAIL();
    } catch (const ini::Error& e) {
        // B was asked for but the text says b: the key is put in lower case before it is looked up
        // and reported.
        EXPECT_STREQ(e.what(), "No option 'b' in section: 's'");
    }
    try {
        p.getint("s", "a");
        // The configparser type is caught first on purpose: if ValueError were derived from it,
        // this handler would take the exception and fail the test.
        FAIL();
    } catch (const ini::Error&) {
        FAIL() << "a conversion failure is not a configparser error";
    } catch (const ini::ValueError& e) {
        EXPECT_STREQ(e.what(), "invalid literal for int() with base 10: 'x'");
    }
}

TEST(Ini, WritesWhatItReadsBack) {
    ini::ConfigParser p;
    p.read_string("[DEFAULT]\nd = 1\n[s]\nmulti = a\n  b\npct = 10%%\n");
    p.set("s", "added", "v");
    // The three refused calls must change nothing, which the written text below confirms: it has
    // no key named bad and only one [s].
    EXPECT_THROW(p.set("s", "bad", "50%"), ini::ValueError);
    EXPECT_THROW(p.set("nosuch", "k", "v"), ini::NoSectionError);
    EXPECT_THROW(p.add_section("s"), ini::DuplicateSectionError);
    std::string written = p.to_string();
    // Values are written raw, so %% stays doubled. A continued line is indented with a tab, though
    // two spaces were read, and a blank line ends each section.
    EXPECT_EQ(written, "[DEFAULT]\nd = 1\n\n[s]\nmulti = a\n\tb\npct = 10%%\nadded = v\n\n");
    ini::ConfigParser q;
    // A second, new parser reads the text, so the values can only come from what was written.
    q.read_string(written);
    EXPECT_EQ(q.get("s", "multi"), "a\nb");
    EXPECT_EQ(q.get("s", "pct"), "10%");
}

TEST(Ini, RawParserAndInlineComments) {
    ini::Options opts;
    // With interpolation on, both %(x)s and the lone % of this value would be errors.
    opts.interpolation = false;
    opts.inline_comment_prefixes = {";", "#"};
    ini::ConfigParser p(opts);
    // An inline prefix starts a comment only after white space: the # in a#b stays, while " # c"
    // is cut off along with the space before it.
    p.read_string("[s]\nfmt = %(x)s 50% ; note\nurl = a#b # c\n");
    EXPECT_EQ(p.get("s", "fmt"), "%(x)s 50%");
    EXPECT_EQ(p.get("s", "url"), "a#b");
}

TEST(Ini, ReadSkipsUnopenableFilesAndFolders) {
    vx::test::TempDir tmp("vx-ini");
    const fs::path& dir = tmp.path();
    // A folder with the name of a settings file: it exists but cannot be read as one.
    fs::create_directories(dir / "sub.conf");
    write_file(dir / "a.conf", "[a]\nx = 1\n");
    ini::ConfigParser p;
    auto read = p.read(std::vector<fs::path>{dir / "missing.conf", dir / "sub.conf", dir / "a.conf"});
    // Asserted, not just expected, because the next line reads the first element.
    ASSERT_EQ(read.size(), 1u);
    EXPECT_EQ(read[0], dir / "a.conf");
    EXPECT_EQ(p.get("a", "x"), "1");
}

// The position is a byte offset from the start of the content: "[a]" with its line end takes bytes
// 0 to 3 and "x = " bytes 4 to 7, so the first bad byte is 8. In the second case, e4 b8 begins a
// three-byte character, but a line end follows, so bytes 8 and 9 are named together.
TEST(Ini, ContentThatIsNotUtf8FailsWithPythonsText) {
    vx::test::TempDir tmp("vx-ini");
    const struct {
        std::string content, text;
    } cases[] = {
        {"[a]\nx = \xff\n", "'utf-8' codec can't decode byte 0xff in position 8: invalid start byte"},
        {"[a]\nx = \xe4\xb8\n", "'utf-8' codec can't decode bytes in position 8-9: invalid continuation byte"},
    };
    for (const auto& c : cases) {
        write_file(tmp.path() / "bad.conf", c.content);
        ini::ConfigParser p;
        try {
            p.read(tmp.path() / "bad.conf");
            // Records the failure without leaving the test, so the remaining contents are still
            // tried.
            ADD_FAILURE() << "no error for " << c.text;
        } catch (const ini::DecodeError& e) {
            EXPECT_EQ(std::string(e.what()), c.text);
        }
        // Text handed over directly is checked like a file's content.
        EXPECT_THROW(p.read_string(c.content), ini::DecodeError);
    }
}

// These lines follow rules of their own, unlike the INI reader's: the first of two equal keys
// wins, upper and lower case differ, and section headers separate nothing, so k under [t2] loses
// to k under [t1]. A line without a delimiter is dropped, and a=b=c yields only b.
TEST(KeyValueLines, Rules) {
    struct Case {
        std::string text;
        std::vector<std::pair<std::string, std::string>> want;
    };
    const std::vector<Case> cases{
        {"x=1\nx=2\n", {{"x", "1"}}},
        {" # x=1\n", {{"# x", "1"}}},
        {"#x=1\n[x]\n", {}},
        {"novalue\nk=\n", {{"k", ""}}},
        {"k = v \r\n", {{"k", "v"}}},
        {"a=b=c\n", {{"a", "b"}}},
        {"[t1]\nk=1\n[t2]\nk=2\n\n", {{"k", "1"}}},
        {"Key=1\nkey=2\n", {{"Key", "1"}, {"key", "2"}}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ini::read_key_values(c.text), c.want) << c.text;
    // Both settings replace the defaults: the delimiter may be longer than one character, and a
    // line starting with ; is now skipped.
    EXPECT_EQ(ini::read_key_values("a = 1\n;b = 2\n", {.delimiter = " = ", .skipped_first = ";"}),
              (std::vector<std::pair<std::string, std::string>>{{"a", "1"}}));
    // An empty delimiter could not split a line, so it is refused with an exception.
    EXPECT_THROW(ini::read_key_values("a=1\n", {.delimiter = ""}), std::invalid_argument);
}

}  // namespace
