#pragma once
// What the tests make with the fixture builder (tests/fixtures/fixture.py): a sample made once
// for a suite, and a folder served on 127.0.0.1, stopped when the object goes.
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "base/text.hpp"
#include "support/files.hpp"
#include "support/unit_helpers.hpp"

namespace vx::test {

// A new folder named after `tag` in which `argv` (each "{}" in it replaced by the folder's path)
// made the sample; null when one of `tools` is not on PATH or the program failed.
inline std::unique_ptr<TempDir> make_sample(std::string_view tag, const std::vector<std::string>& tools,
                                            std::vector<std::string> argv) {
    for (const std::string& tool : tools) {
        if (!run({"sh", "-c", "command -v \"$0\"", tool}).ok())
            return nullptr;
    }
    auto sample = std::make_unique<TempDir>(tag);
    for (std::string& word : argv) {
        if (word == "{}")
            word = sample->str();
    }
    if (!run(argv).ok())
        return nullptr;
    return sample;
}

struct FixtureServer {
    std::string url;  // ends with "/"
    std::string pid;
    FixtureServer() = default;
    FixtureServer(const FixtureServer&) = delete;
    FixtureServer& operator=(const FixtureServer&) = delete;
    ~FixtureServer() { stop(); }
    void stop() {
        if (pid.empty())
            return;
        run({"python3", std::string(VX_SOURCE_DIR) + "/tests/fixtures/fixture.py", "stop", pid});
        pid.clear();
    }
};

// Serves `folder` for at most ten minutes; the files named in `corrupt_once` go out with one
// byte flipped the first time, those named in `stall` stop half-way. Null when the server did
// not start.
inline std::unique_ptr<FixtureServer> serve_folder(const std::filesystem::path& folder,
                                                   const std::vector<std::string>& corrupt_once = {},
                                                   const std::vector<std::string>& stall = {}) {
    std::vector<std::string> argv = {"python3", std::string(VX_SOURCE_DIR) + "/tests/fixtures/fixture.py", "serve",
                                     "--timeout", "600"};
    for (const std::string& name : corrupt_once) {
        argv.push_back("--corrupt-once");
        argv.push_back(name);
    }
    for (const std::string& name : stall) {
        argv.push_back("--stall");
        argv.push_back(name);
    }
    argv.push_back("--background");
    argv.push_back(folder.string());
    const base::process::Result r = run(argv);
    const std::vector<std::string> words = base::text::split_whitespace(r.out);
    if (!r.ok() || words.size() != 2)
        return nullptr;
    auto server = std::make_unique<FixtureServer>();
    server->url = words[0];
    server->pid = words[1];
    return server;
}

}  // namespace vx::test
