#pragma once
// The kiv tests' log: the command's logger writes below a temporary folder (never the real
// /var/log/kiv.log) and is captured whole.
#include <string>
#include <vector>

#include "base/logging.hpp"
#include "kiv/common/logger.hpp"
#include "support/files.hpp"
#include "support/unit_helpers.hpp"

namespace vx::kiv::testing {

// Inside tests/sandbox/run the fixed paths are the sandbox's own.
inline bool in_sandbox() {
    const char* flag = std::getenv("VX_SANDBOX");
    return flag != nullptr && std::string(flag) == "1";
}

// Records every line the command's logger receives, as "LEVEL:message".
class KivLog : public vx::test::LogCapture {
  public:
    KivLog() : vx::test::LogCapture(log()) {}
};

}  // namespace vx::kiv::testing
