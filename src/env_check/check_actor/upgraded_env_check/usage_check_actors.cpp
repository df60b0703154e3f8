/*
 * Measures how much of the host's processor time, TCP memory, physical memory, inodes and file
 * handles is in use, and compares each share with a limit. A run fetches text with a command,
 * picks numbers out of it by position and builds the verdict; most of the parsing sits in
 * functions that take plain text and so need no live host. Text without an expected field or
 * number gives no verdict but throws std::invalid_argument out of run.
 */
#include "env_check/check_actor/upgraded_env_check/usage_check_actors.hpp"

#include <chrono>
#include <cstdlib>
#include <stdexcept>
#include <thread>

#include "base/ini.hpp"
#include "base/process_policy.hpp"
#include "base/text.hpp"
#include "common/command_executor.hpp"
#include "common/constants/limits.hpp"
#include "common/df_output.hpp"

namespace vx::env_check {

namespace {

// Whatever std::exception the parser raises, callers see std::invalid_argument with the offending
// text quoted.
std::int64_t whole_number(const std::string& text) {
    try {
        return base::ini::parse_int(text);
    } catch (const std::exception&) {
        throw std::invalid_argument("invalid literal for int() with base 10: " + base::text::repr(text));
    }
}

double real_number(const std::string& text) {
    try {
        return base::ini::parse_float(text);
    } catch (const std::exception&) {
        throw std::invalid_argument("could not convert string to float: " + base::text::repr(text));
    }
}

// Indexing a vector past its end is undefined, so a short line throws here instead. The reference
// points into the caller's vector and must not outlive it.
const std::string& field(const std::vector<std::string>& fields, std::size_t index) {
    if (index >= fields.size())
        throw std::invalid_argument("list index out of range");
    return fields[index];
}

}  // namespace

// ---- processor

double& CpuUsageCheckActor::sample_pause() {
    // One value for the whole process, in seconds, returned by reference so that a caller can
    // change the wait. Set it before run starts, as it is read without a lock.
    static double seconds = 10;
    return seconds;
}

// Percentage of non-idle time between two samples. The counters accumulate, so only their
// differences describe the current load: if the sum grows by 1000 and the idle counter by 200, the
// result is (1000 - 200) * 100 / 1000 = 80.
double CpuUsageCheckActor::usage(const std::string& first, const std::string& second) {
    auto counters = [](const std::string& sample) {
        const std::vector<std::string> words = base::text::split(sample);
        std::vector<std::int64_t> out;
        // The loop also stops at the last word, so a line with fewer counters is accepted as long
        // as the idle one is present, which the next check ensures.
        for (int i = CPU_TIME_SLICE_BEGIN; i < CPU_TIME_SLICE_END && i < static_cast<int>(words.size()); ++i)
            out.push_back(whole_number(words[static_cast<std::size_t>(i)]));
        if (out.size() <= CPU_IDLE_TIME_INDEX)
            throw std::invalid_argument("list index out of range");
        return out;
    };
    const auto c1 = counters(first);
    const auto c2 = counters(second);
    std::int64_t total1 = 0;
    std::int64_t total2 = 0;
    for (auto v : c1)
        total1 += v;
    for (auto v : c2)
        total2 += v;
    const std::int64_t total = total2 - total1;
    const std::int64_t idle = c2[CPU_IDLE_TIME_INDEX] - c1[CPU_IDLE_TIME_INDEX];
    // Two samples with equal sums leave nothing to divide by.
    if (total == 0)
        throw std::invalid_argument("division by zero");
    return static_cast<double>((total - idle) * 100) / static_cast<double>(total);
}

ReturnMessage CpuUsageCheckActor::run(Node&) {
    std::string solution = marked("CpuUsageCheckActor_successful_solution");
    std::string reason = marked("CpuUsageCheckActor_successful_reason");
    bool result = SUCCESS;
    // With -w only the summary line matches; in "cpu0" or "cpu1" the digit continues the word.
    const std::vector<std::string> command{"grep", "-w", "cpu", "/proc/stat"};
    const auto first = common::CommandExecutor::run_single_cmd(command, common::UPGRADED_HOST_QUERY_TIME_LIMIT);
    std::this_thread::sleep_for(std::chrono::duration<double>(sample_pause()));
    const auto second = common::CommandExecutor::run_single_cmd(command, common::UPGRADED_HOST_QUERY_TIME_LIMIT);
    // Only a reported non-zero status ends here. A command that gave no output goes on as empty
    // text, which usage rejects by throwing.
    if ((first.status && *first.status != 0) || (second.status && *second.status != 0)) {
        return ReturnMessage(
            FAIL, marked("CpuUsageCheckActor_failed_solution_1"), base::json::Value::object(),
            marked("CpuUsageCheckActor_failed_reason_1") + "[" + base::process::argv_repr(command) + "]");
    }
    if (usage(first.output.value_or(""), second.output.value_or("")) > CPU_USAGE_LIMIT) {
        result = FAIL;
        reason = marked("CpuUsageCheckActor_failed_reason_2");
    }
    return ReturnMessage(result, solution, base::json::Value::object(), reason);
}

// ---- TCP memory

double TcpCacheInsufficientCheckActor::usage(const std::string& tcp_mem, const std::string& sockstat) {
    // sysctl prints a line such as "net.ipv4.tcp_mem = 88560 118080 177120"; the last number,
    // 177120, is the upper limit in pages.
    const std::vector<std::string> limit_fields = base::text::split(base::text::strip(tcp_mem));
    if (limit_fields.empty())
        throw std::invalid_argument("list index out of range");
    const std::int64_t limit = whole_number(limit_fields.back());
    const std::string* tcp_line = nullptr;
    // The lines need a named vector, because tcp_line points into it after the loop. The first
    // line with "TCP" wins; it ends in the memory in use, also counted in pages, so the ratio
    // needs no conversion.
    const std::vector<std::string> lines = base::text::splitlines(base::text::strip(sockstat));
    for (const std::string& line : lines)
        if (line.find("TCP") != std::string::npos) {
            tcp_line = &line;
            break;
        }
    if (tcp_line == nullptr)
        throw std::invalid_argument("list index out of range");
    const std::vector<std::string> fields = base::text::split(*tcp_line);
    // The line contains "TCP", so there is at least one field and back() is valid.
    const std::int64_t in_use = whole_number(fields.back());
    if (limit == 0)
        throw std::invalid_argument("division by zero");
    return static_cast<double>(in_use) / static_cast<double>(limit);
}

ReturnMessage TcpCacheInsufficientCheckActor::run(Node&) {
    const std::string solution = marked("TcpCacheInsufficientCheckActor_failed_solution");
    const std::string reason = marked("TcpCacheInsufficientCheckActor_failed_reason");
    const auto tcp_mem =
        common::CommandExecutor::run_single_cmd({"sysctl", "net.ipv4.tcp_mem"}, common::UPGRADED_HOST_QUERY_TIME_LIMIT);
    const auto sockstat =
        common::CommandExecutor::run_single_cmd({"cat", "/proc/net/sockstat"}, common::UPGRADED_HOST_QUERY_TIME_LIMIT);
    // usage returns a fraction here, not a percentage: 160000 pages of 177120 give about 0.903 and
    // fail.
    const bool result = usage(tcp_mem.output.value_or(""), sockstat.output.value_or("")) > 0.9 ? FAIL : SUCCESS;
    return ReturnMessage(result, solution, base::json::Value::object(), reason);
}

// ---- physical memory

ReturnMessage PhysicalMemUsageCheckActor::run(Node&) {
    std::string solution = marked("PhysicalMemUsageCheckActor_successful_solution");
    std::string reason = marked("PhysicalMemUsageCheckActor_successful_reason");
    bool result = SUCCESS;
    const auto r = common::CommandExecutor::run_single_cmd({"free"}, common::UPGRADED_HOST_QUERY_TIME_LIMIT);
    if (r.status && *r.status != 0) {
        const std::string text = marked("PhysicalMemUsageCheckActor_description_1");
        return ReturnMessage(FAIL, text, base::json::Value::object(),
                             marked("PhysicalMemUsageCheckActor_description_1"));
    }
    std::vector<std::string> fields;
    // Stops at the first line with "Mem", which leaves out the swap line. Without such a line the
    // fields stay empty and field throws below.
    for (const std::string& line : base::text::split(base::text::strip(r.output.value_or("")), "\n"))
        if (line.find("Mem") != std::string::npos) {
            fields = base::text::split(line);
            break;
        }
    const std::int64_t total = whole_number(field(fields, TOTAL_MEM_INDEX));
    const std::int64_t available = whole_number(field(fields, AVAILABLE_MEM_INDEX));
    if (total == 0) {
        const std::string text = marked("PhysicalMemUsageCheckActor_description_2");
        return ReturnMessage(FAIL, text, base::json::Value::object(),
                             marked("PhysicalMemUsageCheckActor_description_2"));
    }
    // The unit of free cancels out: a total of 16000 with 4000 available gives 75 percent. A value
    // equal to the limit still passes.
    const double usage = static_cast<double>(total - available) / static_cast<double>(total) * 100;
    if (usage > PHYSICAL_MEM_USAGE_LIMIT) {
        result = FAIL;
        reason = marked("PhysicalMemUsageCheckActor_description_3");
    }
    return ReturnMessage(result, solution, base::json::Value::object(), reason);
}

// ---- inodes

std::pair<std::string, bool> InodeUsageCheckActor::parse_data(const std::string& failed_reason, bool result,
                                                              const std::string& usage_percent) {
    // df prints "-" for a file system without inode counts; with no "%" to read, the verdict so
    // far is handed back.
    const auto percent = usage_percent.find('%');
    if (percent == std::string::npos)
        return {failed_reason, result};
    // Reaching the limit already fails, unlike the strict comparisons of the other checks.
    if (whole_number(usage_percent.substr(0, percent)) >= INODE_USAGE_LIMIT)
        return {marked("InodeUsageCheckActor_failed_reason_2"), FAIL};
    return {failed_reason, result};
}

ReturnMessage InodeUsageCheckActor::run(Node&) {
    const std::string solution = marked("InodeUsageCheckActor_successful_solution");
    std::string reason = marked("InodeUsageCheckActor_successful_reason");
    bool result = SUCCESS;
    const auto r = common::CommandExecutor::run_single_cmd({"df", "-iP"}, common::UPGRADED_HOST_QUERY_TIME_LIMIT);
    const common::df::Table df = common::df::read(r.output.value_or(""));
    // Missing output is read as empty text, so the header test also covers a command that printed
    // nothing.
    if (!df.has_header || (r.status && *r.status != 0))
        return ReturnMessage(FAIL, solution, base::json::Value::object(),
                             marked("InodeUsageCheckActor_failed_reason_1"));
    // Each row receives the verdict of the rows before it and can only turn it to FAIL, never
    // back. Later rows are still parsed after a failure, so a malformed one throws even then.
    for (const common::df::Row& fields : df.rows)
        std::tie(reason, result) = parse_data(reason, result, field(fields, USAGE_INDEX));
    return ReturnMessage(result, solution, base::json::Value::object(), reason);
}

// ---- file handles

double FileHandleUsageCheckActor::usage(const std::string& file_nr) {
    const std::vector<std::string> fields = base::text::split(file_nr);
    const double used = real_number(field(fields, USED_FILE_HANDLE_INDEX));
    const double maximum = real_number(field(fields, MAX_HANDLE_INDEX));
    // A maximum of 0 counts as no usage, so the check does not throw here. Otherwise 3000 used of
    // 100000 give 3 percent.
    if (maximum == 0)
        return 0;
    return used / maximum * 100;
}

ReturnMessage FileHandleUsageCheckActor::run(Node&) {
    const std::string solution = marked("FileHandleUsageCheckActor_successful_solution");
    std::string reason = marked("FileHandleUsageCheckActor_successful_reason");
    const std::vector<std::string> command{"cat", "/proc/sys/fs/file-nr"};
    const auto r = common::CommandExecutor::run_single_cmd(command, common::UPGRADED_HOST_QUERY_TIME_LIMIT);
    // An empty optional compares unequal to 0, so a command without any status fails here too.
    if (r.status != 0)
        return ReturnMessage(
            FAIL, solution, base::json::Value::object(),
            marked("FileHandleUsageCheckActor_failed_reason_1") + "[" + base::process::argv_repr(command) + "]");
    if (usage(r.output.value_or("")) > FILE_HANDLE_USAGE_LIMIT)
        return ReturnMessage(FAIL, solution, base::json::Value::object(),
                             marked("FileHandleUsageCheckActor_failed_reason_2"));
    return ReturnMessage(SUCCESS, solution, base::json::Value::object(), reason);
}

}  // namespace vx::env_check
