#include "env_check/actor_common_methods/execute_cmd.hpp"

#include <dirent.h>
#include <fnmatch.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <optional>
#include <stdexcept>

#include "base/fs.hpp"
#include "base/process.hpp"
#include "base/process_policy.hpp"
#include "base/text.hpp"
#include "common/logger_generator.hpp"

namespace vx::env_check {

namespace process = base::process;

const process::Policy ExecuteCmd::kPolicy = {
    .time_limit = ExecuteCmd::kDefaultTimeout,
    .new_session = true,
    .decoding = {.encoding = "utf-8", .errors = process::DecodeErrors::Strict},
    .raises = {},
    .logging = {.to = common::UPLIFT_PROBE_LOG},
};

const process::Policy ExecuteCmd::kQuietPolicy = [] {
    process::Policy p = ExecuteCmd::kPolicy;
    p.logging = {};
    return p;
}();

namespace {

auto& LOG() {
    return common::UPLIFT_PROBE_LOG();
}

std::string status_text(const std::optional<int>& status) {
    return status ? std::to_string(*status) : std::string("None");
}

}  // namespace

CmdResult ExecuteCmd::execute_cmd(std::string_view cmd, double, bool, bool) {
    LOG().info("current execute command is < " + std::string(cmd) + ">");
    return {-1, "The input parameter is incorrect."};
}

CmdResult ExecuteCmd::execute_cmd(const std::vector<Argv>& cmd, double timeout, bool raise_exception, bool show_error) {
    LOG().info("current execute command is < " + process::pipeline_repr(cmd) + ">");
    if (cmd.empty())
        throw std::out_of_range("list index out of range");
    return execute_cmds(cmd, timeout, raise_exception, show_error);
}

CmdResult ExecuteCmd::execute_cmd(const Argv& cmd, double timeout, bool raise_exception, bool show_error) {
    LOG().info("current execute command is < " + process::argv_repr(cmd) + ">");
    if (cmd.empty())
        throw std::out_of_range("list index out of range");

    // Start, time-out and decoding failures are logged by the policy.
    const process::Outcome o = process::execute(cmd, kPolicy.limited_to(timeout).raising(raise_exception));
    if (o.start_failed)
        return {-1, "execute cmd error"};
    if (o.timed_out)
        return {-1, "time out"};
    if (o.wait_failed) {
        LOG().error("Command error : waiting for the command failed");
        return {-1, "get result error"};
    }
    if (o.decode_failed)
        return {-1, "get result error"};
    if (o.status != 0 || (!o.err.empty() && show_error)) {
        std::string error_text = process::without_line_ends(o.err);
        LOG().error("command execute ERROR,Because:" + error_text);
        LOG().error("command execute ERROR,Because: returncode " + status_text(o.status));
        return {-1, std::move(error_text)};
    }
    return {0, base::text::strip(o.out)};
}

CmdResult ExecuteCmd::execute_cmds(const std::vector<Argv>& cmds, double timeout, bool raise_exception,
                                   bool show_error) {
    LOG().info("current execute command has a pipe character");
    if (cmds.empty()) {
        LOG().error("Command error : list index out of range");
        if (raise_exception)
            throw std::out_of_range("list index out of range");
        return {-1, "get result error"};
    }
    for (const Argv& stage : cmds) {
        if (stage.empty()) {
            LOG().error("Command error : list index out of range");
            if (raise_exception)
                throw std::out_of_range("list index out of range");
            return {-1, "execute cmd error"};
        }
    }

    const process::Policy policy = kQuietPolicy.limited_to(timeout).raising(raise_exception);
    const std::string timeout_line = "Command timeout : " + process::pipeline_repr(cmds) + " , ";
    process::Outcome o;
    try {
        // The first command reads end of input; every stage is reaped, after the limit too.
        o = process::execute_pipeline(cmds, policy, {.input = process::Input::data("")});
    } catch (const process::StartError& e) {
        LOG().error(std::string("Command error : ") + e.what());
        throw;
    } catch (const process::TimeoutExpired& e) {
        LOG().error(timeout_line + e.what());
        throw;
    } catch (const std::system_error& e) {
        LOG().error(std::string("Command error : ") + e.what());
        throw;
    } catch (const process::DecodeError& e) {
        LOG().error(std::string("Command error : ") + e.what());
        throw;
    }
    if (o.start_failed) {
        LOG().error("Command error : " + o.start_error);
        return {-1, "execute cmd error"};
    }
    if (o.timed_out) {
        LOG().error(timeout_line + process::TimeoutExpired(cmds.back(), timeout).what());
        return {-1, "time out"};
    }
    if (o.wait_failed || o.decode_failed) {
        LOG().error("Command error : " +
                    (o.decode_failed ? o.decode_error : std::string("waiting for the command failed")));
        return {-1, "get result error"};
    }
    if (o.status != 0 || (!o.err.empty() && show_error)) {
        std::string error_text = process::without_line_ends(o.err);
        LOG().error("command execute ERROR,Because: error " + error_text);
        LOG().error("command execute ERROR,Because: returncode " + status_text(o.status));
        return {-1, std::move(error_text)};
    }
    return {0, base::text::strip(o.out)};
}

// ---- execute_cmd_backup ---------------------------------------------------

namespace {

// One word of a command line: its text after quote removal, and the same text as an fnmatch
// pattern (quoted pattern characters escaped); `glob` when an unquoted *, ? or [ occurs.
struct Word {
    std::string text;
    std::string pattern;
    bool glob = false;
};

bool is_pattern_char(char c) {
    return c == '*' || c == '?' || c == '[' || c == '\\' || c == ']';
}

// The words of a simple command, as sh splits them; no value when the line needs a shell.
std::optional<std::vector<Word>> split_words(std::string_view line, std::string& why) {
    std::vector<Word> words;
    Word word;
    bool in_word = false;
    auto quoted = [&](char c) {
        word.text += c;
        if (is_pattern_char(c))
            word.pattern += '\\';
        word.pattern += c;
        in_word = true;
    };
    for (std::size_t i = 0; i < line.size(); ++i) {
        const char c = line[i];
        if (c == ' ' || c == '\t') {
            if (in_word) {
                words.push_back(std::move(word));
                word = Word();
                in_word = false;
            }
        } else if (c == '\'') {
            const std::size_t end = line.find('\'', i + 1);
            if (end == std::string_view::npos) {
                why = "unbalanced quote";
                return std::nullopt;
            }
            for (std::size_t j = i + 1; j < end; ++j)
                quoted(line[j]);
            in_word = true;
            i = end;
        } else if (c == '"') {
            std::size_t j = i + 1;
            for (; j < line.size() && line[j] != '"'; ++j) {
                if (line[j] == '$' || line[j] == '`') {
                    why = "expansion in double quotes";
                    return std::nullopt;
                }
                if (line[j] == '\\' && j + 1 < line.size() &&
                    std::string_view("\"\\$`").find(line[j + 1]) != std::string_view::npos)
                    ++j;
                quoted(line[j]);
            }
            if (j >= line.size()) {
                why = "unbalanced quote";
                return std::nullopt;
            }
            in_word = true;
            i = j;
        } else if (c == '\\') {
            if (i + 1 >= line.size() || line[i + 1] == '\n') {
                why = "line continuation";
                return std::nullopt;
            }
            quoted(line[++i]);
        } else if (std::string_view("|&;<>()$`\n\r").find(c) != std::string_view::npos || (c == '#' && !in_word)) {
            why = std::string("shell character ") + base::text::repr(std::string(1, c));
            return std::nullopt;
        } else {
            word.text += c;
            word.pattern += c;
            word.glob = word.glob || c == '*' || c == '?' || c == '[';
            in_word = true;
        }
    }
    if (in_word)
        words.push_back(std::move(word));
    if (words.empty()) {
        why = "no command";
        return std::nullopt;
    }
    return words;
}

bool lexists(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

std::vector<std::string> sorted_entries(const std::string& dir) {
    std::vector<std::string> names;
    DIR* d = ::opendir(dir.empty() ? "." : dir.c_str());
    if (d == nullptr)
        return names;
    while (const dirent* e = ::readdir(d)) {
        const std::string name = e->d_name;
        if (name != "." && name != "..")
            names.push_back(name);
    }
    ::closedir(d);
    std::sort(names.begin(), names.end());
    return names;
}

// Removes the escapes of a pattern component.
std::string unescape(std::string_view pattern) {
    std::string out;
    for (std::size_t i = 0; i < pattern.size(); ++i) {
        if (pattern[i] == '\\' && i + 1 < pattern.size())
            ++i;
        out += pattern[i];
    }
    return out;
}

bool has_magic(std::string_view component) {
    for (std::size_t i = 0; i < component.size(); ++i) {
        if (component[i] == '\\')
            ++i;
        else if (component[i] == '*' || component[i] == '?' || component[i] == '[')
            return true;
    }
    return false;
}

// The paths the pattern names, in byte order; readdir and fnmatch, as sh's pathname expansion.
std::vector<std::string> expand(const Word& word) {
    const bool absolute = !word.pattern.empty() && word.pattern[0] == '/';
    std::vector<std::string> components;
    for (const std::string& part : base::text::split(word.pattern, "/"))
        components.push_back(part);
    std::vector<std::string> current{absolute ? "/" : ""};
    for (std::size_t i = 0; i < components.size(); ++i) {
        const std::string& comp = components[i];
        if (comp.empty())
            continue;
        std::vector<std::string> next;
        for (const std::string& base_path : current) {
            auto joined = [&](const std::string& name) {
                if (base_path.empty())
                    return name;
                return base_path.back() == '/' ? base_path + name : base_path + "/" + name;
            };
            if (!has_magic(comp)) {
                next.push_back(joined(unescape(comp)));
                continue;
            }
            for (const std::string& name : sorted_entries(base_path))
                if (::fnmatch(comp.c_str(), name.c_str(), FNM_PERIOD) == 0)
                    next.push_back(joined(name));
        }
        current = std::move(next);
    }
    if (!word.pattern.empty() && word.pattern.back() == '/')
        for (std::string& p : current)
            if (p.empty() || p.back() != '/')
                p += '/';
    std::vector<std::string> found;
    for (const std::string& p : current)
        if (lexists(p))
            found.push_back(p);
    if (found.empty())
        return {word.text};
    return found;
}

std::vector<std::string> expand_words(const std::vector<Word>& words) {
    std::vector<std::string> argv;
    for (const Word& w : words) {
        if (!w.glob) {
            argv.push_back(w.text);
            continue;
        }
        for (std::string& p : expand(w))
            argv.push_back(std::move(p));
    }
    return argv;
}

bool isdir(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

using Clock = std::chrono::steady_clock;

double seconds_left(Clock::time_point deadline) {
    return std::max(0.0, std::chrono::duration<double>(deadline - Clock::now()).count());
}

// `mv [-f|--force] [--] SOURCE... TARGET` by rename(2); no value when the form is not that one.
std::optional<CmdResult> move_in_process(const Argv& argv, Clock::time_point deadline) {
    std::size_t i = 1;
    for (; i < argv.size(); ++i) {
        if (argv[i] == "-f" || argv[i] == "--force")
            continue;
        if (argv[i] == "--") {
            ++i;
            break;
        }
        if (!argv[i].empty() && argv[i][0] == '-')
            return std::nullopt;
        break;
    }
    if (argv.size() < i + 2)
        return std::nullopt;
    const std::string& target = argv.back();
    const bool into_folder = isdir(target);
    if (!into_folder && argv.size() - i > 2)
        return std::nullopt;
    int status = 0;
    for (std::size_t k = i; k + 1 < argv.size(); ++k) {
        if (Clock::now() >= deadline) {
            LOG().error("execute command error time out after moving " + std::to_string(k - i) + " entries");
            return CmdResult{-1, ""};
        }
        const std::string& source = argv[k];
        const std::string dest =
            into_folder ? base::fs::join(target, base::fs::basename(base::text::rstrip(source, "/"))) : target;
        if (::rename(source.c_str(), dest.c_str()) == 0)
            continue;
        const int err = errno;
        if (err == EXDEV) {
            // Another file system: the mv program copies and removes.
            const process::Outcome r = process::execute({"mv", "-f", "--", source, dest},
                                                        ExecuteCmd::kQuietPolicy.limited_to(seconds_left(deadline)),
                                                        {.err = process::Output::inherit()});
            if (r.ok())
                continue;
            LOG().error("execute command error mv " + source + " " + dest +
                        (r.timed_out ? std::string(": time out") : ": exit status " + status_text(r.status)));
            if (r.timed_out)
                return CmdResult{-1, ""};
        } else {
            LOG().error("execute command error mv: cannot move " + base::text::repr(source) + " to " +
                        base::text::repr(dest) + ": " + base::fs::OsError(err, source).what());
        }
        status = 1;
    }
    return CmdResult{status, ""};
}

}  // namespace

CmdResult ExecuteCmd::execute_cmd_backup(const std::string& cmd, double timeout) {
    LOG().info("current execute command is < " + cmd + " >");
    const Clock::time_point deadline =
        Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(timeout));
    std::string why;
    const std::optional<std::vector<Word>> words = split_words(cmd, why);
    if (!words) {
        LOG().error("execute command error the command line needs a shell (" + why + "), refused");
        return {-1, ""};
    }
    const Argv argv = expand_words(*words);
    if (argv[0] == "mv") {
        if (std::optional<CmdResult> moved = move_in_process(argv, deadline))
            return *moved;
    }

    const process::Outcome r =
        process::execute(argv, kQuietPolicy.limited_to(seconds_left(deadline)), {.err = process::Output::inherit()});
    if (r.start_failed) {
        LOG().error("execute command error " + r.start_error);
        return {r.status.value_or(-1), ""};
    }
    if (r.timed_out) {
        LOG().error(std::string("execute command error ") + process::TimeoutExpired(argv, timeout).what());
        return {-1, ""};
    }
    if (r.failed_to_run() || !r.status) {
        LOG().error("execute command error " + (r.decode_failed ? r.decode_error : std::string("waiting failed")));
        return {-1, ""};
    }
    std::string out = r.out;
    // As a command substitution gives it: trailing line feeds dropped; leading white space too.
    while (!out.empty() && out.back() == '\n')
        out.pop_back();
    return {*r.status, base::text::lstrip(out)};
}

}  // namespace vx::env_check
