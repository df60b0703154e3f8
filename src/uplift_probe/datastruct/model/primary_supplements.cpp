#include "uplift_probe/datastruct/model/primary_supplements.hpp"

namespace vx::probe::datastruct {

const TableDef& PrimarySupplements::table() noexcept {
    static const TableDef def{kTableName, kDependencyColumns};
    return def;
}

}  // namespace vx::probe::datastruct
