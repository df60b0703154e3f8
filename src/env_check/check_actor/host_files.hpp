// Where the boot, kernel and post-upgrade actors find the host's fixed files, and the release
// file reader they share.
//
// Every fixed absolute path these actors read or write ("/boot", "/opt/pev", "/etc/os-release",
// "/usr/sbin/grubby", ...) goes through on_host(), which places it below host_root(). The root is
// empty (the real paths) except in tests, which point it at a temporary folder.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace vx::env_check {

// The folder that stands for "/" (empty: "/" itself). Tests set it; nothing else does.
std::filesystem::path& host_root();
// `absolute_path` below host_root(), as text.
std::string on_host(std::string_view absolute_path);

// Sets host_root() for the life of the object and puts the old value back afterwards.
class HostRootScope {
  public:
    explicit HostRootScope(std::filesystem::path root);
    ~HostRootScope();
    HostRootScope(const HostRootScope&) = delete;
    HostRootScope& operator=(const HostRootScope&) = delete;

  private:
    std::filesystem::path old_;
};

// A value of an os-release style file (KEY=value lines) read as the shell reads an assignment:
// "double quoted" (backslash escapes $ ` " \ and a line end), 'single quoted' (literal), and
// unquoted words (backslash escapes the next character), pieces joined ("a"'b'c is abc). Text
// after an unquoted blank or "#" ends the value. Lines without "=", comments and blank lines are
// skipped; the first line of a key wins. No value when the key is missing or the text has an
// unbalanced quote. Throws nothing; an unreadable file has no keys.
std::optional<std::string> os_release_value(const std::string& path, std::string_view key);
// The shell reading of one right-hand side; no value for an unbalanced quote.
std::optional<std::string> shell_unquote(std::string_view text);

// The running distribution as the release file on_host("/etc/os-release") names it: the id in
// lower case with blanks as "_" ("" when unknown) and the version ("VERSION_ID", "" when unknown).
std::string distribution_id();
std::string distribution_version();

}  // namespace vx::env_check
