// Time-based (version 1) and random (version 4) UUIDs in their canonical text form.
#pragma once

#include <string>

namespace vx::base {

// A new version 1 UUID as 36 characters: lower-case hexadecimal digits in groups of 8, 4, 4, 4
// and 12 joined by "-". The time is the count of 100 ns since 1582-10-15; the clock sequence is
// random per process and the node a random number with the multicast bit set, so that no
// hardware address is disclosed and nothing outside the process is read or written. Calls never
// repeat a time stamp within a process; thread-safe.
std::string uuid1();

// A new version 4 UUID as 36 characters in the same form: 122 bits from the system's random
// source (getrandom), the version nibble 4 and the variant bits 10. Thread-safe.
std::string uuid4();

}  // namespace vx::base
