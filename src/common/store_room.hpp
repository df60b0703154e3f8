// The room a backup needs in its store, judged before the store is touched: the free space of the
// store's file system and what the emptying before the copy frees there (the earlier backup),
// against what the backup copies plus what must stay free afterwards. Both backup stages judge
// so and say the same figures when the room is short.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/fs.hpp"

namespace vx::common {

struct StoreRoom {
    // What the copy writes: du -k of the listed files, and a file's length where that is more than
    // its blocks (common::unwritten_kib).
    std::int64_t needed_kib = 0;
    std::int64_t free_kib = 0;  // the available space of the store's file system (free_kib)
    // What the store holds now and the emptying before the copy frees (base::remover::
    // emptying_frees); no value when the store keeps its content.
    std::optional<std::int64_t> held_kib;
    std::int64_t threshold_kib = 0;  // what must stay free after the copy

    // What stays free after the copy, computed without overflow and held within the range of the
    // figures (a df of 19 digits or a sum of huge lengths cannot wrap into room).
    std::int64_t left_kib() const;
    bool fits() const { return left_kib() >= threshold_kib; }
    // The figures and the way on, after a stage's own refusal text: ": needed N KiB (this backup),
    // free F KiB (the file system of STORE), held H KiB (...), threshold T KiB (...): S KiB short;
    // nothing was changed ...".
    std::string shortfall(std::string_view store) const;
};

// The KiB that the file system of `usage` leaves free to unprivileged writers (f_bavail *
// f_frsize, the fraction dropped), held within the range of the figures.
std::int64_t free_kib(const base::fs::FsUsage& usage);

}  // namespace vx::common
