/*
 * Implements the lookups in table declarations, the typed reads of field values, and the
 * comparison and JSON output of whole records. A record stores only values; the column names come
 * from its table declaration, matched by position. check_width() establishes that match at
 * construction, and the other record methods rely on it. Text output of fields and records runs
 * through to_json().
 */
#include "uplift_probe/database/model/sqlite_base.hpp"

#include <fmt/format.h>

#include <stdexcept>

#include "uplift_probe/database/database_error.hpp"

namespace vx::probe::database {

namespace {

// The cases follow the order of the alternatives in FieldValue::Storage, with bool left to the
// default. A change of that order must be repeated here and in FieldValue::to_json().
const char* kind_name(const FieldValue::Storage& storage) {
    switch (storage.index()) {
        case 0:
            return "null";
        case 1:
            return "integer";
        case 2:
            return "text";
        default:
            return "boolean";
    }
}

// Being noreturn, it lets the typed reads end in a call to it without a return value.
[[noreturn]] void wrong_kind(const FieldValue& value, const char* wanted) {
    throw RecordTypeError(fmt::format("expected {} value, got {}", wanted, kind_name(value.storage())));
}

}  // namespace

std::optional<std::size_t> TableDef::column_index(std::string_view column) const noexcept {
    for (std::size_t i = 0; i < columns.size(); ++i) {
        if (columns[i].name == column)
            return i;
    }
    return std::nullopt;
}

std::size_t TableDef::require_column(std::string_view column) const {
    if (auto index = column_index(column))
        return *index;
    throw std::invalid_argument(fmt::format("table {} has no column {}", name, column));
}

std::vector<std::size_t> TableDef::key_indexes() const {
    std::vector<std::size_t> keys;
    for (std::size_t i = 0; i < columns.size(); ++i) {
        if (columns[i].primary_key)
            keys.push_back(i);
    }
    // Without a marked column the whole row serves as key: a table of three unmarked columns gives
    // {0, 1, 2}.
    if (keys.empty()) {
        for (std::size_t i = 0; i < columns.size(); ++i)
            keys.push_back(i);
    }
    return keys;
}

std::int64_t FieldValue::as_int() const {
    if (const auto* v = std::get_if<std::int64_t>(&storage_))
        return *v;
    wrong_kind(*this, "an integer");
}

const std::string& FieldValue::as_text() const {
    if (const auto* v = std::get_if<std::string>(&storage_))
        return *v;
    wrong_kind(*this, "a text");
}

bool FieldValue::as_bool() const {
    if (const auto* v = std::get_if<bool>(&storage_))
        return *v;
    wrong_kind(*this, "a boolean");
}

std::optional<std::int64_t> FieldValue::int_or_null() const {
    // Null must be tested first, since as_int() throws for null as for any other wrong kind.
    if (is_null())
        return std::nullopt;
    return as_int();
}

std::optional<std::string> FieldValue::text_or_null() const {
    if (is_null())
        return std::nullopt;
    return as_text();
}

std::optional<bool> FieldValue::bool_or_null() const {
    if (is_null())
        return std::nullopt;
    return as_bool();
}

base::json::Value FieldValue::to_json() const {
    switch (storage_.index()) {
        case 1:
            return std::get<std::int64_t>(storage_);
        case 2:
            return std::get<std::string>(storage_);
        case 3:
            return std::get<bool>(storage_);
        default:
            return nullptr;
    }
}

std::ostream& operator<<(std::ostream& out, const FieldValue& value) {
    return out << base::json::dumps(value.to_json());
}

Row::Row(std::shared_ptr<const std::vector<std::string>> names, std::vector<FieldValue> values)
    : names_(std::move(names)), values_(std::move(values)) {
    // The pointer is tested before it is dereferenced. Equal sizes are what allow the lookup by
    // name to index the values without a bounds check.
    if (!names_ || names_->size() != values_.size()) {
        throw std::invalid_argument("row names and values differ in number");
    }
}

const FieldValue& Row::operator[](std::size_t position) const {
    return values_.at(position);
}

const FieldValue& Row::operator[](std::string_view column) const {
    // The scan stops at the first match, so of two columns with the same name only the earlier can
    // be reached by name.
    for (std::size_t i = 0; i < names_->size(); ++i) {
        if ((*names_)[i] == column)
            return values_[i];
    }
    throw std::out_of_range(fmt::format("row has no column {}", column));
}

std::vector<std::pair<std::string, FieldValue>> SqliteBase::field_map() const {
    const auto& columns = table_def().columns;
    std::vector<std::pair<std::string, FieldValue>> map;
    map.reserve(values_.size());
    // columns[i] is not bounds-checked; it relies on the width check made when the record was
    // built.
    for (std::size_t i = 0; i < values_.size(); ++i)
        map.emplace_back(std::string(columns[i].name), values_[i]);
    return map;
}

base::json::Value SqliteBase::to_json() const {
    const auto& columns = table_def().columns;
    base::json::Value object = base::json::Value::object();
    for (std::size_t i = 0; i < values_.size(); ++i)
        object[std::string(columns[i].name)] = values_[i].to_json();
    return object;
}

const FieldValue& SqliteBase::get(std::string_view column) const {
    return values_.at(table_def().require_column(column));
}

std::string SqliteBase::to_string() const {
    return base::json::dumps(to_json());
}

bool SqliteBase::equals(const SqliteBase& other) const {
    // The kind is tested first, so records of unrelated types differ even if their fields agree.
    // The test asks about the type of the other record only, not the reverse.
    if (!is_same_kind(other))
        return false;
    return field_map() == other.field_map();
}

std::ostream& operator<<(std::ostream& out, const SqliteBase& record) {
    return out << record.to_string();
}

// Called from the BaseModel constructor rather than that of SqliteBase, where table_def() is still
// pure virtual. At that point the call reaches BaseModel's override, which needs only the static
// Derived::table() and no finished derived object.
void SqliteBase::check_width() const {
    if (values_.size() != table_def().columns.size()) {
        throw std::invalid_argument(fmt::format("a record of table {} needs {} values, got {}", table_def().name,
                                                table_def().columns.size(), values_.size()));
    }
}

}  // namespace vx::probe::database
