// The options of the parsed command line that the library reads: --yes / -y, --noreboot and
// the pre-upgrade stage's --local.
#pragma once

namespace vx::kiv {

struct Args {
    bool yes = false;
    bool noreboot = false;
    bool local = false;
};

}  // namespace vx::kiv
