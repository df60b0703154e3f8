/*
 * Turns a log call into a LogRecord and carries it to the handlers that write it out. Logger::emit
 * builds the record and Logger::handle either parks it in the calling thread's hold or walks from
 * the logger up through its ancestors, offering it to their handlers. Handler::handle then
 * serialises emit, where the line is formatted and passed to the virtual write_line, so file
 * handlers change only the destination or add a rollover first. Loggers live in one Registry for
 * the whole process, and one mutex there guards the level, propagate flag and handler list of them
 * all.
 */
#include "base/logging.hpp"

#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <ctime>
#include <iostream>
#include <map>

#include <fmt/format.h>

#include "base/fs.hpp"
#include "base/held_log.hpp"

namespace vx::base::logging {

namespace {

double now_seconds() {
    // The wall clock can be set back while the process runs, so differences between two results,
    // such as relative_created, may be negative.
    timespec ts{};
    ::clock_gettime(CLOCK_REALTIME, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

// The moment logging started in this process, for relativeCreated.
double start_time() {
    static const double start = now_seconds();
    return start;
}

// Counts code points rather than bytes: "é\n" in UTF-8 is 3 bytes but counts as 2. The loop ends
// only because each step advances by the length of the decoded code point.
std::size_t char_count(std::string_view s) {
    std::size_t n = 0;
    for (std::size_t i = 0; i < s.size(); i += text::next_code_point(s, i).length)
        ++n;
    return n;
}

std::string base_name(std::string_view path) {
    std::size_t slash = path.rfind('/');
    return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

std::string strftime_local(const char* fmt, double created) {
    // Floor, not a plain cast, keeps times before the epoch in the right second: -0.5 becomes -1,
    // where a cast would give 0.
    std::time_t t = static_cast<std::time_t>(std::floor(created));
    std::tm tm{};
    ::localtime_r(&t, &tm);
    char buf[512];
    // strftime returns 0 when the text and its terminator do not fit in buf, so an oversized date
    // format yields an empty string rather than a cut one.
    std::size_t n = std::strftime(buf, sizeof buf, fmt, &tm);
    return std::string(buf, n);
}

// Python's tuple repr of the arguments, for error reports.
std::string args_repr(const text::FormatArgs& args) {
    std::string out = "(";
    for (std::size_t i = 0; i < args.size(); ++i) {
        if (i)
            out += ", ";
        out += args[i].repr();
    }
    // A one-element tuple needs the trailing comma: one argument 5 reads "(5,)", two read "(5,
    // 6)", and none read "()".
    if (args.size() == 1)
        out += ",";
    return out + ")";
}

// Whether fmt holds a placeholder as Python's PercentStyle.validate wants one:
// %(name)[#0+ -]*(\*|\d+)?(\.(\*|\d+))?[diouxefgcrsa%] (any case).
bool has_placeholder(std::string_view fmt) {
    // Bytes from 0x80 up count as word characters, so a field name with UTF-8 letters is accepted
    // without decoding it.
    auto is_word = [](unsigned char c) { return std::isalnum(c) || c == '_' || c >= 0x80; };
    for (std::size_t start = fmt.find("%("); start != std::string_view::npos; start = fmt.find("%(", start + 1)) {
        std::size_t i = start + 2;
        std::size_t name_start = i;
        while (i < fmt.size() && is_word(static_cast<unsigned char>(fmt[i])))
            ++i;
        if (i == name_start || i >= fmt.size() || fmt[i] != ')')
            continue;
        ++i;
        while (i < fmt.size() && std::string_view("#0+ -").find(fmt[i]) != std::string_view::npos)
            ++i;
        if (i < fmt.size() && fmt[i] == '*') {
            ++i;
        } else {
            while (i < fmt.size() && std::isdigit(static_cast<unsigned char>(fmt[i])))
                ++i;
        }
        if (i < fmt.size() && fmt[i] == '.') {
            std::size_t dot = i++;
            if (i < fmt.size() && fmt[i] == '*') {
                ++i;
            } else {
                std::size_t digits = i;
                while (i < fmt.size() && std::isdigit(static_cast<unsigned char>(fmt[i])))
                    ++i;
                // A dot must be followed by "*" or digits. For "%(a)5.d" the index goes back to
                // the dot, which is no conversion letter, so this candidate fails and the search
                // moves on to the next "%(".
                if (i == digits)
                    i = dot;  // the optional precision group does not match
            }
        }
        if (i < fmt.size() && std::string_view("diouxefgcrsaDIOUXEFGCRSA%").find(fmt[i]) != std::string_view::npos)
            return true;
    }
    return false;
}

}  // namespace

// ---- levels ----

std::string get_level_name(int level) {
    switch (level) {
        case CRITICAL:
            return "CRITICAL";
        case ERROR:
            return "ERROR";
        case WARNING:
            return "WARNING";
        case INFO:
            return "INFO";
        case DEBUG:
            return "DEBUG";
        case NOTSET:
            return "NOTSET";
        default:
            return fmt::format("Level {}", level);
    }
}

// Not a full inverse of get_level_name: the "Level 15" form it gives for other numbers yields
// nullopt here.
std::optional<int> level_from_name(std::string_view name) {
    if (name == "CRITICAL")
        return CRITICAL;
    if (name == "ERROR")
        return ERROR;
    if (name == "WARNING")
        return WARNING;
    if (name == "INFO")
        return INFO;
    if (name == "DEBUG")
        return DEBUG;
    if (name == "NOTSET")
        return NOTSET;
    return std::nullopt;
}

// ---- records ----

std::string LogRecord::get_message() const {
    // Without arguments the text is not treated as a format, so "100%" is legal and "%%" stays as
    // two characters.
    if (args.empty())
        return msg;
    return text::percent_format(msg, args);
}

LogRecord make_record(std::string name, int level, std::string msg, text::FormatArgs args,
                      const std::source_location& where) {
    LogRecord r;
    r.name = std::move(name);
    r.levelno = level;
    r.levelname = get_level_name(level);
    r.pathname = where.file_name();
    r.filename = base_name(r.pathname);
    // Only the last extension is cut: "a.b.cpp" gives module "a.b", and a name without a dot is
    // kept whole.
    std::size_t dot = r.filename.rfind('.');
    r.module = dot == std::string::npos ? r.filename : r.filename.substr(0, dot);
    r.lineno = static_cast<int>(where.line());
    r.func_name = where.function_name();
    r.msg = std::move(msg);
    r.args = std::move(args);
    r.created = now_seconds();
    // Milliseconds within the current second, rounded down: a created value of 10.25 gives 250.
    // Rounding up could produce 1000, which would not fit the three digits that format_time
    // prints.
    r.msecs = std::floor((r.created - std::floor(r.created)) * 1000);
    r.relative_created = (r.created - start_time()) * 1000;
    r.process = static_cast<long>(::getpid());
    r.thread = static_cast<std::uint64_t>(::pthread_self());
    return r;
}

// ---- formatters ----

Formatter::Formatter(std::string_view fmt, std::optional<std::string> datefmt)
    : fmt_(fmt.empty() ? std::string("%(message)s") : std::string(fmt)), datefmt_(std::move(datefmt)) {
    // The check runs on fmt_, after an empty format has been replaced by the default, so an empty
    // argument passes.
    if (!has_placeholder(fmt_))
        throw std::invalid_argument("Invalid format '" + fmt_ + "' for '%' style");
    uses_time_ = fmt_.find("%(asctime)") != std::string::npos;
}

std::string Formatter::format_time(const LogRecord& record) const {
    if (datefmt_ && !datefmt_->empty())
        return strftime_local(datefmt_->c_str(), record.created);
    return fmt::format("{},{:03d}", strftime_local("%Y-%m-%d %H:%M:%S", record.created),
                       static_cast<int>(record.msecs));
}

std::string Formatter::format(LogRecord& record) const {
    // This stays outside the try block below, so an error in the caller's message and arguments is
    // not mistaken for a missing field of the format. The results are written into the caller's
    // record, and each handler that formats the same record overwrites them.
    record.message = record.get_message();
    if (uses_time_)
        record.asctime = format_time(record);
    text::FormatMap values{
        {"name", record.name},
        {"msg", record.msg},
        {"args", args_repr(record.args)},
        {"levelname", record.levelname},
        {"levelno", record.levelno},
        {"pathname", record.pathname},
        {"filename", record.filename},
        {"module", record.module},
        {"exc_info", nullptr},
        {"exc_text", nullptr},
        {"stack_info", nullptr},
        {"lineno", record.lineno},
        {"funcName", record.func_name},
        {"created", record.created},
        {"msecs", record.msecs},
        {"relativeCreated", record.relative_created},
        {"thread", record.thread},
        {"threadName", record.thread_name},
        {"processName", record.process_name},
        {"process", record.process},
        {"message", record.message},
    };
    if (uses_time_)
        values.emplace("asctime", record.asctime);
    try {
        return text::percent_format(fmt_, values);
    } catch (const text::FormatError& e) {
        // The prefix added here is also a signal: Handler::handle_error looks for "Formatting
        // field" to report ValueError instead of TypeError. Change the two together.
        std::string_view what = e.what();
        // A missing field reads like Python's KeyError: the key's repr.
        if (!what.empty() && (what.front() == '\'' || what.front() == '"'))
            throw text::FormatError("Formatting field not found in record: " + std::string(what));
        throw;
    }
}

std::string escape_format_literal(std::string_view literal) {
    // "50%" becomes "50%%", which percent formatting turns back into "50%". The result holds no
    // placeholder of its own, so the Formatter constructor refuses it unless it is joined to one
    // such as "%(message)s".
    return text::replace(literal, "%", "%%");
}

// ---- handlers ----

Handler::Handler(int level) : level_(level) {}
Handler::~Handler() = default;

void Handler::set_formatter(std::shared_ptr<const Formatter> formatter) {
    std::lock_guard lock(formatter_mutex_);
    formatter_ = std::move(formatter);
}

std::shared_ptr<const Formatter> Handler::formatter() const {
    std::lock_guard lock(formatter_mutex_);
    return formatter_;
}

std::string Handler::format(LogRecord& record) const {
    static const Formatter default_formatter;
    // Holding a shared_ptr copy lets set_formatter swap the formatter on another thread while this
    // call still uses the old one.
    auto f = formatter();
    return f ? f->format(record) : default_formatter.format(record);
}

void Handler::handle(LogRecord& record) {
    // The lock covers both the write and the error report, so lines from several threads do not
    // interleave within one handler. It is not recursive: an emit must not log to its own handler
    // on the same thread. The level is not tested here; Logger::handle does that beforehand.
    std::lock_guard lock(emit_mutex_);
    try {
        emit(record);
    } catch (const std::exception& e) {
        handle_error(record, e);
    }
}

void Handler::handle_error(const LogRecord& record, const std::exception& error) const {
    std::string kind =
        dynamic_cast<const text::FormatError*>(&error)
            ? (std::string_view(error.what()).starts_with("Formatting field") ? "ValueError" : "TypeError")
        : dynamic_cast<const std::system_error*>(&error) ? "OSError"
                                                         : "Error";
    // Message and arguments are shown as reprs, not substituted, because the substitution itself
    // may be what failed.
    std::string report = fmt::format("--- Logging error ---\n{}: {}\nMessage: {}\nArguments: {}\n", kind, error.what(),
                                     text::repr(record.msg), args_repr(record.args));
    std::cerr << report << std::flush;
}

StreamHandler::StreamHandler() : stream_(&std::cerr) {}
// Only the address is kept, so the stream must outlive the handler.
StreamHandler::StreamHandler(std::ostream& stream) : stream_(&stream) {}

void StreamHandler::flush() {
    if (stream_)
        stream_->flush();
}

void StreamHandler::emit(LogRecord& record) {
    std::string line = format(record);
    line += '\n';
    write_line(line);
}

void StreamHandler::write_line(const std::string& line) {
    *stream_ << line;
    stream_->flush();
}

FileHandler::FileHandler(const std::filesystem::path& filename, bool append, mode_t create_mode)
    : base_filename_(fs::abspath(filename.string())), create_mode_(create_mode), truncate_first_(!append) {
    open_stream();
}

FileHandler::~FileHandler() {
    close_stream();
}

void FileHandler::close() {
    close_stream();
}

void FileHandler::open_stream() {
    // An open descriptor is kept, which lets callers invoke this before every write at no cost.
    if (fd_ >= 0)
        return;
    const int base_flags = O_WRONLY | O_CLOEXEC | (truncate_first_ ? O_TRUNC : O_APPEND);
    // Create the file ourselves when it is missing, so that it gets exactly create_mode.
    int fd = ::open(base_filename_.c_str(), base_flags | O_CREAT | O_EXCL, create_mode_);
    if (fd >= 0) {
        // The mode passed to open is reduced by the umask: 0664 under umask 022 creates 0644.
        // fchmod restores the full mode, and only on this branch, so a file that already existed
        // keeps its permissions.
        if (::fchmod(fd, create_mode_) != 0) {
            // errno is saved before close, which may overwrite it.
            int err = errno;
            ::close(fd);
            throw fs::OsError(err, base_filename_);
        }
    } else if (errno == EEXIST) {
        // O_CREAT is repeated in case the file was removed between the two calls.
        fd = ::open(base_filename_.c_str(), base_flags | O_CREAT, create_mode_);
    }
    if (fd < 0) {
        const int err = errno;
        throw fs::OsError(err, base_filename_);
    }
    if (truncate_first_) {
        // "w" applies to the first opening only; reopening after a rollover appends.
        truncate_first_ = false;
    }
    fd_ = fd;
}

void FileHandler::close_stream() {
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
}

std::int64_t FileHandler::stream_position() const {
    if (fd_ < 0)
        return 0;
    // Asking for the end on each call also counts what other writers appended. Where seeking is
    // impossible, as on a pipe, the size counts as 0.
    off_t end = ::lseek(fd_, 0, SEEK_END);
    return end < 0 ? 0 : static_cast<std::int64_t>(end);
}

void FileHandler::write_line(const std::string& line) {
    // A handler that was closed, or whose rollover failed halfway, opens its file again here on
    // the next record.
    open_stream();
    // With O_APPEND each write lands at the end; a line is written by one call where possible.
    if (const int err = fs::write_all(fd_, line))
        throw fs::OsError(err, base_filename_);
}

RotatingFileHandler::RotatingFileHandler(const std::filesystem::path& filename, std::int64_t max_bytes,
                                         int backup_count, mode_t create_mode)
    : FileHandler(filename, true, create_mode), max_bytes_(max_bytes), backup_count_(backup_count) {}

bool RotatingFileHandler::should_rollover(LogRecord& record) {
    // Only regular files are rotated.
    struct stat st {};
    // A path such as /dev/null must not be renamed. When stat fails, usually because the file is
    // missing, the check goes on and open_stream creates it.
    if (::stat(base_filename().c_str(), &st) == 0 && !S_ISREG(st.st_mode))
        return false;
    open_stream();
    if (max_bytes_ > 0) {
        std::string line = format(record);
        line += '\n';
        // With max_bytes 100 and 90 bytes in the file, a line of 9 characters plus its newline
        // reaches 100 and rotates first; one of 8 characters gives 99 and is still appended. The
        // line is formatted here only to be measured, and again when it is written.
        if (stream_position() + static_cast<std::int64_t>(char_count(line)) >= max_bytes_)
            return true;
    }
    return false;
}

void RotatingFileHandler::do_rollover() {
    // The descriptor must go first: it would follow the renamed file, and open_stream would keep
    // it instead of opening a new one.
    close_stream();
    if (backup_count_ > 0) {
        auto remove = [](const std::string& p) {
            if (::unlink(p.c_str()) != 0) {
                const int err = errno;
                // A backup that vanished between the exists test and unlink is already in the
                // wanted state.
                if (err != ENOENT)
                    throw fs::OsError(err, p);
            }
        };
        auto rename = [](const std::string& from, const std::string& to) {
            if (::rename(from.c_str(), to.c_str()) != 0) {
                const int err = errno;
                throw fs::OsError(err, from);
            }
        };
        const std::string& base = base_filename();
        // Runs from the oldest down so that no backup is overwritten before it has moved. With
        // backup_count 3, ".2" goes to ".3", then ".1" to ".2", and after the loop the live file
        // becomes ".1". Gaps in the series are skipped.
        for (int i = backup_count_ - 1; i > 0; --i) {
            std::string sfn = fmt::format("{}.{}", base, i);
            std::string dfn = fmt::format("{}.{}", base, i + 1);
            if (fs::exists(sfn)) {
                if (fs::exists(dfn))
                    remove(dfn);
                rename(sfn, dfn);
            }
        }
        std::string dfn = base + ".1";
        if (fs::exists(dfn))
            remove(dfn);
        if (fs::exists(base))
            rename(base, dfn);
    }
    open_stream();
}

void RotatingFileHandler::emit(LogRecord& record) {
    // If the rollover throws, the record is not written; Handler::handle reports the failure, and
    // the next record tries again.
    if (should_rollover(record))
        do_rollover();
    FileHandler::emit(record);
}

// ---- loggers and their registry ----

class Registry {
  public:
    static Registry& instance() {
        // Never destroyed: loggers stay usable while static objects are torn down.
        static Registry* registry = new Registry();
        return *registry;
    }

    Logger& get(std::string_view name) {
        if (name.empty() || name == "root")
            return *root_;
        std::lock_guard lock(mutex_);
        auto it = loggers_.find(name);
        if (it != loggers_.end())
            return *it->second;
        // Never deleted, so references from get_logger and the raw pointers in HeldRecords stay
        // valid.
        auto* logger = new Logger(std::string(name));
        loggers_.emplace(std::string(name), logger);
        return *logger;
    }

    Logger* parent_of(const Logger& logger) {
        if (&logger == root_)
            return nullptr;
        std::lock_guard lock(mutex_);
        std::string_view name = logger.name();
        // Tries ever shorter prefixes: for "a.b.c" first "a.b", then "a", then the root. The
        // search is repeated on each call, so an ancestor created later takes its place in the
        // chain at once. The dot > 0 test keeps dot - 1 from wrapping around when a name begins
        // with a dot.
        for (std::size_t dot = name.rfind('.'); dot != std::string_view::npos && dot > 0;
             dot = name.rfind('.', dot - 1)) {
            auto it = loggers_.find(name.substr(0, dot));
            if (it != loggers_.end())
                return it->second;
        }
        return root_;
    }

    std::recursive_mutex& handlers_mutex() { return handlers_mutex_; }

    // Python's lastResort: used when no handler is found for a record.
    StreamHandler& last_resort() {
        static StreamHandler* handler = [] {
            auto* h = new StreamHandler();
            h->set_level(WARNING);
            return h;
        }();
        return *handler;
    }

  private:
    Registry() {
        // Fixes the zero point of relative_created before the first logger exists, so it cannot
        // fall after the creation time of the first record.
        start_time();
        root_ = new Logger("root");
        // Set directly because set_level calls instance(), whose static is still being initialised
        // at this point; re-entering it is undefined behaviour.
        root_->level_ = WARNING;
    }

    // Guards loggers_ only; the state inside the loggers belongs to handlers_mutex_.
    std::mutex mutex_;
    std::recursive_mutex handlers_mutex_;
    Logger* root_;
    std::map<std::string, Logger*, std::less<>> loggers_;
};

Logger::Logger(std::string name) : name_(std::move(name)), level_(NOTSET) {}

int Logger::level() const noexcept {
    std::lock_guard lock(Registry::instance().handlers_mutex());
    return level_;
}

void Logger::set_level(int level) noexcept {
    std::lock_guard lock(Registry::instance().handlers_mutex());
    level_ = level;
}

bool Logger::propagate() const noexcept {
    std::lock_guard lock(Registry::instance().handlers_mutex());
    return propagate_;
}

void Logger::set_propagate(bool propagate) noexcept {
    std::lock_guard lock(Registry::instance().handlers_mutex());
    propagate_ = propagate;
}

Logger* Logger::parent() const {
    return Registry::instance().parent_of(*this);
}

int Logger::get_effective_level() const {
    // A new logger starts at NOTSET and inherits: with nothing set but the root's WARNING (30),
    // info (20) is disabled. If the whole chain is NOTSET, the result 0 lets through every level
    // from 0 up.
    for (const Logger* l = this; l; l = l->parent()) {
        int lv = l->level();
        if (lv != NOTSET)
            return lv;
    }
    return NOTSET;
}

bool Logger::is_enabled_for(int level) const {
    return level >= get_effective_level();
}

void Logger::add_handler(std::shared_ptr<Handler> handler) {
    if (!handler)
        return;
    std::lock_guard lock(Registry::instance().handlers_mutex());
    for (const auto& h : handlers_)
        if (h == handler)
            return;
    handlers_.push_back(std::move(handler));
}

void Logger::remove_handler(const std::shared_ptr<Handler>& handler) {
    std::lock_guard lock(Registry::instance().handlers_mutex());
    for (auto it = handlers_.begin(); it != handlers_.end(); ++it) {
        if (*it == handler) {
            handlers_.erase(it);
            return;
        }
    }
}

std::vector<std::shared_ptr<Handler>> Logger::handlers() const {
    std::lock_guard lock(Registry::instance().handlers_mutex());
    return handlers_;
}

void Logger::emit(int level, const Message& message, text::FormatArgs args) {
    // The text is copied into the record because Message only views the caller's string, while a
    // held record may outlive the call.
    LogRecord record = make_record(name_, level, std::string(message.text), std::move(args), message.where);
    handle(record);
}

namespace {

// The hold that Logger::handle consults on this thread, null when records go straight to the
// handlers. Other threads are unaffected.
thread_local std::shared_ptr<HeldRecords> thread_hold;

}  // namespace

void HeldRecords::add(Logger& logger, const LogRecord& record) {
    const std::lock_guard lock(mutex_);
    // Stores a copy, so the time, thread and source position remain those of the original call
    // when the record is released later.
    records_.emplace_back(&logger, record);
}

void HeldRecords::release() {
    std::vector<std::pair<Logger*, LogRecord>> records;
    {
        const std::lock_guard lock(mutex_);
        // Taking the list out first lets handle run without mutex_. If the releasing thread still
        // has this hold installed, handle calls add, which needs that mutex and puts the records
        // back; end the HoldScope before releasing to get them written.
        records.swap(records_);
    }
    for (auto& [logger, record] : records)
        logger->handle(record);
}

void HeldRecords::discard() {
    const std::lock_guard lock(mutex_);
    records_.clear();
}

bool HeldRecords::every(const std::function<bool(const LogRecord&)>& test) {
    const std::lock_guard lock(mutex_);
    // The test runs under mutex_, so it must not log into this hold or call its other methods.
    // With no records held the result is true.
    return std::all_of(records_.begin(), records_.end(), [&test](const auto& held) { return test(held.second); });
}

// Scopes nest: each remembers the hold it replaced, so they must end in reverse order on the
// thread that created them. A null pointer suspends holding for the length of the scope.
HoldScope::HoldScope(std::shared_ptr<HeldRecords> held) : previous_(std::exchange(thread_hold, std::move(held))) {}

HoldScope::~HoldScope() {
    thread_hold = std::move(previous_);
}

std::shared_ptr<HeldRecords> current_hold() {
    return thread_hold;
}

void Logger::handle(LogRecord& record) {
    // This comes before any handler level is looked at, so those levels and the handler lists are
    // applied as they stand at release time.
    if (thread_hold) {
        thread_hold->add(*this, record);
        return;
    }
    std::size_t found = 0;
    for (Logger* l = this; l;) {
        // Works on a copy of the list, so handlers write without the registry-wide lock, and one
        // removed meanwhile stays alive until this record is done.
        auto hs = l->handlers();
        for (const auto& h : hs) {
            // Counted before the level test: a lone ERROR handler that turns down a WARNING still
            // keeps the last-resort handler silent. Levels of ancestor loggers are not consulted,
            // only those of their handlers.
            ++found;
            if (record.levelno >= h->level())
                h->handle(record);
        }
        l = l->propagate() ? l->parent() : nullptr;
    }
    if (found == 0) {
        auto& last = Registry::instance().last_resort();
        if (record.levelno >= last.level())
            last.handle(record);
    }
}

Logger& get_logger(std::string_view name) {
    return Registry::instance().get(name);
}
Logger& root_logger() {
    return Registry::instance().get("");
}

}  // namespace vx::base::logging
