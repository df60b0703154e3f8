// The two tools' configuration files as the stages that change the host judge them before they
// start: the shipped samples pass, and each mistake of the operator is named at its line, on
// both tools where the key exists there.
#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/fs.hpp"
#include "base/text.hpp"
#include "kiv/common/kiv_conf.hpp"
#include "support/files.hpp"
#include "upgrade/common/pev_conf.hpp"

namespace vx::cli {
namespace {

using Lines = std::vector<std::string>;

struct Tool {
    const char* sample;
    std::function<Lines(const std::string&)> faults;
};
const Tool kPev{"data/pev/pev.conf", upgrade::pev_conf::pev_conf_faults};
const Tool kKiv{"data/kiv/kiv.conf", kiv::kiv_conf::kiv_conf_faults};

TEST(ConfKeys, TheSamplesPassAndEachMistakeIsNamedAtItsLine) {
    test::TempDir dir("vx-conf-keys");
    const std::string conf = dir.file("tool.conf");
    // `from` replaced by `to` in the tool's sample (its first place after a line end when it
    // begins with one), and the line where it stands there.
    const auto edit = [](const Tool& tool, const std::string& from, const std::string& to) {
        const std::string sample = base::fs::read_file(std::string(VX_SOURCE_DIR) + "/" + tool.sample);
        const std::size_t found = sample.find(from);
        EXPECT_NE(found, std::string::npos) << tool.sample << ": " << from;
        const std::size_t at = found == std::string::npos ? 0 : found + (from.front() == '\n' ? 1 : 0);
        const auto line = std::count(sample.begin(), sample.begin() + static_cast<std::ptrdiff_t>(at), '\n') + 1;
        std::string text = sample;
        if (found != std::string::npos)
            text.replace(found, from.size(), to);
        return std::pair{text, std::to_string(line)};
    };
    const struct {
        const char* name;
        const Tool& tool;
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
        {"log_level = verbose", kPev, "log_level = info", "log_level = verbose",
         "log_level = verbose: log_level takes debug, DEBUG, info, INFO, warning, WARNING, error or ERROR (or is left "
         "empty)"},
        {"distro_sync = yes", kKiv, "distro_sync = False", "distro_sync = yes",
         "distro_sync = yes: distro_sync takes True, true, TRUE, False, false or FALSE (or is left empty)"},
        {"a key of another section", kKiv, "skip_check =", "chroot_path = /root/c",
         "chroot_path: no such key in [check]; it belongs in [chroot]"},
        {"a key without a value", kKiv, "exclude_dir =", "excludedir",
         "excludedir: no such key in [backup]; did you mean exclude_dir?"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " in " + c.tool.sample);
        const auto [text, line] = edit(c.tool, c.from, c.to);
        test::write_file(conf, text);
        EXPECT_EQ(c.tool.faults(conf), c.fault.empty() ? Lines{} : Lines{conf + ": line " + line + ": " + c.fault});
    }
}

// What each reader refuses as a whole is named before the keys; kiv's [partition] belongs to its
// own reader up to the end of the file; a missing file is left to the readers, which name it.
TEST(ConfKeys, WhatTheReadersTakeTheirOwnWay) {
    test::TempDir dir("vx-conf-keys");
    const std::string conf = dir.file("tool.conf");
    const std::string kiv_sample = base::fs::read_file(std::string(VX_SOURCE_DIR) + "/data/kiv/kiv.conf");
    // The sample's commented [partition], in use.
    std::string partition;
    for (const std::string& line : base::text::splitlines(kiv_sample.substr(kiv_sample.find("#[partition]")), true))
        partition += line.substr(1);
    const struct {
        const char* name;
        const Tool& tool;
        std::string text;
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
    for (const Tool* tool : {&kPev, &kKiv})
        EXPECT_EQ(tool->faults(dir.file("missing.conf")), Lines{}) << tool->sample;
}

}  // namespace
}  // namespace vx::cli
