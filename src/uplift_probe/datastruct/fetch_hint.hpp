// One line for the operator beside a failed repository source or fetch: what the address was
// taken for, what wget or the file system said, and what to try. The failure texts themselves
// stay with their callers; these lines come before them in the log.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/process_policy.hpp"

namespace vx::probe::fetch_hint {

// The line for a repository source that is neither a web address, a file:/// address nor an
// existing folder: the empty text (no -repo), file://x with two slashes, a path where nothing is.
std::string unknown_source(const std::string& source);

// The line for an existing folder given as a bare path that holds no fetched store (no
// url_path.json in it or below it); a folder with repodata/repomd.xml is a repository to give as
// file://PATH.
std::string bare_folder(const std::string& folder);

// The line for a folder that holds the map file of a fetched store but no file ending in
// `suffix` (the solver files, ".solv", or the primary databases): its fetch did not finish.
std::string store_without_databases(const std::string& folder, const std::string& suffix);

// Whether a failed fetch is worth another run: not when the program could not be started (wget
// missing) nor when the file:/// path it copies does not exist.
bool worth_retrying(const std::vector<std::string>& argv, const base::process::Outcome& outcome);

// The cause of a failed fetch of `masked_url` by `argv` (wget or cp), from the outcome's status
// and error output. When wget ran quietly and said nothing, `probe` (when given) is asked for the
// error output of one more, verbose, check of the address.
using Probe = std::function<std::string(const std::vector<std::string>& probe_argv)>;
std::string fetch_failure(const std::vector<std::string>& argv, const base::process::Outcome& outcome,
                          const std::string& masked_url, const Probe& probe = {});

// The same for a runner that gives a status and the error text alone: -1 or no status is a run
// that did not start or did not end (a missing wget is said so when `program_found` is false).
std::string fetch_failure(const std::vector<std::string>& argv, std::optional<int> status, const std::string& err,
                          const std::string& masked_url, bool program_found = true);

// The line after one failed run of a web fetch, try `run` of `runs`: "no answer from HOST after
// N s, try K of M" when it ran into the time limit of `seconds`, else what ended it.
std::string try_line(const base::process::Outcome& outcome, const std::string& masked_url, int seconds, int run,
                     int runs);

// The verbose check of a wget fetch's address: wget --spider -t 1 -T 10 [--no-check-certificate] URL.
std::vector<std::string> spider_argv(const std::vector<std::string>& fetch_argv);

}  // namespace vx::probe::fetch_hint
