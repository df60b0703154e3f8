#include "kiv/model/lock_record.hpp"

namespace vx::kiv {

LockRecord& kiv_lock() {
    static LockRecord record;
    return record;
}

}  // namespace vx::kiv
