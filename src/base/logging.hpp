// Named loggers, handlers and formatters with the semantics of Python's logging module.
//
//   auto& log = logging::get_logger("client");      // one object per name for the process
//   log.set_level(logging::INFO);
//   log.add_handler(std::make_shared<logging::StreamHandler>());   // standard error
//   log.info("copied %s files to %s", 12, dest);     // printf-style, substituted only when
//                                                   // there are arguments
//
// A record reaches every handler of its logger and of the logger's ancestors ("a.b" -> "a" ->
// root) whose level it meets. Each log call records the caller's file and line through
// std::source_location, for the %(filename)s and %(lineno)s placeholders.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <exception>
#include <filesystem>
#include <iosfwd>
#include <memory>
#include <mutex>
#include <optional>
#include <source_location>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "base/text.hpp"

namespace vx::base::logging {

// ---- levels ----
inline constexpr int CRITICAL = 50;
inline constexpr int ERROR = 40;
inline constexpr int WARNING = 30;
inline constexpr int INFO = 20;
inline constexpr int DEBUG = 10;
inline constexpr int NOTSET = 0;

// "DEBUG", "INFO", ...; other numbers read "Level 15".
std::string get_level_name(int level);
// The level of one of the names CRITICAL, ERROR, WARNING, INFO, DEBUG, NOTSET (exact spelling).
std::optional<int> level_from_name(std::string_view name);

// ---- records ----
struct LogRecord {
    std::string name;
    int levelno = NOTSET;
    std::string levelname;
    std::string pathname;  // source file of the call
    std::string filename;  // its last component
    std::string module;    // filename without extension
    int lineno = 0;
    std::string func_name;
    std::string msg;
    text::FormatArgs args;
    double created = 0;  // seconds since the epoch
    double msecs = 0;
    double relative_created = 0;  // milliseconds since logging started
    long process = 0;
    std::uint64_t thread = 0;
    std::string thread_name = "MainThread";
    std::string process_name = "MainProcess";
    // Set by Formatter::format.
    std::string message;
    std::string asctime;

    // msg % args, or msg itself when there are no arguments; throws text::FormatError.
    std::string get_message() const;
};

// A record made now, as Logger does.
LogRecord make_record(std::string name, int level, std::string msg, text::FormatArgs args,
                      const std::source_location& where);

// ---- formatters ----
// Python's Formatter with "%" style. An empty format means "%(message)s"; a format without any
// %(name)x placeholder is refused with std::invalid_argument
// ("Invalid format 'x' for '%' style"). Times are local; without datefmt they read
// "2024-01-02 03:04:05,678".
class Formatter {
  public:
    explicit Formatter(std::string_view fmt = {}, std::optional<std::string> datefmt = std::nullopt);

    const std::string& fmt() const noexcept { return fmt_; }
    bool uses_time() const noexcept { return uses_time_; }
    // Fills record.message (and record.asctime when the format uses it) and returns the line.
    // Throws text::FormatError for a field the record lacks or a bad message format.
    std::string format(LogRecord& record) const;
    std::string format_time(const LogRecord& record) const;

  private:
    std::string fmt_;
    std::optional<std::string> datefmt_;
    bool uses_time_ = false;
};

// A format string that shows `literal` as it stands, "%" included.
std::string escape_format_literal(std::string_view literal);

// ---- handlers ----
class Handler {
  public:
    explicit Handler(int level = NOTSET);
    virtual ~Handler();
    Handler(const Handler&) = delete;
    Handler& operator=(const Handler&) = delete;

    int level() const noexcept { return level_; }
    void set_level(int level) noexcept { level_ = level; }
    void set_formatter(std::shared_ptr<const Formatter> formatter);
    std::shared_ptr<const Formatter> formatter() const;
    // The record formatted by this handler's formatter ("%(message)s" when none is set).
    std::string format(LogRecord& record) const;
    // Emits the record under the handler's lock; failures are reported on standard error
    // ("--- Logging error ---") and never thrown.
    void handle(LogRecord& record);
    virtual void flush() {}
    virtual void close() {}

  protected:
    virtual void emit(LogRecord& record) = 0;
    void handle_error(const LogRecord& record, const std::exception& error) const;

  private:
    int level_;
    mutable std::mutex formatter_mutex_;
    std::shared_ptr<const Formatter> formatter_;
    std::mutex emit_mutex_;
};

// Writes each record as one line ended by "\n" and flushes it (Python's StreamHandler).
class StreamHandler : public Handler {
  public:
    // Standard error.
    StreamHandler();
    explicit StreamHandler(std::ostream& stream);

    void flush() override;

  protected:
    void emit(LogRecord& record) override;
    // Writes one finished line; derived kinds write elsewhere.
    virtual void write_line(const std::string& line);

  private:
    std::ostream* stream_;
};

// Appends to a file (Python's FileHandler). The file is opened at construction (not with
// delay); a file that this handler creates gets exactly `create_mode`.
class FileHandler : public StreamHandler {
  public:
    explicit FileHandler(const std::filesystem::path& filename, bool append = true, mode_t create_mode = 0600);
    ~FileHandler() override;

    // The absolute, normalised path of the log file.
    const std::string& base_filename() const noexcept { return base_filename_; }
    mode_t create_mode() const noexcept { return create_mode_; }
    void close() override;

  protected:
    void write_line(const std::string& line) override;
    // Opens the file for appending when it is not open; throws fs::OsError.
    void open_stream();
    void close_stream();
    bool is_open() const noexcept { return fd_ >= 0; }
    // Size of the open file.
    std::int64_t stream_position() const;

  private:
    std::string base_filename_;
    mode_t create_mode_;
    bool truncate_first_;
    int fd_ = -1;
};

// Python's RotatingFileHandler: before a record is written, when the current size plus the
// length of the line (in characters, with its "\n") is at least max_bytes, the file is closed,
// renamed to ".1" (".1" to ".2" and so on, up to backup_count, the oldest dropped) and a new
// file is opened. max_bytes 0 never rotates; backup_count 0 reopens the same file and renames
// nothing. Files made by a rotation also get `create_mode`.
class RotatingFileHandler : public FileHandler {
  public:
    RotatingFileHandler(const std::filesystem::path& filename, std::int64_t max_bytes = 0, int backup_count = 0,
                        mode_t create_mode = 0600);

    std::int64_t max_bytes() const noexcept { return max_bytes_; }
    int backup_count() const noexcept { return backup_count_; }
    bool should_rollover(LogRecord& record);
    void do_rollover();

  protected:
    void emit(LogRecord& record) override;

  private:
    std::int64_t max_bytes_;
    int backup_count_;
};

// isinstance(handler, Kind): true for Kind and every kind derived from it.
template <class Kind>
bool is_kind(const Handler& handler) {
    return dynamic_cast<const Kind*>(&handler) != nullptr;
}

// ---- loggers ----

// The message of a log call, with the place of the call.
struct Message {
    std::string_view text;
    std::source_location where;

    template <class T, std::enable_if_t<std::is_convertible_v<const T&, std::string_view>, int> = 0>
    Message(const T& message, std::source_location location = std::source_location::current())
        : text(message), where(location) {}
};

// Arguments of a log call become Python-like values: text, numbers, booleans; paths and
// exceptions show as their text.
template <class T>
text::FormatArg to_format_arg(const T& value) {
    if constexpr (std::is_base_of_v<std::exception, T>) {
        return text::FormatArg(std::string(value.what()));
    } else if constexpr (std::is_same_v<T, std::filesystem::path>) {
        return text::FormatArg(value.string());
    } else if constexpr (std::is_same_v<T, char>) {
        return text::FormatArg(std::string(1, value));
    } else {
        return text::FormatArg(value);
    }
}

class Logger {
  public:
    Logger(const Logger&) = delete;
    Logger& operator=(const Logger&) = delete;

    const std::string& name() const noexcept { return name_; }
    int level() const noexcept;
    void set_level(int level) noexcept;
    // The first level other than NOTSET up the chain of ancestors (NOTSET when none is set).
    int get_effective_level() const;
    bool is_enabled_for(int level) const;
    bool propagate() const noexcept;
    void set_propagate(bool propagate) noexcept;
    // The nearest existing ancestor ("a.b" for "a.b.c"), the root logger for a plain name,
    // nullptr for the root logger.
    Logger* parent() const;

    // Appends a handler unless the logger already holds it.
    void add_handler(std::shared_ptr<Handler> handler);
    void remove_handler(const std::shared_ptr<Handler>& handler);
    std::vector<std::shared_ptr<Handler>> handlers() const;

    template <class... Args>
    void log(int level, Message message, const Args&... args) {
        if (is_enabled_for(level))
            emit(level, message, {to_format_arg(args)...});
    }
    template <class... Args>
    void debug(Message message, const Args&... args) {
        log(DEBUG, message, args...);
    }
    template <class... Args>
    void info(Message message, const Args&... args) {
        log(INFO, message, args...);
    }
    template <class... Args>
    void warning(Message message, const Args&... args) {
        log(WARNING, message, args...);
    }
    template <class... Args>
    void error(Message message, const Args&... args) {
        log(ERROR, message, args...);
    }
    template <class... Args>
    void critical(Message message, const Args&... args) {
        log(CRITICAL, message, args...);
    }

    // Passes a record to the handlers of this logger and of its ancestors.
    void handle(LogRecord& record);

  private:
    friend class Registry;
    explicit Logger(std::string name);
    void emit(int level, const Message& message, text::FormatArgs args);

    std::string name_;
    int level_;
    bool propagate_ = true;
    std::vector<std::shared_ptr<Handler>> handlers_;
};

// The logger of that name, made on first request and kept for the life of the process.
// "" and "root" name the root logger (level WARNING, no handlers).
Logger& get_logger(std::string_view name = {});
Logger& root_logger();

}  // namespace vx::base::logging
