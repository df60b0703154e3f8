// The collection records build on the shared record base (base/record.hpp).
//
// The collection side and the check side share these definitions; where the two differ (the
// JSON reader, the name of an address field) a record is a class template over a `Side` that
// supplies `load_json_file(path)` and the names.
#pragma once

#include <string>
#include <utility>

#include "base/json.hpp"
#include "base/record.hpp"
#include "base/uuid.hpp"

namespace vx::collect {

using base::MissingFieldError;
using base::OrderedMap;
using base::Record;
using base::RecordShapeError;

// `object[key]` when present (null included), else `fallback`.
inline base::json::Value member_or(const base::json::Value& object, const std::string& key,
                                   base::json::Value fallback) {
    const auto it = object.find(key);
    return it == object.end() ? std::move(fallback) : *it;
}

// The same, moved out of `object`.
inline base::json::Value take_member_or(base::json::Value& object, const std::string& key, base::json::Value fallback) {
    const auto it = object.find(key);
    return it == object.end() ? std::move(fallback) : std::move(*it);
}

// The collection records name themselves by a new version-1 UUID.
using base::uuid1;

}  // namespace vx::collect
