#pragma once

// Helpers of the configuration check tests: a host stand-in (a root folder, a target package
// folder, the software check result) with a scripted rpm that prints the listings a test
// writes, and the run of the fixture builder for checks over real rpm.

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/json.hpp"
#include "collect/collect_test_support.hpp"
#include "collect/pkgfile_setting/config_file_check.hpp"
#include "common/sha256.hpp"
#include "support/test_paths.hpp"

namespace vx::collect::pkgfile_setting::testing {

using collect::testing::read_text;
using collect::testing::TempDir;
using collect::testing::write_text;

inline void run_ok(const std::vector<std::string>& argv) {
    const auto result = vx::test::run(argv);
    ASSERT_TRUE(result.ok()) << argv[0] << " " << (argv.size() > 1 ? argv[1] : "") << ": " << result.out << result.err;
}

inline std::string fixture_script() {
    return (vx::test::source_dir() / "tests" / "fixtures" / "fixture.py").string();
}

// A host: root/ holds its files, pkgs/ one package file name, out/ the result folder. Its rpm
// prints installed.txt for -qa and target.txt for -qp (each in the query format), and records
// every call's arguments in calls.txt; status.txt, when present, is its exit status.
class ScriptedHost {
  public:
    ScriptedHost() {
        write_text(dir_.file("pkgs/t-1-1.noarch.rpm"), "");
        write_text(dir_.file("check_result.json"), "{}");
        write_text(dir_.file("installed.txt"), "");
        write_text(dir_.file("target.txt"), "");
        write_text(
            dir_.file("rpm"),
            "#!/bin/sh\n"
            "d='" +
                dir_.str() +
                "'\n"
                "printf '%s\\n' \"$*\" >> \"$d/calls.txt\"\n"
                "case \" $* \" in *' -qa '*) cat \"$d/installed.txt\" ;; *' -qp '*) cat \"$d/target.txt\" ;; esac\n"
                "[ -f \"$d/status.txt\" ] && exit \"$(cat \"$d/status.txt\")\"\n"
                "exit 0\n",
            0755);
        std::filesystem::create_directories(dir_ / "root");
    }

    CheckPlaces places() const {
        return {.rpm = {dir_.file("rpm")}, .root = dir_.file("root"), .output_path = dir_.file("out")};
    }
    std::string check_result() const { return dir_.file("check_result.json"); }
    std::string pkg_dir() const { return dir_.file("pkgs"); }
    std::string file(const std::string& name) const { return dir_.file(name); }
    // Writes `content` at host path `path` (below root/).
    void put(const std::string& path, const std::string& content) const {
        write_text(dir_.file("root" + path), content);
    }

    std::string installed;  // the -qa listing, appended to by add
    std::string target;     // the -qp listing

    void write_listings() const {
        write_text(dir_.file("installed.txt"), installed);
        write_text(dir_.file("target.txt"), target);
    }

  private:
    TempDir dir_;
};

// A file line of the query format.
inline std::string file_line(unsigned flags, const std::string& digest, const std::string& path) {
    return std::to_string(flags) + " " + digest + " " + path + "\n";
}

inline std::string digest_of(const std::string& text) {
    return common::sha256_hex(text);
}

}  // namespace vx::collect::pkgfile_setting::testing
