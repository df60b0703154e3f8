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
#include <unordered_map>
#include <utility>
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
  // A new R holding exactly the fields of a loaded object.
  template <class R>
  static R adopted(const base::json::Value& fields) {
    R record;
    record.adopt(fields);
    return record;
  }

  base::json::Value& slot(std::string_view name);
  std::string text(std::string_view name) const;
  std::int64_t integer(std::string_view name) const;
  bool flag(std::string_view name) const;

  base::json::Value fields_;
  std::string_view type_name_;
};

// A map from text keys that keeps its keys in the order of first insertion.
// Copyable and assignable (unlike a vector of pairs with const keys).
template <class V>
class OrderedMap {
 public:
  using value_type = std::pair<std::string, V>;
  using iterator = typename std::vector<value_type>::iterator;
  using const_iterator = typename std::vector<value_type>::const_iterator;

  iterator begin() { return items_.begin(); }
  iterator end() { return items_.end(); }
  const_iterator begin() const { return items_.begin(); }
  const_iterator end() const { return items_.end(); }
  std::size_t size() const noexcept { return items_.size(); }
  bool empty() const noexcept { return items_.empty(); }
  bool contains(const std::string& key) const { return index_.count(key) != 0; }

  iterator find(const std::string& key) {
    auto it = index_.find(key);
    return it == index_.end() ? items_.end() : items_.begin() + static_cast<std::ptrdiff_t>(it->second);
  }
  const_iterator find(const std::string& key) const {
    auto it = index_.find(key);
    return it == index_.end() ? items_.end() : items_.begin() + static_cast<std::ptrdiff_t>(it->second);
  }
  V& at(const std::string& key) {
    auto it = find(key);
    if (it == end()) throw std::out_of_range("no key " + key);
    return it->second;
  }
  const V& at(const std::string& key) const {
    auto it = find(key);
    if (it == end()) throw std::out_of_range("no key " + key);
    return it->second;
  }
  // Adds the entry at the end unless the key is there; gives the entry.
  std::pair<iterator, bool> emplace(const std::string& key, V value) {
    if (auto it = find(key); it != end()) return {it, false};
    index_.emplace(key, items_.size());
    items_.emplace_back(key, std::move(value));
    return {items_.end() - 1, true};
  }
  // Replaces the value under the key (its place stays) or adds it at the end.
  void insert_or_assign(const std::string& key, V value) {
    if (auto it = find(key); it != end()) {
      it->second = std::move(value);
    } else {
      emplace(key, std::move(value));
    }
  }

 private:
  std::vector<value_type> items_;
  std::unordered_map<std::string, std::size_t> index_;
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
