/*
 * Takes the nobarrier option out of the mount table and reports the outcome as a message. run
 * hands over to remove_nobarrier_in_fstab, which builds the whole new text in memory line by line
 * and then replaces the file once, so an error while reading leaves it unwritten. The file is
 * backed up and rewritten even when no line held the option.
 */
#include "env_check/check_actor/adapt_scene_exec/nobarrier_adapt_actor.hpp"

#include "base/fs.hpp"
#include "base/text.hpp"
#include "common/logger_generator.hpp"
#include "env_check/actor_common_methods/scene_support.hpp"

namespace vx::env_check {

namespace {

bool is_blank(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

}  // namespace

std::string NobarrierAdaptActor::remove_nobarrier_in_line(const std::string& line) {
    // The fourth run of non-blank characters is the options field.
    std::size_t pos = 0;
    std::size_t begin = std::string::npos;
    std::size_t end = std::string::npos;
    for (int field = 0; field < 4; ++field) {
        while (pos < line.size() && is_blank(line[pos]))
            ++pos;
        if (pos >= line.size())
            return line;
        begin = pos;
        while (pos < line.size() && !is_blank(line[pos]))
            ++pos;
        // The line end counts as a blank, so when the options are the last field it stays outside
        // them and is copied back with the tail.
        end = pos;
    }
    std::vector<std::string> kept;
    // Whole options are compared: "rw,nobarrier,noatime" becomes "rw,noatime", and an option that
    // merely contains the word stays.
    for (const auto& option : base::text::split(line.substr(begin, end - begin), ","))
        if (option != "nobarrier" && !base::text::startswith(option, "nobarrier="))
            kept.push_back(option);
    // An empty field would let the next one, the dump number, be read as the options.
    const std::string options = kept.empty() ? std::string("defaults") : base::text::join(",", kept);
    return line.substr(0, begin) + options + line.substr(end);
}

bool NobarrierAdaptActor::remove_nobarrier_in_fstab() {
    auto& log = common::UPLIFT_PROBE_LOG();
    std::string content;
    try {
        content = base::fs::read_file(FSTAB_FILE_NAME);
    } catch (const std::exception& e) {
        log.error(std::string("Error reading file: ") + e.what());
        return false;
    }
    std::string new_content;
    for (const auto& line : base::text::splitlines(content, true)) {
        if (line.find("nobarrier") != std::string::npos && !base::text::startswith(base::text::strip(line), "#"))
            new_content += remove_nobarrier_in_line(line);
        else
            new_content += line;
    }
    try {
        rewrite_with_backup(FSTAB_FILE_NAME, new_content, FSTAB_FILE_NAME + std::string(BACKUP_SUFFIX));
    } catch (const std::exception& e) {
        log.error(std::string("Error writing file: ") + e.what());
        return false;
    }
    return true;
}

ReturnMessage NobarrierAdaptActor::run(Node&) {
    if (remove_nobarrier_in_fstab())
        return ReturnMessage(SUCCESS);
    return ReturnMessage(FAIL, "删除'/etc/fstab'文件中的挂载选项nobarrier失败，请查看原因", nullptr,
                         "删除'/etc/fstab'文件中的挂载选项nobarrier失败");
}

}  // namespace vx::env_check
