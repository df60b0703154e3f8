// The partition stage of Velantrimox-upgrade: the second root from the backup settings, the
// [partition] section read into a plan, the plan carried out (clearing, partitions, volumes,
// mounts below the second root, its fstab) and the written data flushed to the disks.
#pragma once

#include <cstdlib>
#include <functional>
#include <iostream>

#include "kiv/common/runner.hpp"
#include "kiv/model/args.hpp"
#include "kiv/partition/plan.hpp"

namespace vx::kiv::partition {

struct StageIo {
    std::istream& in = std::cin;
    std::ostream& out = std::cout;
    // Ends the command when the operator does not confirm the clearing (status 0).
    std::function<void(int)> finish = [](int status) { std::exit(status); };
    std::function<bool()> flush = flush_data_to_disk;
};

// The stage over `plan` (its paths and protected set as the caller set them); true when the whole
// layout is made. A second root that is "/" itself, also through links, is refused.
bool run_partition_stage(Partition& plan, const Args& args, const StageIo& io = {});

// The stage over the running host's plan (Partition()).
bool for_partition_process(const Args& args);

}  // namespace vx::kiv::partition
