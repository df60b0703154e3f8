// The word, line and key/value readers of small text files.
#include "kiv/common/text_readers.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "kiv/kiv_test_support.hpp"

namespace vx::kiv {
namespace {

using Lines = std::vector<std::string>;

// Only one line of the file counts, the last that is not empty, and it is split at runs of blanks,
// so two blanks give no empty word.
TEST(TextReaders, WordsOfTheLastLineThatIsNotEmpty) {
    vx::test::TempDir dir("vx_kiv_read");
    const std::string f = dir.str() + "/cmdline";
    vx::test::write_file(f, "a b\nc  d\n\n");
    EXPECT_EQ(read_file_to_list(f), (Lines{"c", "d"}));
    // A line of blanks is not empty, so it is the one chosen, and it holds no words. The result is
    // an empty list, not the words of the line above.
    vx::test::write_file(f, "a b\nc  d\n   \n");
    EXPECT_EQ(read_file_to_list(f), Lines{});
    std::istringstream in("BOOT_IMAGE=/vmlinuz ro quiet\n");
    EXPECT_EQ(read_file_lines_to_list(in), (Lines{"BOOT_IMAGE=/vmlinuz", "ro", "quiet"}));
}

// Indents, comments and the line feeds stay in the lines, so joining the list gives the text back
// without its empty lines.
TEST(TextReaders, LinesAsWrittenWithoutEmptyOnes) {
    vx::test::TempDir dir("vx_kiv_read");
    const std::string f = dir.str() + "/fstab";
    vx::test::write_file(f, "x\n\n y\n#c");
    EXPECT_EQ(read_file_to_line_list(f), (Lines{"x\n", " y\n", "#c"}));
    // Both a carriage return with a line feed and a lone carriage return end a line and come back
    // as a plain line feed.
    vx::test::write_file(f, "a\r\nb\rc\n");
    EXPECT_EQ(read_file_to_line_list(f), (Lines{"a\n", "b\n", "c\n"}));
}

// The three readers share the same checks, so each path must give the same single line three
// times.
TEST(TextReaders, UnusableFilesGiveEmptyResultsAndOneLine) {
    vx::test::TempDir dir("vx_kiv_read");
    const std::string dangling = dir.str() + "/dangling";
    // The link exists but its target does not, and it is reported as missing because links are
    // followed.
    std::filesystem::create_symlink(dir.str() + "/nothing", dangling);
    const std::string empty = dir.str() + "/empty";
    vx::test::write_file(empty, "");
    const std::string link = dir.str() + "/link";
    std::filesystem::create_symlink(empty, link);
    struct Case {
        std::string path;
        std::string line;
    };
    // An empty file is a successful read: it logs a DEBUG line, not an error, also through a link.
    // The result alone doesn't tell it from a failure.
    for (const Case& c : std::vector<Case>{
             {dir.str() + "/missing", "ERROR:read file error, path " + dir.str() + "/missing not exist"},
             {"", "ERROR:read file error, path  not exist"},
             {dangling, "ERROR:read file error, path " + dangling + " not exist"},
             {dir.str(), "ERROR:read file error, path " + dir.str() + " is not file"},
             {empty, "DEBUG:read data from " + empty + " done"},
             {link, "DEBUG:read data from " + link + " done"},
         }) {
        testing::KivLog captured;
        EXPECT_EQ(read_file_to_list(c.path), Lines{});
        EXPECT_EQ(read_file_to_line_list(c.path), Lines{});
        EXPECT_TRUE(read_file_to_dict(c.path, "=").empty());
        EXPECT_EQ(captured.lines(), (Lines{c.line, c.line, c.line})) << c.path;
    }
    // Root can read a file of mode 0, so the check would fail there and is left out.
    if (::geteuid() != 0) {
        const std::string closed = dir.str() + "/closed";
        vx::test::write_file(closed, "k=v\n");
        ::chmod(closed.c_str(), 0);
        testing::KivLog captured;
        EXPECT_TRUE(read_file_to_dict(closed, "=").empty());
        // at(0) throws when no error was logged, which fails the test instead of reading past the
        // end.
        EXPECT_TRUE(captured.messages("ERROR").at(0).starts_with("read data from " + closed + " failed: "));
    }
}

// This reader knows no sections: headers and other lines without the delimiter are skipped, and
// equal keys of different sections meet in one map.
TEST(TextReaders, KeyValueMapOfTheCommandFiles) {
    vx::test::TempDir dir("vx_kiv_read");
    const std::string f = dir.str() + "/kiv.conf";
    // The first k wins, so neither a=b nor the 2 of section two replaces 1; get_item_value, by
    // contrast, lets the later value win. The line j==v is cut at each delimiter and the piece
    // after the first one is empty, so j maps to an empty text.
    vx::test::write_file(f,
                         "[one]\nk=1\n  k = a=b  \n[two]\nk=2\nj==v\nchroot_path = /root/c # note\n"
                         "[partition]\nclearpart --all\n  # indented\n");
    const TextMap m = read_file_to_dict(f, "=");
    // Copying into a vector makes the order count too: the keys are expected in the order they
    // first appear.
    const std::vector<std::pair<std::string, std::string>> items(m.begin(), m.end());
    EXPECT_EQ(items, (std::vector<std::pair<std::string, std::string>>{
                         {"k", "1"}, {"j", ""}, {"chroot_path", "/root/c # note"}}));
}

TEST(TextReaders, ReleaseValueThroughTheCommandLog) {
    vx::test::TempDir dir("vx_kiv_read");
    const std::string f = dir.str() + "/os-release";
    vx::test::write_file(f, "NAME=\"CentOS Linux\"\nID=centos\n");
    EXPECT_EQ(get_key_value_from_file(f, "ID"), "centos");
    // The quotes around the value are removed, while the blank inside it stays.
    EXPECT_EQ(get_key_value_from_file(f, "NAME"), "CentOS Linux");
    testing::KivLog captured;
    EXPECT_EQ(get_key_value_from_file(dir.str() + "/none", "ID"), "");
    // A missing file logs twice: first the reader that can't find it, then the lookup that got no
    // map from it.
    EXPECT_EQ(captured.messages("ERROR"), (Lines{"read file error, path " + dir.str() + "/none not exist",
                                                 "read " + dir.str() + "/none to dict error"}));
}

}  // namespace
}  // namespace vx::kiv
