// The words a line of the [partition] section may begin with and the file-system types its
// lines may name. Shared constants: every partition plan refers to these same lists.
#pragma once

#include <array>
#include <string_view>

namespace vx::kiv {

struct PartitionCommand {
    static constexpr std::array<std::string_view, 4> part_command{"clearpart", "part", "volgroup", "logvol"};
    static constexpr std::array<std::string_view, 2> part_type{"ext3", "ext4"};
};

}  // namespace vx::kiv
