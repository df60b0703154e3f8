/*
 * Checks to_argv from three sides: the words it makes of a plain command line, the message of the
 * NeedsShell it throws for a line it refuses, and the paths it puts in place of a pattern. Each
 * test walks a table of lines and expected results. Only the pattern test needs files, which it
 * creates in a temporary folder before the table is built.
 */
#include "base/shell_words.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "support/files.hpp"

namespace shell_words = vx::base::shell_words;

namespace {

using Words = std::vector<std::string>;

TEST(ShellWords, WordsAndQuotesAsShReadsThem) {
    // Inside double quotes a backslash is dropped only before a quote, a backslash, a dollar or a
    // backtick, so the \n in the raw-string row keeps its backslash.
    const std::pair<const char*, Words> cases[] = {
        {"echo abc", {"echo", "abc"}},
        {"  a\tb   c ", {"a", "b", "c"}},
        {"printf '  a b  \\n'", {"printf", "  a b  \\n"}},
        {"a 'x'\"y\"z", {"a", "xyz"}},
        {R"(a "q\"\\\$\`\n")", {"a", "q\"\\$`\\n"}},
        {R"(a b\ c \')", {"a", "b c", "'"}},
        {"a ''", {"a", ""}},
        {"a b#c", {"a", "b#c"}},
        {"echo 'x##noirasseT##y'", {"echo", "x##noirasseT##y"}},
    };
    for (const auto& [line, words] : cases)
        EXPECT_EQ(shell_words::to_argv(line), words) << line;
}

TEST(ShellWords, LinesThatNeedAShellAreRefused) {
    const std::pair<const char*, const char*> cases[] = {
        {"echo a; b", "shell character ';'"},
        {"a | b", "shell character '|'"},
        {"a &", "shell character '&'"},
        {"a > f", "shell character '>'"},
        {"echo $(x)", "shell character '$'"},
        {"echo `x`", "shell character '`'"},
        {"a\nb", "shell character '\\n'"},
        {"a #c", "shell character '#'"},
        {"echo 'open", "unbalanced quote"},
        {"echo \"open", "unbalanced quote"},
        {"echo \"$HOME\"", "expansion in double quotes"},
        {"a \\", "line continuation"},
        {"", "no command"},
        {"   ", "no command"},
    };
    for (const auto& [line, why] : cases) {
        try {
            shell_words::to_argv(line);
            // Reached only when nothing was thrown; an exception of another type passes the
            // handler and fails the test.
            ADD_FAILURE() << line;
        } catch (const shell_words::NeedsShell& e) {
            EXPECT_EQ(std::string(e.what()), why) << line;
        }
    }
}

TEST(ShellWords, PatternsAreExpandedInByteOrder) {
    vx::test::TempDir tmp("vx_shell_words");
    namespace fs = std::filesystem;
    // The space forces the rows to quote the folder, so one word joins a quoted part with a live
    // pattern.
    const fs::path dir = tmp.path() / "from dir";
    fs::create_directories(dir / "sub");
    // In byte order '*' (0x2A) comes before 'B' (0x42) and 'a' (0x61), which fixes the first row's
    // sequence.
    for (const char* name : {"b.repo", "a.repo", "B.repo", ".hidden", "*.lit"})
        std::ofstream(dir / name) << "x";
    std::ofstream(dir / "sub" / "c") << "c";
    const std::string d = dir.string();
    const std::pair<std::string, Words> cases[] = {
        // Dot files only by an explicit dot; upper case before lower case.
        {"mv '" + d + "'/* /to/",
         {"mv", d + "/*.lit", d + "/B.repo", d + "/a.repo", d + "/b.repo", d + "/sub", "/to/"}},
        {"ls '" + d + "'/.h*", {"ls", d + "/.hidden"}},
        {"ls '" + d + "'/[ab].repo", {"ls", d + "/a.repo", d + "/b.repo"}},
        {"ls '" + d + "'/*/c", {"ls", d + "/sub/c"}},
        {"ls '" + d + "'/*/", {"ls", d + "/sub/"}},
        // Quoted pattern characters match themselves; a pattern without a match stays as written.
        {"ls '" + d + "/*.lit'", {"ls", d + "/*.lit"}},
        {"ls '" + d + "'/\\*.lit", {"ls", d + "/*.lit"}},
        {"ls '" + d + "'/*.none", {"ls", d + "/*.none"}},
    };
    for (const auto& [line, words] : cases)
        EXPECT_EQ(shell_words::to_argv(line), words) << line;
}

}  // namespace
