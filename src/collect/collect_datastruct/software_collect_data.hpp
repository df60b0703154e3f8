// One collected package (an entry of package_gather_result.json): header items, requirements and
// the packages that satisfy them, provides, conflicts, Python imports and modules, shared-object
// needs, files, ELF symbols and script commands. Shared by both sides.
#pragma once

#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

#include "base/json.hpp"
#include "base/text.hpp"
#include "collect/collect_datastruct/collect_side.hpp"
#include "collect/collect_datastruct/record.hpp"
#include "collect/collect_datastruct/symbol_data.hpp"

namespace vx::collect {

// A Python module that a package installs: the owning package and the Python version.
class PythonModule : public Record {
  public:
    // Both parameters have the same type, so swapped arguments compile unnoticed; add_python_map
    // takes the two in the opposite order.
    PythonModule(base::json::Value rpm_name, base::json::Value python_version) : Record("PythonModule") {
        set("rpm_name", std::move(rpm_name));
        set("python_version", std::move(python_version));
    }
    const base::json::Value& rpm_name() const { return get("rpm_name"); }
    const base::json::Value& python_version() const { return get("python_version"); }
};

// `Side` matters only to load, which reads through its load_json_file; the fields and the rules
// for adding to them are the same for both sides. The fields live as JSON in the Record base, so
// the vectors and maps that the accessors return are copies, and changing them leaves the record
// as it was.
template <class Side>
class BasicSoftwareCollectData : public Record {
  public:
    using Map = OrderedMap<BasicSoftwareCollectData>;

    explicit BasicSoftwareCollectData(std::string pkg_name) : Record("SoftwareCollectData") {
        using base::json::Value;
        set("src_pkg_name", std::move(pkg_name));
        set("pkg_info", Value::object());
        set("rpm_requires", Value::object());
        set("pkgfile_offers", Value::array());
        set("rpm_conflicts", Value::array());
        set("python_import", Value::array());
        set("python_map", Value::object());
        set("so_requires", Value::object());
        set("files", Value::array());
        set("main_docs", Value::array());
        set("require_pkg", Value::array());
        set("provide_pkg", Value::array());
        set("symbols", Value::array());
        set("shell_command", Value::array());
        set("rpm_recommends", Value::array());
        set("package_source", "");
    }

    // Replaces the header items as a whole; nothing is merged with an earlier pkg_info.
    void add_pkg_info(base::json::Value pkg_info) { set("pkg_info", std::move(pkg_info)); }

    // The first package entered for a requirement stays.
    void add_rpm_requires(const std::string& require_name, const std::string& pkg_name) {
        add_first("rpm_requires", require_name, pkg_name);
    }
    void add_so_requires(const std::string& lib_name, const std::string& pkg_name) {
        add_first("so_requires", lib_name, pkg_name);
    }

    void add_pkgfile_offers(const std::vector<std::string>& entries) { add_by_list_rule("pkgfile_offers", entries); }
    void add_rpm_conflicts(const std::vector<std::string>& entries) { add_by_list_rule("rpm_conflicts", entries); }
    void add_shell_command(const std::vector<std::string>& entries) { add_by_list_rule("shell_command", entries); }
    // Skips the line that rpm prints for a package without files.
    void add_files(const std::vector<std::string>& entries) { add_by_list_rule("files", entries, true); }
    void add_python_import(const std::string& module) { add_by_list_rule("python_import", {module}); }
    void add_python_import(const std::vector<std::string>& modules) { add_by_list_rule("python_import", modules); }

    // Always replaces the module's entry (its position stays).
    void add_python_map(const std::string& module_name, base::json::Value python_version,
                        base::json::Value python_rpm_name) {
        get("python_map")[module_name] =
            PythonModule(std::move(python_rpm_name), std::move(python_version)).take_json();
    }

    // Compares by exact text and, unlike the list-rule adders, neither strips the name nor drops
    // an empty one. Each call scans the whole list.
    void add_provide_pkg(const std::string& pkg_name) {
        base::json::Value& list = get("provide_pkg");
        for (const auto& entry : list) {
            if (entry.is_string() && entry.get_ref<const std::string&>() == pkg_name)
                return;
        }
        list.push_back(pkg_name);
    }

    // Appends without looking for an earlier entry, so adding the same ELF file twice gives two
    // entries.
    void add_symbols(const std::string& elf_file, const std::vector<std::string>& elf_symbol,
                     const std::vector<std::string>& require_so) {
        add_symbol_values(base::json::Value(elf_file), base::json::Value(elf_symbol), base::json::Value(require_so));
    }
    // The same with the values as they were loaded (any JSON value).
    void add_symbol_values(base::json::Value elf_file, base::json::Value elf_symbol, base::json::Value require_so) {
        SymbolData symbol;
        symbol.add_symbol_values(std::move(elf_file), std::move(elf_symbol), std::move(require_so));
        get("symbols").push_back(std::move(symbol).take_json());
    }

    // require_pkg becomes the distinct, non-empty values of rpm_requires and then so_requires,
    // in first-seen order.
    void collect_require_pkg() {
        // Works from the two maps as they are now, so it must run after the last add_rpm_requires
        // and add_so_requires; a later call starts afresh and replaces the list. With rpm_requires
        // {"a": "glibc", "b": "", "c": "bash"} and so_requires {"libc.so.6": "glibc", "libz.so.1":
        // "zlib"} the result is ["glibc", "bash", "zlib"].
        base::json::Value result = base::json::Value::array();
        auto take = [&](const base::json::Value& map) {
            for (const auto& value : map) {
                // A null or empty value names no package; values of other JSON types are kept and
                // compared as they are.
                if (value.is_null() || (value.is_string() && value.get_ref<const std::string&>().empty()))
                    continue;
                bool seen = false;
                for (const auto& kept : result)
                    seen = seen || kept == value;
                if (!seen)
                    result.push_back(value);
            }
        };
        // The order of these two calls decides the order of the list: packages from rpm_requires
        // come before those that only so_requires names.
        take(get("rpm_requires"));
        take(get("so_requires"));
        set("require_pkg", std::move(result));
    }

    std::string src_pkg_name() const { return text_field("src_pkg_name"); }
    std::vector<std::string> files() const { return text_list_field("files"); }
    std::vector<std::string> require_pkg() const { return text_list_field("require_pkg"); }
    std::vector<std::string> provide_pkg() const { return text_list_field("provide_pkg"); }
    // Builds new SymbolData objects on each call, so a caller that loops should keep the result.
    std::vector<SymbolData> symbols() const {
        std::vector<SymbolData> out;
        for (const auto& entry : get("symbols"))
            out.push_back(SymbolData::from_json(entry));
        return out;
    }
    OrderedMap<PythonModule> python_map() const {
        OrderedMap<PythonModule> out;
        for (const auto& [name, entry] : get("python_map").items()) {
            // at() throws when a member is absent. Entries made by add_python_map have both, and
            // load passes every entry through it, filling gaps with "".
            out.insert_or_assign(name, PythonModule(entry.at("rpm_name"), entry.at("python_version")));
        }
        return out;
    }

    // The packages of a package_gather_result.json, in file order. Each record holds exactly the
    // members of its package's object, with its symbols and Python modules rebuilt. Throws the
    // reader's errors; RecordShapeError or MissingFieldError for a file of another shape.
    static Map load(const std::string& json_path) {
        // Not const, because the package objects are moved out of it one by one below.
        base::json::Value data = Side::load_json_file(json_path);
        if (!data.is_object())
            throw RecordShapeError("package_gather_result must be a JSON object");
        Map result;
        for (auto item : data.items()) {
            // The name only satisfies the constructor: replace_fields discards it with the other
            // defaults, so src_pkg_name is the one in the file, or absent if the file has none.
            // The map key still comes from the file's key.
            BasicSoftwareCollectData record(item.key());
            record.replace_fields(std::move(item.value()));
            // Both rebuilds need their field to be present, so a package without symbols or
            // python_map fails the whole load instead of yielding a partial map.
            record.rebuild_symbols();
            record.rebuild_python_map();
            result.insert_or_assign(item.key(), std::move(record));
        }
        return result;
    }

  private:
    // Keeps the first value for a key: "libc.so.6" entered with "glibc" and then with "other"
    // stays "glibc".
    void add_first(std::string_view field, const std::string& key, const std::string& value) {
        base::json::Value& map = get(field);
        // A loaded record can hold any JSON type here. Without this test a null would silently
        // turn into an object at the insertion below.
        if (!map.is_object())
            throw RecordShapeError(fmt::format("{} is not a map", field));
        if (map.find(key) == map.end())
            map[key] = value;
    }

    // One pass over the list and the entries: a package can own tens of thousands of files.
    void add_by_list_rule(std::string_view field, const std::vector<std::string>& entries, bool skip_no_files = false) {
        base::json::Value& list = get(field);
        // Seeded with what the list already holds, so duplicates are caught across calls as well
        // as within one. Entries that are not text stay in the list but take no part in the
        // comparison.
        std::unordered_set<std::string> present;
        for (const auto& kept : list) {
            if (kept.is_string())
                present.insert(kept.get<std::string>());
        }
        for (const std::string& raw : entries) {
            // Stripping comes before the empty and duplicate tests, so " /etc/a ", "/etc/a" and "
            // " add a single "/etc/a".
            std::string entry = base::text::strip(raw);
            if (entry.empty())
                continue;
            // Matches the phrase anywhere in the entry; only add_files turns this test on.
            if (skip_no_files && entry.find("(contains no files)") != std::string::npos)
                continue;
            // insert takes a copy, so the entry is still whole when it is moved into the list; the
            // two statements cannot be merged into one that moves first.
            if (present.insert(entry).second)
                list.push_back(std::move(entry));
        }
    }

    // The loaded values are moved into their new places, never copied.
    void rebuild_symbols() {
        if (!get("symbols").is_array())
            throw RecordShapeError("symbols must be a JSON array");
        // The field is emptied before the loop because add_symbol_values appends to that same
        // field; walking it in place would add to the array being iterated.
        base::json::Value symbols = std::exchange(get("symbols"), base::json::Value::array());
        for (auto& element : symbols) {
            if (!element.is_object())
                throw RecordShapeError("an entry of symbols must be a JSON object");
            // Only these three members are carried over. An absent one gets an empty default,
            // while a stored null is passed on as null.
            add_symbol_values(take_member_or(element, "elf_name", ""),
                              take_member_or(element, "elf_symbol", base::json::Value::array()),
                              take_member_or(element, "require_so", base::json::Value::array()));
        }
    }

    void rebuild_python_map() {
        if (!get("python_map").is_object())
            throw RecordShapeError("python_map must be a JSON object");
        // Taken out first for the same reason as the symbols: add_python_map writes into the field
        // that would otherwise be iterated.
        base::json::Value modules = std::exchange(get("python_map"), base::json::Value::object());
        for (auto item : modules.items()) {
            base::json::Value& entry = item.value();
            if (!entry.is_object())
                throw RecordShapeError("an entry of python_map must be a JSON object");
            // An entry {"rpm_name": "p"} becomes {"rpm_name": "p", "python_version": ""}; members
            // other than these two are dropped.
            add_python_map(item.key(), take_member_or(entry, "python_version", ""),
                           take_member_or(entry, "rpm_name", ""));
        }
    }
};

using SoftwareCollectData = BasicSoftwareCollectData<CollectSide>;

}  // namespace vx::collect
