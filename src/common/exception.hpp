// The error types that reach the user.
#pragma once

#include <exception>
#include <string>
#include <string_view>
#include <vector>

namespace vx::common {

// The one error type for every failure the user must see. Its text is the
// message with "Abnormal exit, error: " in front, unless the message already
// begins with "Abnormal exit, error:".
class BaseCustomException : public std::exception {
  public:
    explicit BaseCustomException(std::string message);

    const std::string& message() const noexcept { return message_; }
    void set_message(std::string message);

    // The text for a message, as what() gives it.
    static std::string text_for(std::string_view message);

    const char* what() const noexcept override { return text_.c_str(); }

  private:
    std::string message_;
    std::string text_;
};

// Raised for a log type that is not one of the known types. Not a
// BaseCustomException; its text is its message alone.
class LogTypeError : public std::exception {
  public:
    // The message lists the log types that LogType knows at this moment.
    explicit LogTypeError(std::string_view log_type);
    // `valid_types` are the known log types, in their order.
    LogTypeError(std::string_view log_type, const std::vector<std::string>& valid_types);

    const std::string& message() const noexcept { return message_; }
    const char* what() const noexcept override { return message_.c_str(); }

  private:
    std::string message_;
};

}  // namespace vx::common
