// The digest check that the minimal system and the full installation make before they install:
// each named package file of rpm_dir against the checksum of the check result, in order, ending
// at the first that fails.
#pragma once

#include <string>
#include <vector>

#include "upgrade/prior_uplift/core_uplift_agent.hpp"

namespace vx::upgrade::prior_uplift {

// True when every name's file in actor.rpm_dir has a digest (computed in this process, the text
// sha256sum prints; a link and a name that is no plain file name have none) equal to what
// actor._get_sha256_from_data gives for the name. The first that fails is logged at error level,
// "rpm sha256sum fail: <name>, rpm maybe lost" without a digest, "<name> sha256 check fail" for
// another one, and ends the check.
bool check_package_digests(const BaseUpgradeActor& actor, const std::vector<std::string>& names);

}  // namespace vx::upgrade::prior_uplift
