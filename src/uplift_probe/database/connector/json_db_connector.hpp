#pragma once

#include <string>

namespace vx::probe::database {

// A knowledge file opened for one scope; closed when the object goes (or by close()).
class JsonFile {
  public:
    JsonFile(JsonFile&& other) noexcept;
    JsonFile& operator=(JsonFile&& other) noexcept;
    JsonFile(const JsonFile&) = delete;
    JsonFile& operator=(const JsonFile&) = delete;
    ~JsonFile();

    // The rest of the file as text, line ends normalised to "\n" ("\r\n" and a
    // lone "\r" alike). Throws base::fs::OsError when reading fails.
    std::string read();
    bool is_open() const noexcept { return fd_ >= 0; }
    void close() noexcept;

  private:
    friend class JsonDBConnector;
    JsonFile(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}
    int fd_ = -1;
    std::string path_;
};

// Opens one JSON knowledge file for the length of a scope.
class JsonDBConnector {
  public:
    // `mode` "r": read as text (the only mode the system uses).
    JsonDBConnector(std::string db_path, std::string mode);

    const std::string& db_path() const noexcept { return db_path_; }
    const std::string& mode() const noexcept { return mode_; }

    // Opens the file; base::fs::OsError with the operating system's error
    // (ENOENT, EACCES, EISDIR, ...) when it cannot be opened for reading.
    [[nodiscard]] JsonFile enter() const;

  private:
    std::string db_path_;
    std::string mode_;
};

}  // namespace vx::probe::database
