#include "command_line/parsers/upgrade_parser.hpp"

namespace vx::cli {

UpgradeParser::UpgradeParser() {
    command_name = "Velantrimox-upgrade";
    main_description = "Velantrimox-upgrade is used for upgrade";
    main_parser = _get_main_parser();
    action = &_get_action();
}

}  // namespace vx::cli
