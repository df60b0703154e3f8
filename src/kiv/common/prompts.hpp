// The operator's yes/no questions. Only "y", "Y" and "yes" are yes and "n", "N" and "no" no,
// matched whole; anything else, and the end of input, counts as no. --yes answers every
// question in advance, --noreboot the reboot question (with no, before --yes).
#pragma once

#include <iostream>
#include <string_view>

#include "kiv/model/args.hpp"

namespace vx::kiv {

// True to go on. Shows `input_msg` on `out`, reads one line from `in`; a no logs `output_msg`
// at info level, any other answer "illegal input, exit".
bool ask_for_continue(const Args& args, std::string_view input_msg, std::string_view output_msg,
                      std::istream& in = std::cin, std::ostream& out = std::cout);

// True to reboot now: COMMON_REBOOT_CONFIRMED asked as above, COMMON_REBOOT_DENIED logged on a no.
bool ask_for_reboot(const Args& args, std::istream& in = std::cin, std::ostream& out = std::cout);

}  // namespace vx::kiv
