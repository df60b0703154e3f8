// The stage units' logger: every line goes to the command's logger as "[<prefix>]: <message>",
// the message's own %-placeholders filled by the logger from the call's arguments.
#pragma once

#include <string>
#include <utility>

#include "base/logging.hpp"

namespace vx::kiv {

class LoggerAdapter {
  public:
    LoggerAdapter(base::logging::Logger& logger, std::string prefix) : logger_(logger), prefix_(std::move(prefix)) {}

    base::logging::Logger& logger() const noexcept { return logger_; }
    const std::string& prefix() const noexcept { return prefix_; }
    // "[<prefix>]: <msg>"; with `has_args` a "%" of the prefix is kept as written.
    std::string process(std::string_view msg, bool has_args) const;

    template <class... Args>
    void log(int level, base::logging::Message message, const Args&... args) {
        if (!logger_.is_enabled_for(level))
            return;
        const std::string text = process(message.text, sizeof...(Args) > 0);
        logger_.log(level, base::logging::Message(text, message.where), args...);
    }
    template <class... Args>
    void debug(base::logging::Message message, const Args&... args) {
        log(base::logging::DEBUG, message, args...);
    }
    template <class... Args>
    void info(base::logging::Message message, const Args&... args) {
        log(base::logging::INFO, message, args...);
    }
    template <class... Args>
    void warning(base::logging::Message message, const Args&... args) {
        log(base::logging::WARNING, message, args...);
    }
    template <class... Args>
    void error(base::logging::Message message, const Args&... args) {
        log(base::logging::ERROR, message, args...);
    }

  private:
    base::logging::Logger& logger_;
    std::string prefix_;
};

}  // namespace vx::kiv
