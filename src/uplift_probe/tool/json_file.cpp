#include "uplift_probe/tool/json_file.hpp"

#include "common/logger_generator.hpp"

namespace vx::probe {

const common::JsonFileStyle& json_file_style() {
    static const common::JsonFileStyle style{.ensure_ascii = true, .encode = {}, .log = &common::UPLIFT_PROBE_LOG};
    return style;
}

void recurse_chmod(const std::string& path, mode_t dir_mode, mode_t file_mode) {
    common::recurse_chmod(path, dir_mode, file_mode, common::UPLIFT_PROBE_LOG());
}

}  // namespace vx::probe
