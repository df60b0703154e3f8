#include "common/store_room.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <limits>

namespace vx::common {

namespace {

__extension__ typedef __int128 Wide;

std::int64_t clamped(Wide figure) {
    return static_cast<std::int64_t>(
        std::clamp<Wide>(figure, std::numeric_limits<std::int64_t>::min(), std::numeric_limits<std::int64_t>::max()));
}

}  // namespace

std::int64_t StoreRoom::left_kib() const {
    return clamped(Wide{free_kib} + Wide{held_kib.value_or(0)} - Wide{needed_kib});
}

std::string StoreRoom::shortfall(std::string_view store) const {
    const std::string held =
        held_kib
            ? fmt::format("held {} KiB (the earlier backup in the store, which the emptying before the copy frees)",
                          *held_kib)
            : std::string("held 0 KiB (the store keeps its earlier content)");
    return fmt::format(
        ": needed {} KiB (this backup), free {} KiB (the file system of {}), {}, threshold {} KiB (to stay free "
        "after the copy): {} KiB short; nothing was changed, the store keeps what it holds: make room on that file "
        "system, leave folders out of the backup or name a store with more room",
        needed_kib, free_kib, store, held, threshold_kib, clamped(Wide{threshold_kib} - Wide{left_kib()}));
}

std::int64_t free_kib(const base::fs::FsUsage& usage) {
    const std::uint64_t kib = usage.available(1024);
    return kib > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())
               ? std::numeric_limits<std::int64_t>::max()
               : static_cast<std::int64_t>(kib);
}

}  // namespace vx::common
