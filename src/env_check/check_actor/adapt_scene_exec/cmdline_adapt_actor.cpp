/*
 * Merges requested kernel arguments into the GRUB_CMDLINE_LINUX line of the defaults file. run
 * reads the current value, merges the node's request into it, quotes the result and writes it
 * back; an empty current value ends the run before any write. In the merge, pairs and flags travel
 * in separate lists: the flag list is filled first from the current line and then from the
 * request, and the pair map loses each entry that replaced a current one, so what remains in it is
 * new. Reading and writing share grub_cmdline_assignment, so both recognise the same lines.
 */
#include "env_check/check_actor/adapt_scene_exec/cmdline_adapt_actor.hpp"

#include <algorithm>
#include <stdexcept>

#include "base/fs.hpp"
#include "base/text.hpp"
#include "common/command_executor.hpp"
#include "common/constants/limits.hpp"
#include "common/logger_generator.hpp"
#include "env_check/actor_common_methods/scene_support.hpp"

namespace vx::env_check {

namespace {

auto& LOG() {
    return common::UPLIFT_PROBE_LOG();
}

constexpr std::string_view kAssign = "GRUB_CMDLINE_LINUX=";

// The lines of a text with their line ends.
std::vector<std::string> lines_of(const std::string& text) {
    return base::text::readlines(text);
}

}  // namespace

// The name is matched together with its "=", so GRUB_CMDLINE_LINUX_DEFAULT= is not taken. For the
// line export GRUB_CMDLINE_LINUX="ro" the first part is "export " with its blank and the second is
// "ro" with its quotes.
std::optional<std::pair<std::string, std::string>> grub_cmdline_assignment(std::string_view line) {
    std::size_t i = 0;
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t'))
        ++i;
    if (line.substr(i).starts_with("export ")) {
        i += 7;
        while (i < line.size() && (line[i] == ' ' || line[i] == '\t'))
            ++i;
    }
    if (!line.substr(i).starts_with(kAssign))
        return std::nullopt;
    return std::pair{std::string(line.substr(0, i)), std::string(line.substr(i + kAssign.size()))};
}

ReturnMessage CmdlineAdaptActor::run(Node& node) {
    const std::string current_cmdline = _get_current_cmdline();
    if (current_cmdline.empty())
        return ReturnMessage(FAIL, "请查看/etc/default/grub当中是否包含GRUB_CMDLINE_LINUX字段", nullptr,
                             "获取当前操作系统cmdline失败");
    const base::json::Value* change = member_of(node, "cmdline_config");
    if (change == nullptr)
        throw std::out_of_range("cmdline_config");
    if (!change->is_string())
        throw std::invalid_argument("cmdline_config is not a text");
    const auto cmdline = _merge_cmdline(change->get<std::string>(), current_cmdline);
    LOG().info("now the cmdline is " + base::text::repr(cmdline));
    const std::string cmdline_str = _change_cmdline2str(cmdline);
    LOG().info("cmdline_str is " + cmdline_str);
    if (!write_file_to_grub(cmdline_str))
        return ReturnMessage(FAIL, "写入/etc/default/grub失败，请查看原因", nullptr,
                             "写入/etc/default/grub失败，请查看原因");
    return ReturnMessage(SUCCESS);
}

std::string CmdlineAdaptActor::_get_current_cmdline() {
    const auto r = common::CommandExecutor::run_mult_cmd(
        {{"cat", GRUB_FILE_NAME}, {"grep", "-w", "GRUB_CMDLINE_LINUX"}}, common::HOST_QUERY_TIME_LIMIT);
    // grep ends non-zero when no line matches, so a file without the name comes out here as an
    // empty value too.
    if (!r.status || *r.status != 0)
        return "";
    // The first line that assigns the variable; comments and other mentions are not values.
    std::string text;
    for (const auto& line : base::text::splitlines(r.output.value_or(""))) {
        if (auto assignment = grub_cmdline_assignment(line)) {
            text = base::text::strip(assignment->second);
            LOG().info("current cmdline is " + text);
            break;
        }
    }
    return base::text::strip(text, "\"");
}

// With the current value "ro quiet mem=1G" and the change "mem=2G, quiet, a=1" the first split
// gives the pair mem=1G and the flags ro, quiet; the change adds a second quiet to the flags and
// puts mem and a into the map; mem=1G becomes mem=2G and mem leaves the map; the result is mem=2G,
// a=1, ro, quiet.
std::vector<std::string> CmdlineAdaptActor::_merge_cmdline(const std::string& cmdline_change,
                                                           const std::string& current_cmdline) {
    const auto cmdline_current_list = base::text::split_whitespace(current_cmdline);
    std::vector<std::string> cmdline_include_equal;
    std::vector<std::string> cmdline_no_equal;
    _split_current_cmdline(cmdline_current_list, cmdline_include_equal, cmdline_no_equal);
    PairMap update_dict = _split_change_cmdline(cmdline_change, cmdline_no_equal);
    _change_exist_key_value(cmdline_include_equal, update_dict);
    return _get_final_cmdline(cmdline_include_equal, cmdline_no_equal, update_dict);
}

void CmdlineAdaptActor::_split_current_cmdline(const std::vector<std::string>& cmdline_current_list,
                                               std::vector<std::string>& cmdline_include_equal,
                                               std::vector<std::string>& cmdline_no_equal) {
    for (const auto& item : cmdline_current_list)
        (item.find('=') != std::string::npos ? cmdline_include_equal : cmdline_no_equal).push_back(item);
}

// Blanks go before the split, so "a=1, quiet" gives the pair a=1 and the flag quiet. When a key is
// repeated, the last value wins at the place of its first mention.
CmdlineAdaptActor::PairMap CmdlineAdaptActor::_split_change_cmdline(const std::string& cmdline_change,
                                                                    std::vector<std::string>& cmdline_no_equal) {
    PairMap update_dict;
    for (const auto& pair : base::text::split(base::text::replace(cmdline_change, " ", ""), ",")) {
        if (pair.find('=') == std::string::npos) {
            cmdline_no_equal.push_back(pair);
            continue;
        }
        const auto parts = base::text::split(pair, "=");
        // "root=UUID=x" splits into three parts and is refused by an exception before anything is
        // written.
        if (parts.size() != 2)
            throw std::invalid_argument("the kernel argument " + base::text::repr(pair) + " holds more than one \"=\"");
        update_dict[parts[0]] = parts[1];
    }
    return update_dict;
}

std::vector<std::string>& CmdlineAdaptActor::_change_exist_key_value(std::vector<std::string>& cmdline_include_equal,
                                                                     PairMap& update_dict) {
    for (auto& argument : cmdline_include_equal) {
        // The key ends at the first "=", so a current value may hold more of them: "root=UUID=x"
        // has the key root.
        const std::string key = argument.substr(0, argument.find('='));
        auto it = update_dict.find(key);
        if (it == update_dict.end())
            continue;
        argument = key + "=" + it->second;
        LOG().info(argument);
        // Erased so that _get_final_cmdline does not add the pair again. A later pair of the same
        // key then stays: "console=tty0 console=ttyS0" with console=tty1 requested becomes
        // "console=tty1 console=ttyS0".
        update_dict.erase(it);
    }
    return cmdline_include_equal;
}

std::vector<std::string> CmdlineAdaptActor::_get_final_cmdline(std::vector<std::string> cmdline_include_equal,
                                                               const std::vector<std::string>& cmdline_no_equal,
                                                               const PairMap& update_dict) {
    for (const auto& [key, value] : update_dict)
        cmdline_include_equal.push_back(key + "=" + value);
    // Each flag once, where it was first met; an empty item is no flag.
    std::vector<std::string> flags;
    for (const auto& flag : cmdline_no_equal)
        if (!flag.empty() && std::find(flags.begin(), flags.end(), flag) == flags.end())
            flags.push_back(flag);
    LOG().info("cmdline_include_equal is " + base::text::repr(cmdline_include_equal) + ",cmdline_no_equal is " +
               base::text::repr(flags));
    std::vector<std::string> cmdline = cmdline_include_equal;
    cmdline.insert(cmdline.end(), flags.begin(), flags.end());
    return cmdline;
}

std::string CmdlineAdaptActor::_change_cmdline2str(const std::vector<std::string>& cmdline) {
    std::string cmdline_str;
    for (const auto& item : cmdline)
        cmdline_str += " " + item;
    // Each item was added with a blank before it, so the strip takes off the first one; an empty
    // list gives just the two quotes.
    return "\"" + base::text::strip(cmdline_str) + "\"";
}

bool CmdlineAdaptActor::write_file_to_grub(const std::string& cmdline_str) {
    std::string content;
    try {
        content = base::fs::read_file(GRUB_FILE_NAME);
    } catch (const std::exception& e) {
        LOG().error(std::string("Error reading file: ") + e.what());
        return false;
    }
    std::string new_content;
    bool replaced = false;
    for (const auto& line : lines_of(content)) {
        if (auto assignment = grub_cmdline_assignment(line)) {
            // The rest of the old line, its line end included, is dropped, so a new line end is
            // added here.
            new_content += assignment->first + std::string(kAssign) + cmdline_str + "\n";
            replaced = true;
        } else {
            new_content += line;
        }
    }
    // Leaves before the backup is written, so a file with no assignment stays as it was.
    if (!replaced) {
        LOG().error(GRUB_FILE_NAME + " holds no GRUB_CMDLINE_LINUX assignment to replace");
        return false;
    }
    try {
        rewrite_with_backup(GRUB_FILE_NAME, new_content, GRUB_FILE_NAME + std::string(BACKUP_SUFFIX));
    } catch (const std::exception& e) {
        LOG().error(e.what());
        return false;
    }
    return true;
}

}  // namespace vx::env_check
