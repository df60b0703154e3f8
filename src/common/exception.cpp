/*
 * Keeps a message together with a text derived from it, which gains a fixed prefix unless the
 * message already starts with one. set_message() rebuilds the text so that the two agree.
 * LogTypeError composes its message from the rejected type and the list of valid ones.
 */
#include "common/exception.hpp"

#include "base/text.hpp"
#include "common/constants/choices.hpp"

namespace vx::common {

namespace {
// Lacks the final space of kPrefix, so "Abnormal exit, error:x" also counts as prefixed and stays
// unchanged.
constexpr std::string_view kPrefixTest = "Abnormal exit, error:";
constexpr std::string_view kPrefix = "Abnormal exit, error: ";
}  // namespace

BaseCustomException::BaseCustomException(std::string message)
    : message_(std::move(message)), text_(text_for(message_)) {}

void BaseCustomException::set_message(std::string message) {
    message_ = std::move(message);
    text_ = text_for(message_);
}

std::string BaseCustomException::text_for(std::string_view message) {
    // substr stops at the end of a shorter message, which then compares unequal and gets the
    // prefix.
    if (message.substr(0, kPrefixTest.size()) == kPrefixTest)
        return std::string(message);
    std::string text(kPrefix);
    text += message;
    return text;
}

LogTypeError::LogTypeError(std::string_view log_type) : LogTypeError(log_type, LogType::get_log_types()) {}

LogTypeError::LogTypeError(std::string_view log_type, const std::vector<std::string>& valid_types) {
    message_ = "the log type [";
    message_ += log_type;
    message_ += "] does not exist, please select a log type from ";
    message_ += base::text::repr(valid_types);
}

}  // namespace vx::common
