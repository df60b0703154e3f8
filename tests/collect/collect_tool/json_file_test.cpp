// The collection side's JSON result files: folders and modes, the text conversion, failures.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "base/fs.hpp"
#include "base/json.hpp"
#include "base/process.hpp"
#include "collect/collect_datastruct/record.hpp"
#include "collect/collect_test_support.hpp"
#include "collect/collect_tool/utils.hpp"
#include "common/exception.hpp"

namespace vx::collect {
namespace {

using testing::LogCapture;
using testing::mode_of;
using testing::read_text;
using testing::TempDir;
using testing::write_text;
namespace json = base::json;

// Saving goes through serialising, an encoding step and the file write, and the tests drive each
// stage to success or failure. A failed save raises BaseCustomException and logs one ERROR, whose
// wording tells whether the serialiser ("Dumps") or a later stage ("Generate") gave up. Loading
// turns an unreadable path into the same exception type but lets a parse error through unlogged.
// LogCapture collects the messages, and modes and contents are read back from disk.
class BeforeAfter : public Record {
  public:
    BeforeAfter() : Record("BeforeAfter") {
        set("b", 1);
        set("a", "x");
    }
};

TEST(CollectJsonFile, MissingFolderChainIsMadeAndOnlyTheLastLevelGetsDirMode) {
    TempDir tmp;
    const std::string path = tmp.file("one/two/three/result.json");
    save_data_to_json_file(path, json::Value::object());
    EXPECT_EQ(mode_of(tmp.file("one/two/three")), 0750);
    // Parent folders get the default mode, so the expected value is computed from the umask in
    // force; with umask 022 it is 0755.
    EXPECT_EQ(mode_of(tmp.file("one")), 0777 & ~testing::current_umask());
    EXPECT_EQ(mode_of(tmp.file("one/two")), 0777 & ~testing::current_umask());
    EXPECT_EQ(read_text(path), "{}");
    EXPECT_EQ(mode_of(path), 0640);
}

TEST(CollectJsonFile, ExistingFolderAndFileModes) {
    TempDir tmp;
    ::mkdir(tmp.file("keep").c_str(), 0700);
    const std::string path = tmp.file("keep/r.json");
    // The file starts at 0600 with other content, so the checks below prove that both mode and
    // content are replaced. The folder's 0700 stays, although a newly made last level would get
    // 0750.
    write_text(path, "old content", 0600);
    save_data_to_json_file(path, json::Value::array());
    EXPECT_EQ(mode_of(tmp.file("keep")), 0700);
    EXPECT_EQ(mode_of(path), 0640);
    EXPECT_EQ(read_text(path), "[]");
    // Nothing but the result is left in the folder.
    EXPECT_EQ(testing::tree(tmp.file("keep")), std::vector<std::string>{"r.json"});
}

TEST(CollectJsonFile, RecordsAreWrittenAsTheirFieldsInOrderWithNonAsciiUnescaped) {
    TempDir tmp;
    json::Value doc = json::Value::object();
    doc["record"] = BeforeAfter().to_json();
    doc["list"] = json::Value::array({BeforeAfter().to_json(), BeforeAfter().to_json()});
    doc["text"] = "中文 \"q\" \\ \t";
    doc["empty_map"] = json::Value::object();
    doc["empty_list"] = json::Value::array();
    const std::string path = tmp.file("r.json");
    save_data_to_json_file(path, doc);
    // The default indent is two, empty containers stay on one line and no newline ends the file.
    // Quotes, backslash and tab are escaped, while the Chinese characters are written as they are.
    EXPECT_EQ(read_text(path),
              "{\n"
              "  \"record\": {\n"
              "    \"b\": 1,\n"
              "    \"a\": \"x\"\n"
              "  },\n"
              "  \"list\": [\n"
              "    {\n"
              "      \"b\": 1,\n"
              "      \"a\": \"x\"\n"
              "    },\n"
              "    {\n"
              "      \"b\": 1,\n"
              "      \"a\": \"x\"\n"
              "    }\n"
              "  ],\n"
              "  \"text\": \"中文 \\\"q\\\" \\\\ \\t\",\n"
              "  \"empty_map\": {},\n"
              "  \"empty_list\": []\n"
              "}");
    EXPECT_EQ(load_json_file(path), doc);

    // A record can be passed directly and gives the same fields as its to_json(). The optional
    // third argument is the indent width.
    save_data_to_json_file(path, BeforeAfter());
    EXPECT_EQ(read_text(path), "{\n  \"b\": 1,\n  \"a\": \"x\"\n}");
    save_data_to_json_file(path, BeforeAfter(), 4);
    EXPECT_EQ(read_text(path), "{\n    \"b\": 1,\n    \"a\": \"x\"\n}");
}

TEST(CollectJsonFile, TextThatNoEncodingTakesLeavesTheFileAlone) {
    TempDir tmp;
    const std::string path = tmp.file("made/r.json");
    write_text(path, "before", 0600);
    LogCapture log;
    json::Value doc = json::Value::object();
    doc["name"] = std::string("bad\xff");
    try {
        save_data_to_json_file(path, doc);
        FAIL() << "no error";
    } catch (const common::BaseCustomException& e) {
        EXPECT_EQ(std::string(e.what()), "Abnormal exit, error: encode file " + path + " failed");
    }
    // Six encodings are tried and each logs two lines, its name and then its error, which makes
    // twelve. Names are therefore at even indexes and errors at odd ones: index 5 belongs to the
    // third name, iso8859-1.
    const std::vector<std::string> debug = log.messages("DEBUG");
    ASSERT_EQ(debug.size(), 12u);
    const std::vector<std::string> names = {"", "utf-8", "iso8859-1", "gbk", "gb2312", "gb18030"};
    for (std::size_t i = 0; i < names.size(); ++i)
        EXPECT_EQ(debug[2 * i], names[i]);
    // The position counts characters of the serialised text, not of the value. The brace, newline,
    // two blanks, "name" in quotes, colon, blank and opening quote take 0 to 12, "bad" takes 13 to
    // 15, and the bad byte is at 16.
    EXPECT_EQ(debug[1], "'utf-8' codec can't encode character '\\udcff' in position 16: surrogates not allowed");
    EXPECT_EQ(debug[5], "'latin-1' codec can't encode character '\\udcff' in position 16: ordinal not in range(256)");
    EXPECT_EQ(debug[7], "'gbk' codec can't encode character '\\udcff' in position 16: illegal multibyte sequence");
    EXPECT_EQ(log.messages("ERROR"),
              std::vector<std::string>{"Generate json file " + path + " failed, please check your raw data!"});
    // Old content and old mode together show that the encodings are tried before the target is
    // touched.
    EXPECT_EQ(read_text(path), "before");
    EXPECT_EQ(mode_of(path), 0600);
}

TEST(CollectJsonFile, SerialiserRefusalWritesNothing) {
    TempDir tmp;
    LogCapture log;
    json::Value doc = json::Value::object();
    // JSON has no form for binary values, so the serialiser refuses the document before any
    // encoding is tried.
    doc["blob"] = json::Value::binary({1, 2});
    const std::string path = tmp.file("r.json");
    EXPECT_THROW(save_data_to_json_file(path, doc), common::BaseCustomException);
    EXPECT_EQ(log.messages("ERROR"),
              std::vector<std::string>{"Dumps json file " + path + " failed, please check your raw data!"});
    EXPECT_FALSE(std::filesystem::exists(path));
}

TEST(CollectJsonFile, WriteFailureIsLoggedAndRaised) {
    TempDir tmp;
    LogCapture log;
    const std::string path = tmp.file("occupied");
    // A folder that is not empty occupies the target path, so no file can be put there, even by a
    // rename.
    std::filesystem::create_directories(path + "/inside");
    try {
        save_data_to_json_file(path, json::Value::object());
        FAIL() << "no error";
    } catch (const common::BaseCustomException& e) {
        // Only the start of the message is compared, because the error number and text depend on
        // which system call fails.
        EXPECT_NE(std::string(e.what()).find("Abnormal exit, error: [Errno"), std::string::npos) << e.what();
    }
    EXPECT_EQ(log.messages("ERROR"),
              std::vector<std::string>{"Generate json file " + path + " failed, please check your raw data!"});
}

TEST(CollectJsonFile, ReaderFailures) {
    TempDir tmp;
    LogCapture log;
    // A missing file and a folder both raise the "not exists" message; the system's own reason
    // appears only in the log.
    for (const std::string& path : {tmp.file("missing.json"), tmp.str()}) {
        // The log is cleared for each path so that the count of one ERROR below covers this pass
        // alone.
        log.clear();
        try {
            load_json_file(path);
            FAIL() << "no error for " << path;
        } catch (const common::BaseCustomException& e) {
            EXPECT_EQ(std::string(e.what()), "Abnormal exit, error: file " + path + " not exists");
        }
        ASSERT_EQ(log.messages("ERROR").size(), 1u);
        EXPECT_NE(log.messages("ERROR")[0].find("[Errno"), std::string::npos);
    }
    log.clear();
    // An empty file can be read, so the failure is a ParseError from the parser and nothing is
    // logged.
    write_text(tmp.file("empty.json"), "");
    EXPECT_THROW(load_json_file(tmp.file("empty.json")), json::ParseError);
    EXPECT_TRUE(log.lines().empty());
}

TEST(CollectJsonFile, EncodeData) {
    // The text is encoded with the named codec and the bytes are read back as UTF-8. Plain ASCII
    // therefore comes through each codec used here unchanged, and an empty name behaves as UTF-8.
    EXPECT_EQ(encode_data("中文", ""), "中文");
    EXPECT_EQ(encode_data("plain", "iso8859-1"), "plain");
    EXPECT_EQ(encode_data("plain", "gb18030"), "plain");
    try {
        encode_data("中文", "iso8859-1");
        FAIL();
    } catch (const EncodeError& e) {
        // Two neighbouring characters are reported as one range, 0-1, although they take six bytes
        // in UTF-8. The message says latin-1 for the codec requested as iso8859-1.
        EXPECT_STREQ(e.what(), "'latin-1' codec can't encode characters in position 0-1: ordinal not in range(256)");
    }
    // Positions count characters across runs of ASCII and other text.
    EXPECT_EQ(encode_data("ab\u00e9cd\u4e2d", "utf-8"), "ab\u00e9cd\u4e2d");
    try {
        // The accented letter fits Latin-1 and passes, so the first failure is the Chinese
        // character. It is at character 5, after a, b, é, c and d; a byte count would give 6.
        encode_data("ab\u00e9cd\u4e2d", "iso8859-1");
        FAIL();
    } catch (const EncodeError& e) {
        EXPECT_STREQ(e.what(),
                     "'latin-1' codec can't encode character '\\u4e2d' in position 5: ordinal not in range(256)");
    }
    // gbk bytes of these characters do not read back as UTF-8.
    EXPECT_THROW(encode_data("中文", "gbk"), base::process::DecodeError);
    // An unknown codec name fails even for ASCII text that would need no conversion.
    EXPECT_THROW(encode_data("x", "no-such-codec"), base::process::LookupError);
}

}  // namespace
}  // namespace vx::collect
