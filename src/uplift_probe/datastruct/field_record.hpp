#pragma once

// What the check-side result records add to the shared record base
// (base/record.hpp): nested records kept as typed objects in their parent's
// field order, the text form and truth value of field values, and the
// clock and time stamp of their summaries.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.hpp"
#include "base/record.hpp"

namespace vx::probe {

using base::MissingFieldError;
using base::OrderedMap;
using base::Record;
using base::RecordShapeError;

// The text form of a value as messages and details take it: a text unchanged,
// a number in decimal, anything else as its Python repr.
std::string text_form(const base::json::Value& value);

// Python's truth value of a JSON value (null, "", 0, false, [] and {} are false).
bool truthy(const base::json::Value& value);

// The current time in seconds since the epoch, with its fraction.
double now_seconds();
// The local time of `seconds` as the result records stamp it: "%Y%m%d%H%M%S".
std::string local_time_stamp(double seconds);

namespace record_detail {

// Children of a record kept as their own typed objects. The parent keeps a
// placeholder under the child's name so that the field order stays.
template <class R>
std::optional<R> load_child(const base::json::Value& fields, std::string_view name) {
    auto it = fields.find(name);
    if (it == fields.end() || !it->is_object())
        return std::nullopt;
    return R::from_json(*it);
}

template <class R>
std::optional<std::vector<R>> load_children(const base::json::Value& fields, std::string_view name,
                                            std::string_view parent) {
    auto it = fields.find(name);
    if (it == fields.end() || !it->is_array())
        return std::nullopt;
    std::vector<R> out;
    out.reserve(it->size());
    for (const auto& element : *it) {
        if (!element.is_object()) {
            throw RecordShapeError(std::string(parent) + "." + std::string(name) +
                                   " holds an element that is no object");
        }
        out.push_back(R::from_json(element));
    }
    return out;
}

// The typed child of `record` under `name`: MissingFieldError when the record
// lacks the field, RecordShapeError when the field holds no such record.
template <class T>
T& typed_child(std::optional<T>& child, const Record& record, std::string_view name) {
    if (!record.has(name))
        throw MissingFieldError(record.record_name(), name);
    if (!child) {
        throw RecordShapeError(record.record_name() + "." + std::string(name) + " holds " +
                               record.get(name).type_name() + ", not its record");
    }
    return *child;
}

template <class T>
const T& typed_child(const std::optional<T>& child, const Record& record, std::string_view name) {
    return typed_child(const_cast<std::optional<T>&>(child), record, name);
}

template <class R>
base::json::Value children_json(const std::vector<R>& children) {
    base::json::Value out = base::json::Value::array();
    for (const auto& child : children)
        out.push_back(child.to_json());
    return out;
}

}  // namespace record_detail

}  // namespace vx::probe
