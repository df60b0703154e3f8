#include "kiv/remove/remove_stage.hpp"

#include <algorithm>
#include <cctype>

#include "base/text.hpp"
#include "common/rpm_query.hpp"
#include "kiv/common/config_access.hpp"
#include "kiv/common/logger.hpp"
#include "kiv/common/packages.hpp"
#include "kiv/model/logger_adapter.hpp"
#include "kiv/workflow/run_state.hpp"

namespace vx::kiv {

namespace text = base::text;

namespace {

LoggerAdapter& remove_log() {
    static LoggerAdapter adapter(log(), "Remove");
    return adapter;
}

bool has_letter(std::string_view s) {
    return std::any_of(s.begin(), s.end(), [](unsigned char c) { return std::isalpha(c) != 0; });
}

}  // namespace

std::string get_old_dist(const std::string& check_result) {
    if (!is_file_readable(check_result)) {
        remove_log().error("path %s isn't readable", check_result);
        return "";
    }
    std::string value = get_item_value(check_result, "dist", "dist_before_upgrade");
    if (value.empty())
        remove_log().error("read dist from check result failed");
    return value;
}

std::optional<long long> dist_release_number(const std::string& dist) {
    const std::vector<std::string> pieces = text::split(dist, "r");
    if (pieces.size() < 3 || pieces[2].empty() || pieces[2].size() > 18 ||
        pieces[2].find_first_not_of("0123456789") != std::string::npos)
        return std::nullopt;
    return std::stoll(pieces[2]);
}

std::string removal_command(const std::string& old_dist, const std::string& new_dist) {
    const bool old_number = dist_release_number(old_dist).has_value();
    if (new_dist.empty()) {
        if (!old_dist.empty() && !old_number)
            return "Velantrimox-upgrade remove --exclude NEW_TAG (the old dist tag " + old_dist +
                   " carries no release number; NEW_TAG is the dist tag of the new systemd's release)";
        return "Velantrimox-upgrade remove (with --exclude NEW_TAG when the new dist tag carries no release number)";
    }
    if ((old_dist.empty() || old_number) && dist_release_number(new_dist))
        return "Velantrimox-upgrade remove";
    return "Velantrimox-upgrade remove --exclude " + new_dist;
}

bool handler_dist(const Args& args, const std::string& old_dist, const std::string& new_dist) {
    LoggerAdapter& log = remove_log();
    std::string tag;
    bool invert = false;
    if (args.exclude) {
        if (*args.exclude != new_dist) {
            log.error("the value of --exclude is incorrect");
            run_state().remove_way_on = "nothing was erased: --exclude takes the new dist tag, " + new_dist +
                                        " here: run Velantrimox-upgrade remove --exclude " + new_dist;
            return false;
        }
        tag = *args.exclude;
        invert = true;
    } else {
        const std::optional<long long> new_number = dist_release_number(new_dist);
        const std::optional<long long> old_number = dist_release_number(old_dist);
        if (!new_number || !old_number) {
            // Tags of two distributions (el7 and qz1) carry no numbers to compare: removing by the
            // old tag could then erase packages that are no older.
            log.error(
                "can not compare the release numbers of new dist %s and old dist %s: the release number of a "
                "dist tag is its number behind the second \"r\" (12 of xr1r12), and %s; nothing was erased. "
                "Velantrimox-upgrade remove --exclude %s erases instead every package whose name does not carry "
                "%s (gpg-pubkey and the packages whose release has no dist tag stay)",
                new_dist, old_dist,
                !new_number && !old_number ? "neither " + new_dist + " nor " + old_dist + " has one"
                                           : (!new_number ? new_dist : old_dist) + " has none",
                new_dist, new_dist);
            run_state().remove_way_on = "nothing was erased: run Velantrimox-upgrade remove --exclude " + new_dist +
                                        " to erase every package not of " + new_dist;
            return false;
        }
        if (*new_number <= *old_number) {
            log.warning("no need to remove rpms, new dist %s, old dist %s", new_dist, old_dist);
            run_state().remove_untouched = "the new dist " + new_dist + " is not newer than the old dist " + old_dist;
            return true;
        }
        tag = old_dist;
    }
    const auto keep = [invert](const std::string& label, const std::string& release) {
        if (label.starts_with("gpg-pubkey-"))
            return false;
        return !invert || has_letter(common::rpm::release_tag(release));
    };
    const auto [found, rpms] = get_remaining_rpms(tag, invert, keep);
    if (!found)
        return false;
    const bool none =
        std::none_of(rpms.begin(), rpms.end(), [](const std::string& name) { return !text::strip(name).empty(); });
    bool declined = false;
    if (remove_remaining_rpms(args, rpms, &declined)) {
        if (declined)
            run_state().remove_untouched = "the question was not answered yes";
        else if (none)
            run_state().remove_untouched =
                invert ? "every package with a dist tag carries " + tag : "no package carries " + tag;
        return true;
    }
    log.error("remove remaining rpms failed");
    return false;
}

bool for_remove_process(const Args& args, const std::string& check_result) {
    LoggerAdapter& log = remove_log();
    const std::string new_release = get_systemd_release();
    if (new_release.empty()) {
        log.error("read new systemd release after upgrade failed");
        return false;
    }
    const std::size_t dot = new_release.rfind('.');
    const std::string new_dist = text::strip(dot == std::string::npos ? new_release : new_release.substr(dot + 1));
    if (new_dist.empty()) {
        log.error("new systemd release format error %s", new_release);
        return false;
    }
    const std::string old_dist = get_old_dist(check_result);
    if (old_dist.empty())
        return false;
    return handler_dist(args, old_dist, new_dist);
}

}  // namespace vx::kiv
