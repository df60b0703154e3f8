#include "uplift_probe/datastruct/model/primary_conflicts.hpp"

namespace vx::probe::datastruct {

const TableDef& PrimaryConflicts::table() noexcept {
    static const TableDef def{kTableName, kDependencyColumns};
    return def;
}

}  // namespace vx::probe::datastruct
