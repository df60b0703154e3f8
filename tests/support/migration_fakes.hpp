#pragma once
// The recording fakes of systemctl, service and sysctl (tests/support/fakes) for a test: a state
// folder ($VX_FAKE_STATE: units, refusals, the record of calls), a host root with a writable
// folder that stands for /proc/sys ($VX_FAKE_PROC_SYS), and the fakes in front of PATH. The
// constructor makes sure that the three names resolve to the fakes, so that no test can reach
// the real programs of this machine.
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/process.hpp"
#include "common/host_root.hpp"
#include "support/files.hpp"
#include "support/test_paths.hpp"

namespace vx::test {

class MigrationFakes {
  public:
    MigrationFakes()
        : fakes_((source_dir() / "tests" / "support" / "fakes").string()),
          path_("PATH", fakes_ + ":" + (std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin")),
          state_env_("VX_FAKE_STATE", state()),
          proc_env_("VX_FAKE_PROC_SYS", proc_sys()),
          root_scope_(root()) {
        std::filesystem::create_directories(state() + "/units");
        std::filesystem::create_directories(proc_sys());
        for (const char* name : {"systemctl", "service", "sysctl"}) {
            const auto found = base::process::find_program(name);
            if (found.parent_path() != fakes_)
                throw std::logic_error(std::string(name) + " does not resolve to its fake: " + found.string());
        }
    }

    // The folder that stands for "/" (common::host_root()).
    std::string root() const { return dir_.file("root"); }
    // A path below the host root.
    std::string on_root(const std::string& absolute) const { return root() + absolute; }
    std::string state() const { return dir_.file("state"); }
    std::string proc_sys() const { return on_root("/proc/sys"); }

    // A unit the systemctl fake knows, with its Loaded and Active texts and, when given, the
    // Active text that a restart leaves.
    void unit(const std::string& name, const std::string& loaded, const std::string& active,
              const std::string& after_restart = {}) const {
        const std::string folder = state() + "/units/" + name;
        std::filesystem::create_directories(folder);
        put(folder + "/loaded", loaded + "\n");
        put(folder + "/active", active + "\n");
        if (!after_restart.empty())
            put(folder + "/after_restart", after_restart + "\n");
    }
    std::string active_of(const std::string& name) const { return read(state() + "/units/" + name + "/active"); }
    // Restarts of the unit fail with `text` on standard error.
    void failing_restart(const std::string& name, const std::string& text) const {
        std::filesystem::create_directories(state() + "/units/" + name);
        put(state() + "/units/" + name + "/restart.err", text + "\n");
    }
    // A kernel parameter that the running kernel has, with its value.
    void parameter(const std::string& name, const std::string& value) const {
        std::string path = name;
        for (char& c : path)
            if (c == '.')
                c = '/';
        std::filesystem::create_directories(std::filesystem::path(proc_sys() + "/" + path).parent_path());
        put(proc_sys() + "/" + path, value + "\n");
    }
    std::string parameter_value(const std::string& name) const {
        std::string path = name;
        for (char& c : path)
            if (c == '.')
                c = '/';
        return read(proc_sys() + "/" + path);
    }
    // What "sysctl -a" prints.
    void sysctl_a(const std::string& text) const { put(state() + "/sysctl_a", text); }
    // "sysctl -w" refuses these settings ("name" or "name=value", one a line).
    void refuse(const std::string& lines) const { put(state() + "/sysctl.refuse", lines); }
    // State files of the fakes by name ("sysctl-p.err", "daemon-reload.err", "service.NAME.err").
    void state_file(const std::string& name, const std::string& text) const { put(state() + "/" + name, text); }

    // The calls so far, "program args" one an entry; forget() starts afresh.
    std::vector<std::string> calls() const {
        std::vector<std::string> lines;
        std::ifstream in(state() + "/calls");
        for (std::string line; std::getline(in, line);)
            lines.push_back(line);
        return lines;
    }
    void forget() const { std::filesystem::remove(state() + "/calls"); }

    static void put(const std::string& path, const std::string& text) {
        std::filesystem::create_directories(std::filesystem::path(path).parent_path());
        std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
    }
    static std::string read(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

  private:
    TempDir dir_{"vx-migrate"};
    std::string fakes_;
    ScopedEnv path_;
    ScopedEnv state_env_;
    ScopedEnv proc_env_;
    common::HostRootScope root_scope_;
};

}  // namespace vx::test
