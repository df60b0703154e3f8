/*
 * Checks that the GRUB files of a host can serve an upgrade, each step resting on the one before.
 * run gets the two paths from get_grub_cfg_file, tests the environment block with
 * check_grubenv_format, and last lets check_grub_cfg follow the first boot entry to its files. The
 * two check helpers report by a pair of texts in which an empty reason means success, and run
 * turns the first failure into its message. envblk_set and envblk_unset apply the block format in
 * memory and stand in where the editing tool cannot be run.
 */
#include "env_check/check_actor/env_check/grub_check_actor.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <optional>
#include <stdexcept>

#include "base/fs.hpp"
#include "base/text.hpp"
#include "common/command_executor.hpp"
#include "common/constants/configs.hpp"
#include "common/line_files.hpp"
#include "common/logger_generator.hpp"
#include "common/os_release.hpp"
#include "env_check/actor_common_methods/file_helpers.hpp"
#include "env_check/check_actor/env_check/node_values.hpp"
#include "env_check/check_actor/host_files.hpp"

namespace vx::env_check {

namespace {

// The line end belongs to the signature, so a first line with further text after these words is
// refused.
constexpr std::string_view kEnvblkSignature = "# GRUB Environment Block\n";
constexpr std::string_view kEditenv = "/usr/bin/grub2-editenv";

auto& LOG() {
    return common::UPLIFT_PROBE_LOG();
}

// The variable lines of a block (without their line ends) and the size of the padding.
bool envblk_parse(const std::string& block, std::vector<std::string>& lines) {
    if (!base::text::startswith(block, kEnvblkSignature))
        return false;
    lines.clear();
    std::size_t pos = kEnvblkSignature.size();
    // A "#" ends the variables only at the start of a line, because pos moves on by whole lines.
    // After the signature, "a=1\nb=#2\n###" gives the lines "a=1" and "b=#2", and the last three
    // characters are padding.
    while (pos < block.size() && block[pos] != '#') {
        const std::size_t end = block.find('\n', pos);
        // A variable without a line end makes the whole block invalid, as does a line without "="
        // below.
        if (end == std::string::npos)
            return false;
        const std::string line = block.substr(pos, end - pos);
        if (line.find('=') == std::string::npos)
            return false;
        lines.push_back(line);
        pos = end + 1;
    }
    // Everything after the variables is padding.
    return std::all_of(block.begin() + static_cast<std::ptrdiff_t>(pos), block.end(), [](char c) { return c == '#'; });
}

// Rebuilds the block to exactly `size` bytes. With the 25-byte signature and the line "check=1" (8
// bytes with its line end), a block of 1024 bytes gets 991 "#" characters. When the lines need
// more than `size`, fits is false and the returned text is too long and unpadded, so callers must
// look at fits.
std::string envblk_build(const std::vector<std::string>& lines, std::size_t size, bool& fits) {
    std::string out(kEnvblkSignature);
    for (const auto& line : lines)
        out += line + "\n";
    fits = out.size() <= size;
    if (fits)
        out.append(size - out.size(), '#');
    return out;
}

bool exists_on_host(const std::string& path) {
    return base::fs::exists(on_host(path));
}

// Whether the file can be opened for writing; it is not changed (no truncation, nothing written).
bool writable_in_place(const std::string& path) {
    // Trying to open the file also reveals obstacles that permission bits do not show, such as a
    // read-only mount. Without O_CREAT a missing file is not created, and O_NONBLOCK keeps the
    // call from waiting on a pipe that has no reader.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0)
        return false;
    ::close(fd);
    return true;
}

}  // namespace

bool envblk_set(std::string& block, std::string_view assignment) {
    std::vector<std::string> lines;
    if (!envblk_parse(block, lines))
        return false;
    const std::string var = std::get<0>(base::text::partition(assignment, "="));
    // Names are compared whole, up to the "=": setting "check=1" drops an existing "check=0" but
    // keeps "checksum=5". The new line goes to the end, so a replaced variable changes its place.
    lines.erase(std::remove_if(lines.begin(), lines.end(),
                               [&](const std::string& l) { return std::get<0>(base::text::partition(l, "=")) == var; }),
                lines.end());
    lines.emplace_back(assignment);
    bool fits = false;
    // The result is built apart from `block`, which is replaced only once the size is known to
    // fit; on failure the caller's text is unchanged.
    std::string out = envblk_build(lines, block.size(), fits);
    if (!fits)
        return false;
    block = std::move(out);
    return true;
}

bool envblk_unset(std::string& block, std::string_view var_name) {
    std::vector<std::string> lines;
    if (!envblk_parse(block, lines))
        return false;
    lines.erase(
        std::remove_if(lines.begin(), lines.end(),
                       [&](const std::string& l) { return std::get<0>(base::text::partition(l, "=")) == var_name; }),
        lines.end());
    bool fits = false;
    // The old size is taken before the assignment replaces the text. Removal never lengthens the
    // lines, so the result fits and the freed bytes become padding. A name that is not in the
    // block is no error.
    block = envblk_build(lines, block.size(), fits);
    return fits;
}

ReturnMessage GrubCheckActor::run(Node& node) {
    if (!node_value_equals(node, "upgrade_scheme", OLD_UPGRADE_VERSION)) {
        const std::string solution = marked("GrubCheckActor_successful_solution");
        const std::string reason = marked("GrubCheckActor_successful_reason");
        return ReturnMessage(SUCCESS, solution, nullptr, reason);
    }
    // The first element is the grub.cfg path on success but the reason on failure, so grubenv has
    // to be tested before `first` is used as a path.
    const auto [first, grubenv, third] = get_grub_cfg_file();
    if (grubenv.empty()) {
        LOG().error("failed to found grub.cfg in your system");
        return ReturnMessage(FAIL, third, nullptr, first);
    }
    if (auto [reason, solution] = check_grubenv_format(grubenv); !reason.empty()) {
        LOG().error("check grubenv format failed");
        return ReturnMessage(FAIL, solution, nullptr, reason);
    }
    if (auto [reason, solution] = check_grub_cfg(first); !reason.empty()) {
        LOG().error("Failed to check grub.cfg");
        return ReturnMessage(FAIL, solution, nullptr, reason);
    }
    return ReturnMessage(SUCCESS);
}

std::tuple<std::string, std::string, std::string> GrubCheckActor::get_grub_cfg_file() {
    std::string grub_cfg = "/boot/grub2/grub.cfg";
    std::string grub_env = "/boot/grub2/grubenv";
    // This folder exists when the system was started through UEFI. The files are then looked for
    // in a folder named after the ID of os-release: "centos" gives /boot/efi/EFI/centos/grub.cfg.
    // Without an ID no path can be formed, hence the early failure.
    if (exists_on_host("/sys/firmware/efi")) {
        const std::string id = get_key_value_from_file(on_host(COMMON_OS_RELEASE_PATH), "ID");
        if (id.empty()) {
            LOG().error("can not found ID in %s", std::string(COMMON_OS_RELEASE_PATH));
            return {std::string(COMMON_OS_RELEASE_PATH) + marked("GrubCheckActor_failed_reason_1"), "",
                    marked("GrubCheckActor_failed_solution_1")};
        }
        grub_cfg = "/boot/efi/EFI/" + id + "/grub.cfg";
        grub_env = "/boot/efi/EFI/" + id + "/grubenv";
    }
    // Only grub.cfg is looked for here; an absent grubenv is left to check_grubenv_format, which
    // has its own message for it.
    if (exists_on_host(grub_cfg))
        return {grub_cfg, grub_env, ""};
    LOG().error("failed to found grub.cfg in your system");
    return {marked("GrubCheckActor_failed_reason_2") + grub_cfg, "", marked("GrubCheckActor_failed_solution_2")};
}

std::string GrubCheckActor::get_key_value_from_file(const std::string& path, const std::string& keyname) {
    return common::get_key_value_from_file(path, keyname, LOG());
}

std::pair<std::string, std::string> GrubCheckActor::check_grubenv_format(const std::string& grub_env_path) {
    const std::string real = on_host(grub_env_path);
    auto set_failed = [&] {
        LOG().error("%s file format incorrect, please regenerate it", grub_env_path);
        return std::pair{grub_env_path + marked("GrubCheckActor_failed_reason_3"),
                         marked("GrubCheckActor_failed_solution_3")};
    };
    auto unset_failed = [&] {
        LOG().error("%s file unset check failed", grub_env_path);
        return std::pair{grub_env_path + marked("GrubCheckActor_failed_reason_4"),
                         marked("GrubCheckActor_failed_solution_4")};
    };
    // lexists looks at the link itself, so a link whose target is gone is not reported as missing;
    // the isfile test below turns it into a format failure.
    if (!base::fs::lexists(real)) {
        LOG().error("%s does not exist", grub_env_path);
        return std::pair{grub_env_path + marked("GrubCheckActor_missing_reason"),
                         marked("GrubCheckActor_missing_solution")};
    }
    if (!base::fs::isfile(real) || !writable_in_place(real))
        return set_failed();
    std::string block;
    try {
        block = base::fs::read_file(real);
    } catch (const std::exception&) {
        return set_failed();
    }
    const std::string editenv = on_host(kEditenv);
    if (::access(editenv.c_str(), X_OK) == 0) {
        // The tool's own test, on a copy.
        std::error_code ec;
        // The process id keeps checks running in different processes out of each other's folder.
        // Since ids are reused, a leftover folder of the same name is removed before the new one
        // is made.
        const auto dir = std::filesystem::temp_directory_path(ec) / ("vx-grubenv-" + std::to_string(::getpid()));
        std::filesystem::remove_all(dir, ec);
        base::fs::make_dirs(dir, common::TEMP_DIR_MODE);
        const std::string copy = (dir / "grubenv").string();
        base::fs::write_file_atomic(copy, block, common::TEMP_FILE_MODE);
        const auto set = common::CommandExecutor::run_single_cmd({editenv, copy, "set", "check=1"});
        // Two empty texts mean success, so the pair is filled in only on failure. The unset
        // command runs only after set has succeeded and thus has a variable to remove.
        std::pair<std::string, std::string> outcome;
        if (set.status != 0)
            outcome = set_failed();
        else if (common::CommandExecutor::run_single_cmd({editenv, copy, "unset", "check"}).status != 0)
            outcome = unset_failed();
        // Failures are held in `outcome` and not returned at once, so that the folder is removed
        // after a failed command as well.
        std::filesystem::remove_all(dir, ec);
        return outcome;
    }
    // The same set and unset steps, done on the text read above, which is not written back. In a
    // block with no "check" variable, "check=1" and its line end need 8 bytes of padding, so a
    // fuller block fails here.
    if (!envblk_set(block, "check=1"))
        return set_failed();
    if (!envblk_unset(block, "check"))
        return unset_failed();
    return {"", ""};
}

std::pair<std::string, std::string> GrubCheckActor::check_grub_cfg(const std::string& grub_file_path) {
    const auto r = common::CommandExecutor::run_single_cmd(
        {on_host("/usr/sbin/grubby"), "--info=ALL", "-c", on_host(grub_file_path)});
    if (r.status != 0) {
        LOG().error("failed to find grub info by grubby");
        return {grub_file_path + marked("GrubCheckActor_failed_reason_5"),
                grub_file_path + marked("GrubCheckActor_failed_solution_5")};
    }
    const std::vector<std::string> lines = base::text::splitlines(r.output.value_or(""));
    const auto start = std::find(lines.begin(), lines.end(), "index=0");
    // Successful grubby output that lists no first entry is not reported as a FAIL message: the
    // exception passes through run to its caller.
    if (start == lines.end())
        throw std::runtime_error("'index=0' is not in list");
    // With a single boot entry there is no "index=1" line; stop is then the end of the list and
    // the loop reads all remaining lines.
    const auto stop = std::find(start + 1, lines.end(), "index=1");
    int kernel_count = 0;
    int initrd_count = 0;
    for (auto it = start + 1; it != stop; ++it) {
        const std::string& line = *it;
        if (base::text::startswith(line, "kernel=")) {
            // Splitting at "kernel=" leaves an empty text and the value, so at(1) exists for any
            // line that passed the prefix test. For kernel="/boot/vmlinuz-5" the path is
            // /boot/vmlinuz-5 without its quotes.
            const std::string path = base::text::replace(base::text::split(line, "kernel=").at(1), "\"", "");
            ++kernel_count;
            if (!exists_on_host(path)) {
                LOG().error("can not found %s file", path);
                return {marked("GrubCheckActor_failed_reason_6") + path,
                        marked("GrubCheckActor_failed_solution_6") + path};
            }
        }
        if (base::text::startswith(line, "initrd=")) {
            std::string path = base::text::replace(base::text::split(line, "initrd=").at(1), "\"", "");
            const std::vector<std::string> words = base::text::split(path);
            // The value can hold more than the file, as in "/boot/initramfs-5.img $tuned_initrd";
            // only the first word is a path to look for.
            if (words.size() >= 2)
                path = words[0];
            ++initrd_count;
            if (!exists_on_host(path)) {
                LOG().error("can not found %s file", path);
                return {marked("GrubCheckActor_failed_reason_7") + path,
                        marked("GrubCheckActor_failed_solution_7") + path};
            }
        }
    }
    // Equal counts alone would let an entry with neither line pass as 0 and 0, hence the tests for
    // zero. An entry with a kernel but no initrd line counts 1 and 0 and fails.
    if (kernel_count != initrd_count || kernel_count == 0 || initrd_count == 0) {
        LOG().error("can not found paired vmlinuz and initramfs in /boot.");
        return {marked("GrubCheckActor_failed_reason_8"), marked("GrubCheckActor_failed_solution_8")};
    }
    LOG().info("complete checking grub.cfg");
    return {"", ""};
}

}  // namespace vx::env_check
