#pragma once

// Common ground of the table records read from SQLite files: column and table
// declarations, the value of one field, rows of chosen columns, and the record
// base `SqliteBase` with equality by field values and a JSON text form.

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <ostream>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "base/json.hpp"

namespace vx::probe::database {

enum class ColumnType { Integer, Text, Boolean };

// One column of a mapped table. The flags describe the table as the database
// file already holds it; nothing here creates or alters a table.
struct ColumnDef {
    std::string_view name;
    ColumnType type = ColumnType::Text;
    bool primary_key = false;
    bool index = false;
    bool not_null = false;
    bool unique = false;
    std::optional<int> length = std::nullopt;  // declared length of a string column, not enforced
};

// A mapped table: its name and its columns in declared order.
struct TableDef {
    std::string_view name;
    std::span<const ColumnDef> columns;

    // Position of a column, or nullopt when the table has no such column.
    std::optional<std::size_t> column_index(std::string_view column) const noexcept;
    // Position of a column; throws std::invalid_argument for an unknown column.
    std::size_t require_column(std::string_view column) const;
    // Positions of the primary-key columns; all columns when none is marked.
    std::vector<std::size_t> key_indexes() const;
};

// The value of one field: null, an integer, a text or a truth value.
class FieldValue {
  public:
    using Storage = std::variant<std::monostate, std::int64_t, std::string, bool>;

    FieldValue() = default;
    FieldValue(std::nullptr_t) {}
    template <std::integral T>
    requires(!std::same_as<T, bool> && !std::same_as<T, char>) FieldValue(T value)
        : storage_(static_cast<std::int64_t>(value)) {}
    FieldValue(bool value) : storage_(value) {}
    FieldValue(std::string value) : storage_(std::move(value)) {}
    FieldValue(std::string_view value) : storage_(std::string(value)) {}
    FieldValue(const char* value) : storage_(std::string(value)) {}

    bool is_null() const noexcept { return std::holds_alternative<std::monostate>(storage_); }
    bool is_int() const noexcept { return std::holds_alternative<std::int64_t>(storage_); }
    bool is_text() const noexcept { return std::holds_alternative<std::string>(storage_); }
    bool is_bool() const noexcept { return std::holds_alternative<bool>(storage_); }

    // Typed reads; each throws RecordTypeError when the value is of another kind
    // (null included).
    std::int64_t as_int() const;
    const std::string& as_text() const;
    bool as_bool() const;

    // Typed reads that give nullopt for null; RecordTypeError for another kind.
    std::optional<std::int64_t> int_or_null() const;
    std::optional<std::string> text_or_null() const;
    std::optional<bool> bool_or_null() const;

    const Storage& storage() const noexcept { return storage_; }
    base::json::Value to_json() const;

    friend bool operator==(const FieldValue&, const FieldValue&) = default;
    // The JSON form: 12, "text", true, null.
    friend std::ostream& operator<<(std::ostream& out, const FieldValue& value);

  private:
    Storage storage_;
};

// A row of chosen columns: the values in the order in which the columns were
// named, readable by position and by column name.
class Row {
  public:
    Row(std::shared_ptr<const std::vector<std::string>> names, std::vector<FieldValue> values);

    std::size_t size() const noexcept { return values_.size(); }
    // By position; throws std::out_of_range.
    const FieldValue& operator[](std::size_t position) const;
    // By column name; throws std::out_of_range for a column the row lacks.
    const FieldValue& operator[](std::string_view column) const;

    const std::vector<std::string>& names() const noexcept { return *names_; }
    const std::vector<FieldValue>& values() const noexcept { return values_; }

    // Rows compare by their values, as tuples do.
    friend bool operator==(const Row& a, const Row& b) { return a.values_ == b.values_; }

  private:
    std::shared_ptr<const std::vector<std::string>> names_;
    std::vector<FieldValue> values_;
};

// Base of every table record. A record holds one value per column of its table,
// in declared order.
class SqliteBase {
  public:
    virtual ~SqliteBase() = default;

    virtual const TableDef& table_def() const noexcept = 0;

    // The field values in declared column order.
    const std::vector<FieldValue>& values() const noexcept { return values_; }
    // Column name and value of every field, in declared column order.
    std::vector<std::pair<std::string, FieldValue>> field_map() const;
    // The field map as an ordered JSON object.
    base::json::Value to_json() const;
    // The value of a column; throws std::invalid_argument for an unknown column.
    const FieldValue& get(std::string_view column) const;

    // Text form: the JSON object of the fields, "k": v members joined by ", ",
    // pure ASCII (every other character escaped as \uXXXX).
    std::string to_string() const;

    // True when `other` is of this record's mapped type (or derived from it) and
    // both hold the same field values.
    bool equals(const SqliteBase& other) const;

    friend bool operator==(const SqliteBase& a, const SqliteBase& b) { return a.equals(b); }
    friend std::ostream& operator<<(std::ostream& out, const SqliteBase& record);

  protected:
    explicit SqliteBase(std::vector<FieldValue> values) : values_(std::move(values)) {}
    SqliteBase(const SqliteBase&) = default;
    SqliteBase(SqliteBase&&) noexcept = default;
    SqliteBase& operator=(const SqliteBase&) = default;
    SqliteBase& operator=(SqliteBase&&) noexcept = default;

    // Whether `other` is of this record's mapped type or derived from it.
    virtual bool is_same_kind(const SqliteBase& other) const noexcept = 0;
    // Checks that the number of values fits the table; throws std::invalid_argument.
    void check_width() const;

    const FieldValue& at(std::size_t position) const { return values_.at(position); }

  private:
    std::vector<FieldValue> values_;
};

// The mapping base of one record type: binds the record to its table
// declaration (`Derived::table()`) and gives it its type test.
template <class Derived>
class BaseModel : public SqliteBase {
  public:
    const TableDef& table_def() const noexcept override { return Derived::table(); }

  protected:
    explicit BaseModel(std::vector<FieldValue> values) : SqliteBase(std::move(values)) { check_width(); }

    bool is_same_kind(const SqliteBase& other) const noexcept override {
        return dynamic_cast<const Derived*>(&other) != nullptr;
    }
};

// Any record type: derived from SqliteBase, constructible from its values and
// declaring its table.
template <class R>
concept TableRecord =
    std::derived_from<R, SqliteBase> && std::constructible_from<R, std::vector<FieldValue>> && requires {
    { R::table() } -> std::same_as<const TableDef&>;
};

}  // namespace vx::probe::database
