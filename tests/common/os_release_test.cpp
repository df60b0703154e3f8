// The release-file reader: each named reading over the lines that tell them apart, the shell
// reading of a value, the platform record and the redhat-release name.
#include "common/os_release.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "base/process.hpp"
#include "base/text.hpp"
#include "support/files.hpp"

namespace vx::common::os_release {
namespace {

using vx::test::TempDir;
using vx::test::write_file;

// Pairs parse options with the label a failed check prints, so that one table can put several
// readings over the same text.
struct Reading {
    const char* name;
    Options options;
};

// The order here is the column order of Case::values below. A new reading needs a new column there
// as well, because the loop uses one index for both arrays and values has room for four.
const Reading kReadings[] = {
    {"release_name", release_name_reading()},
    {"platform", platform_reading()},
    {"node_detail", node_detail_reading()},
    {"upgrade_stage", upgrade_stage_reading()},
};

// What each reading makes of one file: the value of `key` per reading, in kReadings' order
// (std::nullopt: no value).
struct Case {
    const char* content;
    const char* key;
    // A row with too few entries still compiles and the rest become std::nullopt, so a forgotten
    // column reads as an expected missing value.
    std::optional<std::string> values[4];
};

TEST(OsReleaseReadings, OneFileEachRule) {
    using std::nullopt;
    // An empty string and std::nullopt are different results. For "NAME = spaced" asked as "NAME",
    // platform drops the blank from the key and finds an empty value, since its word ends at the
    // blank after "="; the other three keep the key as "NAME " and find nothing. For VERSION=a=b,
    // platform cuts at the first "=" and keeps a=b, node_detail gives a, and the other two give no
    // value.
    const Case cases[] = {
        {"NAME=\"SLES\"\n", "NAME", {"SLES", "SLES", "SLES", "SLES"}},
        {"VERSION='12-SP5'\n", "VERSION", {"12-SP5", "12-SP5", "'12-SP5'", "12-SP5"}},
        {"NAME='\"quoted\"'\n", "NAME", {"\"quoted\"", "\"quoted\"", "'quoted'", "\"quoted\""}},
        {"NAME=\"'both'\"\n", "NAME", {"both", "'both'", "'both'", "both"}},
        // Which of two lines wins.
        {"NAME=first\nNAME=second\n", "NAME", {"second", "first", "second", "second"}},
        // A value that holds "=".
        {"VERSION=a=b\n", "VERSION", {nullopt, "a=b", "a", nullopt}},
        // Blanks around "=" and around the line.
        {"NAME = spaced\n", "NAME", {nullopt, "", nullopt, nullopt}},
        {"NAME = spaced\n", "NAME ", {" spaced", nullopt, "spaced", ""}},
        {"  NAME=indented  \n", "NAME", {"indented", "indented", nullopt, "indented"}},
        // Unquoted words: the shell joins pieces, stops at a blank or "#", takes escapes.
        {"NAME=a\\ b\n", "NAME", {"a\\ b", "a b", "a\\ b", "a b"}},
        {"NAME=sles # note\n", "NAME", {"sles # note", "sles", "sles # note", "sles"}},
        {"NAME='open\n", "NAME", {"open", nullopt, "'open", nullopt}},
        // Comments and lines without "=".
        {"#NAME=x\n", "#NAME", {"x", nullopt, "x", "x"}},
        {"noequals\nID=\"centos\"\n", "ID", {"centos", "centos", "centos", "centos"}},
        {"VERSION_ID=\"7\"\n", "ID", {nullopt, nullopt, nullopt, nullopt}},
    };
    for (const Case& c : cases) {
        // All readings get the same split lines, so columns can differ through their options
        // alone.
        const std::vector<std::string> lines = base::text::split(c.content, "\n");
        for (std::size_t i = 0; i < std::size(kReadings); ++i) {
            EXPECT_EQ(parse(lines, kReadings[i].options).get(c.key), c.values[i])
                << kReadings[i].name << " of " << c.content;
        }
    }
}

TEST(OsReleaseReadings, RecordFields) {
    // ID is also part of the keys ID_LIKE and VERSION_ID; the three different values show that
    // keys are matched whole.
    const Record r = parse_text(
                         "NAME=\"CentOS Linux\"\nVERSION=\"7 (Core)\"\nID=\"centos\"\nID_LIKE=\"rhel fedora\"\n"
                         "VERSION_ID=\"7\"\nPRETTY_NAME=\"CentOS Linux 7 (Core)\"\n",
                         release_name_reading())
                         .record();
    EXPECT_EQ(r.id, "centos");
    EXPECT_EQ(r.version_id, "7");
    EXPECT_EQ(r.name, "CentOS Linux");
    EXPECT_EQ(r.version, "7 (Core)");
    EXPECT_EQ(r.pretty_name, "CentOS Linux 7 (Core)");
    EXPECT_EQ(r.id_like, "rhel fedora");
    // No lines at all still give a record: a missing key becomes an empty string here, where get
    // would give std::nullopt.
    const Record none = parse({}, release_name_reading()).record();
    EXPECT_EQ(none.name + " " + none.version, " ");
}

// A bare ID line, without "=", is not counted by lines_of but makes value throw, even with good
// lines around it: ID="x", ID, ID=y counts 2 and throws. With no ID line at all, value gives an
// empty string.
TEST(OsReleaseReadings, NodeDetailIdLines) {
    struct IdCase {
        const char* output;
        std::size_t lines;
        const char* id;  // nullptr: asking throws
    };
    const IdCase cases[] = {
        {"NAME=x\nID=\"centos\"\n", 1, "centos"},
        {"ID=\"a\"\nID= b \n", 2, "b"},
        {"VERSION_ID=\"7\"\n", 0, ""},
        {"ID=\"x\"\nID\nID=y\n", 2, nullptr},
        {"ID\nID=y\n", 1, nullptr},
        {"ID=a=b\n", 1, "a"},
        {"", 0, ""},
    };
    for (const IdCase& c : cases) {
        const Fields fields = parse_text(c.output, node_detail_reading());
        EXPECT_EQ(fields.lines_of("ID"), c.lines) << c.output;
        // The null rows must branch off first, since a null pointer cannot be compared as text.
        if (c.id == nullptr)
            EXPECT_THROW(fields.value("ID"), OsReleaseError) << c.output;
        else
            EXPECT_EQ(fields.value("ID"), c.id) << c.output;
    }
    // Only the key that stood alone is an error.
    EXPECT_EQ(parse_text("NAME\nID=c\n", node_detail_reading()).value("ID"), "c");
}

// Where the text has a double quote, the value is what follows it up to the next one or the end:
// a"b"c gives b and "open gives open. An unclosed single quote gives no value instead.
TEST(OsReleaseReadings, GrubKeyValues) {
    struct ValueCase {
        const char* written;
        std::optional<std::string> value;
    };
    const ValueCase cases[] = {
        {"\"rhel\"", "rhel"}, {"\"centos\" # x", "centos"}, {"\"\"", ""},           {"\"open", "open"},
        {"a\"b\"c", "b"},     {"centos", "centos"},         {"'centos'", "centos"}, {"'open", std::nullopt},
    };
    for (const ValueCase& c : cases)
        EXPECT_EQ(read_value(c.written, grub_key_reading()), c.value) << c.written;
}

// The record hides why a value is missing: no VERSION line, a second "=" as in VERSION=1=2 and an
// unclosed quote all end as an empty string.
TEST(OsReleaseReadings, UpgradeStagePair) {
    struct PairCase {
        const char* content;
        const char* name;
        const char* version;
    };
    const PairCase cases[] = {
        {"NAME=\"SLES\"\nVERSION='12-SP5'\n", "SLES", "12-SP5"},
        {"NAME=\"SLES\"\n", "SLES", ""},
        {"NAME=Tessarion\\ Server\nVERSION=\"22.03 (LTS-SP1)\"\n", "Tessarion Server", "22.03 (LTS-SP1)"},
        {"NAME=a\nNAME=b\nVERSION=1=2\n", "b", ""},
        {"NAME='open\n", "", ""},
    };
    for (const PairCase& c : cases) {
        const Record r = parse_text(c.content, upgrade_stage_reading()).record();
        EXPECT_EQ(r.name, c.name) << c.content;
        EXPECT_EQ(r.version, c.version) << c.content;
    }
}

// Adjacent quoted pieces join into one word, so "7"'.9' gives 7.9. A backslash escapes inside
// double quotes and in bare text but is an ordinary character inside single quotes. An unclosed
// quote gives std::nullopt, which callers can tell from the empty value of "".
TEST(ShellUnquote, QuotedAndUnquotedValues) {
    struct ShellCase {
        const char* text;
        std::optional<std::string> value;
    };
    const ShellCase cases[] = {
        {"centos", "centos"},
        {"\"centos\"", "centos"},
        {"'centos'", "centos"},
        {"\"\"", ""},
        {"\"Red Hat \\\"EL\\\"\"", "Red Hat \"EL\""},
        {"'a\\b'", "a\\b"},
        {"a\\ b", "a b"},
        {"\"7\"'.9'", "7.9"},
        {"sles # comment", "sles"},
        {"\"open", std::nullopt},
        {"'open", std::nullopt},
    };
    for (const ShellCase& c : cases)
        EXPECT_EQ(shell_unquote(c.text), c.value) << c.text;
}

TEST(PlatformRelease, IdLowerCaseAndFirstLineWins) {
    TempDir dir;
    const std::string path = (dir.path() / "os-release").string();
    // Must run before the first write_file: it shows that an absent file gives an empty record and
    // no exception.
    EXPECT_EQ(platform_release(path).id, "");
    write_file(path, "# comment\nNAME=\"SLES\"\nID=\"SLES\"\nVERSION_ID='12.5'\nID=other\n");
    // Gives sles, not other: the first ID line wins and is lowered in case, while the name below
    // keeps its capitals.
    EXPECT_EQ(platform_release(path).id, "sles");
    EXPECT_EQ(platform_release(path).version_id, "12.5");
    EXPECT_EQ(platform_release(path).name, "SLES");
    EXPECT_EQ(read_file(path, platform_reading()).get("MISSING"), std::nullopt);
    write_file(path, "ID=\"Open Euler\"\n");
    // A blank inside the id becomes an underscore, besides the change to lower case.
    EXPECT_EQ(platform_release(path).id, "open_euler");
    EXPECT_EQ(platform_release(dir.path().string()).id, "") << "a folder has no keys";
}

TEST(CentosName, DecodingOfTheFile) {
    TempDir dir;
    const std::string path = (dir.path() / "redhat-release").string();
    // An absent file is an empty name even under Strict, which concerns the bytes of a file that
    // was read.
    EXPECT_EQ(centos_name_of_file(path, base::process::DecodeErrors::Strict), "");
    // The byte 0xff can never occur in UTF-8, so the two decoding modes must part here: Ignore
    // drops it and still finds 9.3, Strict throws.
    write_file(path, "Bad \xff bytes release 9.3 (x)");
    EXPECT_EQ(centos_name_of_file(path, base::process::DecodeErrors::Ignore), "centos9.3");
    EXPECT_THROW(centos_name_of_file(path, base::process::DecodeErrors::Strict), base::process::DecodeError);
    // Just the first two parts of the version are kept, so 7.9.2009 becomes 7.9.
    EXPECT_EQ(centos_name(" CentOS Linux release 7.9.2009 (Core)\n"), "centos7.9");
}

}  // namespace
}  // namespace vx::common::os_release
