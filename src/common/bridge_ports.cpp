/*
 * Reads the printed table line by line, carrying the current bridge from its own line down to the
 * continuation lines, and tells the kinds of line apart by their number of fields.
 */
#include "common/bridge_ports.hpp"

#include "base/text.hpp"

namespace vx::common {

std::vector<std::pair<std::string, std::string>> bridge_ports(std::string_view brctl_show_output) {
    std::vector<std::pair<std::string, std::string>> ports;
    const auto add = [&ports](const std::string& port, const std::string& bridge) {
        for (auto& entry : ports) {
            if (entry.first == port) {
                entry.second = bridge;
                return;
            }
        }
        ports.emplace_back(port, bridge);
    };
    const std::vector<std::string> lines = base::text::splitlines(brctl_show_output);
    std::string bridge;
    for (std::size_t i = 1; i < lines.size(); ++i) {
        const std::vector<std::string> fields = base::text::split_whitespace(lines[i]);
        // With four fields or more the last one is the port: "br0 8000.01 no eth0" gives (eth0,
        // br0).
        if (fields.size() > 3) {
            bridge = fields.front();
            add(fields.back(), bridge);
        } else if (fields.size() == 3) {
            bridge = fields.front();
        } else if (fields.size() == 1 && !bridge.empty() && (lines[i][0] == ' ' || lines[i][0] == '\t')) {
            add(fields.front(), bridge);
        } else if (!fields.empty()) {
            // A line of another shape ends the current bridge, so ports below it are not credited
            // to the wrong one; blank lines change nothing.
            bridge.clear();
        }
    }
    return ports;
}

}  // namespace vx::common
