// The key check over documents the INI reader has read: what it names in a small key list, at
// which line, and what it leaves alone.
#include "base/ini_keys.hpp"

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

namespace ini = vx::base::ini;

namespace {

using Lines = std::vector<std::string>;

// The empty string is listed as a level so that a key left empty passes, as in the first case
// below. Messages show it as "(or is left empty)" instead of as a name.
constexpr std::array<std::string_view, 3> kLevels{"", "debug", "info"};
// The order here is part of what is tested: the expected texts list sections as [workspace],
// [backup] and [log], and the [backup] keys as store_path, backup_dir and exclude_dir. Only
// log_level carries a set of values, so only its value can be faulted for lying outside one.
constexpr std::array kKeys{
    ini::Key{"workspace", "workspace"}, ini::Key{"backup", "store_path"},      ini::Key{"backup", "backup_dir"},
    ini::Key{"backup", "exclude_dir"},  ini::Key{"log", "log_level", kLevels},
};

// Reads the text with the given reader options, runs the key check on the result and turns each
// fault into its message. Text that the reader itself refuses throws from read_string and never
// reaches the check.
Lines faults_of(const std::string& text, ini::Options options = {}, std::string_view open_section = {}) {
    ini::ConfigParser config(options);
    config.read_string(text, "f.conf");
    Lines out;
    for (const ini::KeyFault& fault : ini::key_faults(config, {kKeys, open_section}))
        out.push_back(ini::fault_line("f.conf", fault));
    return out;
}

// Whole lists are compared, so an extra fault, a missing one or another order fails the case. For
// example, %(BASE)s in store_path reaches base, and base reaches top, so of the three DEFAULT keys
// only left is named.
TEST(IniKeys, TheReadersKeysPassAndEveryOtherNameIsNamedAtItsLine) {
    const struct {
        const char* name;
        std::string text;
        // Complete messages in the order in which they must come out; an empty list means the
        // document must pass.
        Lines faults;
    } cases[] = {
        {"known keys, a comment, a continued value",
         "# c\n[workspace]\nworkspace = /w\n[backup]\nstore_path = /s\nbackup_dir = /usr;\n  /etc\n[log]\nlog_level = "
         "\n",
         {}},
        {"a missing letter",
         "[backup]\nstore_path = /s\nexclud_dir = /var/x\n",
         {"f.conf: line 3: exclud_dir: no such key in [backup]; did you mean exclude_dir?"}},
        {"a letter too many",
         "[backup]\nbackup_dirs = /usr\n",
         {"f.conf: line 2: backup_dirs: no such key in [backup]; did you mean backup_dir?"}},
        {"two letters swapped",
         "[workspace]\nworksapce = /w\n",
         {"f.conf: line 2: worksapce: no such key in [workspace]; did you mean workspace?"}},
        {"key names are read in lower case",
         "[backup]\nStore_Path = /s\nSTORE_PAHT = /t\n",
         {"f.conf: line 3: store_paht: no such key in [backup]; did you mean store_path?"}},
        {"nothing near",
         "[backup]\ncompression = 9\n",
         {"f.conf: line 2: compression: no such key in [backup]; its keys are store_path, backup_dir and "
          "exclude_dir"}},
        {"a key of another section",
         "[workspace]\nstore_path = /s\n",
         {"f.conf: line 2: store_path: no such key in [workspace]; it belongs in [backup]"}},
        {"a misspelt section: its keys are not named again",
         "[log]\nlog_level = info\n\n[bakup]\nstore_path = /s\n",
         {"f.conf: line 4: [bakup]: no such section; did you mean [backup]?"}},
        {"section names keep their case",
         "[Backup]\nstore_path = /s\n",
         {"f.conf: line 1: [Backup]: no such section; did you mean [backup]?"}},
        {"a section nothing is near",
         "[network]\nip = 1\n",
         {"f.conf: line 1: [network]: no such section; the sections are [workspace], [backup] and [log]"}},
        {"a value outside the set",
         "[log]\nlog_level = verbose\n",
         {"f.conf: line 2: log_level = verbose: log_level takes debug or info (or is left empty)"}},
        {"values are compared as written",
         "[log]\nlog_level = Info\n",
         {"f.conf: line 2: log_level = Info: log_level takes debug or info (or is left empty)"}},
        {"a value judged as the reader reads it",
         "[log]\nlevel = info\nlog_level = %(level)s\n",
         {"f.conf: line 2: level: no such key in [log]; its keys are log_level"}},
        {"DEFAULT lends keys to every section",
         "[DEFAULT]\nexclude_dir =\nexclude = /x\n[backup]\n",
         {"f.conf: line 3: exclude: no section has such a key (those of [DEFAULT] count in every section)"}},
        {"a DEFAULT key that a value interpolates, directly or through another",
         "[DEFAULT]\ntop = /srv\nbase = %(top)s/x\nleft = 1\n[backup]\nstore_path = %(BASE)s/s\n",
         {"f.conf: line 4: left: no section has such a key (those of [DEFAULT] count in every section)"}},
        {"a lone %, named at its key",
         "[backup]\nstore_path = /a%b\n",
         {"f.conf: line 2: store_path: '%' must be followed by '%' or '(', found: '%b'"}},
        {"a lone % in a DEFAULT key that a value interpolates",
         "[DEFAULT]\nbase = 5%\n[backup]\nstore_path = %(base)s\n",
         {"f.conf: line 2: base: '%' must be followed by '%' or '(', found: '%'",
          "f.conf: line 4: store_path: '%' must be followed by '%' or '(', found: '%'"}},
        {"%% is a percent sign", "[backup]\nstore_path = /a%%b\n", {}},
        {"a DEFAULT value is judged",
         "[DEFAULT]\nlog_level = loud\n[log]\n",
         {"f.conf: line 2: log_level = loud: log_level takes debug or info (or is left empty)"}},
        {"several, in file order",
         "[workspace]\nworkspace = /w\n[log]\nlog_level = verbose\n[bakup]\n",
         {"f.conf: line 4: log_level = verbose: log_level takes debug or info (or is left empty)",
          "f.conf: line 5: [bakup]: no such section; did you mean [backup]?"}},
    };
    // Each case gets a new parser inside faults_of, so no section or key carries over to the next
    // one.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(faults_of(c.text), c.faults);
    }
}

// A reader that takes keys twice and keys without values (the later line wins) is judged at the
// line it reads; a section its reader takes line by line to the end is judged by nobody here.
TEST(IniKeys, ALaxReaderAndASectionThatRunsToTheEnd) {
    // Both settings are needed by the first text: without strict = false the second [backup] would
    // be an error in the reader, and without allow_no_value so would the bare exclud_dir line.
    ini::Options lax;
    lax.strict = false;
    lax.allow_no_value = true;
    EXPECT_EQ(faults_of("[backup]\nexclud_dir\nstore_path = /a\n[backup]\nstore_path = /b\n[backup]\n", lax),
              (Lines{"f.conf: line 2: exclud_dir: no such key in [backup]; did you mean exclude_dir?",
                     "f.conf: line 4: [backup]: given again (first on line 1); give each section once, with all its "
                     "keys below it",
                     "f.conf: line 6: [backup]: given again (first on line 1); give each section once, with all its "
                     "keys below it"}));
    const std::string open = "[backup]\nstore_path = /s\n[partition]\npart1 --size=1\n[anything]\nexclud_dir = x\n";
    // With partition as the open section, its header, its lines and even the later [anything]
    // header are left alone.
    EXPECT_EQ(faults_of(open, lax, "partition"), Lines{});
    // Without it both headers are unknown. Their keys stay unnamed, because the section is already
    // the fault.
    EXPECT_EQ(faults_of(open, lax),
              (Lines{"f.conf: line 3: [partition]: no such section; the sections are [workspace], [backup] and [log]",
                     "f.conf: line 5: [anything]: no such section; the sections are [workspace], [backup] and [log]"}));
    EXPECT_EQ(faults_of("[backup]\nbackup_dirs = /usr\n[partition]\n", lax, "partition"),
              (Lines{"f.conf: line 2: backup_dirs: no such key in [backup]; did you mean backup_dir?"}));
}

// A three-letter name is matched here at one edit (dirs, dr), the longer ones at up to two:
// stor_pth lacks an e and an a of store_path. Swapped neighbours, as in stroe_path, are a near
// miss too.
TEST(IniKeys, NearMissesAreOneOrTwoEditsByLength) {
    const std::array<std::string_view, 3> names{"store_path", "log_level", "dir"};
    const struct {
        std::string_view name;
        // No value means that no name may be suggested. That includes dir, which is itself in the
        // list: an exact match is not a near miss.
        std::optional<std::string_view> meant;
    } cases[] = {
        {"store_pat", "store_path"},
        {"stroe_path", "store_path"},
        {"stor_pth", "store_path"},
        {"log_lvl", "log_level"},
        {"dirs", "dir"},
        {"dr", "dir"},
        {"store", std::nullopt},
        {"path", std::nullopt},
        {"xyz", std::nullopt},
        {"dir", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ini::close_name(c.name, names), c.meant);
    }
}

// The reader keeps where each section and key was read, for the messages that name a line.
TEST(IniKeys, TheReaderKnowsTheLineOfEachSectionAndOwnKey) {
    // The text gives [a] and x twice, which a strict reader would refuse.
    ini::ConfigParser config(ini::Options{.strict = false});
    config.read_string("[DEFAULT]\nd = 1\n\n[a]\nx = 1\n  more\ny = 2\n[a]\nx = 3\n", "f");
    // For a repeated section line_of gives the latest header, while header_lines keeps them all in
    // file order.
    EXPECT_EQ(config.line_of("a"), 8);
    EXPECT_EQ(config.header_lines("a"), (std::vector<int>{4, 8}));
    EXPECT_EQ(config.header_lines("DEFAULT"), (std::vector<int>{1}));
    // An unknown section gives an empty list here, whereas own_options throws for it below.
    EXPECT_EQ(config.header_lines("b"), std::vector<int>{});
    EXPECT_EQ(config.line_of("a", "x"), 9);
    // The key is looked up in lower case, so Y finds y.
    EXPECT_EQ(config.line_of("a", "Y"), 7);
    // d reaches [a] only through DEFAULT, so it has no line of its own there.
    EXPECT_EQ(config.line_of("a", "d"), std::nullopt);
    EXPECT_EQ(config.line_of("DEFAULT"), 1);
    EXPECT_EQ(config.line_of("DEFAULT", "d"), 2);
    // Keys lent by DEFAULT are left out, and x keeps its first place although it was read again
    // after y.
    EXPECT_EQ(config.own_options("a"), (Lines{"x", "y"}));
    config.set("a", "z", "4");
    // A key set by the program was never read from a text, so it has no line.
    EXPECT_EQ(config.line_of("a", "z"), std::nullopt);
    config.remove_option("a", "x");
    // Removing a key must drop its line as well, or a message could point at a key that is gone.
    EXPECT_EQ(config.line_of("a", "x"), std::nullopt);
    EXPECT_THROW(config.own_options("b"), ini::NoSectionError);
}

}  // namespace
