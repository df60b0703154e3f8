/*
 * Tests the lookups for shared-library ids, library differences, interface advice and commands
 * against small SQLite files filled row by row. The library id is the link between them: the id
 * lookup gives it, and the difference and advice lookups take it as a key. The rows are chosen for
 * edge cases such as NULL against empty text, duplicates and near-miss names. The last test runs
 * the whole chain on the sample database.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "common/exception.hpp"
#include "uplift_probe/database/database_test_support.hpp"
#include "uplift_probe/database/lookup/sqlite_command_base_op.hpp"
#include "uplift_probe/database/lookup/sqlite_interface_suggestion_base_op.hpp"
#include "uplift_probe/database/lookup/sqlite_so_diff_base_op.hpp"
#include "uplift_probe/database/lookup/sqlite_so_id_base_op.hpp"
#include "uplift_probe/database/model/command.hpp"
#include "uplift_probe/database/model/interface_suggestion.hpp"
#include "uplift_probe/database/model/so_diff.hpp"
#include "uplift_probe/database/model/so_id.hpp"

namespace vx::probe::database {
namespace {

using testing::create_table_sql;
using testing::EngineGuard;
using testing::exec_sql;
using testing::TempDir;

// The knowledge databases: one per system (so_id, command) and one per pair of
// systems (so_diff, api_advice), with their tables made from the declarations.
class KnowledgeTest : public ::testing::Test {
  protected:
    void SetUp() override {
        system_db_ = dir_.file("system.sqlite");
        pair_db_ = dir_.file("pair.sqlite");
        exec_sql(system_db_, create_table_sql(SoId::table()) + create_table_sql(Command::table()));
        exec_sql(pair_db_, create_table_sql(SoDiff::table()) + create_table_sql(InterfaceSuggestion::table()));
    }
    // The engines are cached outside the fixture, so they are closed here, before dir_ is
    // destroyed together with the files.
    void TearDown() override {
        SqliteDBConnector::close(system_db_);
        SqliteDBConnector::close(pair_db_);
    }

    TempDir dir_;
    std::string system_db_;
    std::string pair_db_;
};

using Entries = std::vector<DiffEntry>;

// Rows are grouped by change type, file and function name, and groups keep the order of their
// first row. An entry holds those three values, then the source and target declarations, then the
// change texts.
TEST_F(KnowledgeTest, SoDiffMergesOneEntryPerFunction) {
    exec_sql(pair_db_,
             "INSERT INTO so_diff VALUES (1, 10, 20, 'changed', 'f.h', 'A', 'int A()', 'long A()', 'return type');"
             "INSERT INTO so_diff VALUES (2, 10, 20, 'removed', 'f.h', 'B', NULL, '', NULL);"
             "INSERT INTO so_diff VALUES (3, 10, 20, 'changed', 'f.h', 'A', 'other', 'other', '');"
             "INSERT INTO so_diff VALUES (4, 10, 20, 'changed', 'f.h', 'A', NULL, NULL, 'parameter');"
             "INSERT INTO so_diff VALUES (5, 10, 20, 'changed', 'f.h', 'A', NULL, NULL, 'parameter');"
             "INSERT INTO so_diff VALUES (6, 10, 20, 'added', 'f.h', 'A', NULL, 'void A(int)', NULL);"
             "INSERT INTO so_diff VALUES (7, 10, 20, 'changed', 'g.h', 'A', NULL, NULL, 'x');"
             "INSERT INTO so_diff VALUES (8, 20, 10, 'removed', 'f.h', 'Z', NULL, NULL, NULL);"
             "INSERT INTO so_diff VALUES (9, 10, 20, NULL, NULL, NULL, NULL, NULL, 'null-1');"
             "INSERT INTO so_diff VALUES (10, 10, 20, NULL, NULL, NULL, NULL, NULL, 'null-2');");
    const SqliteSoDiffBaseOp op(pair_db_);
    // Rows 1, 3, 4 and 5 form the first entry. The declarations come from row 1, so the "other" of
    // row 3 is dropped, and its empty change adds nothing. Rows 4 and 5 both add "parameter",
    // because repeated texts are kept. Row 6 differs in change type and row 7 in file, so they
    // start entries of their own. Rows 9 and 10 show that NULL keys group together and stay null,
    // while NULL declarations become "".
    const Entries expected = {
        {"changed", "f.h", "A", "int A()", "long A()", "return type", "parameter", "parameter"},
        {"removed", "f.h", "B", "", ""},
        {"added", "f.h", "A", "", "void A(int)"},
        {"changed", "g.h", "A", "", "", "x"},
        {nullptr, nullptr, nullptr, "", "", "null-1", "null-2"},
    };
    EXPECT_EQ(op.find_diff_info_by_so_id(10, 20), expected);
    // The id pair has a direction: row 8 is stored as 20 to 10 and appears only when asked for
    // that way round.
    EXPECT_EQ(op.find_diff_info_by_so_id(20, 10), (Entries{{"removed", "f.h", "Z", "", ""}}));
    EXPECT_TRUE(op.find_diff_info_by_so_id(10, 10).empty());
}

TEST_F(KnowledgeTest, SoDiffGroupsByValuesNotByJoinedText) {
    // "a-b" + "f" and "a" + "b-f" join alike with "-" but are two functions.
    exec_sql(pair_db_,
             "INSERT INTO so_diff VALUES (1, 1, 2, 'changed', 'a-b', 'f', NULL, NULL, 'one');"
             "INSERT INTO so_diff VALUES (2, 1, 2, 'changed', 'a', 'b-f', NULL, NULL, 'two');");
    const SqliteSoDiffBaseOp op(pair_db_);
    EXPECT_EQ(op.find_diff_info_by_so_id(1, 2),
              (Entries{{"changed", "a-b", "f", "", "", "one"}, {"changed", "a", "b-f", "", "", "two"}}));
    // A NULL and the text "None" are not one group either.
    const auto names = std::make_shared<const std::vector<std::string>>(
        std::vector<std::string>{"change_type", "file", "function_name", "src_function", "target_function", "change"});
    // merge_diff_info() is called directly on hand-made rows, which share one list of column
    // names. The rows differ in the function name alone: null in the first, the text "None" in the
    // second.
    const std::vector<Row> rows = {Row(names, {"added", "x", nullptr, nullptr, nullptr, "c1"}),
                                   Row(names, {"added", "x", "None", nullptr, nullptr, "c2"})};
    EXPECT_EQ(SqliteSoDiffBaseOp::merge_diff_info(rows).size(), 2u);
}

// Rows whose package name ends in ".i686.rpm" are passed over, and the first remaining row for the
// library wins. The number returned is the last column, not the row's primary key. If no row
// remains, the result is -1 with an empty name.
TEST_F(KnowledgeTest, SoIdSkipsI686Packages) {
    exec_sql(system_db_,
             "INSERT INTO so_id VALUES (1, 'zlib-1.2.i686.rpm', 'base', 'libz.so.1', 101);"
             "INSERT INTO so_id VALUES (2, 'zlib-1.2.x86_64.rpm', 'base', 'libz.so.1', 102);"
             "INSERT INTO so_id VALUES (3, 'zlib-1.2.noarch.rpm', 'base', 'libz.so.1', 103);"
             "INSERT INTO so_id VALUES (4, 'only-1.i686.rpm', 'base', 'libonly.so', 104);"
             "INSERT INTO so_id VALUES (5, 'x.I686.rpm', 'base', 'libupper.so', 105);"
             "INSERT INTO so_id VALUES (6, 'x.i686.rpm.bak', 'base', 'libbak.so', 106);"
             "INSERT INTO so_id VALUES (7, 'x.i686.rpm-y.x86_64.rpm', 'base', 'libmid.so', 107);"
             "INSERT INTO so_id VALUES (8, NULL, 'base', 'libnull.so', 108);"
             "INSERT INTO so_id VALUES (9, 'n.x86_64.rpm', 'base', 'libnull.so', 109);"
             "INSERT INTO so_id VALUES (10, 'u.x86_64.rpm', 'base', 'lib_u.so', 110);");
    const SqliteSoIdBaseOp op(system_db_);
    using Result = std::pair<std::int64_t, std::string>;
    // Row 1 is i686, so row 2 answers with 102; row 3 would fit as well but comes later.
    EXPECT_EQ(op.find_real_so_id_and_pkg_name_by_so_name("libz.so.1"), Result(102, "zlib-1.2.x86_64.rpm"));
    EXPECT_EQ(op.find_real_so_id_and_pkg_name_by_so_name("libz.so"), Result(-1, ""));
    EXPECT_EQ(op.find_real_so_id_and_pkg_name_by_so_name("libonly.so"), Result(-1, ""));
    // The suffix test is case-sensitive, so ".I686.rpm" is not skipped. The next two lines show
    // that it looks at the end of the name: ".i686.rpm" followed by more text does not count.
    EXPECT_EQ(op.find_real_so_id_and_pkg_name_by_so_name("libupper.so"), Result(105, "x.I686.rpm"));
    EXPECT_EQ(op.find_real_so_id_and_pkg_name_by_so_name("libbak.so"), Result(106, "x.i686.rpm.bak"));
    EXPECT_EQ(op.find_real_so_id_and_pkg_name_by_so_name("libmid.so"), Result(107, "x.i686.rpm-y.x86_64.rpm"));
    // Row 8 has a NULL package name and is passed over too, so row 9 answers.
    EXPECT_EQ(op.find_real_so_id_and_pkg_name_by_so_name("libnull.so"), Result(109, "n.x86_64.rpm"));
    EXPECT_EQ(op.find_real_so_id_and_pkg_name_by_so_name("libXu.so"), Result(-1, "")) << "no pattern";
}

// Both the library id and the function name must match, and the first of several rows wins: "open"
// exists under 10 and not under 11.
TEST_F(KnowledgeTest, ApiAdvice) {
    exec_sql(pair_db_,
             "INSERT INTO api_advice VALUES (1, 10, 'open', 'use open2');"
             "INSERT INTO api_advice VALUES (2, 10, 'open', 'second advice');"
             "INSERT INTO api_advice VALUES (3, 11, 'close', 'use close2');"
             "INSERT INTO api_advice VALUES (4, 10, 'empty', '');"
             "INSERT INTO api_advice VALUES (5, 10, 'null', NULL);");
    const SqliteInterfaceSuggestionBaseOp op(pair_db_);
    EXPECT_EQ(op.get_api_advice(10, "open"), "use open2");
    EXPECT_EQ(op.get_api_advice(11, "open"), "");
    EXPECT_EQ(op.get_api_advice(10, "close"), "");
    EXPECT_EQ(op.get_api_advice(10, "empty"), "");
    // A stored NULL comes back as nullopt, while a missing row gives "". An empty advice text also
    // gives "", so those two cases look the same to the caller.
    EXPECT_EQ(op.get_api_advice(10, "null"), std::nullopt);
}

// The command is compared exactly, without case folding or trimming, and the first of two packages
// for "ls" is returned. NULL and a missing row differ in the same way as for the advice lookup.
TEST_F(KnowledgeTest, CommandPackage) {
    exec_sql(system_db_,
             "INSERT INTO command VALUES (1, 'ls', 'coreutils-9.1-1.x86_64.rpm');"
             "INSERT INTO command VALUES (2, 'ls', 'busybox-1.36-1.x86_64.rpm');"
             "INSERT INTO command VALUES (3, 'true', '');"
             "INSERT INTO command VALUES (4, 'nil', NULL);"
             "INSERT INTO command VALUES (5, 'blob', x'6869');");
    const SqliteCommandBaseOp op(system_db_);
    EXPECT_EQ(op.find_pkg_name_by_cmd("ls"), "coreutils-9.1-1.x86_64.rpm");
    EXPECT_EQ(op.find_pkg_name_by_cmd("LS"), "");
    EXPECT_EQ(op.find_pkg_name_by_cmd(" ls"), "");
    EXPECT_EQ(op.find_pkg_name_by_cmd("true"), "");
    EXPECT_EQ(op.find_pkg_name_by_cmd("nil"), std::nullopt);
    // A BLOB in the package column is not converted to text; the lookup throws.
    EXPECT_THROW((void)op.find_pkg_name_by_cmd("blob"), RecordTypeError);
    // The failed call closed its session: the next one works.
    EXPECT_EQ(op.find_pkg_name_by_cmd("ls"), "coreutils-9.1-1.x86_64.rpm");
}

TEST_F(KnowledgeTest, MissingTablesAndFiles) {
    // Each knowledge file lacks the other's tables.
    EXPECT_THROW((void)SqliteSoDiffBaseOp(system_db_).find_diff_info_by_so_id(1, 2), DatabaseError);
    EXPECT_THROW((void)SqliteInterfaceSuggestionBaseOp(system_db_).get_api_advice(1, "f"), DatabaseError);
    EXPECT_THROW((void)SqliteSoIdBaseOp(pair_db_).find_real_so_id_and_pkg_name_by_so_name("x"), DatabaseError);
    EXPECT_THROW((void)SqliteCommandBaseOp(pair_db_).find_pkg_name_by_cmd("x"), DatabaseError);
    const std::string missing = dir_.file("missing.sqlite");
    EXPECT_THROW((void)SqliteSoIdBaseOp(missing).find_real_so_id_and_pkg_name_by_so_name("x"),
                 common::BaseCustomException);
    EXPECT_THROW((void)SqliteSoDiffBaseOp(missing).find_diff_info_by_so_id(1, 2), common::BaseCustomException);
    // SQLite creates a missing file under its default open mode, so this checks that the failed
    // lookups left no empty database behind.
    EXPECT_FALSE(std::filesystem::exists(missing));
}

// The sample knowledge database kept with the tests.
TEST(KnowledgeFixtureTest, SampleDatabase) {
    const std::string source = std::string(VX_SOURCE_DIR) + "/tests/fixtures/knowledge/sample_knowledge.sql";
    ASSERT_TRUE(std::filesystem::exists(source)) << "no sample at " << source;
    TempDir dir;
    const std::string db = dir.file("sample.sqlite");
    std::ifstream in(source);
    // The extra parentheses around the first iterator matter: without them the line would declare
    // a function named sql instead of a string.
    const std::string sql((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    exec_sql(db, sql);
    // Declared after dir, so it is destroyed first, while the database file is still there.
    EngineGuard guard({db});
    const auto so = SqliteSoIdBaseOp(db).find_real_so_id_and_pkg_name_by_so_name("libssl.so.3");
    EXPECT_EQ(so.second, "openssl-libs-3.0.7-1.x86_64.rpm");
    // The id found for libssl.so.3 is used as the source side here and again for the advice below.
    // The function name for the advice is element 2 of the first difference entry.
    const auto diff = SqliteSoDiffBaseOp(db).find_diff_info_by_so_id(so.first, 2001);
    ASSERT_EQ(diff.size(), 2u);
    EXPECT_EQ(diff[0][0], FieldValue("removed"));
    EXPECT_EQ(SqliteInterfaceSuggestionBaseOp(db).get_api_advice(so.first, diff[0][2].as_text()),
              "Use EVP_MD_CTX_new instead.");
    EXPECT_EQ(SqliteCommandBaseOp(db).find_pkg_name_by_cmd("openssl"), "openssl-3.0.7-1.x86_64.rpm");
}

}  // namespace
}  // namespace vx::probe::database
