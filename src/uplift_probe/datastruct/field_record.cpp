#include "uplift_probe/datastruct/field_record.hpp"

#include <fmt/format.h>

namespace vx::probe {

namespace json = base::json;

MissingFieldError::MissingFieldError(std::string_view record, std::string_view field)
    : std::out_of_range(fmt::format("'{}' object has no attribute '{}'", record, field)) {}

FieldRecord::FieldRecord(std::string_view type_name) : fields_(json::Value::object()), type_name_(type_name) {}

bool FieldRecord::has_field(std::string_view name) const { return fields_.contains(name); }

std::vector<std::string> FieldRecord::field_names() const {
  std::vector<std::string> names;
  for (auto it = fields_.begin(); it != fields_.end(); ++it) names.push_back(it.key());
  return names;
}

const json::Value& FieldRecord::get(std::string_view name) const {
  auto it = fields_.find(name);
  if (it == fields_.end()) throw MissingFieldError(type_name_, name);
  return *it;
}

void FieldRecord::set(std::string_view name, json::Value value) { fields_[std::string(name)] = std::move(value); }

void FieldRecord::adopt(const json::Value& fields) {
  if (!fields.is_object()) {
    throw RecordShapeError(fmt::format("{} record must be read from an object, not {}", type_name_,
                                       fields.type_name()));
  }
  fields_ = fields;
}

json::Value& FieldRecord::slot(std::string_view name) {
  auto it = fields_.find(name);
  if (it == fields_.end()) throw MissingFieldError(type_name_, name);
  return *it;
}

std::string FieldRecord::text(std::string_view name) const { return get(name).get<std::string>(); }

std::int64_t FieldRecord::integer(std::string_view name) const { return get(name).get<std::int64_t>(); }

bool FieldRecord::flag(std::string_view name) const { return get(name).get<bool>(); }

std::string text_form(const json::Value& value) {
  if (value.is_string()) return value.get<std::string>();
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

}  // namespace vx::probe
