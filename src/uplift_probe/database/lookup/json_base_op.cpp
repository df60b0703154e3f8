/*
 * Loads a JSON file whole through the connector, then returns either the complete value or one
 * top-level member.
 */
#include "uplift_probe/database/lookup/json_base_op.hpp"

#include "uplift_probe/database/connector/json_db_connector.hpp"

namespace vx::probe::database {

base::json::Value JsonBaseOp::read_value_by_key(std::string_view key) const {
    base::json::Value content;
    {
        // The inner block ends the file object's lifetime before any lookup starts or throws.
        JsonFile file = JsonDBConnector(db_path_, "r").enter();
        content = base::json::loads(file.read());
    }
    if (key.empty())
        return content;
    if (!content.is_object())
        throw std::invalid_argument("the knowledge file " + db_path_ + " holds no JSON object");
    auto found = content.find(std::string(key));
    if (found == content.end())
        throw KeyNotFoundError();
    // The parsed tree is local, so the member can be moved out instead of copied.
    return std::move(*found);
}

}  // namespace vx::probe::database
