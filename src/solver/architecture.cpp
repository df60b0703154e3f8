/*
 * Looks a machine architecture name up in a fixed compile-time table, so that a caller can refuse
 * an unknown name before it builds a package pool for it.
 */
#include "solver/architecture.hpp"

#include <algorithm>
#include <array>

namespace vx::solver {

bool is_known_architecture(std::string_view arch) {
    // The machine architectures of libsolv's rpm architecture policies.
    static constexpr std::array<std::string_view, 66> kKnown = {
        "x86_64_v4", "x86_64_v3",     "x86_64_v2", "x86_64",   "amd64",      "ia32e",        "em64t",        "i686",
        "i586",      "i486",          "i386",      "athlon",   "pentium4",   "pentium3",     "geode",        "s390x",
        "s390",      "ia64",          "ppc64le",   "ppc64",    "ppc64p7",    "ppc64pseries", "ppc64iseries", "ppc",
        "aarch64",   "aarch64_ilp32", "armv8hl",   "armv8l",   "armv7hnl",   "armv7hl",      "armv7nhl",     "armv7l",
        "armv6hl",   "armv6l",        "armv5tejl", "armv5tel", "armv5tl",    "armv5l",       "armv4tl",      "armv4l",
        "armv3l",    "riscv64",       "sh3",       "sh4",      "sh4a",       "sparc64v",     "sparc64",      "sparcv9v",
        "sparcv9",   "sparcv8",       "sparc",     "mips64el", "mipsel",     "mips64",       "mips",         "m68k",
        "alphaev67", "alphaev6",      "alphaev56", "alphaev5", "alphapca56", "alpha",        "loongarch64",  "e2kv4",
        "e2k",       "e2kv3",
    };
    // The whole name must match, including case: "x86_64" is found, "X86_64" and "x86" are not.
    // The array size must stay equal to the number of names, because surplus slots would be empty
    // views and an empty name would then match.
    return std::find(kKnown.begin(), kKnown.end(), arch) != kKnown.end();
}

}  // namespace vx::solver
