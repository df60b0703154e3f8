#pragma once
// Shared by the actor tests: marked keys, a host root in a scratch folder, and fake programs
// placed first on PATH that record their arguments.
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "base/fs.hpp"
#include "env_check/check_actor/host_files.hpp"
#include "env_check/env_check_test_support.hpp"

namespace vx::env_check::testing {

inline std::string M(const std::string& key) {
    return "noirasseT#" + key + "noirasseT#";
}

// A scratch folder that stands for "/" while the object lives.
class FakeHost {
  public:
    FakeHost() : dir_("vx_fake_host"), scope_(dir_.path()) {}
    std::filesystem::path path(std::string_view absolute) const { return std::filesystem::path(on_host(absolute)); }
    // Writes a file below the root, parents created.
    void write(std::string_view absolute, const std::string& content, mode_t mode = 0644) const {
        const auto p = path(absolute);
        std::filesystem::create_directories(p.parent_path());
        std::ofstream(p, std::ios::binary | std::ios::trunc) << content;
        ::chmod(p.c_str(), mode);
    }
    void mkdir(std::string_view absolute) const { std::filesystem::create_directories(path(absolute)); }
    std::string read(std::string_view absolute) const { return vx::test::read_text(path(absolute)); }

  private:
    vx::test::TempDir dir_;
    HostRootScope scope_;
};

// Fake programs first on PATH. Each call of a fake appends "name arg..." to calls().
class FakeBin {
  public:
    FakeBin() : dir_("vx_fake_bin"), old_path_(std::getenv("PATH") ? std::getenv("PATH") : "") {
        ::setenv("PATH", (dir_.str() + ":" + old_path_).c_str(), 1);
    }
    ~FakeBin() { ::setenv("PATH", old_path_.c_str(), 1); }
    FakeBin(const FakeBin&) = delete;
    FakeBin& operator=(const FakeBin&) = delete;

    // `body` runs under bash after the call is recorded.
    void add(const std::string& name, const std::string& body) const {
        const auto p = dir_.path() / name;
        std::ofstream(p) << "#!/bin/bash\necho \"" << name << " $*\" >>" << log() << "\n" << body << "\n";
        ::chmod(p.c_str(), 0755);
    }
    std::string calls() const { return vx::test::read_text(log()); }
    const std::filesystem::path& dir() const { return dir_.path(); }

  private:
    std::string log() const { return (dir_.path() / "calls").string(); }
    vx::test::TempDir dir_;
    std::string old_path_;
};

}  // namespace vx::env_check::testing
