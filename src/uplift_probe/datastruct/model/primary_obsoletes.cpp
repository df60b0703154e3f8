#include "uplift_probe/datastruct/model/primary_obsoletes.hpp"

namespace vx::probe::datastruct {

const TableDef& PrimaryObsoletes::table() noexcept {
    static const TableDef def{kTableName, kDependencyColumns};
    return def;
}

}  // namespace vx::probe::datastruct
