#pragma once
// File helpers for tests: a temporary folder that is removed at the end of its scope, whole-file
// reads and writes, permission bits, and the output of a shell command.
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>

namespace vx::test {

// Sets the umask for one scope.
class Umask {
  public:
    explicit Umask(mode_t mask) : old_(::umask(mask)) {}
    ~Umask() { ::umask(old_); }
    Umask(const Umask&) = delete;
    Umask& operator=(const Umask&) = delete;

  private:
    mode_t old_;
};

// Sets (or, given a null value, unsets) one environment variable for a scope.
class ScopedEnv {
  public:
    ScopedEnv(std::string name, const char* value) : name_(std::move(name)) {
        if (const char* old = std::getenv(name_.c_str()))
            old_ = old;
        if (value)
            ::setenv(name_.c_str(), value, 1);
        else
            ::unsetenv(name_.c_str());
    }
    ScopedEnv(std::string name, const std::string& value) : ScopedEnv(std::move(name), value.c_str()) {}
    ~ScopedEnv() {
        if (old_)
            ::setenv(name_.c_str(), old_->c_str(), 1);
        else
            ::unsetenv(name_.c_str());
    }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

  private:
    std::string name_;
    std::optional<std::string> old_;
};

// The folder that tests make their temporary folders in: $TEST_TMPDIR when set (as GoogleTest's
// TempDir() reads it), else the system's temporary folder ($TMPDIR, else /tmp).
inline std::filesystem::path temp_root() {
    if (const char* dir = std::getenv("TEST_TMPDIR"); dir != nullptr && *dir != '\0')
        return dir;
    return std::filesystem::temp_directory_path();
}

// Makes a new, empty folder "<tag>-XXXXXX" in `parent` and returns its canonical path; it stays
// until the caller removes it (TempDir removes its own).
inline std::filesystem::path make_temp_dir(std::string_view tag, const std::filesystem::path& parent = temp_root()) {
    std::string pattern = (parent / (std::string(tag) + "-XXXXXX")).string();
    if (::mkdtemp(pattern.data()) == nullptr)
        throw std::system_error(errno, std::generic_category(), "mkdtemp " + pattern);
    return std::filesystem::canonical(pattern);
}

// The one temporary folder of the tests: a new folder in temp_root() named after `tag`, removed
// with everything in it when the object goes. Its path is canonical.
class TempDir {
  public:
    explicit TempDir(std::string_view tag = "vx-test") : path_(make_temp_dir(tag)) {}
    ~TempDir() {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& path() const { return path_; }
    std::string str() const { return path_.string(); }
    // The path of `name` (a relative path) in the folder, as a path and as a text.
    std::filesystem::path operator/(std::string_view name) const { return path_ / name; }
    std::string file(std::string_view name) const { return (path_ / name).string(); }

  private:
    std::filesystem::path path_;
};

// The whole file as bytes; empty when it cannot be read.
inline std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Replaces the file with `content`.
inline void write_file(const std::filesystem::path& path, std::string_view content) {
    std::ofstream out(path, std::ios::binary);
    out << content;
}

// The permission bits (set-id and sticky bits included) of what `path` names, following
// symlinks; 0 when nothing is there.
inline mode_t mode_of(const std::filesystem::path& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0)
        return 0;
    return st.st_mode & 07777;
}

// What `command` (run by /bin/sh) writes on its standard output.
inline std::string command_output(const std::string& command) {
    FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr)
        return {};
    std::string out;
    char buf[4096];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, pipe)) > 0)
        out.append(buf, n);
    ::pclose(pipe);
    return out;
}

}  // namespace vx::test
