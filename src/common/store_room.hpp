// The room a backup needs in its store, judged before the store is touched: the free space of the
// store's file system and what the emptying before the copy frees there (the earlier backup),
// against what the backup copies plus what must stay free afterwards. Both backup stages judge
// so and say the same figures when the room is short.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/fs.hpp"
#include "common/store_copy.hpp"

namespace vx::common {

struct StoreRoom {
    // What the copy takes in the store: its files and folders in the store's allocation unit
    // (copy_room).
    std::int64_t needed_kib = 0;
    std::int64_t free_kib = 0;  // the available space of the store's file system (free_kib)
    // What the store holds now and the emptying before the copy frees (base::remover::
    // emptying_frees); no value when the store keeps its content.
    std::optional<std::int64_t> held_kib;
    std::int64_t threshold_kib = 0;  // what must stay free after the copy
    // The inodes the copy makes (common::StoreCopy::inodes), those the store's file system has
    // free (f_favail; no figure where it keeps no count of them, as btrfs), and those the emptying
    // frees (counted with held_kib).
    std::uint64_t needed_inodes = 0;
    std::optional<std::uint64_t> free_inodes{};
    std::uint64_t held_inodes = 0;
    // Why the earlier backup counts as freeing nothing (held_kib and held_inodes 0) though the
    // emptying removes it: what its removal frees cannot be known (base::remover::Freed::unmeasured).
    std::optional<std::string> held_unmeasured{};
    // The largest files behind needed_kib, for a refusal.
    LargestFiles largest{};

    // What stays free after the copy, computed without overflow and held within the range of the
    // figures (a df of 19 digits or a sum of huge lengths cannot wrap into room).
    std::int64_t left_kib() const;
    bool space_fits() const { return left_kib() >= threshold_kib; }
    bool inodes_fit() const;
    bool fits() const { return space_fits() && inodes_fit(); }
    // The figures and the way on, after a stage's own refusal text: ": needed N KiB (this backup),
    // free F KiB (the file system of STORE), held H KiB (...), threshold T KiB (...): S KiB short;
    // nothing was changed ...".
    std::string shortfall(std::string_view store) const;
    // The error lines of a refusal, the space's first ("after backup,the store path disk
    // availability is less than 1024M" and shortfall), then the inodes' (": needed N inodes (...),
    // free F (...), freed H (...): S short; nothing was changed ..."); none when the copy fits.
    std::vector<std::string> refusals(std::string_view store, std::int64_t threshold_mib) const;
    // "the largest files of this backup, as the store counts them: PATH N KiB, ...", or "".
    std::string largest_line() const;
};

// The room of `copy` in a store whose file system says `usage` and spends its room as `store`
// says (base::fs::allocation), `threshold_kib` to stay free: needed_kib is what the copy's entries
// take there (StoreCopy::kib; on a store of a kind not modelled, at least `counted_kib`, what du
// says of the files here), with the folders the copy makes; the inodes it makes against the free
// ones (none judged where usage counts no inodes). Nothing of what the store holds is counted yet
// (held_kib). With a bare `unit`: a store of a kind not modelled.
StoreRoom copy_room(const StoreCopy& copy, std::int64_t counted_kib, const base::fs::FsUsage& usage,
                    const base::fs::Allocation& store, std::int64_t threshold_kib);
StoreRoom copy_room(const StoreCopy& copy, std::int64_t counted_kib, const base::fs::FsUsage& usage, std::uint64_t unit,
                    std::int64_t threshold_kib);

// The KiB that the file system of `usage` leaves free to unprivileged writers (f_bavail *
// f_frsize, the fraction dropped), held within the range of the figures.
std::int64_t free_kib(const base::fs::FsUsage& usage);

}  // namespace vx::common
