#pragma once

// Common ground of the check-side result records: a record is an ordered JSON
// object of its fields. A new record holds the fields its constructor creates,
// in that order; a record read from a file holds exactly the fields the file
// has, in the file's order (missing ones stay missing, unknown ones are kept
// and written back). Typed accessors read and write the known fields; get/set
// reach any field by name.

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.hpp"

namespace vx::probe {

// Reading a field that the record does not have.
class MissingFieldError : public std::out_of_range {
 public:
  MissingFieldError(std::string_view record, std::string_view field);
};

// A value of the wrong kind where a record expects one of its own kinds.
class RecordShapeError : public std::invalid_argument {
 public:
  explicit RecordShapeError(const std::string& what) : std::invalid_argument(what) {}
};

class FieldRecord {
 public:
  virtual ~FieldRecord() = default;

  bool has_field(std::string_view name) const;
  std::vector<std::string> field_names() const;

  // Any field by name; MissingFieldError when absent. For a nested record
  // (one with a typed accessor) use that accessor: the field here only holds
  // its place.
  const base::json::Value& get(std::string_view name) const;
  // Replaces a field's value, or adds the field at the end.
  void set(std::string_view name, base::json::Value value);

  // The record as its JSON object (nested records as their own objects).
  virtual base::json::Value to_json() const { return fields_; }

  // The record's type name, as errors name it.
  std::string_view type_name() const noexcept { return type_name_; }

 protected:
  explicit FieldRecord(std::string_view type_name);
  FieldRecord(const FieldRecord&) = default;
  FieldRecord(FieldRecord&&) noexcept = default;
  FieldRecord& operator=(const FieldRecord&) = default;
  FieldRecord& operator=(FieldRecord&&) noexcept = default;

  // Takes a loaded object as the record's fields; RecordShapeError for anything else.
  void adopt(const base::json::Value& fields);

  base::json::Value& slot(std::string_view name);
  std::string text(std::string_view name) const;
  std::int64_t integer(std::string_view name) const;
  bool flag(std::string_view name) const;

  base::json::Value fields_;
  std::string_view type_name_;
};

// The text form of a value as messages and details take it: a text unchanged,
// a number in decimal, anything else as its Python repr.
std::string text_form(const base::json::Value& value);

// Python's truth value of a JSON value (null, "", 0, false, [] and {} are false).
bool truthy(const base::json::Value& value);

namespace record_detail {

// Children of a record kept as their own typed objects. The parent keeps a
// placeholder under the child's name so that the field order stays.
template <class R>
std::optional<R> load_child(const base::json::Value& fields, std::string_view name) {
  auto it = fields.find(name);
  if (it == fields.end() || !it->is_object()) return std::nullopt;
  return R::from_json(*it);
}

template <class R>
std::optional<std::vector<R>> load_children(const base::json::Value& fields, std::string_view name,
                                            std::string_view parent) {
  auto it = fields.find(name);
  if (it == fields.end() || !it->is_array()) return std::nullopt;
  std::vector<R> out;
  out.reserve(it->size());
  for (const auto& element : *it) {
    if (!element.is_object()) {
      throw RecordShapeError(std::string(parent) + "." + std::string(name) + " holds an element that is no object");
    }
    out.push_back(R::from_json(element));
  }
  return out;
}

// The typed child of `record` under `name`: MissingFieldError when the record
// lacks the field, RecordShapeError when the field holds no such record.
template <class T>
T& typed_child(std::optional<T>& child, const FieldRecord& record, std::string_view name) {
  if (!record.has_field(name)) throw MissingFieldError(record.type_name(), name);
  if (!child) {
    throw RecordShapeError(std::string(record.type_name()) + "." + std::string(name) + " holds " +
                           record.get(name).type_name() + ", not its record");
  }
  return *child;
}

template <class T>
const T& typed_child(const std::optional<T>& child, const FieldRecord& record, std::string_view name) {
  return typed_child(const_cast<std::optional<T>&>(child), record, name);
}

template <class R>
base::json::Value children_json(const std::vector<R>& children) {
  base::json::Value out = base::json::Value::array();
  for (const auto& child : children) out.push_back(child.to_json());
  return out;
}

}  // namespace record_detail

}  // namespace vx::probe
