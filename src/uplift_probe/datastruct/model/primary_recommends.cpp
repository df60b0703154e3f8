#include "uplift_probe/datastruct/model/primary_recommends.hpp"

namespace vx::probe::datastruct {

const TableDef& PrimaryRecommends::table() noexcept {
    static const TableDef def{kTableName, kDependencyColumns};
    return def;
}

}  // namespace vx::probe::datastruct
