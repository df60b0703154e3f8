#include "kiv/swap/swap_stage.hpp"

#include <cstdlib>

#include "base/fs.hpp"
#include "base/text.hpp"
#include "kiv/common/config_access.hpp"
#include "kiv/common/host_boot.hpp"
#include "kiv/common/kiv_conf.hpp"
#include "kiv/common/logger.hpp"
#include "kiv/common/prompts.hpp"
#include "kiv/common/runner.hpp"
#include "kiv/model/logger_adapter.hpp"
#include "kiv/workflow/run_state.hpp"

namespace vx::kiv {

namespace {

LoggerAdapter& swap_log() {
    static LoggerAdapter adapter(log(), "Swap");
    return adapter;
}

}  // namespace

bool do_swap(const Args& args, const std::vector<std::string>& source_list, const std::vector<std::string>& target_list,
             const SwapPrograms& programs) {
    LoggerAdapter& log = swap_log();
    log.info("start to do swap");
    if (!base::fs::exists(programs.dnf)) {
        log.warning("can not find dnf in your systemd, exit");
        run_state().swap_untouched = programs.dnf + " is missing";
        return true;
    }
    for (std::size_t i = 0; i < source_list.size(); ++i)
        log.info("%s to %s", source_list[i], target_list[i]);
    if (!ask_for_continue(args, COMMON_SWAP_CONFIRMED, COMMON_SWAP_NO)) {
        programs.finish(0);
        return false;
    }
    std::size_t swapped = 0;
    for (std::size_t i = 0; i < source_list.size(); ++i) {
        const std::string& source = source_list[i];
        const std::string& target = target_list[i];
        if (shell_cmd({programs.rpm, "-q", source}).first != 0) {
            log.warning("package:%s not installed in your system, skip.", source);
            continue;
        }
        if (shell_cmd({programs.dnf, "swap", "-y", source, target}).first != 0) {
            log.error("fail to swap %s to %s", source, target);
            return false;
        }
        ++swapped;
    }
    if (swapped == 0)
        run_state().swap_untouched = "no source_rpm of [swap] is installed";
    return true;
}

bool for_swap_process(const Args& args, const SwapPrograms& programs) {
    LoggerAdapter& log = swap_log();
    log_stage_opening(log, COMMON_SWAP_STAGE);
    const std::vector<std::string> sources =
        base::text::split_whitespace(get_item_value(programs.kiv_conf, kiv_conf::SOURCE_RPM));
    const std::vector<std::string> targets =
        base::text::split_whitespace(get_item_value(programs.kiv_conf, kiv_conf::TARGET_RPM));
    if (sources.size() != targets.size()) {
        log.error("number of source_rpm and target_rpm must be same");
        return false;
    }
    if (sources.empty()) {
        log.info("source_rpm and target_rpm list is empty, exit");
        run_state().swap_untouched = "[swap] of " + programs.kiv_conf + " names no pairs (source_rpm, target_rpm)";
        return true;
    }
    if (!do_swap(args, sources, targets, programs)) {
        log.error("swap failed, please check your configure");
        return false;
    }
    log.info("complete swap stage");
    return true;
}

}  // namespace vx::kiv
