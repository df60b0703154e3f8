#include "uplift_probe/datastruct/fetch_hint.hpp"

#include <algorithm>
#include <regex>

#include "base/fs.hpp"
#include "base/text.hpp"

namespace vx::probe::fetch_hint {

namespace text = base::text;
namespace bfs = base::fs;

namespace {

// host[:port] of a web address, without the user part.
std::string host_of(const std::string& url) {
    std::string rest = url;
    if (const auto scheme = rest.find("://"); scheme != std::string::npos)
        rest = rest.substr(scheme + 3);
    rest = rest.substr(0, rest.find('/'));
    if (const auto at = rest.rfind('@'); at != std::string::npos)
        rest = rest.substr(at + 1);
    return rest;
}

bool has(const std::string& haystack, std::string_view needle) {
    return haystack.find(needle) != std::string::npos;
}

// What wget's exit status stands for (its manual's list).
std::string wget_status_text(int status) {
    switch (status) {
        case 1:
            return "a generic error";
        case 2:
            return "a command-line error";
        case 3:
            return "a file error (is the work folder writable?)";
        case 4:
            return "a network failure";
        case 5:
            return "a certificate error (check_certificate = false in /etc/Velantrimox/config/const.conf turns the "
                   "check off)";
        case 6:
            return "an authentication failure (user or password in the address?)";
        case 7:
            return "a protocol error";
        case 8:
            return "an error answer of the server";
        default:
            return "status " + std::to_string(status);
    }
}

// The cause in wget's own messages, or nothing.
std::optional<std::string> cause_in(const std::string& err, const std::string& url) {
    const std::string host = host_of(url);
    if (has(err, "unable to resolve host") || has(err, "Name or service not known") ||
        has(err, "Temporary failure in name resolution") || has(err, "No address associated"))
        return "could not resolve host " + host + ": check the host name in -repo and this host's DNS settings";
    if (has(err, "Connection refused"))
        return "connection refused by " + host + ": is the repository server running and listening there?";
    if (has(err, "timed out"))
        return "no answer from " + host + " (timed out): check the address, the network and any proxy";
    if (has(err, "No route to host") || has(err, "Network is unreachable"))
        return "no route to " + host + ": check the network and any proxy";
    if (has(err, "certificate"))
        return "the certificate of " + host +
               " was not accepted (check_certificate = false in /etc/Velantrimox/config/const.conf turns the "
               "check off)";
    static const std::regex http(R"((?:ERROR |response\.\.\. )([0-9]{3}))");
    std::smatch m;
    if (std::regex_search(err, m, http)) {
        const std::string code = m[1].str();
        if (code == "404") {
            if (text::endswith(url, "/repodata/repomd.xml"))
                return "HTTP 404 at " + url + ": is this the folder that holds repodata/?";
            return "HTTP 404 at " + url + ": the repository's repomd.xml lists a file the server does not have";
        }
        if (code == "401" || code == "403")
            return "HTTP " + code + " at " + url + ": the server refuses access (user and password, or its rules)";
        return "HTTP " + code + " at " + url;
    }
    return std::nullopt;
}

}  // namespace

std::string unknown_source(const std::string& source) {
    if (source.empty())
        return "-repo is required: give the target repository's address, such as -repo "
               "https://HOST/PATH/ (the folder that holds repodata/) or -repo file:///PATH, several joined "
               "with \",\"";
    if (text::startswith(source, "file://") && !text::startswith(source, "file:///"))
        return source + " is not a local address: did you mean file:///" + source.substr(7) + "?";
    if (text::startswith(source, "ftp://") || has(source, "://"))
        return source + ": only http://, https:// and file:/// addresses are read";
    return source +
           " does not exist: give a web address (http:// or https://), a file:/// address or an "
           "existing folder";
}

std::string bare_folder(const std::string& folder) {
    if (bfs::isfile(bfs::join(folder, "repodata", "repomd.xml")))
        return folder + " is a repository folder: give it as file://" + bfs::abspath(folder);
    return folder +
           " holds no fetched repository store (no url_path.json below it): give the repository's "
           "address (http://, https:// or file:///) instead";
}

std::string store_without_databases(const std::string& folder, const std::string& suffix) {
    return folder + " holds the url_path.json of a fetched repository store but no file ending in " + suffix +
           ": its fetch did not finish; give the repository's address (http://, https:// or file:///) instead";
}

bool worth_retrying(const std::vector<std::string>& argv, const base::process::Outcome& outcome) {
    if (outcome.start_failed)
        return false;
    if (!argv.empty() && argv.front() == "cp" && argv.size() >= 2 && !bfs::lexists(argv[1]))
        return false;
    return true;
}

std::string fetch_failure(const std::vector<std::string>& argv, const base::process::Outcome& outcome,
                          const std::string& masked_url, const Probe& probe) {
    const std::string program = argv.empty() ? std::string() : argv.front();
    if (outcome.start_failed) {
        if (program == "wget")
            return "wget is not installed: the web source " + masked_url +
                   " needs it (install the package wget), or give the repository as file:///PATH";
        return program + " could not be started for " + masked_url;
    }
    if (program == "cp") {
        const std::string path = argv.size() >= 2 ? argv[1] : std::string();
        if (!bfs::lexists(path))
            return path + " does not exist: is this the folder that holds repodata/?";
        return "copying " + path + " failed: " + text::strip(outcome.err);
    }
    if (outcome.timed_out)
        return "no answer from " + host_of(masked_url) +
               " within the download time limit ([download] timeout in "
               "/etc/Velantrimox/config/const.conf)";
    if (auto cause = cause_in(outcome.err, masked_url))
        return *cause;
    if (probe && program == "wget" && text::strip(outcome.err).empty())
        if (auto cause = cause_in(probe(spider_argv(argv)), masked_url))
            return *cause;
    const int status = outcome.status.value_or(-1);
    return "wget ended with " + wget_status_text(status) + " for " + masked_url;
}

std::string fetch_failure(const std::vector<std::string>& argv, std::optional<int> status, const std::string& err,
                          const std::string& masked_url, bool program_found) {
    base::process::Outcome outcome;
    outcome.err = err;
    outcome.status = status;
    outcome.start_failed = !program_found;
    outcome.timed_out = program_found && (!status || *status == -1) && cause_in(err, masked_url) == std::nullopt;
    if (outcome.timed_out && !text::strip(err).empty())
        return "fetching " + masked_url + " did not end: " + text::strip(err);
    return fetch_failure(argv, outcome, masked_url);
}

std::string try_line(const base::process::Outcome& outcome, const std::string& masked_url, int seconds, int run,
                     int runs) {
    const std::string attempt = ", try " + std::to_string(run) + " of " + std::to_string(runs);
    if (outcome.timed_out)
        return "no answer from " + host_of(masked_url) + " after " + std::to_string(seconds) + " s" + attempt;
    return "fetching " + masked_url + " ended with " + wget_status_text(outcome.status.value_or(-1)) + attempt;
}

std::vector<std::string> spider_argv(const std::vector<std::string>& fetch_argv) {
    std::vector<std::string> argv{"wget", "--spider", "-t", "1", "-T", "10"};
    std::string url;
    for (const std::string& word : fetch_argv) {
        if (word == "--no-check-certificate")
            argv.push_back(word);
        if (text::startswith(word, "http"))
            url = word;
    }
    argv.push_back(url);
    return argv;
}

}  // namespace vx::probe::fetch_hint
