/*
 * Forwards to the free load_json_file; the collect:: qualifier keeps the call from recursing.
 */
#include "collect/collect_datastruct/collect_side.hpp"

#include "collect/collect_tool/utils.hpp"

namespace vx::collect {

base::json::Value CollectSide::load_json_file(const std::string& path) {
    return collect::load_json_file(path);
}

}  // namespace vx::collect
