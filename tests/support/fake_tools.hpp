#pragma once
// Stand-ins for the host's listing programs (df, du, lsblk, mount, ...) for one test, in front of
// PATH: each prints the output and error text a case gives it, records that it ran and exits with
// the case's status. `which` finds only the stand-ins, so that a program the test drops is absent.
#include <cstdlib>
#include <filesystem>
#include <string>

#include "support/files.hpp"

namespace vx::test {

class FakeTools {
  public:
    FakeTools()
        : path_("PATH", bin() + ":" + std::string(std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin")) {
        std::filesystem::create_directories(dir_.path() / "bin");
        std::filesystem::create_directories(dir_.path() / "answers");
        script("which", "[ -x '" + bin() + "'/\"$1\" ]\n");
    }

    // NAME prints OUT on standard output and ERR on standard error, then exits with STATUS.
    void tool(const std::string& name, const std::string& out, const std::string& err = "", int status = 0) const {
        const std::string answer = dir_.file("answers/" + name);
        write_file(answer + ".out", out);
        write_file(answer + ".err", err);
        script(name, "echo \"$*\" >>'" + answer + ".calls'\ncat '" + answer + ".out'\ncat '" + answer +
                         ".err' >&2\nexit " + std::to_string(status) + "\n");
    }
    // NAME is no longer on the search path (as far as `which` and the stand-ins go).
    void drop(const std::string& name) const { std::filesystem::remove(dir_.path() / "bin" / name); }
    // NAME ran since the last forget().
    bool ran(const std::string& name) const { return std::filesystem::exists(dir_.file("answers/" + name + ".calls")); }
    void forget() const {
        for (const auto& entry : std::filesystem::directory_iterator(dir_.path() / "answers"))
            if (entry.path().extension() == ".calls")
                std::filesystem::remove(entry.path());
    }

  private:
    std::string bin() const { return dir_.file("bin"); }
    void script(const std::string& name, const std::string& body) const {
        const std::filesystem::path path = dir_.path() / "bin" / name;
        write_file(path, "#!/bin/sh\n" + body);
        std::filesystem::permissions(path, std::filesystem::perms::owner_all);
    }

    TempDir dir_;
    ScopedEnv path_;
};

}  // namespace vx::test
