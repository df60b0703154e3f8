#include "kiv/model/logger_adapter.hpp"

namespace vx::kiv {

std::string LoggerAdapter::process(std::string_view msg, bool has_args) const {
    const std::string prefix = has_args ? base::logging::escape_format_literal(prefix_) : prefix_;
    return "[" + prefix + "]: " + std::string(msg);
}

}  // namespace vx::kiv
