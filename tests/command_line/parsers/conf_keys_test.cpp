// The two tools' configuration files as the stages that change the host judge them before they
// start: the shipped samples pass, and each mistake of the operator is named at its line, on
// both tools where the key exists there.
#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/fs.hpp"
#include "base/process.hpp"
#include "base/text.hpp"
#include "kiv/common/config_access.hpp"
#include "kiv/common/kiv_conf.hpp"
#include "support/files.hpp"
#include "upgrade/common/pev_conf.hpp"
#include "upgrade/common/utils.hpp"

namespace vx::cli {
namespace {

using Lines = std::vector<std::string>;

// Bundles a tool's sample with the functions that judge and read such a file, so that one table of
// cases can run on both tools. The tables hold references to the two objects below.
struct Tool {
    // Relative to VX_SOURCE_DIR.
    const char* sample;
    // Gives each fault as a full text that starts with the file's path. The list is empty for a
    // file with nothing to report and also for a missing file.
    std::function<Lines(const std::string&)> faults;
    // The value of a key as the tool's stages read it ("" where they refuse the file or the value).
    std::function<std::string(const std::string&, const std::string&, const std::string&)> value;
    // The boot reader's argument for the tool's file (pev_conf_value's reader).
    const char* boot_reader;
};
const Tool kPev{"data/pev/pev.conf", upgrade::pev_conf::pev_conf_faults,
                [](const std::string& path, const std::string& section, const std::string& key) {
                    // This reader throws when it refuses the file or the value, for example for
                    // "store_path = /a%b". Turning that into an empty string lets the result be
                    // compared with what the shell prints, which is nothing in that case.
                    try {
                        return upgrade::_get_item_value(path, section, key);
                    } catch (const std::exception&) {
                        return std::string();
                    }
                },
                ""};
const Tool kKiv{"data/kiv/kiv.conf", kiv::kiv_conf::kiv_conf_faults,
                [](const std::string& path, const std::string& section, const std::string& key) {
                    // No catch here: the table expects kiv's reader itself to return an empty
                    // string for a refused value such as "/a%b", and an exception would fail the
                    // test.
                    return kiv::get_item_value(path, section, key);
                },
                "lenient"};

// Each case changes one place in a copy of a shipped sample and compares the whole list of faults,
// so a second, unexpected fault fails the case just as a missing one does.
TEST(ConfKeys, TheSamplesPassAndEachMistakeIsNamedAtItsLine) {
    test::TempDir dir("vx-conf-keys");
    const std::string conf = dir.file("tool.conf");
    // `from` replaced by `to` in the tool's sample (its first place after a line end when it
    // begins with one), and the line where it stands there.
    const auto edit = [](const Tool& tool, const std::string& from, const std::string& to) {
        const std::string sample = base::fs::read_file(std::string(VX_SOURCE_DIR) + "/" + tool.sample);
        // The first match counts. A `from` that begins with a line end is tied to the start of a
        // line: "\n[backup]\n" finds the header itself but not a commented "#[backup]".
        const std::size_t found = sample.find(from);
        // EXPECT and not ASSERT, because this lambda returns a value and ASSERT needs a void
        // function. The lines below therefore have to cope with a text that was not found.
        EXPECT_NE(found, std::string::npos) << tool.sample << ": " << from;
        const std::size_t at = found == std::string::npos ? 0 : found + (from.front() == '\n' ? 1 : 0);
        // Line ends before the place, plus one, as the faults count lines from 1. The count is
        // made on the unchanged sample, which is the same up to that place.
        const auto line = std::count(sample.begin(), sample.begin() + static_cast<std::ptrdiff_t>(at), '\n') + 1;
        std::string text = sample;
        // replace() with npos would throw out_of_range. Whatever follows `from` on its line stays
        // behind `to`, so a case may name only the start of a line.
        if (found != std::string::npos)
            text.replace(found, from.size(), to);
        return std::pair{text, std::to_string(line)};
    };
    // The two sample cases replace a line end by itself and so test the file as shipped. The
    // save_rpm case is a fault because two readings differ: the line reader takes "kernel%%" as it
    // stands, the INI reader turns "%%" into "%". Distro_Sync is one because the line reader looks
    // for the lower-case name and finds nothing, while chroot_path passes in any spelling.
    const struct {
        const char* name;
        const Tool& tool;
        // `fault` holds only what comes after the path and the line number. The loop adds both, so
        // the samples can gain or lose lines without a change to this table.
        std::string from, to, fault;  // fault "": none
    } cases[] = {
        {"the pev sample", kPev, "\n", "\n", ""},
        {"the kiv sample", kKiv, "\n", "\n", ""},
        {"exclud_dir", kPev, "exclude_dir =", "exclud_dir = /srv/scratch",
         "exclud_dir: no such key in [backup]; did you mean exclude_dir?"},
        {"exclud_dir", kKiv, "exclude_dir =", "exclud_dir = /srv/scratch",
         "exclud_dir: no such key in [backup]; did you mean exclude_dir?"},
        {"backup_dirs", kPev,
         "backup_dir =", "backup_dirs =", "backup_dirs: no such key in [backup]; did you mean backup_dir?"},
        {"backup_dirs", kKiv,
         "backup_dir =", "backup_dirs =", "backup_dirs: no such key in [backup]; did you mean backup_dir?"},
        {"worksapce", kPev, "workspace =", "worksapce = /opt/Velantrimox-upgrade/ws",
         "worksapce: no such key in [workspace]; did you mean workspace?"},
        {"[bakup]", kPev, "\n[backup]\n", "\n[bakup]\n", "[bakup]: no such section; did you mean [backup]?"},
        {"[bakup]", kKiv, "\n[backup]\n", "\n[bakup]\n", "[bakup]: no such section; did you mean [backup]?"},
        {"log_level = verbose (read as info)", kPev, "log_level = info", "log_level = verbose", ""},
        {"distro_sync = yes", kKiv, "distro_sync = False", "distro_sync = yes",
         "distro_sync = yes: distro_sync takes True, true, TRUE, False, false or FALSE (or is left empty)"},
        {"Distro_Sync, which its line reader does not read", kKiv, "distro_sync = False", "Distro_Sync = True",
         "distro_sync: the checks and the upgrade read this key from the first line of the file that starts "
         "\"distro_sync =\" (the name in lower case, then \"=\", the value as it stands there), and so read '' "
         "here; write \"distro_sync = True\" in [upgrade]"},
        // Every reader takes chroot_path from [chroot] as the INI reader does, whatever its spelling.
        {"Chroot_Path: /root/c", kKiv, "chroot_path = /root/kiv_chroot", "Chroot_Path: /root/c", ""},
        {"save_rpm = %%, read as it stands", kKiv, "save_rpm =", "save_rpm = kernel%%",
         "save_rpm: the checks and the upgrade read this key from the first line of the file that starts \"save_rpm "
         "=\" (the name in lower case, then \"=\", the value as it stands there), and so read 'kernel%%' here; write "
         "\"save_rpm = kernel%\" in [upgrade]"},
        {"chroot_path in the line reader's spelling", kKiv, "chroot_path = /root/kiv_chroot", "  chroot_path=/root/c",
         ""},
        {"a key of another section", kKiv, "skip_check =", "chroot_path = /root/kiv_chroot",
         "chroot_path: no such key in [check]; it belongs in [chroot]"},
        {"a key without a value", kKiv, "exclude_dir =", "excludedir",
         "excludedir: no such key in [backup]; did you mean exclude_dir?"},
    };
    for (const auto& c : cases) {
        // Names the sample too, since several cases have the same name for both tools.
        SCOPED_TRACE(std::string(c.name) + " in " + c.tool.sample);
        const auto [text, line] = edit(c.tool, c.from, c.to);
        test::write_file(conf, text);
        // A case with a fault expects a list of exactly one text, the path, "line N" and the fault
        // joined by colons.
        EXPECT_EQ(c.tool.faults(conf), c.fault.empty() ? Lines{} : Lines{conf + ": line " + line + ": " + c.fault});
    }
}

// What each reader refuses as a whole is named before the keys; kiv's [partition] belongs to its
// own reader up to the end of the file; a missing file is left to the readers, which name it.
TEST(ConfKeys, WhatTheReadersTakeTheirOwnWay) {
    test::TempDir dir("vx-conf-keys");
    // One file name for all cases, overwritten by each, so the path in the expected texts stays
    // the same.
    const std::string conf = dir.file("tool.conf");
    const std::string kiv_sample = base::fs::read_file(std::string(VX_SOURCE_DIR) + "/data/kiv/kiv.conf");
    // The sample's commented [partition], in use.
    std::string partition;
    // Cuts the first character, the "#", from each line between the commented header and the end
    // of the sample. The line ends are kept, so the lines stay apart and even a blank line has a
    // character to cut. The sample must contain "#[partition]": without it find() gives npos and
    // substr() throws.
    for (const std::string& line : base::text::splitlines(kiv_sample.substr(kiv_sample.find("#[partition]")), true))
        partition += line.substr(1);
    // A line that the reader refuses yields one fault for the whole file. In the last case neither
    // the unknown section [anything] nor the misspelt exclud_dir is reported, because both stand
    // below [partition], whose reader takes the rest of the file.
    const struct {
        const char* name;
        const Tool& tool;
        std::string text;
        // Complete texts with the path in front, because these messages go on right after the line
        // number, without the colon that the key faults have.
        Lines faults;
    } cases[] = {
        {"a line the INI reader refuses",
         kPev,
         "[log]\nlog_level = info\ngarbage\n",
         {conf + ": line 3 'garbage' is neither a [section] header, a \"key = value\" line nor a comment"}},
        {"a header without its \"]\"",
         kKiv,
         "[backup]\nstore_path = /s\n[check\ncheck_level = high_impact\n",
         {conf + ": line 3 '[check' opens a section header without its closing \"]\""}},
        {"[partition] to the end", kKiv, kiv_sample + partition + "[anything]\nexclud_dir = x\n", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::write_file(conf, c.text);
        EXPECT_EQ(c.tool.faults(conf), c.faults);
    }
    // This name is never written in the temporary folder, so both checks meet a file that does not
    // exist and must return an empty list.
    for (const Tool* tool : {&kPev, &kKiv})
        EXPECT_EQ(tool->faults(dir.file("missing.conf")), Lines{}) << tool->sample;
}

// The boot's reader of both files (pev_conf_value of the boot library's lib-common.sh) in each
// shell here, with the system's awk and with BusyBox's (as an image of BusyBox has it; BusyBox sh
// runs its own awk applet whatever PATH says): each gives what the stages read, and what it
// cannot give the same the key check refuses at its line.
TEST(ConfKeys, TheBootReadsWhatTheStagesRead) {
    // Each case writes one file and takes three views of it: the value that the tool's stages
    // read, the value that each shell prints through the boot library, and the faults of the key
    // check.
    test::TempDir dir("vx-conf-keys");
    const std::string conf = dir.file("tool.conf");
    // The library is taken from the source tree, so a change to pev_conf_value is tested here
    // without an image being built.
    const std::string lib = std::string(VX_SOURCE_DIR) + "/data/pev/dracut/99pev/lib-common.sh";
    // Empty when there is no BusyBox here; the later steps take that as the sign to leave out its
    // awk.
    const std::string path = base::fs::exists("/bin/busybox") || base::fs::exists("/usr/bin/busybox")
                                 ? dir.file("busybox-awk")
                                 : std::string();
    if (!path.empty()) {
        base::fs::makedirs(path);
        // BusyBox chooses its applet by the name it is started under, so a link called "awk" is
        // enough to get its awk.
        std::filesystem::create_symlink(base::fs::exists("/bin/busybox") ? "/bin/busybox" : "/usr/bin/busybox",
                                        path + "/awk");
    }
    // One way to run the reader: a shell together with the awk it will find. The same shell can be
    // in the list twice.
    struct Shell {
        std::vector<std::string> argv;
        bool busybox_awk;  // BusyBox's awk first on PATH
        // Shown when a comparison fails, to tell which shell and awk differed.
        std::string what;
    };
    std::vector<Shell> shells;
    // /bin is tried before /usr/bin and the first hit ends the inner loop. Where one folder is a
    // link to the other, the same shell would otherwise be tested twice.
    for (const char* name : {"bash", "dash", "busybox"})
        for (const char* folder : {"/bin/", "/usr/bin/"})
            if (base::fs::exists(std::string(folder) + name)) {
                std::vector<std::string> argv{std::string(folder) + name};
                // Compared as a string_view because `name` is a plain pointer, for which == would
                // compare addresses.
                if (std::string_view(name) == "busybox") {
                    // The binary needs the applet's name as its first argument. This shell gets a
                    // single entry, as a change of PATH would not change its awk.
                    argv.emplace_back("sh");
                    shells.push_back({argv, false, "BusyBox sh with its own awk"});
                    break;
                }
                shells.push_back({argv, false, std::string(name) + " with the system's awk"});
                // bash and dash go through the table a second time when the link to BusyBox's awk
                // was made.
                if (!path.empty())
                    shells.push_back({argv, true, std::string(name) + " with BusyBox's awk"});
                break;
            }
    // Counts entries, not shells: bash alone on a machine with BusyBox gives three, namely bash
    // with each awk and BusyBox sh. BusyBox by itself gives one and is not enough.
    ASSERT_GE(shells.size(), 2U) << "no bash or dash here";
    // getenv returns null for an unset variable, and a std::string must not be built from null,
    // hence the fallback.
    const std::string system_path = std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin";
    // What the shell reader prints, as a command substitution takes it (line ends at the end dropped).
    const auto boot_value = [&](const Shell& shell, const std::string& section, const std::string& key,
                                const std::string& reader) {
        // Starts the shell through env, which changes PATH for this run only. The link's folder
        // comes first, so its awk is found before the system's, and the other tools are still
        // found behind it.
        std::vector<std::string> argv{"env", "PATH=" + (shell.busybox_awk ? path + ":" : "") + system_path};
        argv.insert(argv.end(), shell.argv.begin(), shell.argv.end());
        // The word "reader" becomes $0, so the list below starts at $1. The && keeps the function
        // from being called when the library cannot be read in. $5 stands without quotes on
        // purpose of the call's shape: pev's empty reader argument then vanishes altogether, while
        // kiv's "lenient" arrives as one more argument.
        for (std::string arg : {"-c", ". \"$1\" && pev_conf_value \"$2\" \"$3\" \"$4\" $5", "reader"})
            argv.push_back(arg);
        // The order has to match $1 to $5 in the script above.
        for (const std::string& arg : {lib, conf, section, key, reader})
            argv.push_back(arg);
        base::process::Options options;
        // Nothing to read on standard input, so a shell or awk that turns to it gets the end of
        // input instead of waiting.
        options.input = base::process::Input::null();
        const base::process::Result run = base::process::run(argv, options);
        std::string out = run.out;
        // Only line ends at the very end go; those inside a continued value such as "/a\nb" stay
        // and are compared.
        while (!out.empty() && out.back() == '\n')
            out.pop_back();
        // Puts status, output and error text into one string, "0 /backup" for a good run. A run
        // without an exit status gives -1, and any message on the error stream makes the
        // comparison fail even if the value is right.
        return std::to_string(run.status.value_or(-1)) + " " + out +
               (run.err.empty() ? "" : " [stderr: " + run.err + "]");
    };
    // Value and faults are independent of each other: a key given twice has a value and no fault
    // in kiv's reader, but in pev's it has a fault and no value. Interpolation ignores the case of
    // names and works in steps: with top = /srv and base = %(top)s/x, "%(BASE)s/store" reads as
    // /srv/x/store.
    const struct {
        const char* name;
        const Tool& tool;
        // `text` is the complete file, not a change to the sample. The texts with a NUL byte give
        // their length, because a plain literal would end at that byte: 9 bytes of header line, 13
        // up to the value, 7 for "/backup", then the NUL, "x" and the line end make 32.
        std::string text, section, key, value;
        // Empty where the file must pass the key check.
        Lines faults;        // each led by "line N: "
        // For these cases no shell is run; the stages' value and the faults are still compared.
        bool apart = false;  // the boot may read another value, which the faults refuse
    } cases[] = {
        {"Workspace", kPev, "[workspace]\nWorkspace = /ws\n", "workspace", "workspace", "/ws", {}},
        {"WORKSPACE", kPev, "[workspace]\nWORKSPACE = /ws\n", "workspace", "workspace", "/ws", {}},
        {"workspace:", kPev, "[workspace]\nworkspace: /ws\n", "workspace", "workspace", "/ws", {}},
        {"STORE_PATH", kPev, "[backup]\nSTORE_PATH = /backup\n", "backup", "store_path", "/backup", {}},
        {"STORE_PATH", kKiv, "[backup]\nSTORE_PATH = /backup\n", "backup", "store_path", "/backup", {}},
        {"Store_Path:", kPev, "[backup]\nStore_Path: /backup\n", "backup", "store_path", "/backup", {}},
        {"Store_Path:", kKiv, "[backup]\nStore_Path: /backup\n", "backup", "store_path", "/backup", {}},
        {"the earlier of = and :", kKiv, "[backup]\nstore_path: /b=c\n", "backup", "store_path", "/b=c", {}},
        {"store_path in [DEFAULT]",
         kPev,
         "[DEFAULT]\nstore_path = /backup\n[backup]\n",
         "backup",
         "store_path",
         "/backup",
         {}},
        {"store_path in [DEFAULT]",
         kKiv,
         "[DEFAULT]\nstore_path = /backup\n[backup]\n",
         "backup",
         "store_path",
         "/backup",
         {}},
        {"workspace in [DEFAULT]",
         kPev,
         "[DEFAULT]\nworkspace = /ws\n[workspace]\n",
         "workspace",
         "workspace",
         "/ws",
         {}},
        {"[backup] # the store",
         kPev,
         "[backup] # the store\nstore_path = /backup\n",
         "backup",
         "store_path",
         "/backup",
         {}},
        {"[backup] # the store",
         kKiv,
         "[backup] # the store\nstore_path = /backup\n",
         "backup",
         "store_path",
         "/backup",
         {}},
        {"a header's name ends at its last ]",
         kKiv,
         "[backup] ] x\nstore_path = /backup\n",
         "backup",
         "store_path",
         "",
         {"line 1: [backup] ]: no such section; did you mean [backup]?"}},
        {"an indented [backup]", kPev, "  [backup]\nstore_path = /backup\n", "backup", "store_path", "/backup", {}},
        {"an indented [backup]",
         kKiv,
         "[check]\n  [backup]\n\tstore_path = /backup\n",
         "backup",
         "store_path",
         "/backup",
         {}},
        {"an indented [backup] below a key continues its value",
         kPev,
         "[workspace]\nworkspace = /ws\n  [backup]\nstore_path = /backup\n",
         "backup",
         "store_path",
         "",
         {"line 2: workspace: the value continues on the next line; write the path on the key's line",
          "line 4: store_path: no such key in [workspace]; it belongs in [backup]"}},
        {"an indented [backup] below a key continues its value",
         kKiv,
         "[check]\nskip_check = x\n  [backup]\nstore_path = /backup\n",
         "backup",
         "store_path",
         "",
         {"line 4: store_path: no such key in [check]; it belongs in [backup]"}},
        {"/pev%%store", kPev, "[backup]\nstore_path = /pev%%store\n", "backup", "store_path", "/pev%store", {}},
        {"/pev%%store", kKiv, "[backup]\nstore_path = /pev%%store\n", "backup", "store_path", "/pev%store", {}},
        {"%(exclude_dir)s",
         kPev,
         "[backup]\nexclude_dir = /srv/x\nstore_path = %(exclude_dir)s\n",
         "backup",
         "store_path",
         "/srv/x",
         {}},
        {"%(Exclude_Dir)s",
         kKiv,
         "[backup]\nstore_path = %(Exclude_Dir)s/s\nexclude_dir = /srv/x\n",
         "backup",
         "store_path",
         "/srv/x/s",
         {}},
        {"a continued value, blank lines and comments inside",
         kKiv,
         "[backup]\nexclude_dir = /a;\n  /b;\n\n  # c\n\t/c\n\n\nstore_path = /s\n",
         "backup",
         "exclude_dir",
         "/a;\n/b;\n\n/c",
         {}},
        {"comments, line ends of both kinds",
         kPev,
         "# c\r\n; d\r\n[backup]\r\n; e\r\nstore_path = /s \r\n",
         "backup",
         "store_path",
         "/s",
         {}},
        {"lone carriage returns end lines too",
         kKiv,
         "[backup]\rstore_path = /a\r  b\r\r\n",
         "backup",
         "store_path",
         "/a\nb",
         {"line 2: store_path: the value continues on the next line; write the path on the key's line"}},
        {"the later of a key given twice (kiv's reader)",
         kKiv,
         "[backup]\nstore_path = /a\nstore_path = /b\n",
         "backup",
         "store_path",
         "/b",
         {}},
        {"a key without a value (kiv's reader)", kKiv, "[backup]\nstore_path\n", "backup", "store_path", "", {}},
        {"a key line before any header",
         kPev,
         "store_path = /a\n[backup]\nstore_path = /b\n",
         "backup",
         "store_path",
         "",
         {"line 1 'store_path = /a' comes before any [section] header"}},
        {"a [DEFAULT] key that a value interpolates",
         kPev,
         "[DEFAULT]\nbase = /srv\n[backup]\nstore_path = %(base)s/store\n",
         "backup",
         "store_path",
         "/srv/store",
         {}},
        {"a [DEFAULT] key that a value interpolates",
         kKiv,
         "[DEFAULT]\ntop = /srv\nbase = %(top)s/x\n[backup]\nstore_path = %(BASE)s/store\n",
         "backup",
         "store_path",
         "/srv/x/store",
         {}},
        {"a [DEFAULT] key that nothing reads",
         kPev,
         "[DEFAULT]\nbase = /srv\n[backup]\nstore_path = /s\n",
         "backup",
         "store_path",
         "/s",
         {"line 2: base: no section has such a key (those of [DEFAULT] count in every section)"}},
        {"log_level = Debug", kPev, "[log]\nlog_level = Debug\n", "log", "log_level", "Debug", {}},
        {"log_level = warn", kPev, "[log]\nlog_level = warn\n", "log", "log_level", "warn", {}},
        {"log_level = Info", kPev, "[log]\nlog_level = Info\n", "log", "log_level", "Info", {}},
        {"log_level = verbose", kPev, "[log]\nlog_level = verbose\n", "log", "log_level", "verbose", {}},
        {"[backup] twice",
         kKiv,
         "[backup]\nstore_path = /a\n[check]\n[backup]\nexclude_dir = /x\n",
         "backup",
         "store_path",
         "/a",
         {"line 4: [backup]: given again (first on line 1); give each section once, with all its keys below it"}},
        {"a lone %",
         kPev,
         "[backup]\nstore_path = /a%b\n",
         "backup",
         "store_path",
         "",
         {"line 2: store_path: '%' must be followed by '%' or '(', found: '%b'"}},
        {"a lone %",
         kKiv,
         "[backup]\nstore_path = /a%b\n",
         "backup",
         "store_path",
         "",
         {"line 2: store_path: '%' must be followed by '%' or '(', found: '%b'"}},
        {"a lone % at the end, in [DEFAULT]",
         kKiv,
         "[DEFAULT]\nstore_path = /a%\n[backup]\n",
         "backup",
         "store_path",
         "",
         {"line 2: store_path: '%' must be followed by '%' or '(', found: '%'"}},
        {"a name that is no key",
         kPev,
         "[backup]\nstore_path = %(nothing)s\n",
         "backup",
         "store_path",
         "",
         {"line 2: store_path: Bad value substitution: option 'store_path' in section 'backup' contains an "
          "interpolation key 'nothing' which is not a valid option name. Raw value: '%(nothing)s'"}},
        // A path on the line after its key: the stages strip the line end, the boot keeps it.
        {"a path on the line after its key",
         kPev,
         "[backup]\nstore_path =\n  /backup\n",
         "backup",
         "store_path",
         "\n/backup",
         {"line 2: store_path: the value continues on the next line; write the path on the key's line"}},
        {"a path on the line after its key",
         kKiv,
         "[backup]\nstore_path =\n  /backup\n",
         "backup",
         "store_path",
         "\n/backup",
         {"line 2: store_path: the value continues on the next line; write the path on the key's line"}},
        {"a workspace on two lines",
         kPev,
         "[workspace]\nworkspace = /opt/ws\n\t/more\n",
         "workspace",
         "workspace",
         "/opt/ws\n/more",
         {"line 2: workspace: the value continues on the next line; write the path on the key's line"}},
        // Blanks that the stages strip and the boot's reader, which knows the ASCII ones alone, keeps.
        {"a no-break space after the path",
         kPev,
         "[backup]\nstore_path = /backup\xc2\xa0\n",
         "backup",
         "store_path",
         "/backup",
         {"line 2: store_path: a no-break space (U+00A0) after the value"},
         true},
        {"a unit separator in a continuation",
         kKiv,
         "[backup]\nexclude_dir = /a;\n  /b\x1f\nstore_path = /s\n",
         "backup",
         "store_path",
         "/s",
         {"line 3: exclude_dir: a unit separator (U+001F) after the value"},
         true},
        {"a line separator before the path",
         kKiv,
         "[backup]\nstore_path = \xe2\x80\xa8/s\n",
         "backup",
         "store_path",
         "/s",
         {"line 2: store_path: a line separator (U+2028) before the value"},
         true},
        {"a NUL byte in the path",
         kPev,
         std::string("[backup]\nstore_path = /backup\0x\n", 32),
         "backup",
         "store_path",
         std::string("/backup\0x", 9),
         {"line 2: store_path: a NUL byte in the value"},
         true},
        {"an ideographic space in a comment",
         kPev,
         "# the store\xe3\x80\x80\n[backup]\nstore_path = /s\n",
         "backup",
         "store_path",
         "/s",
         {"line 1: an ideographic space (U+3000) in the line"}},
        // What pev's strict reader refuses, the boot reads nothing of.
        {"a key given twice (pev's reader)",
         kPev,
         "[backup]\nstore_path = /a\nstore_path = /b\n",
         "backup",
         "store_path",
         "",
         {"While reading from 'CONF' [line  3]: option 'store_path' in section 'backup' already exists"}},
        {"a section given twice (pev's reader)",
         kPev,
         "[backup]\nstore_path = /a\n[log]\n[backup]\nexclude_dir = /x\n",
         "backup",
         "store_path",
         "",
         {"While reading from 'CONF' [line  4]: section 'backup' already exists"}},
        {"a line without = or : (pev's reader)",
         kPev,
         "[backup]\nstore_path = /a\njunk\n",
         "backup",
         "store_path",
         "",
         {"line 3 'junk' is neither a [section] header, a \"key = value\" line nor a comment"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " in " + c.tool.sample);
        test::write_file(conf, c.text);
        // Read once through the tool's own function and then used as the measure for each shell.
        const std::string stages = c.tool.value(conf, c.section, c.key);
        // The fixed value is checked against the stages first, so a wrong expectation can be told
        // from a shell that disagrees with the stages.
        EXPECT_EQ(stages, c.value);
        // The two branches make a temporary list, which the loop keeps alive until it ends. Each
        // shell has to end with status 0 even where the value is refused: "0 " with nothing behind
        // it is expected then.
        for (const Shell& shell : c.apart ? std::vector<Shell>{} : shells)
            EXPECT_EQ(boot_value(shell, c.section, c.key, c.tool.boot_reader), "0 " + stages) << shell.what;
        Lines faults;
        // Puts the path in front of each fault and also writes it over CONF, since the "While
        // reading from" messages name the file a second time inside their text.
        for (const std::string& fault : c.faults)
            faults.push_back(conf + ": " + base::text::replace(fault, "CONF", conf));
        // Compares the full list in its order, so a case with two faults, such as the indented
        // [backup] in pev's file, also fixes which line is reported first.
        EXPECT_EQ(c.tool.faults(conf), faults);
    }
}

}  // namespace
}  // namespace vx::cli
