#include "uplift_probe/datastruct/field_record.hpp"

#include <ctime>

#include <fmt/format.h>

namespace vx::probe {

namespace json = base::json;

std::string text_form(const json::Value& value) {
    if (value.is_string())
        return value.get<std::string>();
    if (value.is_number_integer()) {
        return value.is_number_unsigned() ? std::to_string(value.get<std::uint64_t>())
                                          : std::to_string(value.get<std::int64_t>());
    }
    return json::repr(value);
}

bool truthy(const json::Value& value) {
    switch (value.type()) {
        case json::Value::value_t::null:
            return false;
        case json::Value::value_t::boolean:
            return value.get<bool>();
        case json::Value::value_t::string:
            return !value.get_ref<const std::string&>().empty();
        case json::Value::value_t::number_integer:
            return value.get<std::int64_t>() != 0;
        case json::Value::value_t::number_unsigned:
            return value.get<std::uint64_t>() != 0;
        case json::Value::value_t::number_float:
            return value.get<double>() != 0.0;
        case json::Value::value_t::array:
        case json::Value::value_t::object:
            return !value.empty();
        default:
            return true;
    }
}

double now_seconds() {
    struct timespec now {};
    ::clock_gettime(CLOCK_REALTIME, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

std::string local_time_stamp(double seconds) {
    const std::time_t whole = static_cast<std::time_t>(seconds);
    std::tm local{};
    ::localtime_r(&whole, &local);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y%m%d%H%M%S", &local);
    return stamp;
}

}  // namespace vx::probe
