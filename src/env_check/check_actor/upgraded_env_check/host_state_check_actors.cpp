/*
 * Examines a host's state through three independent checks: the mode and owner of /dev/null,
 * recent lock messages in the login log, and address conflicts on the local network. Each run
 * starts from success and can only turn to failure, so one bad entry settles the result while the
 * loops still go through the rest. The login check relies on a parser that turns two kinds of log
 * stamp into a time, and on a replaceable clock. The address check first parses a listing, then
 * probes each address found.
 */
#include "env_check/check_actor/upgraded_env_check/host_state_check_actors.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <regex>
#include <stdexcept>

#include "base/fs.hpp"
#include "base/text.hpp"
#include "common/command_executor.hpp"
#include "common/constants/limits.hpp"
#include "env_check/check_actor/host_files.hpp"

namespace vx::env_check {

// ---- /dev/null

ReturnMessage DevNullCheckActor::run(Node&) {
    const std::string solution = marked("DevNullCheckActor_successful_solution");
    std::string reason = marked("DevNullCheckActor_successful_reason");
    bool result = SUCCESS;
    const std::string path = on_host("/dev/null");
    struct stat st {};
    // stat follows symbolic links, so the target is what gets judged. A missing /dev/null throws
    // instead of returning a failed check.
    if (::stat(path.c_str(), &st) != 0)
        throw base::fs::OsError(errno, path);
    // The mask drops the file type and the set-id and sticky bits: a character device with mode
    // 020666 leaves 0666 and passes, while 0644 fails. User and group must both be root.
    if ((st.st_mode & 0777) != 0666 || st.st_uid != 0 || st.st_gid != 0) {
        reason = marked("DevNullCheckActor_failed_reason");
        result = FAIL;
    }
    return ReturnMessage(result, solution, base::json::Value::object(), reason);
}

// ---- login locks

std::function<std::time_t()>& LoginLockedCheckActor::now() {
    // The clock is returned by reference, so a caller can assign another function and later runs
    // in the process use it.
    static std::function<std::time_t()> clock = [] { return std::time(nullptr); };
    return clock;
}

namespace {

constexpr std::string_view kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                        "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

bool leap(int year) {
    return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

// Needs month0 within 0 to 11, as it indexes the table; callers test the month first.
int days_in_month(int year, int month0) {
    static constexpr int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return month0 == 1 && leap(year) ? 29 : days[month0];
}

[[noreturn]] void bad_stamp(const std::string& text) {
    throw std::invalid_argument("time data " + base::text::repr(text) + " does not match a log time stamp");
}

// Digits only, so signs and blanks are refused, and at most four of them, so stoi cannot overflow.
// The whole stamp is passed along for the error message.
int number(const std::string& s, const std::string& whole) {
    if (s.empty() || s.size() > 4 || s.find_first_not_of("0123456789") != std::string::npos)
        bad_stamp(whole);
    return std::stoi(s);
}

// Local time of a broken-down stamp; invalid fields throw.
std::time_t local_time(int year, int month0, int day, int hour, int minute, int second, const std::string& whole) {
    // The month is tested before days_in_month uses it as an index. Seconds up to 61 are let
    // through for leap seconds; mktime carries 60 over into the next minute.
    if (month0 < 0 || month0 > 11 || day < 1 || day > days_in_month(year, month0) || hour > 23 || minute > 59 ||
        second > 61)
        bad_stamp(whole);
    std::tm tm{};
    tm.tm_year = year - 1900;
    tm.tm_mon = month0;
    tm.tm_mday = day;
    tm.tm_hour = hour;
    tm.tm_min = minute;
    tm.tm_sec = second;
    // A value of -1 makes mktime work out whether daylight saving time applied on that date.
    tm.tm_isdst = -1;
    return std::mktime(&tm);
}

// Reads the fields as UTC whatever the host's zone and checks none of them, so the caller has to
// test the ranges first.
std::time_t utc_time(int year, int month0, int day, int hour, int minute, int second) {
    std::tm tm{};
    tm.tm_year = year - 1900;
    tm.tm_mon = month0;
    tm.tm_mday = day;
    tm.tm_hour = hour;
    tm.tm_min = minute;
    tm.tm_sec = second;
    return ::timegm(&tm);
}

}  // namespace

// Tries the first word as an ISO stamp, then the first three words as a syslog stamp such as "Jan
// 5 10:00:00". A line that fits neither throws.
std::time_t LoginLockedCheckActor::lock_time(const std::string& line, std::time_t now) {
    static const std::regex iso(R"(^(\d{4})-(\d{2})-(\d{2})[T ](\d{2}):(\d{2}):(\d{2})(\.\d+)?(Z|[+-]\d{2}:?\d{2})?$)");
    const std::vector<std::string> fields = base::text::split(line);
    if (fields.empty())
        bad_stamp(line);
    std::smatch m;
    // The length test comes first to keep very long words away from std::regex, whose matching can
    // use stack in proportion to the input. Such a word falls through to the syslog form and is
    // refused there, as it is no month name.
    if (fields[0].size() <= base::text::REGEX_INPUT_LIMIT && std::regex_match(fields[0], m, iso)) {
        const int year = std::stoi(m[1]);
        const int month0 = std::stoi(m[2]) - 1;
        const int day = std::stoi(m[3]);
        const int hour = std::stoi(m[4]);
        const int minute = std::stoi(m[5]);
        const int second = std::stoi(m[6]);
        // Without a zone the stamp counts as the host's local time. A fraction of a second is
        // matched but not used.
        if (!m[8].matched)
            return local_time(year, month0, day, hour, minute, second, fields[0]);
        if (month0 < 0 || month0 > 11 || day < 1 || day > days_in_month(year, month0) || hour > 23 || minute > 59 ||
            second > 61)
            bad_stamp(fields[0]);
        std::time_t t = utc_time(year, month0, day, hour, minute, second);
        const std::string zone = m[8];
        if (zone != "Z") {
            const std::string digits = base::text::replace(zone.substr(1), ":", "");
            const int offset = std::stoi(digits.substr(0, 2)) * 3600 + std::stoi(digits.substr(2, 2)) * 60;
            // A zone ahead of UTC is subtracted: 10:00:00+08:00 has an offset of 28800 seconds and
            // becomes 02:00 UTC. With -0530 the 19800 seconds are added, giving 15:30 UTC.
            t += zone[0] == '+' ? -offset : offset;
        }
        return t;
    }
    if (fields.size() < 3)
        bad_stamp(line);
    const std::string stamp = fields[0] + " " + fields[1] + " " + fields[2];
    int month0 = -1;
    for (int i = 0; i < 12; ++i)
        if (fields[0] == kMonths[i])
            month0 = i;
    const std::vector<std::string> clock = base::text::split(fields[2], ":");
    // Checked before the numbers are read: month0 is still -1 when no name matched exactly, and
    // the clock needs all three parts because they are indexed below.
    if (month0 < 0 || clock.size() != 3 || fields[1].size() > 2)
        bad_stamp(stamp);
    const int day = number(fields[1], stamp);
    const int hour = number(clock[0], stamp);
    const int minute = number(clock[1], stamp);
    const int second = number(clock[2], stamp);
    std::tm today{};
    ::localtime_r(&now, &today);
    const int year = today.tm_year + 1900;
    // A stamp carries no year: it is the latest one that does not lie after now. 29 February
    // belongs to the last leap year.
    for (int y = year; y > year - 8; --y) {
        // With now at 10 January 2025, "Dec 31 23:59:00" lies ahead in 2025 and is taken as 2024.
        // "Feb 29" skips 2025 here, before local_time would throw on it. Eight years are tried
        // because leap years can be eight apart, as around 2100.
        if (day > days_in_month(y, month0))
            continue;
        const std::time_t t = local_time(y, month0, day, hour, minute, second, stamp);
        if (t <= now)
            return t;
    }
    // Reached for a day the month does not have in the years tried, such as 30 February.
    bad_stamp(stamp);
}

ReturnMessage LoginLockedCheckActor::run(Node&) {
    const std::string solution = marked("LoginLockedCheckActor_successful_solution");
    const std::string reason = marked("LoginLockedCheckActor_failed_reason");
    bool result = SUCCESS;
    const std::string log = on_host(SECURE_LOG);
    // A host without this log passes, and so does one where grep prints no line, since the loop
    // then has nothing to judge.
    if (base::fs::exists(log)) {
        const auto r = common::CommandExecutor::run_single_cmd({"grep", "-E", std::string(LOCK_PATTERN), log},
                                                               common::UPGRADED_HOST_QUERY_TIME_LIMIT);
        for (const std::string& line : base::text::splitlines(r.output.value_or(""))) {
            // The same reading serves for choosing the year and for the age, so a syslog stamp
            // cannot come out with a negative age.
            const std::time_t check_time = now()();
            // An age equal to LOCK_WINDOW no longer counts. A matching line with an unreadable
            // stamp makes lock_time throw, and that leaves run.
            if (check_time - lock_time(line, check_time) < LOCK_WINDOW)
                result = FAIL;
        }
    }
    return ReturnMessage(result, solution, base::json::Value::object(), reason);
}

// ---- IPv4 address conflicts

std::vector<std::pair<std::string, std::string>> Ipv4AddressConflictCheckActor::addresses(const std::string& listing) {
    std::vector<std::pair<std::string, std::string>> out;
    for (const std::string& line : base::text::splitlines(base::text::strip(listing))) {
        // "2: eth0    inet 192.168.1.10/24 brd ... scope global eth0:1\       valid_lft ..."
        const std::vector<std::string> words = base::text::split(line);
        if (words.size() < 4 || words[2] != "inet")
            continue;
        std::string device = base::text::rstrip(words[1], ":");
        // Some virtual interfaces are listed with their peer, as in "veth1@if5"; arping needs the
        // bare name "veth1".
        device = std::get<0>(base::text::partition(device, "@"));
        if (device == "lo")
            continue;
        // The prefix length is cut off, since arping takes a plain address. A device with several
        // addresses yields one pair for each.
        out.emplace_back(device, std::get<0>(base::text::partition(words[3], "/")));
    }
    return out;
}

ReturnMessage Ipv4AddressConflictCheckActor::run(Node&) {
    const std::string solution = marked("Ipv4AddressConflictCheckActor_successful_solution");
    const std::string reason = marked("Ipv4AddressConflictCheckActor_failed_reason");
    bool result = SUCCESS;
    const auto listing =
        common::CommandExecutor::run_single_cmd({"ip", "-o", "-4", "addr"}, common::UPGRADED_HOST_QUERY_TIME_LIMIT);
    for (const auto& [device, address] : addresses(listing.output.value_or(""))) {
        // With -D arping looks for duplicates: it asks whether another machine answers for the
        // address. Three probes within three seconds bound the wait for each pair.
        const auto probe = common::CommandExecutor::run_single_cmd(
            {"arping", "-f", "-D", "-c", "3", "-w", "3", "-I", device, address}, common::ARPING_TIME_LIMIT);
        int unanswered = 0;
        for (const std::string& line : base::text::splitlines(base::text::strip(probe.output.value_or(""))))
            if (line.find("Received 0 response") != std::string::npos)
                ++unanswered;
        // Both signs are required for a pass: status 0 and a line reporting 0 responses. A probe
        // that yields no status or no output therefore counts as a conflict, while an empty
        // address list passes without probing.
        if (probe.status != 0 || unanswered < 1)
            result = FAIL;
    }
    return ReturnMessage(result, solution, base::json::Value::object(), reason);
}

}  // namespace vx::env_check
