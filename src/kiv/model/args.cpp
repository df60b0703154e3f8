#include "kiv/model/args.hpp"

namespace vx::kiv {

std::string_view sub_command_name(SubCommand command) noexcept {
    switch (command) {
        case SubCommand::None:
            return "";
        case SubCommand::PreUpgrade:
            return "pre-upgrade";
        case SubCommand::PreRollback:
            return "pre-rollback";
        case SubCommand::Rescue:
            return "rescue";
        case SubCommand::Remove:
            return "remove";
        case SubCommand::Check:
            return "check";
        case SubCommand::Backup:
            return "backup";
        case SubCommand::Partition:
            return "partition";
        case SubCommand::Swap:
            return "swap";
    }
    return "";
}

}  // namespace vx::kiv
