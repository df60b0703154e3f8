/*
 * Turns the bare file name of a smoke test into a verdict. The name leads to two places, the
 * script in the installed folder and a log folder of its own, and run_script joins both. A missing
 * script fails the check before any folder is made or process started; otherwise the policy judges
 * the outcome.
 */
#include "env_check/check_actor/upgraded_env_check/qz_base_actor.hpp"

#include "base/fs.hpp"
#include "base/text.hpp"
#include "common/constants/configs.hpp"
#include "common/constants/paths.hpp"
#include "common/logger_generator.hpp"
#include "env_check/check_actor/host_files.hpp"

namespace vx::env_check {

std::string QzBaseActor::sh_dir() {
    return on_host(base::fs::join(common::SOURCES_DIR, "env_check", "smoke_test/local_sh"));
}

std::string QzBaseActor::log_dir(std::string_view sh_file) {
    const std::string stem = std::get<0>(base::text::partition(sh_file, "."));
    return on_host(base::fs::join(VL_LOG_DIR, "smoke-test", stem));
}

ReturnMessage QzBaseActor::run_script(std::string_view sh_file) {
    auto& log = common::UPLIFT_PROBE_LOG();
    const std::string file(sh_file);
    log.info("start " + file + " check");
    const base::json::Value message = base::json::Value::object();
    const std::string script = base::fs::join(sh_dir(), file);
    if (!base::fs::exists(script)) {
        log.error("Add the test script: " + script);
        return ReturnMessage(FAIL, "Add the test script: " + script, message,
                             "The test case script does not exist: " + script);
    }
    const std::string logs = log_dir(sh_file);
    base::fs::make_dirs(logs, common::DIR_MODE);
    // For "qz_test_cat_001.sh" the folder ends in qz_test_cat_001, so the log is
    // qz_test_cat_001/qz_test_cat_001.log.
    const std::string log_file = base::fs::join(logs, base::fs::basename(logs) + ".log");
    // Null input gives a command that reads standard input an immediate end of file instead of a
    // wait. The trace of bash -x goes to standard error, so joining the streams keeps it beside
    // the output it explains.
    const base::process::Outcome outcome =
        base::process::execute({"bash", "-x", script}, kScriptPolicy,
                               {.input = base::process::Input::null(),
                                .out = base::process::Output::file(log_file, true, common::LOG_MODE_WRITING),
                                .err = base::process::Output::to_stdout()});
    // Used for the log line only: a run without a usable status reads "None" there, while the
    // verdict comes from the policy.
    const std::string status = outcome.status && !outcome.failed_to_run() ? std::to_string(*outcome.status) : "None";
    log.info("The result of running the " + file + " script is " + status);
    if (!kScriptPolicy.failed(outcome))
        return ReturnMessage(SUCCESS, "", message, "");
    log.error("Failed to execute the script: " + script + ",Check the logs in the " + logs + " directory.");
    return ReturnMessage(FAIL, "Check the logs in the " + logs + " directory.", message,
                         "Failed to execute the script: " + script);
}

}  // namespace vx::env_check
