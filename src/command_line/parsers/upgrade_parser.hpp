// The front end "Velantrimox-upgrade" of the frame: no sub-commands of its own.
#pragma once

#include "command_line/argparse.hpp"
#include "command_line/parsers/base_parser.hpp"

namespace vx::cli {

class UpgradeParser : public BaseParser {
  public:
    UpgradeParser();

    argparse::SubParsers* action = nullptr;
};

}  // namespace vx::cli
