/*
 * Joins lookups in three SQLite files into one JSON array: the library name is resolved to an id
 * and package in the source and target files, the two ids select the changes in the combined file,
 * and each change is then paired with advice read from that same file. Nothing is kept between
 * calls.
 */
#include "uplift_probe/database/knowledge/abi_diff_operate.hpp"

#include "common/logger_generator.hpp"
#include "uplift_probe/database/database_error.hpp"
#include "uplift_probe/database/lookup/sqlite_interface_suggestion_base_op.hpp"
#include "uplift_probe/database/lookup/sqlite_so_diff_base_op.hpp"
#include "uplift_probe/database/lookup/sqlite_so_id_base_op.hpp"

namespace vx::probe::knowledge {

using namespace database;

std::pair<bool, base::json::Value> AbiDiffOperate::search_abi_diff_info(const std::string& so_name,
                                                                        const std::string& double_os_src_path,
                                                                        const std::string& double_os_target_path,
                                                                        const std::string& double_os_src_target_path) {
    // Later steps assign by index, so all three slots must exist from the start; a package that
    // was not found stays "".
    base::json::Value info = base::json::Value::array({"", "", base::json::Value::array()});
    const auto [src_id, src_pkg] =
        SqliteSoIdBaseOp(double_os_src_path).find_real_so_id_and_pkg_name_by_so_name(so_name);
    const auto [target_id, target_pkg] =
        SqliteSoIdBaseOp(double_os_target_path).find_real_so_id_and_pkg_name_by_so_name(so_name);
    if (!src_pkg.empty())
        info[0] = src_pkg;
    if (!target_pkg.empty())
        info[1] = target_pkg;
    // One known side is enough: ids -1 and 7 go on to the diff lookup, with -1 passed along as the
    // source id.
    if (src_id == -1 && target_id == -1)
        return {false, std::move(info)};

    const auto changes = SqliteSoDiffBaseOp(double_os_src_target_path).find_diff_info_by_so_id(src_id, target_id);
    const SqliteInterfaceSuggestionBaseOp advice(double_os_src_target_path);
    base::json::Value list = base::json::Value::array();
    for (const DiffEntry& change : changes) {
        base::json::Value entry = base::json::Value::array();
        for (const FieldValue& value : change)
            entry.push_back(value.to_json());
        std::string text;
        // Checking size and kind first lets a short entry, or one with a null function, go on with
        // "" instead of failing on the typed read.
        const std::string function = change.size() > 2 && change[2].is_text() ? change[2].as_text() : "";
        // Caught per change, so a failed advice query costs only that entry its text; exceptions
        // other than DatabaseError leave the function.
        try {
            text = advice.get_api_advice(src_id, function).value_or("");
        } catch (const DatabaseError& error) {
            common::UPLIFT_PROBE_LOG().debug("%s", std::string(error.what()));
            text.clear();
        }
        entry.push_back(text);
        list.push_back(std::move(entry));
    }
    info[2] = std::move(list);
    return {true, std::move(info)};
}

}  // namespace vx::probe::knowledge
