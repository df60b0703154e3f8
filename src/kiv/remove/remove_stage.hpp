// The remove stage (sub-command remove): after an upgrade, the packages that still carry the old
// system's distribution tag are removed one by one, after one confirmation. The new tag is the
// last "."-field of the installed systemd's release, the old one the "dist_before_upgrade" fact
// that the check stage recorded. Every line is logged behind "[Remove]: ".
#pragma once

#include <optional>
#include <string>

#include "kiv/common/constants.hpp"
#include "kiv/model/args.hpp"

namespace vx::kiv {

// The recorded tag of the old system, or "" after "path %s isn't readable" (nothing created) or
// "read dist from check result failed".
std::string get_old_dist(const std::string& check_result = std::string(COMMON_CHECK_RESULT_PATH));

// The release number of a tag: its third "r"-separated piece as a decimal number ("xr1r12" gives
// 12); nothing when it has no such piece or the piece holds anything but digits.
std::optional<long long> dist_release_number(const std::string& dist);

// The remove command that works for these tags, for a closing line: "Velantrimox-upgrade remove"
// when both carry a release number, "Velantrimox-upgrade remove --exclude NEW" when either has
// none. Before the new release is installed (`new_dist` empty) the form for `old_dist`, with
// NEW_TAG for the tag the new systemd will carry.
std::string removal_command(const std::string& old_dist, const std::string& new_dist);

// Without --exclude: the packages whose release's tag is `old_dist`, when the new tag's release
// number is above the old one's (true after a warning when it is not; false after an error line
// naming both tags and the --exclude that erases instead when either has no number). With
// --exclude (which must equal `new_dist`): every package whose release's tag is not `new_dist`,
// except those whose tag holds no letter (packages of other vendors). gpg-pubkey entries are
// never offered. The names go to remove_remaining_rpms; false after "remove remaining rpms
// failed". When it ends well with nothing erased, run_state().remove_untouched says why; when it
// refuses before any query, run_state().remove_way_on says what to run instead.
bool handler_dist(const Args& args, const std::string& old_dist, const std::string& new_dist);

// The whole stage: false after "read new systemd release after upgrade failed" or "new systemd
// release format error %s", or when get_old_dist or handler_dist fails.
bool for_remove_process(const Args& args, const std::string& check_result = std::string(COMMON_CHECK_RESULT_PATH));

}  // namespace vx::kiv
