// The bridge layout that `brctl show` prints: which interface is a port of which bridge.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vx::common {

// (interface, bridge) for every port in `brctl show` output, in the order printed. The first line
// is the column header. A bridge's line holds its name, id, STP flag and its first port; each
// further port stands alone on a continuation line below it and belongs to the same bridge; a
// bridge line of three fields has no port. An interface named twice keeps its first place and
// takes the later bridge.
std::vector<std::pair<std::string, std::string>> bridge_ports(std::string_view brctl_show_output);

}  // namespace vx::common
