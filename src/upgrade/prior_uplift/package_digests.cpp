/*
 * Computes the digests of the named packages in one call, then compares them in order with the
 * check result. An index must mean the same package in both lists, and an empty list of names
 * passes.
 */
#include "upgrade/prior_uplift/package_digests.hpp"

#include "upgrade/logger/log.hpp"
#include "uplift_probe/download/package_folder.hpp"
#include "uplift_probe/tool/utils.hpp"

namespace vx::upgrade::prior_uplift {

bool check_package_digests(const BaseUpgradeActor& actor, const std::vector<std::string>& names) {
    std::vector<std::string> plain;
    for (const std::string& name : names) {
        // Ends the list rather than skipping the name, which would shift later digests: for a.rpm,
        // ../b, c.rpm only a.rpm is sent, and index 1 fails below.
        if (!probe::is_plain_component(name))
            break;
        plain.push_back(name);
    }
    probe::download::PackageFolder folder(actor.rpm_dir);
    const std::vector<std::string> digests = folder.digests(plain);
    for (std::size_t i = 0; i < names.size(); ++i) {
        const std::string& name = names[i];
        // A SHA-256 digest is 64 hexadecimal characters.
        if (i >= digests.size() || digests[i].size() != 64) {
            log().error("rpm sha256sum fail: " + name + ", rpm maybe lost");
            return false;
        }
        if (digests[i] != actor._get_sha256_from_data(name)) {
            log().error(name + " sha256 check fail");
            return false;
        }
    }
    return true;
}

}  // namespace vx::upgrade::prior_uplift
