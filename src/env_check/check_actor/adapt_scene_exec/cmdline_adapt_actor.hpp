// The adapt actor of the kernel command-line scene: merges the node's cmdline_config (items
// "key=value" or bare flags, separated by ",", blanks ignored) into the GRUB_CMDLINE_LINUX
// assignment of /etc/default/grub. Pairs replace the first current pair of their key or are
// added after the current pairs; flags follow, each once, in the order first met; empty items
// are dropped. The file is replaced through a temporary file and a rename after a backup copy
// (GRUB_FILE_NAME + BACKUP_SUFFIX) was written.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "env_check/check_actor/base_check_actor.hpp"
#include "nlohmann/json.hpp"

namespace vx::env_check {

struct CmdlineAdaptActor : BaseCheckActor {
    static constexpr std::string_view class_name = "CmdlineAdaptActor";
    static inline const std::string name = "CmdlineAdaptActor";
    static inline const std::string description = "将cmdline相关配置固化到/etc/default/grub";
    static inline const std::string level = "High";
    static constexpr std::string_view sort = "2";
    static inline const std::string priority = "un_reboot_post_script";
    static inline const std::vector<std::string> task_type{"cmdline_adapt"};
    static constexpr std::array reads{flow::node("cmdline_config")};
    static constexpr auto writes = flow::NOTHING;

    // The defaults file (tests point it elsewhere) and the suffix of its backup copy.
    static inline std::string GRUB_FILE_NAME = "/etc/default/grub";
    static constexpr std::string_view BACKUP_SUFFIX = ".Velantrimox-upgrade.bak";

    using PairMap = nlohmann::ordered_map<std::string, std::string>;

    // Throws for a node without a text cmdline_config and for an item with more than one "=".
    static ReturnMessage run(Node& node);
    // The current value without its enclosing double quotes; "" when there is none.
    static std::string _get_current_cmdline();
    static std::vector<std::string> _merge_cmdline(const std::string& cmdline_change,
                                                   const std::string& current_cmdline);
    static void _split_current_cmdline(const std::vector<std::string>& cmdline_current_list,
                                       std::vector<std::string>& cmdline_include_equal,
                                       std::vector<std::string>& cmdline_no_equal);
    static PairMap _split_change_cmdline(const std::string& cmdline_change, std::vector<std::string>& cmdline_no_equal);
    static std::vector<std::string>& _change_exist_key_value(std::vector<std::string>& cmdline_include_equal,
                                                             PairMap& update_dict);
    static std::vector<std::string> _get_final_cmdline(std::vector<std::string> cmdline_include_equal,
                                                       const std::vector<std::string>& cmdline_no_equal,
                                                       const PairMap& update_dict);
    static std::string _change_cmdline2str(const std::vector<std::string>& cmdline);
    // Replaces every assignment line (indented or after "export " too, the prefix kept); false
    // when the file cannot be read or written, or holds no assignment line.
    static bool write_file_to_grub(const std::string& cmdline_str);
};

// The assignment prefix of a defaults-file line: (text before "GRUB_CMDLINE_LINUX=", rest of
// the line after it) when the line assigns the variable, with blanks and "export " allowed
// before it; nothing otherwise.
std::optional<std::pair<std::string, std::string>> grub_cmdline_assignment(std::string_view line);

}  // namespace vx::env_check
