// Recorded stand-ins for the disk programs: the search path holds only the test's own programs,
// so no real disk program can be reached.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "base/text.hpp"
#include "support/files.hpp"

namespace vx::kiv::partition {

namespace stdfs = std::filesystem;

class FakePrograms {
  public:
    FakePrograms() : dir_("vx_kiv_clear"), path_("PATH", (dir_.path() / "bin").string()) {
        stdfs::create_directories(dir_.path() / "bin");
        stdfs::create_directories(dir_.path() / "sbin");
    }

    // A program that records its arguments, prints `output` and exits with `status`; with
    // `statuses`, its n-th run exits with the n-th of them (`status` after the last).
    void add(const std::string& name, const std::string& output = "", int status = 0,
             const std::vector<int>& statuses = {}) {
        const stdfs::path out = dir_.path() / (name + ".out");
        vx::test::write_file(out, output);
        const std::string count = (dir_.path() / (name + ".count")).string();
        std::string pick = "s=" + std::to_string(status) + "\n";
        if (!statuses.empty()) {
            pick = "n=0; [ -f '" + count + "' ] && read -r n < '" + count + "'\nn=$((n + 1)); echo $n > '" + count +
                   "'\ns=" + std::to_string(status) + "\n";
            for (std::size_t i = 0; i < statuses.size(); ++i)
                pick += "[ $n -eq " + std::to_string(i + 1) + " ] && s=" + std::to_string(statuses[i]) + "\n";
        }
        const stdfs::path script = dir_.path() / "bin" / name;
        vx::test::write_file(script, "#!/bin/sh\necho \"" + name + " $*\" >> '" + calls_file() +
                                         "'\nwhile IFS= read -r l; do echo \"$l\"; done < '" + out.string() + "'\n" +
                                         pick + "exit $s\n");
        stdfs::permissions(script, stdfs::perms::owner_all);
        vx::test::write_file(dir_.path() / "sbin" / name, "");
    }
    std::vector<std::string> calls() const {
        if (!stdfs::exists(calls_file()))
            return {};
        std::vector<std::string> out;
        for (const std::string& line : base::text::splitlines(vx::test::read_file(calls_file())))
            out.push_back(base::text::rstrip(line));
        return out;
    }
    std::string sbin() const { return (dir_.path() / "sbin").string(); }
    std::string sys() const { return (dir_.path() / "sys").string(); }
    const stdfs::path& dir() const { return dir_.path(); }

  private:
    std::string calls_file() const { return (dir_.path() / "calls").string(); }
    vx::test::TempDir dir_;
    vx::test::ScopedEnv path_;
};

}  // namespace vx::kiv::partition
