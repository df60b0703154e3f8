/*
 * Judges whether a copy fits its store, by space and by inodes, and words the refusal when it does
 * not. copy_room fills in the needed and free figures and leaves the held ones empty, so a caller
 * that empties the store first has to set those before asking for a verdict. left_kib and
 * inodes_fit then weigh the figures, and refusals turns each failed check into one error line. The
 * sums run in 128 bits, so extreme figures cannot wrap into a false fit.
 */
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

// Why the earlier backup of `store` is not counted, and the way to have its room.
std::string unmeasured_note(std::string_view store, const std::string& why) {
    return fmt::format(
        "the earlier backup in the store counts as freeing nothing: what its emptying frees cannot be known, {}; "
        "to have its room, empty {} first or name another store",
        why, store);
}

}  // namespace

// Each figure is widened before the sum; adding first in 64 bits could overflow. With 500 free,
// 200 held and 650 needed, 50 KiB stay free; a negative result means the copy itself does not fit.
std::int64_t StoreRoom::left_kib() const {
    return clamped(Wide{free_kib} + Wide{held_kib.value_or(0)} - Wide{needed_kib});
}

std::string StoreRoom::shortfall(std::string_view store) const {
    std::string held = "held 0 KiB (the store keeps its earlier content)";
    // Tested before held_kib, which may be set to 0 alongside the reason; the other order would
    // print a plain "held 0 KiB" and lose the explanation.
    if (held_unmeasured)
        held = "held 0 KiB (" + unmeasured_note(store, *held_unmeasured) + ")";
    else if (held_kib)
        held = fmt::format("held {} KiB (the earlier backup in the store, which the emptying before the copy frees)",
                           *held_kib);
    return fmt::format(
        ": needed {} KiB (this backup), free {} KiB (the file system of {}), {}, threshold {} KiB (to stay free "
        "after the copy): {} KiB short; nothing was changed, the store keeps what it holds: make room on that file "
        "system, leave folders out of the backup or name a store with more room",
        needed_kib, free_kib, store, held, threshold_kib, clamped(Wide{threshold_kib} - Wide{left_kib()}));
}

// A file system without an inode count passes. held_inodes counts only while held_kib has a value,
// since otherwise the store keeps its content.
bool StoreRoom::inodes_fit() const {
    if (!free_inodes)
        return true;
    const unsigned __int128 room = static_cast<unsigned __int128>(*free_inodes) + (held_kib ? held_inodes : 0);
    return needed_inodes <= room;
}

// threshold_mib serves the text alone: the verdict comes from threshold_kib, so both must state
// the same limit.
std::vector<std::string> StoreRoom::refusals(std::string_view store, std::int64_t threshold_mib) const {
    std::vector<std::string> lines;
    if (!space_fits())
        lines.push_back("after backup,the store path disk availability is less than " + std::to_string(threshold_mib) +
                        "M" + shortfall(store));
    if (!inodes_fit()) {
        const std::uint64_t freed = held_kib ? held_inodes : 0;
        std::string held = "freed 0 (the store keeps its earlier content)";
        if (held_unmeasured)
            held = "freed 0 (" + unmeasured_note(store, *held_unmeasured) + ")";
        else if (held_kib)
            held = fmt::format("freed {} (the earlier backup in the store, which the emptying before the copy frees)",
                               freed);
        // free_inodes has a value here, because inodes_fit returns true without one. That failed
        // check also means needed exceeds room, so the unsigned difference below cannot wrap: 120
        // needed, 70 free and 30 freed give 20 short.
        const unsigned __int128 room = static_cast<unsigned __int128>(*free_inodes) + freed;
        lines.push_back(fmt::format(
            "after backup,the store path has too few inodes: needed {} inodes (the files, links and folders this "
            "backup makes), free {} (the file system of {}), {}: {} short; nothing was changed, the store keeps what "
            "it holds: name a store on a file system with more inodes (mkfs.ext4 -N, or -i with fewer bytes per "
            "inode), make room there or leave folders out of the backup",
            needed_inodes, *free_inodes, store, held, static_cast<std::uint64_t>(needed_inodes - room)));
    }
    return lines;
}

std::string StoreRoom::largest_line() const {
    if (largest.empty())
        return {};
    std::string line = "the largest files of this backup, as the store counts them:";
    for (std::size_t i = 0; i < largest.size(); ++i)
        line += fmt::format("{} {} {} KiB", i ? "," : "", largest[i].first, largest[i].second);
    return line;
}

StoreRoom copy_room(const StoreCopy& copy, std::int64_t counted_kib, const base::fs::FsUsage& usage,
                    const base::fs::Allocation& store, std::int64_t threshold_kib) {
    StoreRoom room;
    // The same call fills room.largest, which largest_line prints later.
    std::int64_t files = copy.kib(store, &room.largest);
    // (a store of a kind not modelled: what du says here is the least it may take)
    if (store.kind == base::fs::FsKind::other)
        files = std::max(files, counted_kib);
    room.needed_kib = add_kib(files, copy.folders().kib(store.unit));
    room.free_kib = free_kib(usage);
    room.threshold_kib = threshold_kib;
    room.needed_inodes = copy.inodes(store);
    // A total of 0 means no inode count is kept; free_inodes then stays empty rather than reading
    // as none free.
    if (usage.inodes > 0)
        room.free_inodes = usage.inodes_available;
    return room;
}

StoreRoom copy_room(const StoreCopy& copy, std::int64_t counted_kib, const base::fs::FsUsage& usage, std::uint64_t unit,
                    std::int64_t threshold_kib) {
    base::fs::Allocation store;
    // A unit of 0 falls back to 4096, so the sizes are never rounded to a zero unit.
    store.unit = store.block = unit ? unit : 4096;
    return copy_room(copy, counted_kib, usage, store, threshold_kib);
}

std::int64_t free_kib(const base::fs::FsUsage& usage) {
    // Compared while still unsigned: a count above the signed maximum would turn negative in the
    // cast and look like a full store.
    const std::uint64_t kib = usage.available(1024);
    return kib > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())
               ? std::numeric_limits<std::int64_t>::max()
               : static_cast<std::int64_t>(kib);
}

}  // namespace vx::common
