// One ELF file of a package: its path, the dynamic symbols it uses without defining them and
// the shared objects it needs. Shared by both sides.
#pragma once

#include <string>
#include <vector>

#include "base/json.hpp"
#include "collect/collect_datastruct/record.hpp"

namespace vx::collect {

class SymbolData : public Record {
  public:
    // All three fields null.
    SymbolData() : Record("SymbolData") {
        set("elf_name", nullptr);
        set("elf_symbol", nullptr);
        set("require_so", nullptr);
    }

    void add_symbol(std::string elf_file, std::vector<std::string> elf_symbol, std::vector<std::string> require_so) {
        set("elf_name", std::move(elf_file));
        set("elf_symbol", std::move(elf_symbol));
        set("require_so", std::move(require_so));
    }
    // The same with the values as they were loaded (any JSON value).
    void add_symbol_values(base::json::Value elf_file, base::json::Value elf_symbol, base::json::Value require_so) {
        set("elf_name", std::move(elf_file));
        set("elf_symbol", std::move(elf_symbol));
        set("require_so", std::move(require_so));
    }

    const base::json::Value& elf_name() const { return get("elf_name"); }
    const base::json::Value& elf_symbol() const { return get("elf_symbol"); }
    const base::json::Value& require_so() const { return get("require_so"); }

    static SymbolData from_json(const base::json::Value& value) {
        SymbolData data;
        data.replace_fields(value);
        return data;
    }
};

}  // namespace vx::collect
