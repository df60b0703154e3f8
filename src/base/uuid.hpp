// Time-based (version 1) UUIDs in their canonical text form.
#pragma once

#include <string>

namespace vx::base {

// A new version 1 UUID as 36 characters: lower-case hexadecimal digits in groups of 8, 4, 4, 4
// and 12 joined by "-". The time is the count of 100 ns since 1582-10-15; the clock sequence is
// random per process and the node a random number with the multicast bit set, so that no
// hardware address is disclosed and nothing outside the process is read or written. Calls never
// repeat a time stamp within a process; thread-safe.
std::string uuid1();

}  // namespace vx::base
