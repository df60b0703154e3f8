// Topic and item line files, their key=value reader and the value lookup in a KEY=value file.
#include "common/line_files.hpp"

#include <sys/stat.h>

#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "base/fs.hpp"
#include "base/logging.hpp"
#include "base/process.hpp"
#include "support/files.hpp"
#include "support/unit_helpers.hpp"

namespace vx::common {
namespace {

// The functions under test report through a logger they are given. Sharing this one by name lets
// LogCapture listen to the same object.
base::logging::Logger& test_log() {
    return base::logging::get_logger("line_files_test");
}

TEST(LineFiles, TopicAndItemAreReadBack) {
    vx::test::TempDir dir("vx_line_files");
    const std::string f = (dir.path() / "check_result").string();
    write_topic_to_file(f, "root_space");
    write_item_to_file(f, "root_avail_space", "512\n");
    // The value's own line end is kept and the writer adds another, hence the blank line. Reading
    // skips blank lines and the topic, and gives "512" without a line end.
    EXPECT_EQ(vx::test::read_text(f), "[root_space]\nroot_avail_space=512\n\n");
    EXPECT_EQ(vx::test::lmode_of(f), 0600u);
    const TextMap m = read_file_to_dict(f, "=", test_log());
    ASSERT_EQ(m.size(), 1u);
    EXPECT_EQ(m.at("root_avail_space"), "512");
}

TEST(LineFiles, OneValueCannotAddLines) {
    vx::test::TempDir dir("vx_line_files");
    const std::string f = (dir.path() / "check_result").string();
    write_topic_to_file(f, "t");
    // Taken before the refused writes. The comparison at the end shows that each check comes
    // before any byte is written, so no half line is left behind.
    const std::string before = vx::test::read_text(f);
    // Written as it is, this value would put a new topic and a second item into the file. One line
    // end at the close of a value is accepted, one inside it is not, and a lone "\r" counts as a
    // line end too.
    EXPECT_THROW(write_item_to_file(f, "a", "1\n[evil]\nx=2"), std::invalid_argument);
    EXPECT_THROW(write_item_to_file(f, "a", "1\r2"), std::invalid_argument);
    // The reader splits at the first "=", so this would come back as the key "a". A key starting
    // with "[" is refused as well, since it would look like a topic.
    EXPECT_THROW(write_item_to_file(f, "a=b", "1"), std::invalid_argument);
    EXPECT_THROW(write_item_to_file(f, "a\n", "1"), std::invalid_argument);
    EXPECT_THROW(write_item_to_file(f, "[a", "1"), std::invalid_argument);
    EXPECT_THROW(write_topic_to_file(f, "x]\ny=1\n[z"), std::invalid_argument);
    EXPECT_THROW(write_topic_to_file(f, "[x"), std::invalid_argument);
    EXPECT_EQ(vx::test::read_text(f), before);
    // The name is fine here and the folder is missing, so the error is the system's and not
    // invalid_argument.
    EXPECT_THROW(write_topic_to_file((dir.path() / "no" / "f").string(), "x"), base::fs::OsError);
}

TEST(LineFiles, AnExistingFileKeepsItsBitsAndARepeatedTopicStandsTwice) {
    vx::test::TempDir dir("vx_line_files");
    // Clears the mask so that the bits seen at the end owe nothing to the umask. The 0600 of a
    // newly made file must not be forced on one that was there before with 0644.
    vx::test::Umask umask(0);
    const std::string f = (dir.path() / "check_result").string();
    std::ofstream(f) << "";
    ::chmod(f.c_str(), 0644);
    write_topic_to_file(f, "dist");
    write_topic_to_file(f, "dist");
    // An empty value is allowed and leaves "x=" on its line.
    write_item_to_file(f, "x", "");
    EXPECT_EQ(vx::test::read_text(f), "[dist]\n[dist]\nx=\n");
    EXPECT_EQ(vx::test::lmode_of(f), 0644u);
}

TEST(ReadFileLinesToDict, ReadsTheStreamWithTheLineRulesAndTheGivenDelimiter) {
    // The rules themselves are base::ini::read_key_values's (tests/base/ini_test.cpp).
    std::istringstream in("[t]\nb: 2: 3\na:1\nb:4\n");
    // "b: 2: 3" gives "2", the part between the first and the second delimiter. The later "b:4"
    // does not replace it, so the first value of a key wins.
    const TextMap got = read_file_lines_to_dict(in, ":");
    // Copied into a vector so that the order is compared too: "b" comes before "a", as in the text
    // and not sorted.
    const std::vector<std::pair<std::string, std::string>> items(got.begin(), got.end());
    EXPECT_EQ(items, (std::vector<std::pair<std::string, std::string>>{{"b", "2"}, {"a", "1"}}));
    // The byte 0xff cannot occur in UTF-8. The stream reader throws for it, whereas
    // read_file_to_dict() turns the same bytes into an empty map and a logged error.
    std::istringstream bad("k=\xff\n");
    EXPECT_THROW(read_file_lines_to_dict(bad, "="), base::process::DecodeError);
}

TEST(ReadFileToDict, FailuresGiveEmptyMap) {
    vx::test::TempDir dir("vx_read_dict");
    vx::test::LogCapture log(test_log(), base::logging::DEBUG);
    // A folder, a missing path and undecodable text all end in an empty map, so the log is the one
    // place where a caller can tell them apart from an empty file.
    EXPECT_TRUE(read_file_to_dict(dir.str(), "=", test_log()).empty());
    EXPECT_TRUE(read_file_to_dict(dir.str() + "/missing", "=", test_log()).empty());
    const std::string bad = dir.str() + "/bad";
    std::ofstream(bad) << "k=\xff\n";
    EXPECT_TRUE(read_file_to_dict(bad, "=", test_log()).empty());
    const auto errors = log.messages("ERROR");
    // Asserted before the messages are indexed.
    ASSERT_EQ(errors.size(), 3u);
    EXPECT_EQ(errors[0], "read file error, path " + dir.str() + " is not file");
    EXPECT_EQ(errors[1], "read file error, path " + dir.str() + "/missing not exist");
    EXPECT_EQ(errors[2].rfind("read data from " + bad + " failed: ", 0), 0u);
}

TEST(ReadFileToDict, ALineWithoutTheDelimiterIsSkippedNotFatal) {
    vx::test::TempDir dir("vx_read_dict");
    const std::string f = dir.str() + "/kiv.conf";
    std::ofstream(f) << "[partition]\nclearpart --all\n  # indented\n \nchroot_path = /root/c\nk==v\n=v\n";
    const TextMap m = read_file_to_dict(f, "=", test_log());
    // Of the seven lines three give an entry. "k==v" has nothing between its two delimiters, so
    // its value is empty, and "=v" is kept under the empty key.
    const std::vector<std::pair<std::string, std::string>> items(m.begin(), m.end());
    EXPECT_EQ(items,
              (std::vector<std::pair<std::string, std::string>>{{"chroot_path", "/root/c"}, {"k", ""}, {"", "v"}}));
}

TEST(GetKeyValueFromFile, ReleaseFileForms) {
    vx::test::TempDir dir("vx_key_value");
    const std::string f = dir.str() + "/os-release";
    struct Case {
        std::string text, key, value;
        std::vector<std::string> errors;
    };
    // Only the exact value "rhel" under the key ID becomes "redhat"; other case or another key
    // leaves it alone. Quotes are taken off, and "a=b" is cut to "a" by the reader's split. An ID
    // of "" gives the same empty string as a missing key, but without an error in the log. An
    // empty file has a message of its own.
    const std::vector<Case> cases{
        {"ID=\"rhel\"\n", "ID", "redhat", {}},
        {"ID=\"RHEL\"\n", "ID", "RHEL", {}},
        {"NAME=\"rhel\"\n", "NAME", "rhel", {}},
        {"ID=centos\n", "ID", "centos", {}},
        {"ID='centos'\n", "ID", "centos", {}},
        {"ID=\"\"\n", "ID", "", {}},
        {"ID=\"a=b\"\n", "ID", "a", {}},
        {"ID=\"one\nID=\"two\"\n", "ID", "one", {}},
        {"ID='open\n", "ID", "", {"file " + f + " can't find the key ID"}},
        {"NAME=x\n", "ID", "", {"file " + f + " can't find the key ID"}},
        {"", "ID", "", {"read " + f + " to dict error"}},
    };
    for (const Case& c : cases) {
        // The temporary stream closes at the end of the statement, so the text is on disk before
        // the lookup opens the file. Truncating removes the previous case's text.
        std::ofstream(f, std::ios::trunc) << c.text;
        // A fresh capture for each round keeps the errors of earlier cases out of the comparison.
        vx::test::LogCapture log(test_log(), base::logging::DEBUG);
        EXPECT_EQ(get_key_value_from_file(f, c.key, test_log()), c.value) << c.text;
        EXPECT_EQ(log.messages("ERROR"), c.errors) << c.text;
    }
}

}  // namespace
}  // namespace vx::common
