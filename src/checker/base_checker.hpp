// The base of the snapshot checkers. A checker records one aspect of the host into its snapshot
// file(s) of a phase folder (collect) and compares the snapshots of two phase folders (check),
// returning its list of difference entries, empty when nothing differs. Not to be confused with
// the front end's start-up checks (cli::BaseChecker).
//
// Snapshot files are JSON objects, indented by 4 spaces, plain ASCII (\u escapes), replaced
// atomically and left with FILE_MODE; a snapshot that cannot be written fails the collection.
#pragma once

#include <cstddef>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "base/json.hpp"
#include "checker/ignore_lists.hpp"

namespace vx::checker {

using Value = base::json::Value;
using Argv = std::vector<std::string>;

class BaseChecker {
  public:
    // buff empty; ignore_item compiled from IGNORE_SERVICE, IGNORE_KERNEL, IGNORE_FILES and
    // IGNORE_RPMS as they stand now, in this order.
    BaseChecker();
    virtual ~BaseChecker() = default;
    BaseChecker(const BaseChecker&) = delete;
    BaseChecker& operator=(const BaseChecker&) = delete;

    // Writes the snapshot file(s) of this checker into the phase folder `save_dir`.
    virtual void collect(const std::string& save_dir) = 0;
    // The difference entries between the snapshots of `src_dir` (the earlier phase) and
    // `target_dir` (the later one), as a JSON array.
    virtual Value check(const std::string& src_dir, const std::string& target_dir) = 0;

    // The snapshot `file_name` of both folders, parsed, the source first (the target is read
    // only once the source was). base::fs::OsError or base::json::ParseError as the reader
    // throws them; BaseCustomException for a file that holds no JSON object.
    static std::pair<Value, Value> load_data(const std::string& src_dir, const std::string& target_dir,
                                             const std::string& file_name);

    // Items of both collections, of the source only and of the target only, each once, in the
    // order in which they first appear (the source's order for the first two).
    struct KeySplit {
        std::vector<std::string> same_key, missing_key, add_key;
    };
    static KeySplit parse_list(const std::vector<std::string>& src_list, const std::vector<std::string>& target_list);

    // Writes buff as the file `file_name` of `save_dir`: one leading "/" dropped, every other "/"
    // read as "_" ("/usr/local" gives "usr_local"). Throws BaseCustomException (after logging
    // "Generate json file <path> failed, please check your raw data!") when it cannot be written.
    void save(const std::string& save_dir, const std::string& file_name);

    // The keys of a JSON object, in order (none for any other value).
    static std::vector<std::string> keys_of(const Value& map);

    // Whether a pattern of ignore_item matches at the start of `data`.
    bool is_ignore(const std::string& data) const;

    Value buff = Value::object();
    std::vector<IgnorePattern> ignore_item;

  protected:
    // The standard output of a listing program whose output becomes a snapshot, when it ran to
    // its end with status 0 (collect::Command, 300 seconds). Otherwise the collection fails:
    // BaseCustomException naming the listing and why (it could not start, it ran out of time,
    // its exit status and first line of error output), logged first.
    static std::string listing(const Argv& argv, bool logging_error = true);

    // The comparison of two {name: text} snapshots: {"name": name, "pre_<what>": ...,
    // "post_<what>": ...} for the names in both whose values differ, then for the names of the
    // source only ("" after), then for those of the target only ("" before); ignored names left out.
    Value compare_values(const Value& src, const Value& target, const std::string& what) const;
};

// A JSON object built member by member: a new key goes to the end, a known one keeps its place
// and takes the new value (as assignment to a member does, without searching the members).
class ObjectBuilder {
  public:
    void put(const std::string& key, Value value);
    Value take() { return std::move(object_); }

  private:
    Value object_ = Value::object();
    std::unordered_map<std::string, std::size_t> index_;
};

// The difference entry {"pre_name": ..., "post_name": ...} of the name checkers.
Value name_difference(const std::string& pre_name, const std::string& post_name);

// Writes `value` as a snapshot or result file at `path` (indent 4, ASCII), replaced atomically,
// FILE_MODE; BaseCustomException when it cannot be written.
void save_snapshot_file(const std::string& path, const Value& value);

}  // namespace vx::checker
