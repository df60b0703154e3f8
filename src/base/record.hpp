// The base of the system's records: the fields are an ordered JSON object. A new record holds
// the fields its constructor creates, in that order; a record loaded from a file holds exactly
// the members the file has (absent stays absent, unknown ones are kept) and is written back in
// the same order. Records offer typed accessors on top; get/set reach any field by name.
#pragma once

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "base/json.hpp"

namespace vx::base {

// Reading a field that the record does not have (a loaded record whose file lacked it).
class MissingFieldError : public std::out_of_range {
  public:
    MissingFieldError(std::string_view record, std::string_view field)
        : std::out_of_range(fmt::format("'{}' object has no attribute '{}'", record, field)) {}
};

// A value of the wrong shape where a record expects one of its own (a top level that is not
// an object, an entry that is not).
class RecordShapeError : public std::invalid_argument {
  public:
    using std::invalid_argument::invalid_argument;
};

class Record {
  public:
    // The record's JSON form: its fields in order. Records that keep nested records as typed
    // objects give their own form, with those records in their places.
    const json::Value& to_json() const noexcept { return fields_; }
    // The same, taken out of a record that is done with.
    json::Value take_json() && noexcept { return std::move(fields_); }

    bool has(std::string_view name) const { return fields_.find(std::string(name)) != fields_.end(); }

    const json::Value& get(std::string_view name) const {
        const auto it = fields_.find(std::string(name));
        if (it == fields_.end())
            throw MissingFieldError(record_name_, name);
        return *it;
    }
    json::Value& get(std::string_view name) {
        const auto it = fields_.find(std::string(name));
        if (it == fields_.end())
            throw MissingFieldError(record_name_, name);
        return *it;
    }

    // The field when it holds a map; an empty map when it is absent or holds something else.
    const json::Value& map_or_empty(std::string_view name) const {
        static const json::Value empty = json::Value::object();
        const auto it = fields_.find(std::string(name));
        return it != fields_.end() && it->is_object() ? *it : empty;
    }

    // Replaces a field in place, or adds it at the end.
    void set(std::string_view name, json::Value value) { fields_[std::string(name)] = std::move(value); }

    // Takes `fields` (a JSON object) as the whole field set.
    void replace_fields(json::Value fields) {
        if (!fields.is_object()) {
            throw RecordShapeError(fmt::format("{} cannot be loaded from a JSON {}", record_name_, fields.type_name()));
        }
        fields_ = std::move(fields);
    }

    // The record's type name, as errors name it.
    const std::string& record_name() const noexcept { return record_name_; }

  protected:
    explicit Record(std::string record_name) : record_name_(std::move(record_name)) {}

    // A new R holding exactly the fields of a loaded object.
    template <class R>
    static R loaded(json::Value fields) {
        R record;
        record.replace_fields(std::move(fields));
        return record;
    }

    std::string text_field(std::string_view name) const { return get(name).get<std::string>(); }
    std::vector<std::string> text_list_field(std::string_view name) const {
        return get(name).get<std::vector<std::string>>();
    }
    std::int64_t integer_field(std::string_view name) const { return get(name).get<std::int64_t>(); }
    bool flag_field(std::string_view name) const { return get(name).get<bool>(); }

    json::Value fields_ = json::Value::object();

  private:
    std::string record_name_;
};

// A map that keeps its keys in insertion order, with lookup by key.
template <class V>
class OrderedMap {
  public:
    using value_type = std::pair<std::string, V>;

    bool contains(const std::string& key) const { return index_.count(key) != 0; }
    std::size_t size() const noexcept { return items_.size(); }
    bool empty() const noexcept { return items_.empty(); }

    // Stores `value` under `key`; an existing key keeps its position and takes the new value.
    V& insert_or_assign(const std::string& key, V value) {
        if (const auto it = index_.find(key); it != index_.end()) {
            items_[it->second].second = std::move(value);
            return items_[it->second].second;
        }
        index_.emplace(key, items_.size());
        items_.emplace_back(key, std::move(value));
        return items_.back().second;
    }
    // Removes `key`; the other keys keep their order. False when it was absent.
    bool erase(const std::string& key) {
        const auto it = index_.find(key);
        if (it == index_.end())
            return false;
        const std::size_t pos = it->second;
        index_.erase(it);
        items_.erase(items_.begin() + static_cast<std::ptrdiff_t>(pos));
        for (auto& entry : index_) {
            if (entry.second > pos)
                --entry.second;
        }
        return true;
    }
    const V& at(const std::string& key) const { return items_.at(index_.at(key)).second; }
    V& at(const std::string& key) { return items_.at(index_.at(key)).second; }
    // The value under `key`, or null.
    const V* find(const std::string& key) const {
        const auto it = index_.find(key);
        return it == index_.end() ? nullptr : &items_[it->second].second;
    }
    V* find(const std::string& key) {
        const auto it = index_.find(key);
        return it == index_.end() ? nullptr : &items_[it->second].second;
    }

    auto begin() const { return items_.begin(); }
    auto end() const { return items_.end(); }
    auto begin() { return items_.begin(); }
    auto end() { return items_.end(); }

    // The values' JSON forms as the members of an object, in order, without a copy (for values
    // that keep their JSON form).
    json::Members members() const requires std::is_lvalue_reference_v<decltype(std::declval<const V&>().to_json())> {
        json::Members out;
        out.reserve(items_.size());
        for (const auto& [key, value] : items_)
            out.emplace_back(key, &value.to_json());
        return out;
    }

    // A JSON object of the values' JSON forms, in order.
    json::Value to_json() const {
        json::Value out = json::Value::object();
        for (const auto& [key, value] : items_)
            out[key] = value.to_json();
        return out;
    }

  private:
    std::vector<value_type> items_;
    std::unordered_map<std::string, std::size_t> index_;
};

}  // namespace vx::base
