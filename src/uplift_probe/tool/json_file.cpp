/*
 * Binds the shared JSON reader and the mode changer to the check side's style and log.
 */
#include "uplift_probe/tool/json_file.hpp"

#include "common/exception.hpp"
#include "common/logger_generator.hpp"

namespace vx::probe {

const common::JsonFileStyle& json_file_style() {
    static const common::JsonFileStyle style{.ensure_ascii = true, .encode = {}, .log = &common::UPLIFT_PROBE_LOG};
    return style;
}

// Only parse errors are reworded here, with `what` naming the kind of file in the message; other
// exceptions from the shared reader pass through unchanged.
base::json::Value load_json_file(const std::string& file_path, std::string_view what) {
    try {
        return common::load_json_file(file_path, json_file_style());
    } catch (const base::json::ParseError& e) {
        throw common::BaseCustomException(std::string(what) + " " + file_path + " is not valid JSON: " + e.what());
    }
}

void recurse_chmod(const std::string& path, mode_t dir_mode, mode_t file_mode) {
    common::recurse_chmod(path, dir_mode, file_mode, common::UPLIFT_PROBE_LOG());
}

}  // namespace vx::probe
