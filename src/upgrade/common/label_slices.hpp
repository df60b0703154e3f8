// Queries over many installed packages with one start of the package tool per slice of labels
// instead of one per package. Every caller keeps its one-package form as the answer for a slice
// that fails as a whole, so that each label of that slice gets exactly what a start of its own
// gives it (its lines, its error line).
#pragma once

#include <algorithm>
#include <cstddef>
#include <string>
#include <vector>

namespace vx::upgrade {

// Labels named by one start: the command line stays far below the system's argument limit.
inline constexpr std::size_t LABELS_PER_START = 200;

// Calls batch(slice) for consecutive slices of at most LABELS_PER_START labels, in order. Where
// batch answers false, calls one(label) for each label of that slice, in order.
template <class Batch, class One>
void for_each_label_slice(const std::vector<std::string>& labels, Batch&& batch, One&& one) {
    for (std::size_t start = 0; start < labels.size(); start += LABELS_PER_START) {
        const std::size_t end = std::min(labels.size(), start + LABELS_PER_START);
        const std::vector<std::string> slice(labels.begin() + static_cast<std::ptrdiff_t>(start),
                                             labels.begin() + static_cast<std::ptrdiff_t>(end));
        if (batch(slice))
            continue;
        for (const std::string& label : slice)
            one(label);
    }
}

}  // namespace vx::upgrade
