/*
 * Checks reading JSON values through JsonBaseOp, then the file handle that JsonDBConnector gives
 * out. Most tests write a small file first, and some rewrite it under an existing op, since a read
 * has to reflect the current content. Failures are told apart by type: file system errors, parse
 * errors, a missing key, and a top level that has no keys.
 */
#include "uplift_probe/database/lookup/json_base_op.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "base/fs.hpp"
#include "uplift_probe/database/connector/json_db_connector.hpp"
#include "uplift_probe/database/database_test_support.hpp"

namespace vx::probe::database {
namespace {

using testing::TempDir;

void write(const std::string& path, const std::string& content) {
    // Binary mode keeps \r\n as written. The stream closes on return, so a reader called next sees
    // the whole content.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << content;
}

TEST(JsonBaseOpTest, WholeFileOrOneKey) {
    const std::string sample = std::string(VX_SOURCE_DIR) + "/tests/fixtures/knowledge/sample_knowledge.json";
    const JsonBaseOp op(sample);
    const auto whole = op.read_value_by_key();
    ASSERT_TRUE(whole.is_object());
    EXPECT_EQ(whole.begin().key(), "python_modules") << "member order kept";
    EXPECT_EQ(op.read_value_by_key(""), whole);
    EXPECT_EQ(op.read_value_by_key("python_modules")["yaml"], "python3-pyyaml");
    EXPECT_EQ(op.read_value_by_key("jar_packages"), base::json::Value::array({"log4j", "commons-io"}));
    EXPECT_TRUE(op.read_value_by_key("retired").is_null()) << "a null member is no missing key";
    EXPECT_EQ(op.read_value_by_key("version"), 2);
    // A try block is used because the message is checked as well. FAIL returns from the test and
    // throws nothing, so the catch cannot hide it.
    try {
        (void)op.read_value_by_key("absent");
        FAIL() << "no error";
    } catch (const KeyNotFoundError& error) {
        EXPECT_STREQ(error.what(), "");
    }
}

TEST(JsonBaseOpTest, NonObjectTopLevels) {
    TempDir dir;
    const std::string path = dir.file("list.json");
    write(path, "[1, 2]");
    const JsonBaseOp op(path);
    EXPECT_EQ(op.read_value_by_key(), base::json::Value::array({1, 2}));
    EXPECT_THROW((void)op.read_value_by_key("x"), std::invalid_argument);
    // The line end after the string is white space to the parser and must not count as trailing
    // data.
    write(path, "\"text\"\r\n");
    EXPECT_EQ(op.read_value_by_key(), "text");
}

TEST(JsonBaseOpTest, EveryCallReadsTheFileAgain) {
    TempDir dir;
    const std::string path = dir.file("k.json");
    write(path, R"({"a": 1})");
    const JsonBaseOp op(path);
    EXPECT_EQ(op.read_value_by_key("a"), 1);
    write(path, R"({"a": [true]})");
    EXPECT_EQ(op.read_value_by_key("a"), base::json::Value::array({true}));
}

TEST(JsonBaseOpTest, ErrorsReachTheCaller) {
    TempDir dir;
    const std::string missing = dir.file("missing.json");
    try {
        (void)JsonBaseOp(missing).read_value_by_key();
        FAIL() << "no error";
    } catch (const base::fs::OsError& error) {
        EXPECT_EQ(error.errnum(), ENOENT);
        EXPECT_EQ(error.path(), missing);
    }
    EXPECT_FALSE(std::filesystem::exists(missing));

    try {
        (void)JsonBaseOp(dir.path().string()).read_value_by_key();
        FAIL() << "no error";
    } catch (const base::fs::OsError& error) {
        EXPECT_EQ(error.errnum(), EISDIR);
    }

    struct Case {
        std::string name;
        std::string content;
    };
    // Zero bytes, a document cut off inside its array, and a lone 0xE9 byte, which is not valid
    // UTF-8. The cut one already contains the key a, yet no partial value may come back.
    for (const Case& c : std::vector<Case>{{"empty", ""}, {"cut", R"({"a": [1, 2)"}, {"latin1", "\"\xe9\""}}) {
        const std::string path = dir.file(c.name + ".json");
        write(path, c.content);
        EXPECT_THROW((void)JsonBaseOp(path).read_value_by_key("a"), base::json::ParseError) << c.name;
    }
}

TEST(JsonDBConnectorTest, ScopeOpensAndClosesTheFile) {
    TempDir dir;
    const std::string path = dir.file("k.json");
    // \r\n counts as one line end and a lone \r as another, so the text read back has three \n.
    write(path, "a\r\nb\rc\n");
    const JsonDBConnector connector(path, "r");
    EXPECT_EQ(connector.mode(), "r");
    JsonFile file = connector.enter();
    ASSERT_TRUE(file.is_open());
    EXPECT_EQ(file.read(), "a\nb\nc\n");
    file.close();
    EXPECT_FALSE(file.is_open());
    EXPECT_THROW((void)JsonDBConnector(path, "w").enter(), std::invalid_argument);
    // Root can open the file whatever its mode bits say, so the check is left out for that user.
    if (::geteuid() != 0) {
        ::chmod(path.c_str(), 0);
        EXPECT_THROW((void)connector.enter(), base::fs::OsError);
    }
}

}  // namespace
}  // namespace vx::probe::database
