/*
 * Rewrites a grub.conf so that its setup lines install to a whole disk instead of a partition, and
 * closes the file with a quit line. Control passes from run() through the source type and is_efi
 * checks to a line-by-line rewrite in memory. One bad setup line abandons the whole result, so the
 * file is written only after all lines have passed. Other source types and EFI systems succeed
 * without a change.
 */
#include "upgrade/pre_rollback/adapte_grub_conf.hpp"

#include <regex>

#include "base/fs.hpp"
#include "base/text.hpp"
#include "upgrade/common/constant.hpp"
#include "upgrade/logger/log.hpp"

namespace vx::upgrade::pre_rollback {

namespace fs = base::fs;
namespace text = base::text;

namespace {

constexpr mode_t kStoredGrubConfMode = 0600;

// Every parenthesised group of a setup line, left to right.
const std::regex SETUP_PATTERN(R"(\((.*?)\))");
// hd0 or hd0,1: word characters ending in a digit, a partition number optional.
const std::regex INSTALL_DEVICE_PATTERN(R"(\w+\d+(,\d+)?)");
// hd0,1: a partition.
const std::regex IMAGE_DEVICE_PATTERN(R"(\w+\d+,\d+)");
// The comma belongs to the match, so removing it from "hd0,1" leaves "hd0".
const std::regex PARTITION_PATTERN(R"(,\d+)");
// Covers both groups and the white space between them, so one replacement sets the whole pair.
const std::regex DEVICE_PAIR_PATTERN(R"(\((.*?)\)\s+\((.*?)\))");

}  // namespace

// The source type and the path are fixed here, so src_os_type and store_path must be in the record
// before construction; is_efi is read later, in run(). A store path /store gives
// /store/etc/grub.conf, and an absent or empty one the relative path.
AdapteGrubConf::AdapteGrubConf(RollbackArgs& kwargs)
    : BaseRollbackActor(kwargs),
      actor_kwargs(kwargs),
      src_os_type(RollbackArgs::text_or_empty(kwargs.src_os_type)),
      grub_conf_path(RollbackArgs::text_or_empty(kwargs.store_path).empty()
                         ? std::string("etc/grub.conf")
                         : fs::join(RollbackArgs::text_or_empty(kwargs.store_path), "etc/grub.conf")) {
    action_name = "retune_bootmenu_cfgfile";
}

std::optional<RollbackActorResult> AdapteGrubConf::run() {
    log().info("Start adapting the grub.conf file.");
    const bool result = src_os_type == SUSE11 ? _update_grub_conf_for_suse11() : true;
    log().info("The grub.conf file has been adapted.");
    return RollbackActorResult{result, actor_kwargs};
}

bool AdapteGrubConf::_update_grub_conf_for_suse11() {
    log().info("start update suse11 backup /etc/grub.conf");
    if (!fs::exists(grub_conf_path)) {
        log().error("File " + grub_conf_path + " does not exist.");
        return false;
    }
    // is_efi has three states: absent is an error because neither case can be assumed, true needs
    // no edit, and false goes on to _suse11_legacy.
    if (!actor_kwargs.is_efi) {
        log().error("value of is_efi is None");
        return false;
    }
    const bool result = *actor_kwargs.is_efi ? true : _suse11_legacy();
    log().info("update suse11 " + grub_conf_path + " file done.");
    return result;
}

bool AdapteGrubConf::_suse11_legacy() {
    const std::string content = fs::read_file(grub_conf_path);
    const auto [ok, lines] = _parse_content(content);
    if (!ok)
        return false;
    // A refused file never gets here and keeps its content and mode.
    fs::write_file_atomic(grub_conf_path, text::join("", lines), kStoredGrubConfMode);
    return true;
}

// Lines keep their newline, so the caller can join them with an empty separator. On failure the
// list comes back empty and no partial result can be written.
std::pair<bool, std::vector<std::string>> AdapteGrubConf::_parse_content(const std::string& content) {
    std::vector<std::string> out;
    for (const std::string& line : text::readlines(text::normalize_newlines(content))) {
        auto [ok, replaced] = _get_replace_install_device(line);
        if (!ok)
            return {false, {}};
        // A blank line is "\n", not empty text, and therefore stays in the file.
        if (!replaced.empty())
            out.push_back(std::move(replaced));
    }
    if (out.empty()) {
        log().error("The content of file " + grub_conf_path + " is empty.");
        return {false, {}};
    }
    // Only the last line is tested. A final "boot" without a newline gets "\n" and "quit\n" and
    // ends as "boot\nquit\n"; a final "boot\n" gets just "quit\n".
    if (!text::startswith(out.back(), "quit")) {
        if (!text::endswith(out.back(), "\n"))
            out.emplace_back("\n");
        out.emplace_back("quit\n");
    }
    return {true, std::move(out)};
}

// Gives true with the line, rewritten or not, and false after an error line. Indented setup lines
// are recognised through the stripped copy, while the original text is what gets returned.
std::pair<bool, std::string> AdapteGrubConf::_get_replace_install_device(const std::string& line) {
    if (!text::startswith(text::strip(line), "setup"))
        return {true, line};
    // No setup line is this long; the patterns below are not run over one (see REGEX_INPUT_LIMIT).
    if (line.size() > text::REGEX_INPUT_LIMIT) {
        log().error("The format of " + grub_conf_path + " is incorrect. Its setup line is " +
                    std::to_string(line.size()) + " bytes long.");
        return {false, line};
    }
    std::vector<std::string> groups;
    // The lazy group ends at the nearest closing parenthesis: "setup (hd0,1) (hd0,2)" yields
    // "hd0,1" and "hd0,2" rather than one long group.
    for (auto it = std::sregex_iterator(line.begin(), line.end(), SETUP_PATTERN); it != std::sregex_iterator(); ++it)
        groups.push_back((*it)[1].str());
    if (groups.size() != 2) {
        log().error("The format of " + grub_conf_path + " is incorrect. INSTALL_DEVICE or IMAGE_DEVICE is missing.");
        return {false, line};
    }
    const std::string& install_device = groups[0];
    const std::string& image_device = groups[1];
    // regex_match needs the whole group to fit, so "hd0,1x" is refused although a search would
    // find "hd0,1" in it.
    if (!std::regex_match(install_device, INSTALL_DEVICE_PATTERN)) {
        log().error("The format of INSTALL_DEVICE is incorrect. (" + install_device + ") is incorrectly configured.");
        return {false, line};
    }
    // The image device must name a partition: "hd0,1" passes, "hd0" does not.
    if (!std::regex_match(image_device, IMAGE_DEVICE_PATTERN)) {
        log().error("The format of IMAGE_DEVICE is incorrect. (" + image_device + ") is incorrectly configured.");
        return {false, line};
    }
    // Without a comma the install device is already a whole disk, so "setup (hd0) (hd0,1)" stays
    // as it is.
    if (install_device.find(',') == std::string::npos)
        return {true, line};
    // For "setup (hd0,1) (hd0,1)" the disk is "hd0" and the pair "(hd0) (hd0,1)", so the line
    // becomes "setup (hd0) (hd0,1)".
    const std::string disk = std::regex_replace(install_device, PARTITION_PATTERN, "");
    const std::string pair = "(" + disk + ") (" + image_device + ")";
    // last marks how far the line has been copied; text around a match, such as options and the
    // newline, is carried over unchanged.
    std::string out;
    auto last = line.cbegin();
    for (auto it = std::sregex_iterator(line.begin(), line.end(), DEVICE_PAIR_PATTERN); it != std::sregex_iterator();
         ++it) {
        out.append(last, (*it)[0].first);
        out += pair;
        last = (*it)[0].second;
    }
    out.append(last, line.cend());
    return {true, out};
}

}  // namespace vx::upgrade::pre_rollback
