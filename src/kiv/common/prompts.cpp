/*
 * Puts a question to the operator and turns one line of input into a bool, with the --yes and
 * --noreboot answers settled before either stream is touched.
 */
#include "kiv/common/prompts.hpp"

#include <string>

#include "kiv/common/constants.hpp"
#include "kiv/common/logger.hpp"

namespace vx::kiv {

namespace {

bool ask(std::string_view input_msg, std::string_view output_msg, std::istream& in, std::ostream& out) {
    // Flushed so that the question is visible before the read blocks.
    out << input_msg << std::flush;
    std::string answer;
    // getline fails only when it read nothing, so a final "y" without a newline still counts as
    // yes.
    if (!std::getline(in, answer)) {
        log().info("illegal input, exit");
        return false;
    }
    if (answer == "y" || answer == "Y" || answer == "yes")
        return true;
    if (answer == "n" || answer == "N" || answer == "no") {
        log().info(output_msg);
        return false;
    }
    log().info("illegal input, exit");
    return false;
}

}  // namespace

bool ask_for_continue(const Args& args, std::string_view input_msg, std::string_view output_msg, std::istream& in,
                      std::ostream& out) {
    if (args.yes)
        return true;
    return ask(input_msg, output_msg, in, out);
}

bool ask_for_reboot(const Args& args, std::istream& in, std::ostream& out) {
    if (args.noreboot)
        return false;
    if (args.yes)
        return true;
    return ask(COMMON_REBOOT_CONFIRMED, COMMON_REBOOT_DENIED, in, out);
}

}  // namespace vx::kiv
