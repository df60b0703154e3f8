// The swap stage (sub-command swap): the package pairs of kiv.conf's [swap] section (source_rpm
// and target_rpm, names separated by white space, paired by position) are swapped one by one with
// "dnf swap -y", after one confirmation. Every line is logged behind "[Swap]: ".
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "kiv/common/constants.hpp"
#include "kiv/model/args.hpp"

namespace vx::kiv {

struct SwapPrograms {
    std::string kiv_conf = std::string(COMMON_KIV_CONF_PATH);
    std::string dnf = "/usr/bin/dnf";
    // Found on the search path.
    std::string rpm = "rpm";
    // Ends the process when the operator declines (std::exit, so that the lock is released).
    std::function<void(int)> finish = [](int status) { std::exit(status); };
};

// true when every installed source was swapped (a missing dnf: true after the warning "can not
// find dnf in your systemd, exit"); false after "fail to swap %s to %s" at the first failing
// pair. A declined question ends the process through `programs.finish(0)` before any swap.
bool do_swap(const Args& args, const std::vector<std::string>& source_list, const std::vector<std::string>& target_list,
             const SwapPrograms& programs = {});

// The whole stage: banner, start time, the two lists (false after "number of source_rpm and
// target_rpm must be same"; true after "source_rpm and target_rpm list is empty, exit" for none),
// do_swap (false after "swap failed, please check your configure"), "complete swap stage".
// When it ends well without a swap (no pairs, no dnf, no source installed),
// run_state().swap_untouched says why.
bool for_swap_process(const Args& args, const SwapPrograms& programs = {});

}  // namespace vx::kiv
